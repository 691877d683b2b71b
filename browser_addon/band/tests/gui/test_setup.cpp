// The band's windows as the add-on shows them: the model in add-on mode, the view manager of the
// add-on, settings in a folder of this run (the band saves its view's settings, never the user's).
#include <cstdlib>

#include "cv/ViewManager.h"
#include "oa/AutoObjects.h"
#include "plat/testing/TestMain.h"
#include "wi/Model.h"
#include "wi/ProcessFiles.h"

namespace {
const plat::testing::TestProgramSetup setup{
    [] {
      char folder[] = "/tmp/ombrix-band-gui-XXXXXX";
      if (::mkdtemp(folder)) ::setenv("OMBRIX_SETTINGS_DIR", folder, 1);
      wi::InitModel();
      wi::SetIsIEAddon(true);
      oa::RegisterAutomationObjects();
      cv::GetViewManager().SetEdition(cv::Edition::AddOn);
    },
    [] { cv::ShutdownViewManager(); }};
}  // namespace
