// The injector's readers of outside files: ELF images (symbol look-up) and memory-map text. Neither
// may read outside the bytes; a map entry that parsed, written back as a line, parses to itself.
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "ElfImage.h"
#include "FuzzCheck.h"
#include "ProcFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span bytes(data, size);
  plat::detail::ReadElfIdent(bytes);
  plat::detail::FindDynamicSymbol(bytes, "dlopen");

  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const plat::detail::MapEntry& e : plat::detail::ParseMaps(text)) {
    if (e.Path.find('\n') != std::string::npos || e.Path.empty() || e.Path.front() == ' ') continue;
    char range[80], rest[80];
    std::snprintf(range, sizeof range, "%" PRIx64 "-%" PRIx64 " ", e.Start, e.End);
    std::snprintf(rest, sizeof rest, " %" PRIx64 " %x:%x %" PRIu64 " ", e.Offset, e.DevMajor, e.DevMinor, e.Inode);
    std::string line = range + e.Perms + rest + e.Path + (e.Deleted ? " (deleted)" : "") + "\n";
    auto again = plat::detail::ParseMaps(line);
    fuzz::Check(again.size() == 1 && again[0].Start == e.Start && again[0].End == e.End &&
                again[0].Offset == e.Offset && again[0].Inode == e.Inode && again[0].Path == e.Path &&
                again[0].Deleted == e.Deleted);
  }
  return 0;
}
