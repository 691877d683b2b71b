/*
 * Tests reading a version block, made of NUL-separated key=value entries, from ELF files. ElfImage
 * builds small ELF images in memory in each class and byte order, so FindVersionBlockInImage can
 * be checked on every layout, on missing or malformed sections and on every truncation.
 * ParseVersionBlock is checked on its own, and ReadFileVersionInfo runs on probe modules built
 * with the tests and on files it must leave untouched. OwnModuleFile and ModuleFileOf are checked
 * against the test binary and a library opened with dlopen.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <iterator>

#include "cv/FileVersion.h"
#include "cv/ProductInfo.h"
#include "vxtest/TempDir.h"

namespace cv {
namespace {

// The block the probe modules are expected to carry; Probe copies it and sets OriginalFilename,
// the one field that differs between the library and the program.
const TFileInfo kProbe{"Probe Company", "Probe description", "9.8.7.6", "probe", "(C) Probe", "Probe TM",
                       "",              "Probe Product",     "9.8",     "Probe comments", "private=1",
                       "special \"quoted\""};

TFileInfo Probe(const char* originalFilename) {
  TFileInfo info = kProbe;
  info.OriginalFilename = originalFilename;
  return info;
}

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- ELF images made by hand ----
//
// The field offsets here are written out from the ELF format, not taken from <elf.h>: an independent
// check of the reader's layout tables.
class ElfImage {
 public:
  // is64 chooses the 64-bit header and section-header sizes; bigEndian chooses the byte order in
  // which Put writes every multi-byte field.
  ElfImage(bool is64, bool bigEndian) : is64_(is64), big_(bigEndian) {}
  // A section with these contents (type 1, PROGBITS; 8, NOBITS).
  ElfImage& Add(std::string name, std::string contents, uint32_t type = 1) {
    sections_.push_back({std::move(name), std::move(contents), type});
    return *this;
  }
  // Layout: ELF header, section contents in order (NOBITS sections take no bytes), the
  // section-name string table, then the section header table with the null entry first. Each name
  // field is an offset into the string table, which starts with one NUL so that offset 0 is the
  // empty name.
  std::string Build() const {
    const size_t ehsize = is64_ ? 64 : 52, shentsize = is64_ ? 64 : 40;
    std::string image(ehsize, '\0');
    std::string names(1, '\0');
    struct Placed {
      uint32_t name, type;
      uint64_t offset, size;
    };
    std::vector<Placed> placed;
    for (const auto& s : sections_) {
      placed.push_back({static_cast<uint32_t>(names.size()), s.type, image.size(), s.contents.size()});
      names += s.name + '\0';
      if (s.type != 8) image += s.contents;
    }
    // The string table describes itself, so its size is set only after its own name has been
    // appended.
    placed.push_back({static_cast<uint32_t>(names.size()), 3, image.size(), 0});
    names += std::string(".shstrtab") + '\0';
    placed.back().size = names.size();
    image += names;
    const uint64_t shoff = image.size();
    // Room for placed.size() + 1 zeroed entries; entry 0 stays all zero.
    image.append(shentsize * (placed.size() + 1), '\0');  // section 0 is the null section
    for (size_t i = 0; i < placed.size(); ++i) {
      const size_t at = shoff + shentsize * (i + 1);
      Put(image, at + 0, placed[i].name, 4);
      Put(image, at + 4, placed[i].type, 4);
      // sh_offset and sh_size lie at 24 and 32 in a 64-bit entry and at 16 and 20 in a 32-bit one,
      // and their width follows the class.
      Put(image, at + (is64_ ? 24 : 16), placed[i].offset, is64_ ? 8 : 4);
      Put(image, at + (is64_ ? 32 : 20), placed[i].size, is64_ ? 8 : 4);
    }
    // Written after the zero-filled header exists: magic, class (1 for 32-bit, 2 for 64-bit), data
    // encoding (1 for little, 2 for big) and version 1.
    image.replace(0, 7, std::string("\x7F" "ELF") + char(is64_ ? 2 : 1) + char(big_ ? 2 : 1) + char(1));
    Put(image, 16, 3, 2);  // ET_DYN
    // e_shoff, then e_ehsize, e_shentsize, e_shnum (which counts the null entry) and e_shstrndx.
    Put(image, is64_ ? 40 : 32, shoff, is64_ ? 8 : 4);
    Put(image, is64_ ? 52 : 40, ehsize, 2);
    Put(image, is64_ ? 58 : 46, shentsize, 2);
    Put(image, is64_ ? 60 : 48, placed.size() + 1, 2);
    Put(image, is64_ ? 62 : 50, placed.size(), 2);  // the string table is last
    return image;
  }

 private:
  // Writes the low width bytes of value, mirrored for big-endian; for example, 0x0102 at width 2
  // gives bytes 02 01 little-endian and 01 02 big-endian.
  void Put(std::string& image, size_t at, uint64_t value, size_t width) const {
    for (size_t i = 0; i < width; ++i)
      image[at + (big_ ? width - 1 - i : i)] = static_cast<char>(value >> (8 * i) & 0xFF);
  }
  struct Section {
    std::string name, contents;
    uint32_t type;
  };
  bool is64_, big_;
  std::vector<Section> sections_;
};

// The length of 35 is given explicitly so that the embedded NULs are kept; building from a char
// pointer would stop at the first one.
const std::string kBlock = std::string("FileVersion=1.2.3.4\0ProductName=P\0", 35);

TEST(FileVersion, ReadsTheSectionFromEveryClassAndByteOrder) {
  for (bool is64 : {false, true})
    for (bool big : {false, true}) {
      const std::string image =
          ElfImage(is64, big).Add(".text", "code").Add(".ombrix_verinfo", kBlock).Add(".data", "d").Build();
      // The block must come back byte for byte, separators included, whatever sections surround
      // it.
      EXPECT_EQ(FindVersionBlockInImage(image), kBlock) << is64 << big;
    }
}

TEST(FileVersion, ParsesEntriesAndSkipsWhatIsNotAKey) {
  // The explicit length of 61 keeps the embedded NULs; "junk" has no '=' and "Unknown" names no
  // field, so both are skipped.
  const TFileInfo info =
      ParseVersionBlock(std::string("FileVersion=1.2\0junk\0Unknown=x\0ProductName=a=b\0FileVersion=9\0\0", 61));
  TFileInfo expected;
  expected.FileVersion = "1.2";  // the first of two
  expected.ProductName = "a=b";  // split at the first "="
  EXPECT_EQ(info, expected);
}

TEST(FileVersion, NothingFromImagesWithoutAUsableSection) {
  struct Case {
    std::string image;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"not an elf file at all, just text", "no magic"},
      {ElfImage(true, false).Add(".text", "code").Build(), "no version section"},
      {ElfImage(true, false).Add(".ombrix_verinfo", "").Build(), "an empty section"},
      {ElfImage(true, false).Add(".ombrix_verinfo", kBlock, /*NOBITS*/ 8).Build(), "a section without bytes"},
      {ElfImage(true, false).Add(".ombrix_verinfoX", kBlock).Build(), "a longer name"},
      {ElfImage(true, false).Add(".ombrix_verinf", kBlock).Build(), "a shorter name"},
      {ElfImage(false, false).Add(".ombrix_verinfo", std::string(kMaxVersionBlockSize + 1, 'x')).Build(),
       "a block above the cap"},
  };
  // Every case must give nullopt rather than throw.
  for (const auto& c : cases) EXPECT_EQ(FindVersionBlockInImage(c.image), std::nullopt) << c.why;
}

TEST(FileVersion, EveryTruncationAndCorruptionIsRefusedWithoutACrash) {
  for (bool is64 : {false, true}) {
    const std::string image = ElfImage(is64, false).Add(".ombrix_verinfo", kBlock).Build();
    ASSERT_TRUE(FindVersionBlockInImage(image));
    // The section header table is written last, so every shorter prefix loses at least part of it
    // and must be refused.
    for (size_t n = 0; n < image.size(); ++n) EXPECT_EQ(FindVersionBlockInImage(image.substr(0, n)), std::nullopt) << n;
    // Every byte of the headers set to 0xFF in turn: refused or read, never out of bounds.
    for (size_t i = 0; i < image.size(); ++i) {
      // The result is not checked: some corrupted bytes still leave a readable block, and only
      // staying in bounds is required.
      std::string bad = image;
      bad[i] = '\xFF';
      (void)FindVersionBlockInImage(bad);
    }
  }
}

TEST(FileVersion, BuiltModulesGiveAllTwelveFields) {
  TFileInfo library, program;
  // Both paths are macros supplied by the build.
  ReadFileVersionInfo(CV_VERSION_PROBE_LIBRARY, library);
  ReadFileVersionInfo(CV_VERSION_PROBE_PROGRAM, program);
  EXPECT_EQ(library, Probe("libcv_version_probe.so"));
  EXPECT_EQ(program, Probe("cv_version_probe_program"));
}

TEST(FileVersion, FilesWithoutABlockLeaveTheInformationUntouched) {
  vxtest::TempDir dir;
  const std::string truncated = dir.File("truncated.so");
  const std::string whole = ReadAll(CV_VERSION_PROBE_LIBRARY);
  ASSERT_GT(whole.size(), 1000u);
  // A cut copy of a real library, written as half of its bytes.
  std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
  std::ofstream(dir.File("text.txt")) << "plain text";
  // A truncated ELF, plain text, a missing path, a directory and a procfs file; each must leave
  // info equal to kProbe, so a failure neither clears fields nor fills them partly.
  for (const std::string& file : {truncated, dir.File("text.txt"), dir.File("missing"), dir.Path(),
                                  std::string("/proc/self/status")}) {
    TFileInfo info = kProbe;
    ReadFileVersionInfo(file, info);
    EXPECT_EQ(info, kProbe) << file;
  }
}

TEST(FileVersion, TheOwnModuleIsTheFileThatHoldsTheCode) {
  // In the test program: its own file, which has no version block.
  EXPECT_EQ(OwnModuleFile(), ModuleFileOf(reinterpret_cast<const void*>(&ReadAll)));
  // The module path must name the test binary itself.
  EXPECT_NE(OwnModuleFile().find("capture_view_tests"), std::string::npos) << OwnModuleFile();
  // In a library: the library's file.
  void* handle = dlopen(CV_VERSION_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(handle) << dlerror();
  const void* symbol = dlsym(handle, "cv_version_probe");
  // An address inside the loaded library must map back to the path it was opened by.
  EXPECT_EQ(ModuleFileOf(symbol), CV_VERSION_PROBE_LIBRARY);
  TFileInfo info;
  ReadFileVersionInfo(ModuleFileOf(symbol), info);
  EXPECT_EQ(info.FileVersion, "9.8.7.6");
  dlclose(handle);
}

TEST(FileVersion, TheBuildsVersionHasFourParts) {
  // Four dot-separated parts means exactly three dots.
  EXPECT_EQ(std::count(BuildFileVersion().begin(), BuildFileVersion().end(), '.'), 3) << BuildFileVersion();
}

}  // namespace
}  // namespace cv
