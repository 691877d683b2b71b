// The names of the WinINet error codes.
#pragma once

#include "vx/HashMap.h"

namespace wi {

// ---- WinINet error names ------------------------------------------------------------------------

// The 84 WinINet error codes (integer keys) with the names of their constants (8-bit text values):
// 12002 "ERROR_INTERNET_TIMEOUT", 12150 "ERROR_HTTP_HEADER_NOT_FOUND". A thread-safe map that raises
// on a duplicate key, made and filled by wi::InitModel; empty before it ran.
const vx::Ref<vx::IMap>& WinInetErrorNames();

}  // namespace wi
