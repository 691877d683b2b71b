// The Qt end-to-end tests' main: one application, offscreen unless told otherwise.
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
