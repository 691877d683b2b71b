// Helpers shared by the stream tests: error capture and a private temporary folder (from the test
// support), and a scripted source (trickle_source.h).
#pragma once

#include "trickle_source.h"
#include "vxtest/Errors.h"
#include "vxtest/TempDir.h"
