// The version information of a module (the program, the add-on library) and its reader.
//
// Each module of the system carries a version block in an ELF section of its own
// (kVersionSectionName), made by the build from the project's version (cmake/OmbrixVersionInfo.cmake):
// entries "Key=Value", each ended by a zero byte, keys from kVersionKeys, in any order. A module has one
// language, so there is no translation table to choose a block from.
//
// ReadFileVersionInfo reads arbitrary files: every offset and size of the ELF file is checked against
// the file's size before it is used, and the block is capped at kMaxVersionBlockSize.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

inline constexpr std::string_view kVersionSectionName = ".ombrix_verinfo";
inline constexpr size_t kMaxVersionBlockSize = 64 * 1024;

// Twelve strings, each the value of the version key of the same name, empty when the key is absent.
struct TFileInfo {
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTrademarks;
  std::string OriginalFilename;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
  std::string PrivateBuild;
  std::string SpecialBuild;
  bool operator==(const TFileInfo&) const = default;
};

// The keys in the order of TFileInfo's fields.
inline constexpr std::array<std::string_view, 12> kVersionKeys = {
    "CompanyName",      "FileDescription", "FileVersion",    "InternalName", "LegalCopyright", "LegalTrademarks",
    "OriginalFilename", "ProductName",     "ProductVersion", "Comments",     "PrivateBuild",   "SpecialBuild"};  // verbatim

// The field of a key; null for a name that is not one of kVersionKeys.
std::string* FileInfoField(TFileInfo& info, std::string_view key);

// The fields a version block sets (the others empty); entries without "=" or with an unknown key are
// skipped, and a key given twice keeps its first value.
TFileInfo ParseVersionBlock(std::string_view block);

// The contents of the version section of an ELF image (32- or 64-bit, either byte order); nothing when
// the image is not ELF, is cut short, has no such section, or the section is empty or too large.
std::optional<std::string> FindVersionBlockInImage(std::string_view image);
// The same read from a file, which is never read whole.
std::optional<std::string> FindVersionBlockInFile(const std::string& fileName);

// Fills info from the version block of fileName: all twelve fields are cleared, then each key the
// block holds is set. A file without a version block (or one that cannot be read) leaves info as it is.
void ReadFileVersionInfo(const std::string& fileName, TFileInfo& info);

// The file of the module (program or shared library) that holds the code or data at address; the
// program's own file for an address in the program. Empty when the address is in no module.
std::string ModuleFileOf(const void* address);
// The file of the module this function is linked into.
std::string OwnModuleFile();

}  // namespace cv
