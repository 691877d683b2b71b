// The byte fixtures and error texts under the name the first tests included; new tests include
// vxtest/Bytes.h and vxtest/Errors.h.
#pragma once

#include "vxtest/Bytes.h"
#include "vxtest/Errors.h"
