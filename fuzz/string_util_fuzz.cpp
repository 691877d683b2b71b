// CSV fields and Base64 of outside input (query strings, form bodies, header lists, log fields).
// The first byte picks the character sets; the rest is the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx/StringUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  static constexpr std::string_view kDelimiters[] = {",", "&", ";", ",;"};
  static constexpr std::string_view kSpaces[] = {"", " ", " \t"};
  static constexpr std::string_view kQuotes[] = {"", "\"", "\"'"};
  const uint8_t pick = data[0];
  try {
    auto fields = vx::ParseCSV(line, kDelimiters[pick & 3], kSpaces[(pick >> 2) % 3], kQuotes[(pick >> 4) % 3]);
    size_t total = 0;
    for (const auto& f : fields) total += f.size();
    if (total > line.size()) std::abort();  // fields never hold more than the line
  } catch (const vx::EParseCSV& e) {
    if (e.Position < 0 || static_cast<size_t>(e.Position) > line.size() + 1) std::abort();
  }
  try {
    const std::string decoded = vx::Base64Decode(line);
    if (decoded.size() > line.size() / 4 * 3) std::abort();
  } catch (const vx::Exception&) {
  }
  if (vx::Base64Decode(vx::Base64Encode(line)) != line) std::abort();
  return 0;
}
