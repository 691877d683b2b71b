/*
 * Starts the foundation layer and registers the automation objects before GoogleTest runs any
 * test.
 */
#include <gtest/gtest.h>

#include "oa/AutoObjects.h"
#include "vx/GenUtil.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  oa::RegisterAutomationObjects();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
