// Test helper: the message of the error of class E that f raises (vxtest/Errors.h).
#pragma once

#include "vxtest/Errors.h"

namespace vx::test {
using vxtest::ErrorOf;
}  // namespace vx::test
