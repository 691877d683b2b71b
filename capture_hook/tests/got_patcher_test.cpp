// The slot patcher in the test process: slots reached through a PLT (lazy binding) and through a
// read-only GOT (an object built without PLT, its slot in RELRO) are patched, calls reach the
// replacement, and restoring gives back exactly the values from before.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "taplin/GotPatcher.h"

namespace {

using PgrpFunction = pid_t (*)();

pid_t Replacement() { return -4242; }

void* LibcGetpgrp(const char* name) { return dlsym(RTLD_DEFAULT, name); }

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
    void** slot = taplin::TGotPatcher::FindSlot(c.suffix, "getpgrp");
    ASSERT_NE(slot, nullptr);
    void* const before = *slot;

    const taplin::GotHook hooks[] = {{"getpgrp", reinterpret_cast<void*>(&Replacement)}};
    taplin::TGotPatcher patcher(hooks, /*ownBase=*/0);
    EXPECT_GE(patcher.PatchAll(), 1);
    EXPECT_EQ(*slot, reinterpret_cast<void*>(&Replacement));
    EXPECT_EQ(probe(), -4242);
    EXPECT_EQ(patcher.PatchAll(), 0) << "a patched slot is left alone";

    EXPECT_GE(patcher.RestoreAll(&LibcGetpgrp), 1);
    EXPECT_EQ(*slot, before);
    EXPECT_EQ(probe(), getpgrp());
    EXPECT_EQ(patcher.RestoreAll(&LibcGetpgrp), 0);
  }
}

TEST(GotPatcher, UnknownObjectOrSymbolHasNoSlot) {
  EXPECT_EQ(taplin::TGotPatcher::FindSlot("libno-such-object.so", "send"), nullptr);
  EXPECT_EQ(taplin::TGotPatcher::FindSlot("", "no_such_symbol_anywhere"), nullptr);
}

}  // namespace
