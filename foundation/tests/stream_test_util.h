// Helpers shared by the stream tests: error capture and a private temporary folder (from the test
// support), and a scripted source (vxtest/TrickleSource.h).
#pragma once

#include "vxtest/TrickleSource.h"
#include "vxtest/Errors.h"
#include "vxtest/TempDir.h"
