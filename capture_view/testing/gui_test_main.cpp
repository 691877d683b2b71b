// The Qt tests' main: one application for all tests, on the offscreen platform unless told otherwise
// (so test discovery needs no display either), and a settings folder of its own for each test.
#include <gtest/gtest.h>

#include <QApplication>

#include "plat/Settings.h"
#include "vx/GenUtil.h"
#include "vxtest/FolderPerTest.h"
#include "wi/Model.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vx::InitFoundation();
  wi::InitModel();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The windows store their settings as they close: each test starts from a settings folder of its
  // own (never the user's), whatever ran before it in this program.
  ::testing::UnitTest::GetInstance()->listeners().Append(new vxtest::FolderPerTest(plat::kSettingsFolderVariable));
  return RUN_ALL_TESTS();
}
