/*
 * Finds a version-information block in a named section of an ELF file, held either in a byte
 * buffer or on disk, and parses it into TFileInfo fields. FindVersionBlock checks the
 * identification bytes, picks 32- or 64-bit field offsets and byte order, walks the section header
 * table through a range-checked ElfBytes reader and looks each section's name up in the
 * section-name string table. ParseVersionBlock splits the block into NUL-separated key=value
 * entries and fills the matching fields. ModuleFileOf finds the file of the loaded module holding
 * an address.
 */
#include "cv/FileVersion.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace cv {

namespace {

// ---- Bytes of an ELF file ----
//
// The reader asks for byte ranges; a range that does not lie wholly inside the file is refused, so
// no offset or size taken from the file is used unchecked.
class ElfBytes {
 public:
  virtual ~ElfBytes() = default;
  virtual uint64_t Size() const = 0;
  // Copies [offset, offset + size) into out; false when the range is not inside the file.
  virtual bool Read(uint64_t offset, size_t size, void* out) const = 0;

 protected:
  // Written as a subtraction so offset + size cannot overflow; offset is checked first so the
  // subtraction cannot wrap. With Size 100: offset 90 and size 10 pass, size 11 or offset 101
  // fail.
  bool Inside(uint64_t offset, uint64_t size) const { return offset <= Size() && size <= Size() - offset; }
};

class ImageBytes final : public ElfBytes {
 public:
  // Only a view is kept: the buffer must outlive the object.
  explicit ImageBytes(std::string_view image) : image_(image) {}
  uint64_t Size() const override { return image_.size(); }
  bool Read(uint64_t offset, size_t size, void* out) const override {
    if (!Inside(offset, size)) return false;
    if (size > 0) std::memcpy(out, image_.data() + offset, size);
    return true;
  }

 private:
  std::string_view image_;
};

class FileBytes final : public ElfBytes {
 public:
  // A failed open or a non-regular file leaves the size at 0, so every read of more than zero
  // bytes is refused.
  explicit FileBytes(const std::string& fileName) : fd_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    // Only regular files: a FIFO or a device would block or never end.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileBytes() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, size_t size, void* out) const override {
    if (fd_ < 0 || !Inside(offset, size)) return false;
    auto* p = static_cast<char*>(out);
    while (size > 0) {
      // pread may return fewer bytes or be interrupted, so the loop retries until all bytes
      // arrive; 0 means end of file.
      const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// ---- Fields in the file's byte order ----

class Fields {
 public:
  Fields(const unsigned char* bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}
  // Builds an unsigned value from width bytes at offset, most significant first: bytes 01 02 read
  // little-endian give 0x0201. No range check is done, so offsets must lie in the buffer given.
  uint64_t Get(size_t offset, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      const unsigned char b = bytes_[offset + (bigEndian_ ? i : width - 1 - i)];
      v = v << 8 | b;
    }
    return v;
  }

 private:
  const unsigned char* bytes_;
  bool bigEndian_;
};

// Where a class keeps the fields the reader needs.
struct ElfLayout {
  // Offsets of the needed fields in the file header and section header for one ELF class, plus
  // field widths of 4 or 8 bytes.
  size_t ehdrSize, shoff, shoffWidth, shentsize, shnum, shstrndx;
  size_t shdrSize, shName, shType, shOffset, shSize, shLink, addrWidth;
};
constexpr ElfLayout kElf32{sizeof(Elf32_Ehdr), offsetof(Elf32_Ehdr, e_shoff),     4,
                           offsetof(Elf32_Ehdr, e_shentsize), offsetof(Elf32_Ehdr, e_shnum),
                           offsetof(Elf32_Ehdr, e_shstrndx),  sizeof(Elf32_Shdr),
                           offsetof(Elf32_Shdr, sh_name),     offsetof(Elf32_Shdr, sh_type),
                           offsetof(Elf32_Shdr, sh_offset),   offsetof(Elf32_Shdr, sh_size),
                           offsetof(Elf32_Shdr, sh_link),     4};
constexpr ElfLayout kElf64{sizeof(Elf64_Ehdr), offsetof(Elf64_Ehdr, e_shoff),     8,
                           offsetof(Elf64_Ehdr, e_shentsize), offsetof(Elf64_Ehdr, e_shnum),
                           offsetof(Elf64_Ehdr, e_shstrndx),  sizeof(Elf64_Shdr),
                           offsetof(Elf64_Shdr, sh_name),     offsetof(Elf64_Shdr, sh_type),
                           offsetof(Elf64_Shdr, sh_offset),   offsetof(Elf64_Shdr, sh_size),
                           offsetof(Elf64_Shdr, sh_link),     8};

struct Section {
  uint32_t name = 0, type = 0, link = 0;
  uint64_t offset = 0, size = 0;
};

// A section table larger than this is not a module of ours, nor any real one.
constexpr uint64_t kMaxSections = 1u << 16;

std::optional<std::string> FindVersionBlock(const ElfBytes& file) {
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, sizeof ident, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return std::nullopt;
  const ElfLayout* layout = ident[EI_CLASS] == ELFCLASS32 ? &kElf32 : ident[EI_CLASS] == ELFCLASS64 ? &kElf64 : nullptr;
  if (!layout) return std::nullopt;
  const bool bigEndian = ident[EI_DATA] == ELFDATA2MSB;

  // Sized for the larger 64-bit header, so either class fits.
  unsigned char ehdr[sizeof(Elf64_Ehdr)];
  if (!file.Read(0, layout->ehdrSize, ehdr)) return std::nullopt;
  const Fields eh(ehdr, bigEndian);
  const uint64_t shoff = eh.Get(layout->shoff, layout->shoffWidth);
  const uint64_t entsize = eh.Get(layout->shentsize, 2);
  uint64_t count = eh.Get(layout->shnum, 2);
  uint64_t strndx = eh.Get(layout->shstrndx, 2);
  // An offset of 0 means no section table; an entry smaller than a section header would read past
  // the entry buffer.
  if (shoff == 0 || entsize < layout->shdrSize) return std::nullopt;

  std::vector<unsigned char> entry(static_cast<size_t>(entsize));
  const auto readSection = [&](uint64_t index, Section& s) {
    // Only indices below count are read, except that section 0 may be read while count is still 0,
    // which the extended-count case needs.
    if (index >= count && !(index == 0 && count == 0)) return false;
    // index < kMaxSections and entsize < 65536: the product cannot overflow.
    if (index > std::numeric_limits<uint64_t>::max() / entsize) return false;
    const uint64_t at = index * entsize;
    // Rejects a table position that would wrap past the largest 64-bit value.
    if (shoff > std::numeric_limits<uint64_t>::max() - at || !file.Read(shoff + at, entry.size(), entry.data()))
      return false;
    const Fields f(entry.data(), bigEndian);
    s.name = static_cast<uint32_t>(f.Get(layout->shName, 4));
    s.type = static_cast<uint32_t>(f.Get(layout->shType, 4));
    s.offset = f.Get(layout->shOffset, layout->addrWidth);
    s.size = f.Get(layout->shSize, layout->addrWidth);
    s.link = static_cast<uint32_t>(f.Get(layout->shLink, 4));
    return true;
  };
  // More than 0xff00 sections, or a string table index beyond that: the real values are in section 0.
  if (count == 0 || strndx == SHN_XINDEX) {
    Section first;
    if (!readSection(0, first)) return std::nullopt;
    if (count == 0) count = first.size;
    if (strndx == SHN_XINDEX) strndx = first.link;
  }
  // The count, from the header or section 0, must be between 1 and 65536.
  if (count == 0 || count > kMaxSections) return std::nullopt;

  Section names;
  // The name table must have contents in the file.
  if (!readSection(strndx, names) || names.type == SHT_NOBITS) return std::nullopt;
  const size_t wanted = kVersionSectionName.size() + 1;  // the name and its terminating zero
  std::string name(wanted, '\0');
  // Section 0 is skipped.
  for (uint64_t i = 1; i < count; ++i) {
    Section s;
    if (!readSection(i, s)) return std::nullopt;
    // The name and its terminating zero must lie inside the name table: with a 100-byte table and
    // 10 bytes wanted, offset 90 passes and 91 is skipped.
    if (s.name > names.size || names.size - s.name < wanted) continue;
    if (!file.Read(names.offset + s.name, wanted, name.data())) continue;
    // The byte after the name must be zero, so a longer name with the same start does not match.
    if (std::string_view(name.data(), wanted - 1) != kVersionSectionName || name.back() != '\0') continue;
    // Only the first section with the name is considered: if it is empty, has no file contents or
    // exceeds kMaxVersionBlockSize, the search ends with nullopt.
    if (s.type == SHT_NOBITS || s.size == 0 || s.size > kMaxVersionBlockSize) return std::nullopt;
    std::string block(static_cast<size_t>(s.size), '\0');
    if (!file.Read(s.offset, block.size(), block.data())) return std::nullopt;
    return block;
  }
  return std::nullopt;
}

}  // namespace

std::string* FileInfoField(TFileInfo& info, std::string_view key) {
  // This order must match kVersionKeys, which must have at most twelve entries; an unknown key
  // gives nullptr.
  std::string* fields[] = {&info.CompanyName,      &info.FileDescription, &info.FileVersion,    &info.InternalName,
                           &info.LegalCopyright,   &info.LegalTrademarks, &info.OriginalFilename, &info.ProductName,
                           &info.ProductVersion,   &info.Comments,        &info.PrivateBuild,   &info.SpecialBuild};
  for (size_t i = 0; i < kVersionKeys.size(); ++i)
    if (kVersionKeys[i] == key) return fields[i];
  return nullptr;
}

// Entries are separated by NUL, and a last entry without one is still read; the value runs from
// the first '=' to the end, keys are compared exactly, and entries with no '=' are skipped.
TFileInfo ParseVersionBlock(std::string_view block) {
  TFileInfo info;
  std::array<bool, kVersionKeys.size()> seen{};
  while (!block.empty()) {
    const size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = entry.substr(0, equals);
    for (size_t i = 0; i < kVersionKeys.size(); ++i)
      if (kVersionKeys[i] == key && !seen[i]) {
        seen[i] = true;
        *FileInfoField(info, key) = std::string(entry.substr(equals + 1));
      }
  }
  return info;
}

std::optional<std::string> FindVersionBlockInImage(std::string_view image) { return FindVersionBlock(ImageBytes(image)); }

std::optional<std::string> FindVersionBlockInFile(const std::string& fileName) {
  return FindVersionBlock(FileBytes(fileName));
}

void ReadFileVersionInfo(const std::string& fileName, TFileInfo& info) {
  // With no block found, info is left unchanged.
  if (auto block = FindVersionBlockInFile(fileName)) info = ParseVersionBlock(*block);
}

std::string ModuleFileOf(const void* address) {
  Dl_info dl{};
  link_map* map = nullptr;
  // The link map entry gives the file the loader used; failure gives an empty string.
  if (::dladdr1(address, &dl, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The program's own entry has an empty name (the loader's fallback is argv[0], which may be relative
  // or a bare name found on PATH): its file is /proc/self/exe.
  if (map && map->l_name && map->l_name[0] != '\0') return map->l_name;
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminating zero, and a result filling the buffer may be truncated, so that
  // case falls back to the name dladdr reported.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return dl.dli_fname ? dl.dli_fname : "";
  path.resize(static_cast<size_t>(n));
  return path;
}

// The address of this function identifies the module that holds this code.
std::string OwnModuleFile() { return ModuleFileOf(reinterpret_cast<const void*>(&OwnModuleFile)); }

}  // namespace cv
