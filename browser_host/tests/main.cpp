// One application for all tests, on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>

#include "plat/automation/Dispatch.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Foundation.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vx::InitFoundation();
  plat::RegisterAutomationRuntime();
  plat::browser::RegisterBrowserInterfaces();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
