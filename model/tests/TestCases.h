// Table rows shared by the model's tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "vx/StringList.h"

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

using Lines = std::vector<std::string>;

inline vx::Ref<vx::IStringList> ListOf(const Lines& lines) {
  auto list = vx::NewStringList();
  list->AssignArray(lines);
  return list;
}

// One row: an input and the lines it should give.
struct ListCase {
  std::string input;
  Lines lines;
};

// Each row's input, given to fill(input, list) with a list that already holds a line, must leave
// exactly the row's lines in the list.
template <class F>
void ExpectLists(std::initializer_list<ListCase> cases, F fill) {
  for (const auto& c : cases) {
    const auto list = ListOf({"old line"});
    fill(c.input, list.get());
    EXPECT_EQ(list->ToArray(), c.lines) << c.input;
  }
}

}  // namespace wi::test
