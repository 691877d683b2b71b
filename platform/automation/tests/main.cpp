/*
 * Test runner that sets up the foundation and automation runtime, then runs the tests.
 */
#include <gtest/gtest.h>

#include "plat/automation/Dispatch.h"
#include "vx/GenUtil.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  plat::RegisterAutomationRuntime();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
