// The errors a piece of code raises, as text for EXPECT_EQ.
#pragma once

#include <functional>
#include <string>

#include "vx/Exceptions.h"

namespace vxtest {

// "Class: message" of the error f raises, or "<no error>".
inline std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const vx::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "<no error>";
}

// The message (what()) of the error of class E that f raises, or "<no error>"; an error of another
// class passes through and fails the test.
template <class E>
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace vxtest
