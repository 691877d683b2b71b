// The Qt tests' main: one application for all tests, on the offscreen platform unless told otherwise
// (so test discovery needs no display either).
#include <gtest/gtest.h>

#include <QApplication>

#include "vx/GenUtil.h"
#include "wi/Model.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vx::InitFoundation();
  wi::InitModel();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
