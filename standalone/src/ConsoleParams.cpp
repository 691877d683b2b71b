#include "sa/ConsoleParams.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace sa {
namespace {

struct FormatName {
  std::string_view name;
  uint8_t code;
};

constexpr std::array<FormatName, 8> kFormats{{
    {"NATIVE", cfNative},
    {"FULL", cfFull},
    {"COMPACT", cfCompact},
    {"URL", cfURL},
    {"XLS", cfXLS},
    {"HTML", cfHTML},
    {"TEXT", cfText},
    {"CONTENTTODIR", cfContentToDir},
}};

bool EqualsUpper(std::string_view value, std::string_view upper) {
  if (value.size() != upper.size()) return false;
  for (size_t i = 0; i < value.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(value[i])) != upper[i]) return false;
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// verbatim (typos and trailing blanks included)
const std::string_view kConsoleUsageText =
    "Run Parameters Error, The correct format is:\r\n"
    "OmbrixStdV3.exe /p\"D:\\Program Files\\Internet Explorer\\iexplore.exe\" /d\"d:\\data.xml\" /f\"Compact\"\r\n"
    "\r\n"
    "/p: which process that will be monitored. (not only applied for \r\n"
    "IE)\r\n"
    "/d: The XML File which the log data will be saved.\r\n"
    "/f: Export Format. \r\n"
    "      \"Native\": Ombrix native log file format.\r\n"
    "      \"Full\":Full Log with Content Stream (XML file).\r\n"
    "      \"Compatct\":  Compact Log without Content Stream (XML file).\r\n"
    "      \"URL\": Export Only URL List. (Text file)";

uint8_t ConsoleFormatFromText(std::string_view value) {
  for (const FormatName& f : kFormats)
    if (EqualsUpper(value, f.name)) return f.code;
  return cfInvalid;
}

std::string_view ConsoleFormatName(uint8_t format) {
  for (const FormatName& f : kFormats)
    if (f.code == format) return f.name;
  return {};
}

bool ParseConsoleParams(TStdConsoleParams& params, std::span<const std::string> args) {
  params.ConsoleMode = false;
  params.OpenFile = false;
  if (args.size() == 2) {
    params.DataFile = args[1];
    params.OpenFile = true;
    return true;
  }
  // argv[0] is skipped: the program's own path is no option.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) continue;
    const std::string value = a.substr(2);
    switch (a[1]) {
      case 'p':
      case 'P':
        params.ProcessPath = value;
        break;
      case 'd':
      case 'D':
        params.DataFile = value;
        break;
      case 'f':
      case 'F':
        params.Format = ConsoleFormatFromText(value);
        break;
      default:
        break;
    }
  }
  if (!params.ProcessPath.empty() && !params.DataFile.empty() && params.Format != cfInvalid) {
    params.ConsoleMode = true;
    params.OpenFile = false;
    return true;
  }
  return false;
}

TStdConsoleParams& GetConsoleParams() {
  // Made on first use; lives until the process ends (it holds strings only).
  static TStdConsoleParams params;
  return params;
}

std::optional<std::vector<std::string>> SplitCommandWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (++i == command.size()) return std::nullopt;
      if (command[i] != '\n') word += command[i];  // backslash-newline joins lines
    } else if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == command.size()) return std::nullopt;
        const char d = command[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < command.size()) {
          const char n = command[i + 1];
          if (n == '"' || n == '\\' || n == '$' || n == '`') {
            word += n;
            ++i;
            continue;
          }
          if (n == '\n') {
            ++i;
            continue;
          }
        }
        word += d;
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::optional<std::vector<std::string>> ConsoleProgramArgv(std::string_view processPath) {
  if (processPath.empty()) return std::nullopt;
  std::string path(processPath);
  if (IsRegularFile(path)) return std::vector<std::string>{std::move(path)};
  auto words = SplitCommandWords(processPath);
  if (!words || words->empty()) return std::nullopt;
  return words;
}

}  // namespace sa
