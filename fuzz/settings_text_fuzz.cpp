// The settings file reader: settings files are the user's, but any program of the user (or a
// damaged disk) may have written them. A text that parses, written again, parses to the same tree
// and is written to the same text.
#include <string_view>

#include "FuzzCheck.h"
#include "plat/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = plat::ParseSettingsText(text);
  if (auto* tree = std::get_if<plat::SettingsTree>(&parsed)) {
    std::string written = plat::FormatSettingsText(*tree);
    auto again = plat::ParseSettingsText(written);
    auto* second = std::get_if<plat::SettingsTree>(&again);
    fuzz::Check(second != nullptr && *second == *tree && plat::FormatSettingsText(*second) == written);
  }
  return 0;
}
