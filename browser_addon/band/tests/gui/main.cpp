/*
 * Starts the library's foundation, model, automation objects and browser interfaces in the add-on
 * edition, then runs every gtest test under one headless QApplication and shuts the view manager
 * down afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "cv/ViewManager.h"
#include "oa/AutoObjects.h"
#include "plat/browser/WebBrowser.h"
#include "vx/Foundation.h"
#include "wi/Model.h"
#include "wi/ProcessFiles.h"

int main(int argc, char** argv) {
  // A platform already set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The band saves its view's settings: into a folder of this run, never the user's.
  char folder[] = "/tmp/ombrix-band-gui-XXXXXX";
  // mkdtemp fills in the X's in place; if it fails, the variable stays unset.
  if (::mkdtemp(folder)) ::setenv("OMBRIX_SETTINGS_DIR", folder, 1);
  vx::InitFoundation();
  wi::InitModel();
  wi::SetIsIEAddon(true);
  plat::RegisterAutomationRuntime();
  oa::RegisterAutomationObjects();
  plat::browser::RegisterBrowserInterfaces();
  cv::GetViewManager().SetEdition(cv::Edition::AddOn);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The exit status comes from the tests, not from the shutdown.
  const int result = RUN_ALL_TESTS();
  cv::ShutdownViewManager();
  return result;
}
