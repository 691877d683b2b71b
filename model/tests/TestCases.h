// Table rows shared by the model's tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace wi::test {

// One row: an input and what it should give (a result, or an error message).
struct Case {
  std::string input;
  std::string expected;
};

// Each row's input must make f raise E with the row's expected message.
template <class E, class F>
void ExpectMessages(std::initializer_list<Case> cases, F f) {
  for (const auto& c : cases) {
    try {
      f(c.input);
      ADD_FAILURE() << "no error for " << c.input;
    } catch (const E& e) {
      EXPECT_EQ(e.Message(), c.expected) << c.input;
    }
  }
}

}  // namespace wi::test
