#include <gtest/gtest.h>

#include "vx/GenUtil.h"

int main(int argc, char** argv) {
  vx::InitFoundation();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
