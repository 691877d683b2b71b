// The band's windows as the add-on shows them: the model and the automation objects started as the
// library starts them (the add-on's graph, made by each test, puts the model and the views in the
// add-on edition), settings in a folder of this run (the band saves its view's settings, never the
// user's); the test main gives each test a fresh folder of its own in its place.
#include <cstdlib>

#include "cv/ViewManager.h"
#include "oa/AutoObjects.h"
#include "plat/testing/TestMain.h"
#include "wi/Model.h"

namespace {
const plat::testing::TestProgramSetup setup{
    [] {
      char folder[] = "/tmp/ombrix-band-gui-XXXXXX";
      if (::mkdtemp(folder)) ::setenv("OMBRIX_SETTINGS_DIR", folder, 1);
      wi::InitModel();
      oa::RegisterAutomationObjects();
    },
    [] { cv::ShutdownViewManager(); }};
}  // namespace
