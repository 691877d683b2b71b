// Test helper: the message of the error of class E that f raises.
#pragma once

#include <functional>
#include <string>

namespace vx::test {

// "<no error>" when f returns normally.
template <class E>
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace vx::test
