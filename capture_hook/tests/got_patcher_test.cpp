// The slot patcher in the test process: slots reached through a PLT (lazy binding) and through a
// read-only GOT (an object built without PLT, its slot in RELRO) are patched, calls reach the
// replacement, and restoring gives back exactly the values from before.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/hook/GotPatcher.h"
#include "vx/Trace.h"

namespace {

using PgrpFunction = pid_t (*)();

pid_t Replacement() { return -4242; }

void* LibcGetpgrp(const char* name) { return dlsym(RTLD_DEFAULT, name); }

// The protection ("r--p", "rw-p", ...) of the mapping that holds p, from /proc/self/maps.
std::string Protection(const void* p) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    const size_t dash = range.find('-');
    const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (at >= start && at < end) return perms;
  }
  return "unmapped";
}

TEST(GotPatcher, PatchesCallsAndRestoresSlotsOfPltAndRelroObjects) {
  struct Case {
    const char* path;
    const char* suffix;
  } const cases[] = {{TAPLIN_PROBE_A, "libtaplin_patch_probe_a.so"}, {TAPLIN_PROBE_B, "libtaplin_patch_probe_b.so"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    void* handle = dlopen(c.path, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto probe = reinterpret_cast<PgrpFunction>(dlsym(handle, "probe_getpgrp"));
    ASSERT_NE(probe, nullptr);
    void** slot = plat::hook::TGotPatcher::FindSlot(c.suffix, "getpgrp");
    ASSERT_NE(slot, nullptr);
    void* const before = *slot;
    // The slot's page keeps its protection through patching and restoring (a RELRO page stays
    // read-only, a lazy PLT slot's page writable).
    const std::string protection = Protection(slot);
    EXPECT_EQ(protection, std::string(c.suffix).find("_b.") != std::string::npos ? "r--p" : "rw-p");

    const plat::hook::GotHook hooks[] = {{"getpgrp", reinterpret_cast<void*>(&Replacement)}};
    plat::hook::TGotPatcher patcher(hooks, /*ownBase=*/0);
    EXPECT_GE(patcher.PatchAll(), 1);
    EXPECT_EQ(Protection(slot), protection) << "after patching";
    EXPECT_EQ(*slot, reinterpret_cast<void*>(&Replacement));
    EXPECT_EQ(probe(), -4242);
    EXPECT_EQ(patcher.PatchAll(), 0) << "a patched slot is left alone";

    EXPECT_GE(patcher.RestoreAll(&LibcGetpgrp), 1);
    EXPECT_EQ(Protection(slot), protection) << "after restoring";
    EXPECT_EQ(*slot, before);
    EXPECT_EQ(probe(), getpgrp());
    EXPECT_EQ(patcher.RestoreAll(&LibcGetpgrp), 0);
  }
}

std::string traced;
void KeepTrace(std::string_view line) { traced += std::string(line) + "\n"; }

// A name whose real function cannot be found is traced and left out; the others are installed.
TEST(GotPatcher, UnresolvableSymbolIsTracedAndTheRestInstalls) {
  void* handle = dlopen(TAPLIN_PROBE_A, RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto probe = reinterpret_cast<PgrpFunction>(dlsym(handle, "probe_getpgrp"));
  ASSERT_NE(probe, nullptr);
  traced.clear();
  const vx::TraceSink previous = vx::SetTraceSink(&KeepTrace);
  std::vector<plat::hook::GotHook> hooks;
  for (const char* name : {"no_such_function_anywhere", "getpgrp"})
    if (auto hook =
            plat::hook::MakeGotHook("libc.so.6", name, dlsym(RTLD_DEFAULT, name), reinterpret_cast<void*>(&Replacement)))
      hooks.push_back(*hook);
  EXPECT_FALSE(plat::hook::MakeGotHook("libc.so.6", "getpgrp", dlsym(RTLD_DEFAULT, "getpgrp"), nullptr))
      << "no replacement: no hook either";
  vx::SetTraceSink(previous);
  EXPECT_EQ(traced,
            "Module:libc.so.6 API:no_such_function_anywhere hook failed\n"
            "Module:libc.so.6 API:getpgrp hook failed\n");
  ASSERT_EQ(hooks.size(), 1u);

  plat::hook::TGotPatcher patcher(hooks, /*ownBase=*/0);
  EXPECT_GE(patcher.PatchAll(), 1);
  EXPECT_EQ(probe(), -4242);
  EXPECT_GE(patcher.RestoreAll(&LibcGetpgrp), 1);
  EXPECT_EQ(probe(), getpgrp());
}

TEST(GotPatcher, UnknownObjectOrSymbolHasNoSlot) {
  EXPECT_EQ(plat::hook::TGotPatcher::FindSlot("libno-such-object.so", "send"), nullptr);
  EXPECT_EQ(plat::hook::TGotPatcher::FindSlot("", "no_such_symbol_anywhere"), nullptr);
}

}  // namespace
