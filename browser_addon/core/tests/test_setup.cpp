// The add-on's core records requests in the model.
#include "plat/testing/TestMain.h"
#include "wi/Model.h"

namespace {
const plat::testing::TestProgramSetup setup{[] { wi::InitModel(); }};
}  // namespace
