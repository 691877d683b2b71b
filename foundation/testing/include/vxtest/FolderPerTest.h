// A fresh folder for every test of a program, named by an environment variable.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace vxtest {

// Sets the variable to a new empty folder as each test starts, and puts back what was there and
// removes the folder as it ends: a test finds nothing an earlier test left there, whatever the order
// the tests run in, and a test run whole behaves as each test run alone. Handed to gtest's listeners
// (which own it) in a test program's main.
class FolderPerTest final : public ::testing::EmptyTestEventListener {
 public:
  explicit FolderPerTest(std::string variable) : variable_(std::move(variable)) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    folder_.emplace();
    env_.emplace(variable_.c_str(), folder_->Path().c_str());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    env_.reset();
    folder_.reset();
  }

 private:
  std::string variable_;
  std::optional<TempDir> folder_;
  std::optional<ScopedEnv> env_;  // after folder_: goes first
};

}  // namespace vxtest
