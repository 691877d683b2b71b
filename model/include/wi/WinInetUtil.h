// Small routines and process-wide values of the traffic model, one header per concern; this one
// includes them all:
//   wi/ProcessFiles.h    process-wide values; program, folder, lock-file and temporary-file routines
//   wi/ValueTexts.h      size and elapsed-time texts
//   wi/HttpStartLines.h  HTTP start lines and the header blocks of captured bytes
//   wi/QueryStrings.h    query strings, URL and form coding (which coder serves whom)
//   wi/WinInetErrors.h   the names of the WinINet error codes
#pragma once

#include "vx/Exceptions.h"
#include "wi/HttpStartLines.h"
#include "wi/ProcessFiles.h"
#include "wi/QueryStrings.h"
#include "wi/ValueTexts.h"
#include "wi/WinInetErrors.h"
