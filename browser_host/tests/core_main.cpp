// The core tests' main: no application object.
#include <gtest/gtest.h>

#include "plat/automation/Dispatch.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Foundation.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  plat::RegisterAutomationRuntime();
  plat::browser::RegisterBrowserInterfaces();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
