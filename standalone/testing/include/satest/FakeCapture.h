// Fakes of what the capture controller drives: the injector, the user notifier and the injection
// service client. Each records its calls; the injector and the service answer as scripted.
#pragma once

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sa/StdOmbrixType.h"

namespace satest {

struct ShownMessage {
  std::string Text;
  std::string Caption;
  sa::MessageIcon Icon;
};

class RecordingNotifier : public sa::IUserNotifier {
 public:
  void ShowMessage(std::string_view text, std::string_view caption, sa::MessageIcon icon) override {
    messages.push_back({std::string(text), std::string(caption), icon});
  }
  void RequestQuit() override { ++quitRequests; }

  std::vector<ShownMessage> messages;
  int quitRequests = 0;
};

// Succeeds for every owner unless refusals names it. The calls for realOwner go to `real` (the
// system's injector: the library is really put in), so a test captures that process alone and never
// the machine's sessions.
class FakeInjector : public plat::Injector {
 public:
  plat::InjectResult Run(bool inject, int owner, const std::string& libraryPath,
                         const plat::InjectOptions& options) override {
    calls.emplace_back(owner, inject);
    settings.push_back(options.Settings);
    entryPoints = options.DetachSymbol + " " + options.SettingsSymbol + " " + std::to_string(options.MaxSettingsText);
    library = libraryPath;
    if (onRun) onRun(owner, inject, options);
    if (real && owner == realOwner) return real->Run(inject, owner, libraryPath, options);
    plat::InjectResult result;
    if (auto it = refusals.find(owner); it != refusals.end()) {
      result.Error = it->second.first;
      result.Message = it->second.second;
    }
    return result;
  }

  std::vector<std::pair<int32_t, bool>> calls;  // owner, inject
  std::vector<std::string> settings;            // the settings text of each call
  std::string library;                          // the library of the last call
  std::string entryPoints;                      // the last call's "detach-symbol settings-symbol limit"
  std::map<int32_t, std::pair<std::error_code, std::string>> refusals;
  int32_t realOwner = 0;
  std::shared_ptr<plat::Injector> real;
  // Called with each call's owner, direction and options before it is answered: a test plays there
  // what the target does as it gets (or loses) the library.
  std::function<void(int32_t owner, bool inject, const plat::InjectOptions& options)> onRun;
};

class FakeServiceClient : public sa::IInjectServiceClient {
 public:
  bool EnsureRunning() override {
    ++ensureCalls;
    return running;
  }
  std::optional<bool> Send(const plat::TInjectRequest& request) override {
    requests.push_back(request);
    return answer;
  }

  bool running = true;
  std::optional<bool> answer = true;  // nothing: not delivered or not answered in time
  int ensureCalls = 0;
  std::vector<plat::TInjectRequest> requests;
};

// A library that every program may preload without effect (the C library, already loaded), for
// tests of the launcher that must not depend on how the hook library was built. Found through a
// function that no sanitizer run-time intercepts, so it is never the run-time's own library.
inline std::string HarmlessPreloadLibrary() {
  Dl_info info{};
  return ::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &info) && info.dli_fname ? info.dli_fname : "";
}

}  // namespace satest
