// The band's tests run over the model and the capture automation objects.
#include "oa/AutoObjects.h"
#include "plat/testing/TestMain.h"
#include "wi/Model.h"

namespace {
const plat::testing::TestProgramSetup setup{[] {
  wi::InitModel();
  oa::RegisterAutomationObjects();
}};
}  // namespace
