// Debug traces: off unless OMBRIX_TRACE or a sink says where they go.
#pragma once

#include <string_view>

#include "vx/Format.h"

namespace vx {

// ---- Debug trace --------------------------------------------------------------------------------

// Where debug traces go: nowhere by default; to stderr when OMBRIX_TRACE is "stderr" or "1", or
// appended to the file OMBRIX_TRACE names. SetTraceSink replaces the destination (nullptr: off).
using TraceSink = void (*)(std::string_view line);
TraceSink SetTraceSink(TraceSink sink);
bool TraceEnabled();
// The descriptor OMBRIX_TRACE's own sink writes to (2 for standard error, the file's otherwise), or
// -1: none, or a sink set by SetTraceSink. A thread that leaves the process's descriptor table keeps
// this one so that its traces still arrive.
int TraceDescriptor();
void Trace(std::string_view line);
template <class... Args>
void TraceFmt(std::string_view fmt, const Args&... args) {
  if (TraceEnabled()) Trace(Format(fmt, args...));
}
// For event, timer, callback and hook boundaries: traces "<routine> Raised. <class>: <message>"
// for the exception being handled. Never throws.
void TraceException(std::string_view routine) noexcept;

}  // namespace vx
