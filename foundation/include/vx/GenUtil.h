// Identity objects, error conventions and the base collection interfaces: an umbrella over the
// smaller headers below. Include the one you need; this one stays for code that wants them all.
#pragma once

#include "vx/Collections.h"
#include "vx/ErrorHandling.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/Foundation.h"
#include "vx/Identity.h"
#include "vx/Interface.h"
#include "vx/Trace.h"
#include "vx/Validation.h"
#include "vx/Variant.h"
