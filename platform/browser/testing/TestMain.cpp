#include <gtest/gtest.h>

#include <vector>

#include "plat/automation/Dispatch.h"
#include "plat/browser/WebBrowser.h"
#include "plat/testing/TestMain.h"
#include "vx/Foundation.h"

#if OMBRIX_TEST_QAPP
#include <QApplication>

#include "plat/Settings.h"
#include "vxtest/FolderPerTest.h"
#endif

namespace plat::testing {

namespace {

struct Steps {
  std::vector<std::function<void()>> Start, Finish;
};

// Filled before main from the program's own setup objects, read by main only.
Steps& ProgramSteps() {
  static Steps steps;
  return steps;
}

}  // namespace

TestProgramSetup::TestProgramSetup(std::function<void()> start, std::function<void()> finish) {
  if (start) ProgramSteps().Start.push_back(std::move(start));
  if (finish) ProgramSteps().Finish.push_back(std::move(finish));
}

}  // namespace plat::testing

int main(int argc, char** argv) {
#if OMBRIX_TEST_QAPP
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  vx::InitFoundation();
  plat::RegisterAutomationRuntime();
  plat::browser::RegisterBrowserInterfaces();
  const auto& steps = plat::testing::ProgramSteps();
  for (const auto& start : steps.Start) start();
  int result = 0;
  {
#if OMBRIX_TEST_QAPP
    QApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
#if OMBRIX_TEST_QAPP
    // The windows store their settings as they close: each test starts from a settings folder of
    // its own, whatever ran before it in this program.
    ::testing::UnitTest::GetInstance()->listeners().Append(new vxtest::FolderPerTest(plat::kSettingsFolderVariable));
#endif
    result = RUN_ALL_TESTS();
    for (const auto& finish : steps.Finish) finish();
  }
  return result;
}
