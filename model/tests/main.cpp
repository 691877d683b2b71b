/*
 * Initializes the foundation, the model and the XML log, then runs every registered test.
 */
#include <gtest/gtest.h>

#include "vx/GenUtil.h"
#include "wi/Model.h"
#include "wi/XMLLog.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  wi::InitModel();
  wi::RegisterXMLLog();
  ::testing::InitGoogleTest(&argc, argv);
  // The exit code is nonzero when any test fails.
  return RUN_ALL_TESTS();
}
