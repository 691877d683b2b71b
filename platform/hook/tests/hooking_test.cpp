// Hooks on a function of a named object: calls from objects loaded before and after the hook reach
// the callback once, the callback reaches the real function through its next cell, and removal
// gives every slot back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "plat/hook/GotPatcher.h"
#include "plat/hook/Hooking.h"

extern "C" int caller_a(int x);
extern "C" void* hook_test_dlopen(const char* path);
extern "C" void* hook_test_dlmopen(const char* path);

namespace plat::hook {
namespace {

constexpr char kTarget[] = "libplat_hook_target.so";

using TargetFunction = int (*)(int);
TargetFunction next = nullptr;
std::atomic<int> seen{0};

int Callback(int x) {
  seen.fetch_add(1);
  const int result = next(x) + 1;
  RenewHook(reinterpret_cast<void**>(&next));
  return result;
}

TEST(Hooking, ModuleNamesMapToOurLayers) {
  struct Case {
    const char* module;
    const char* function;
    const char* file;
    const char* name;
  } const cases[] = {
      {"wininet.dll", "InternetOpenA", "libombrix_wininet.so", "InternetOpenA"},
      {"WININET.DLL", "HttpOpenRequestA", "libombrix_wininet.so", "HttpOpenRequestA"},
      {"secur32.dll", "DecryptMessage", "libombrix_sspi.so", "DecryptMessage"},
      {"wsock32.dll", "closesocket", "libc.so.6", "close"},
      {"ws2_32.dll", "recv", "libc.so.6", "recv"},
      {"libfoo.so.1", "closesocket", "libfoo.so.1", "closesocket"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ModuleFileName(c.module), c.file) << c.module;
    EXPECT_STREQ(FunctionName(c.module, c.function), c.name) << c.module;
  }
}

TEST(Hooking, HookRenewAndUnhook) {
  ASSERT_EQ(caller_a(5), 10);
  errno = 1234;
  ASSERT_TRUE(HookAPI(kTarget, "hook_target", reinterpret_cast<void*>(&Callback), reinterpret_cast<void**>(&next)));
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(InstalledHookCount(), 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(caller_a(5), 11);
  EXPECT_EQ(seen.load(), 1);
  // The same function once more: refused, the first hook stays alone.
  TargetFunction other = nullptr;
  EXPECT_FALSE(HookAPI(kTarget, "hook_target", reinterpret_cast<void*>(&Callback), reinterpret_cast<void**>(&other)));
  EXPECT_EQ(other, nullptr);

  // An object loaded after the installation: patched at the next hooked call's renewal.
  void* b = dlopen(PLAT_HOOK_CALLER_B, RTLD_NOW);
  ASSERT_NE(b, nullptr) << dlerror();
  auto callerB = reinterpret_cast<TargetFunction>(dlsym(b, "caller_b"));
  ASSERT_NE(callerB, nullptr);
  EXPECT_EQ(caller_a(1), 3);
  EXPECT_EQ(callerB(1), 3);
  EXPECT_EQ(seen.load(), 3);

  EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&next)));
  EXPECT_FALSE(UnhookAPI(reinterpret_cast<void**>(&next)));
  EXPECT_EQ(caller_a(5), 10);
  EXPECT_EQ(callerB(5), 10);
  EXPECT_EQ(seen.load(), 3);
  EXPECT_EQ(InstalledHookCount(), 0);
  dlclose(b);
}

// Objects a host loads after the installation are hooked before the load returns: their first call
// already reaches the callback (no hooked call ran in between to renew the patching). A failing load
// keeps its result and its error text; the last removal gives the loader's slots back.
TEST(Hooking, ObjectsLoadedAfterInstallAreHookedAtOnce) {
  struct Case {
    const char* how;
    void* (*load)(const char*);
    const char* path;
    const char* caller;
  } const cases[] = {
      {"dlopen", &hook_test_dlopen, PLAT_HOOK_CALLER_C, "caller_c"},
      {"dlmopen", &hook_test_dlmopen, PLAT_HOOK_CALLER_D, "caller_d"},
  };
  // Whether the loader's dlopen slot leads into this program's hooking layer.
  const auto watched = [] {
    void** slot = TGotPatcher::FindSlot("libplat_hook_loader.so", "dlopen");
    Dl_info own{}, bound{};
    return slot && dladdr(reinterpret_cast<void*>(&HookAPI), &own) && dladdr(*slot, &bound) &&
           bound.dli_fbase == own.dli_fbase;
  };
  seen = 0;
  ASSERT_TRUE(HookAPI(kTarget, "hook_target", reinterpret_cast<void*>(&Callback), reinterpret_cast<void**>(&next)));
  EXPECT_TRUE(watched());
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(c.load("/no/such/object.so"), nullptr);
    const char* error = dlerror();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::strstr(error, "/no/such/object.so"), nullptr) << error;
    void* object = c.load(c.path);
    ASSERT_NE(object, nullptr) << dlerror();
    auto caller = reinterpret_cast<TargetFunction>(dlsym(object, c.caller));
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(caller(1), 3);
    EXPECT_EQ(seen.load(), ++calls);
  }
  EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&next)));
  EXPECT_FALSE(watched());
  EXPECT_EQ(caller_a(5), 10);
  void* again = hook_test_dlopen(PLAT_HOOK_CALLER_C);  // the loader's own dlopen again
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reinterpret_cast<TargetFunction>(dlsym(again, "caller_c"))(5), 10);
  EXPECT_EQ(seen.load(), calls);
  dlclose(again);
}

TEST(Hooking, CollectedHooksPatchAtFlush) {
  seen = 0;
  CollectHooks();
  ASSERT_TRUE(HookAPI(kTarget, "hook_target", reinterpret_cast<void*>(&Callback), reinterpret_cast<void**>(&next)));
  EXPECT_EQ(caller_a(2), 4);
  FlushHooks();
  EXPECT_EQ(caller_a(2), 5);
  EXPECT_TRUE(UnhookAPI(reinterpret_cast<void**>(&next)));
  EXPECT_EQ(seen.load(), 1);
}

TEST(Hooking, MissingModuleOrFunctionInstallsNothing) {
  TargetFunction cell = nullptr;
  EXPECT_FALSE(HookAPI("libno-such-object.so", "f", reinterpret_cast<void*>(&Callback), reinterpret_cast<void**>(&cell)));
  EXPECT_FALSE(HookAPI(kTarget, "no_such_function", reinterpret_cast<void*>(&Callback), reinterpret_cast<void**>(&cell)));
  EXPECT_FALSE(HookAPI(kTarget, "hook_target", nullptr, reinterpret_cast<void**>(&cell)));
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(InstalledHookCount(), 0);
}

}  // namespace
}  // namespace plat::hook
