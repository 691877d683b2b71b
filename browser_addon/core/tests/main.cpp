/*
 * Starts the foundation and model layers, then runs the registered Google Test suites.
 */
#include <gtest/gtest.h>

#include "vx/GenUtil.h"
#include "wi/Model.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  wi::InitModel();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
