// The program's outside words: the hand-over message a second start sends, the /p command split into
// words and the command line's options. Properties: a message that reads writes back to the same
// bytes; the words of a command, quoted again, split back to the same words; parsing never fails
// for any argument list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "sa/ConsoleParams.h"
#include "sa/InstanceChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    const auto name = sa::ReadSharedLogFileName(text);
    fuzz::Check(sa::WriteSharedLogFileName(name) == text);
  } catch (const std::invalid_argument&) {
  }

  if (const auto words = sa::SplitCommandWords(text)) {
    std::string quoted;
    for (const std::string& w : *words) {
      quoted += '\'';
      for (char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      quoted += "' ";
    }
    fuzz::Check(sa::SplitCommandWords(quoted) == words);
  }

  std::vector<std::string> args{"OmbrixStdV3"};
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  sa::TStdConsoleParams params;
  const bool ok = sa::ParseConsoleParams(params, args);
  fuzz::Check(!params.ConsoleMode || (ok && !params.ProcessPath.empty() && !params.DataFile.empty()));
  return 0;
}
