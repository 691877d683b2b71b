// Operating-system facts (error texts, folders, module file names, terminals) and the conversions
// of ticks and tagged values to text.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "vx/Clock.h"
#include "vx/Variant.h"

namespace vx {

// ---- Ticks --------------------------------------------------------------------------------------

// Milliseconds of CLOCK_MONOTONIC truncated to 32 bits: the one clock of every capture tick. It is
// system-wide, so ticks taken in different processes compare; it wraps after about 49.7 days.
inline uint32_t GetTickCount() noexcept { return static_cast<uint32_t>(MonotonicMs()); }

// Milliseconds from start to now. Across the 32-bit wrap (now < start) the difference is one less
// than now - start modulo 2^32: TickDif(5, 10) is 4294967290. Stored timings and every peer compute
// it this way, so it stays; a millisecond once every 49.7 days harms nobody.
constexpr uint32_t TickDif(uint32_t now, uint32_t start) noexcept {
  return now >= start ? now - start : now - start - 1;
}

// The local date and time of a tick: the module's start time plus TickDif(tick, start tick). A tick
// taken before the module started converts to about 49.7 days after the start.
DateTime TickCountToDateTime(uint32_t tick);

struct DecodedMilliseconds {
  uint32_t Hours;
  uint32_t Minutes;
  uint32_t Seconds;
  uint32_t Milliseconds;
};
DecodedMilliseconds DecodeMilliseconds(uint32_t ms) noexcept;

// ---- System facts -------------------------------------------------------------------------------

// The system's text of an errno value (English, whatever the locale), right-trimmed. A code the
// system has no text for raises EvxValidation "vxGenUtil.SystemErrorText: unknown error %d".
std::string SystemErrorText(int code);
// SystemErrorText of the calling thread's errno.
std::string LastSystemErrorText();

// The user's documents folder: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else ~/Documents (the
// desktop's default; the folder may not exist).
std::string GetPersonalFolder();

// The full file name of the loaded module (executable or shared library) that contains the address;
// the executable's for nullptr; empty when no module contains it.
std::string GetModuleFileNameStr(const void* addressInModule = nullptr);

// The descriptor is a terminal.
bool IsConsoleHandle(int fd) noexcept;

// ---- Descriptor limit ---------------------------------------------------------------------------

// Raises the process's soft descriptor limit (RLIMIT_NOFILE) to its hard limit, for programs that
// keep a socket per client or captured process: thousands of connections must not exhaust the
// usual soft limit of 1024. Called once at start-up, before other threads run; answers the soft
// limit now in force. The soft limit found is kept for the programs this process starts
// (RestoreStartingDescriptorLimit).
uint64_t RaiseDescriptorLimit();
// Gives the calling process back the soft descriptor limit RaiseDescriptorLimit found (nothing when
// it raised none). For a child forked to start another program, before exec: that program runs with
// the limit it would have had without this process's raise (select() fails on descriptors of 1024
// and above, so programs that use it rely on the usual limit). Async-signal-safe.
void RestoreStartingDescriptorLimit() noexcept;

// The system family the callers ask about. This system is always of the NT family (the family with
// the newer facilities).
enum class TOSFamily { Win9x, NT };
constexpr TOSFamily OSFamily() noexcept { return TOSFamily::NT; }

// ---- Debug text ---------------------------------------------------------------------------------

// A tagged value as text with its type: "7(Smallint)", "\"abc\"", "array of Integer" ...
std::string VariantToDebugText(const Variant& v);
// The debug name of a type code: "Unassigned", "Integer", "array of Byte", "Word by reference" ...
std::string VariantTypeDebugName(uint16_t type);

}  // namespace vx
