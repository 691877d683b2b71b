/*
 * Runs the band's tests once the foundation, model and automation objects are initialised.
 */
#include <gtest/gtest.h>

#include "oa/AutoObjects.h"
#include "vx/GenUtil.h"
#include "wi/Model.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  wi::InitModel();
  oa::RegisterAutomationObjects();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
