#include <gtest/gtest.h>

#include "vx/Foundation.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
