// The program's command line: a single argument is a log file to open; otherwise the options /p (the
// program to start and capture), /d (the output file) and /f (its format) ask for console mode, an
// unattended run that captures the program and writes what it captured when it ends.
//
// Options start with '/' or '-' and are named by their second character in either letter case; the
// value is the rest of the argument. The program's own path (argv[0]) is never read as an option: an
// absolute path such as "/data/..." would otherwise set one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sa {

// Output format codes of /f.
enum TConsoleFormat : uint8_t {
  cfNative = 0,
  cfFull = 1,
  cfCompact = 2,
  cfURL = 3,
  cfXLS = 4,
  cfHTML = 5,
  cfText = 6,
  cfInvalid = 7,
  cfContentToDir = 8,
};

struct TStdConsoleParams {
  bool ConsoleMode = false;  // run unattended
  bool OpenFile = false;     // the single argument is a log file to open
  std::string ProcessPath;   // /p
  std::string DataFile;      // /d, or the single argument
  uint8_t Format = cfNative; // /f; cfNative when absent
};

// The /f value's code: its letters compared upper-cased with the table, cfInvalid for anything else.
uint8_t ConsoleFormatFromText(std::string_view value);
// The table's name of a code ("COMPACT"); empty for cfInvalid and unknown codes.
std::string_view ConsoleFormatName(uint8_t format);

// The usage text shown for a malformed command line: its lines joined by CR LF. // verbatim
extern const std::string_view kConsoleUsageText;

// Fills the fields from the arguments (argv[0] first, as main gets them) and answers whether the
// command line was well formed: false only when it has more than one argument without /p and /d both
// given, or with an invalid /f value; the caller then shows kConsoleUsageText.
[[nodiscard]] bool ParseConsoleParams(TStdConsoleParams& params, std::span<const std::string> args);

// The process's parameters, made on first use (empty until ParseConsoleParams fills them). GUI thread.
TStdConsoleParams& GetConsoleParams();

// Splits a command into words as a shell does, without running one and without any expansion:
// blanks separate words; 'single quotes' keep everything; "double quotes" keep everything but a
// backslash before " \ $ ` or a line end; a backslash outside quotes keeps the next character.
// Nothing for an unclosed quote or a trailing backslash.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view command);

// The argument list /p asks to start: a value naming an existing file is that file alone (its name
// may hold blanks); any other value is split with SplitCommandWords. Nothing for an empty value, a
// value without words or one that does not split.
std::optional<std::vector<std::string>> ConsoleProgramArgv(std::string_view processPath);

}  // namespace sa
