// The main of the test programs of the browser and everything built on it (the web host, the
// add-on): target browser_test_main, and browser_test_main_qt with one QApplication (offscreen
// unless QT_QPA_PLATFORM says otherwise) and a settings folder of its own for each test
// (OMBRIX_SETTINGS_DIR). It starts the foundation, registers the automation runtime
// and the browser's interfaces, runs the program's own start-up, runs every test, then the program's
// own clean-up (while the application object still lives).
//
// A program that needs more registers it once, from a source file of its own (not a library):
//   static const plat::testing::TestProgramSetup setup{[] { wi::InitModel(); }};
#pragma once

#include <functional>

namespace plat::testing {

struct TestProgramSetup {
  // start runs before the application object and the tests, finish after the tests.
  explicit TestProgramSetup(std::function<void()> start, std::function<void()> finish = {});
};

}  // namespace plat::testing
