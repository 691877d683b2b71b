// A program that serves the test class out of process, as a registered LocalServer32: started with
// "--automation" by a client's activation, it serves until its last client is gone. The type library
// and the class come from the user's registration store (the settings store).
#include <cstdio>
#include <cstring>

#include "RemoteTestServer.h"
#include "vx/GenUtil.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  plat::RegisterAutomationRuntime();
  if (argc != 2 || std::strcmp(argv[1], "--automation") != 0) {
    std::fprintf(stderr, "usage: %s --automation\n", argv[0]);
    return 2;
  }
  vx::Ref<plat::ITypeLib> lib;
  vx::Ref<plat::ITypeInfo> info;
  if (plat::Failed(plat::LoadRegTypeLib(automation_test::kLibId, 1, 0, 0, &lib)) ||
      plat::Failed(lib->GetTypeInfoOfGuid(automation_test::ITestObj::IID, &info))) {
    std::fprintf(stderr, "the test library is not registered\n");
    return 1;
  }
  plat::AutomationServer server;
  bool done = false;
  server.SetOnLastClientGone([&] { done = true; });
  if (auto ec = server.ServeClass(automation_test::kClsid, vx::MakeRef<automation_test::EventTestFactory>(info, nullptr))) {
    std::fprintf(stderr, "cannot serve: %s\n", ec.message().c_str());
    return 1;
  }
  // Nobody came within a minute: a client that started us went away.
  for (int idle = 0; !done && (server.ClientCount() > 0 || idle < 600); ++idle) server.PollOnce(100);
  return 0;
}
