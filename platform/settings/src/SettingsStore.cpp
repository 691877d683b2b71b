// The settings files: reading without locks, read-modify-write under the root's lock, atomic
// replacement, no link followed, damaged files moved aside.
//
// Every file is reached through a descriptor of the settings folder opened with O_NOFOLLOW, and
// every name inside it with openat/renameat and O_NOFOLLOW, so a link swapped in at any moment is
// refused rather than followed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>

#include "plat/Settings.h"
#include "vx/Trace.h"

namespace plat {
namespace {

void (*gBeforeRenameHook)() = nullptr;

constexpr size_t kMaxSettingsFile = 16 * 1024 * 1024;

// Keeps errno as the caller had it.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
};

std::error_code LastError() { return {errno, std::generic_category()}; }

// Opens the folder without following a link; makes it (mode 0700) and its parents when `create`.
std::error_code OpenFolder(const std::string& folder, bool create, Fd& out) {
  if (folder.empty() || folder.front() != '/') return std::make_error_code(std::errc::no_such_file_or_directory);
  if (create) {
    // Parents as the user's umask makes them; our own folder private.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
      ::mkdir(folder.substr(0, slash).c_str(), 0755);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return LastError();
  }
  out.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!out) {
    if (errno == ENOTDIR) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return LastError();
  }
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) return LastError();
  if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  return {};
}

struct FileRead {
  std::error_code Error;  // no_such_file_or_directory: no file (an empty root)
  std::string Text;
  ino_t Inode = 0;
};

FileRead ReadFile(int dirFd, const std::string& name) {
  FileRead result;
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    result.Error = errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : LastError();
    return result;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) {
    result.Error = LastError();
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.Error = std::make_error_code(std::errc::invalid_argument);
    return result;
  }
  if (static_cast<size_t>(st.st_size) > kMaxSettingsFile) {
    result.Error = std::make_error_code(std::errc::file_too_large);
    return result;
  }
  result.Inode = st.st_ino;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.Error = LastError();
      return result;
    }
    if (n == 0) break;
    result.Text.append(buffer, static_cast<size_t>(n));
    if (result.Text.size() > kMaxSettingsFile) {
      result.Error = std::make_error_code(std::errc::file_too_large);
      return result;
    }
  }
  return result;
}

std::error_code WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

// Temporary files left by a writer that died between writing and renaming: "<name>.tmp-*". Only
// called under the root's lock, so no live writer owns one.
void RemoveStaleTemporaries(int dirFd, const std::string& name) {
  int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return;
  }
  std::string prefix = name + ".tmp-";
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir))
    if (std::string_view(entry->d_name).starts_with(prefix)) stale.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const auto& file : stale) ::unlinkat(dirFd, file.c_str(), 0);
}

}  // namespace

namespace settings_testing {
void SetBeforeRenameHook(void (*hook)()) { gBeforeRenameHook = hook; }
}  // namespace settings_testing

std::string SettingsFolder() {
  ErrnoKeeper keep;
  if (const char* dir = std::getenv(kSettingsFolderVariable); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/ombrix";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.config/ombrix";
  return {};
}

std::string_view SettingsFileName(SettingsRoot root) {
  switch (root) {
    case SettingsRoot::CurrentUser: return "current-user.settings";
    case SettingsRoot::ClassesRoot: return "classes-root.settings";
    case SettingsRoot::LocalMachine: return "local-machine.settings";
  }
  return "current-user.settings";
}

SettingsStore::SettingsStore(SettingsRoot root) : SettingsStore(root, SettingsFolder()) {}
SettingsStore::SettingsStore(SettingsRoot root, std::string folder) : root_(root), folder_(std::move(folder)) {}

std::string SettingsStore::FilePath() const { return folder_ + "/" + std::string(SettingsFileName(root_)); }

std::string SettingsStore::LastProblem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

void SettingsStore::Report(std::string problem) const {
  if (!problem.empty()) vx::Trace("Settings: " + problem);
  std::lock_guard lock(mutex_);
  problem_ = std::move(problem);
}

std::optional<SettingsTree> SettingsStore::Load() const {
  ErrnoKeeper keep;
  Fd dir;
  if (auto ec = OpenFolder(folder_, /*create=*/false, dir)) {
    if (ec == std::errc::no_such_file_or_directory) {
      Report({});
      return SettingsTree{};
    }
    Report("cannot open the settings folder " + folder_ + ": " + ec.message());
    return std::nullopt;
  }
  FileRead file = ReadFile(dir.fd, std::string(SettingsFileName(root_)));
  if (file.Error == std::errc::no_such_file_or_directory) {
    Report({});
    return SettingsTree{};
  }
  if (file.Error) {
    Report("cannot read " + FilePath() + ": " + file.Error.message());
    return std::nullopt;
  }
  auto parsed = ParseSettingsText(file.Text);
  if (auto* error = std::get_if<SettingsParseError>(&parsed)) {
    Report(FilePath() + " is damaged (line " + std::to_string(error->Line) + ": " + error->Reason +
           "); it is moved aside at the next change");
    return std::nullopt;
  }
  Report({});
  return std::get<SettingsTree>(std::move(parsed));
}

std::optional<SettingsValue> SettingsStore::Read(std::string_view key, std::string_view name) const {
  auto tree = Load();
  if (!tree) return std::nullopt;
  const SettingsValue* value = tree->Find(key, name);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> SettingsStore::ReadString(std::string_view key, std::string_view name) const {
  auto value = Read(key, name);
  if (auto* s = value ? std::get_if<std::string>(&*value) : nullptr) return std::move(*s);
  return std::nullopt;
}

std::optional<std::int64_t> SettingsStore::ReadInteger(std::string_view key, std::string_view name) const {
  auto value = Read(key, name);
  if (!value) return std::nullopt;
  if (auto* n = std::get_if<std::int64_t>(&*value)) return *n;
  if (auto* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
  return std::nullopt;
}

std::optional<bool> SettingsStore::ReadBool(std::string_view key, std::string_view name) const {
  auto value = Read(key, name);
  if (!value) return std::nullopt;
  if (auto* b = std::get_if<bool>(&*value)) return *b;
  if (auto* n = std::get_if<std::int64_t>(&*value)) return *n != 0;
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> SettingsStore::ReadBinary(std::string_view key,
                                                                   std::string_view name) const {
  auto value = Read(key, name);
  if (auto* b = value ? std::get_if<std::vector<std::uint8_t>>(&*value) : nullptr) return std::move(*b);
  return std::nullopt;
}

bool SettingsStore::KeyExists(std::string_view key) const {
  auto tree = Load();
  return tree && tree->KeyExists(key);
}

std::error_code SettingsStore::Edit(const std::function<void(SettingsTree&)>& change) {
  Fd dir;
  if (auto ec = OpenFolder(folder_, /*create=*/true, dir)) {
    Report("cannot use the settings folder " + folder_ + ": " + ec.message());
    return ec;
  }
  const std::string name(SettingsFileName(root_));
  const std::string lockName = name.substr(0, name.find('.')) + ".lock";
  Fd lock(::openat(dir.fd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) {
    auto ec = errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : LastError();
    Report("cannot lock the settings in " + folder_ + ": " + ec.message());
    return ec;
  }
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) return LastError();

  SettingsTree tree;
  std::string aside;
  FileRead file = ReadFile(dir.fd, name);
  if (file.Error && file.Error != std::errc::no_such_file_or_directory) {
    Report("cannot read " + FilePath() + ": " + file.Error.message());
    return file.Error;
  }
  if (!file.Error) {
    auto parsed = ParseSettingsText(file.Text);
    if (auto* error = std::get_if<SettingsParseError>(&parsed)) {
      // Kept whole under a new name; the changes go into a fresh file.
      aside = name + ".damaged-" + TimeStamp();
      for (int n = 2; ::faccessat(dir.fd, aside.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        aside = name + ".damaged-" + TimeStamp() + "-" + std::to_string(n);
      if (::renameat(dir.fd, name.c_str(), dir.fd, aside.c_str()) != 0) {
        auto ec = LastError();
        Report(FilePath() + " is damaged and cannot be moved aside: " + ec.message());
        return ec;
      }
      aside = FilePath() + " was damaged (line " + std::to_string(error->Line) + ": " + error->Reason +
              "); it was moved to " + folder_ + "/" + aside;
    } else {
      tree = std::get<SettingsTree>(std::move(parsed));
    }
  }
  const SettingsTree before = tree;
  change(tree);
  if (tree == before && aside.empty()) {
    Report({});
    return {};
  }

  RemoveStaleTemporaries(dir.fd, name);
  const std::string temp = name + ".tmp-" + std::to_string(::getpid());
  Fd out(::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    auto ec = LastError();
    Report("cannot write the settings in " + folder_ + ": " + ec.message());
    return ec;
  }
  std::error_code ec;
  if (::fchmod(out.fd, 0600) != 0) ec = LastError();
  if (!ec) ec = WriteAll(out.fd, FormatSettingsText(tree));
  if (!ec && ::fsync(out.fd) != 0) ec = LastError();
  if (!ec && gBeforeRenameHook) gBeforeRenameHook();
  if (!ec && ::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) ec = LastError();
  if (ec) {
    ::unlinkat(dir.fd, temp.c_str(), 0);
    Report("cannot write " + FilePath() + ": " + ec.message());
    return ec;
  }
  ::fsync(dir.fd);
  Report(std::move(aside));
  return {};
}

std::error_code SettingsStore::Write(std::string_view key, std::string_view name, SettingsValue value) {
  bool refused = false;
  auto ec = Edit([&](SettingsTree& tree) { refused = !tree.Set(key, name, std::move(value)); });
  if (!ec && refused) return std::make_error_code(std::errc::invalid_argument);
  return ec;
}

std::error_code SettingsStore::DeleteValue(std::string_view key, std::string_view name) {
  bool found = false;
  auto ec = Edit([&](SettingsTree& tree) { found = tree.DeleteValue(key, name); });
  if (!ec && !found) return std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

std::error_code SettingsStore::DeleteKey(std::string_view key) {
  bool found = false;
  auto ec = Edit([&](SettingsTree& tree) { found = tree.DeleteKey(key); });
  if (!ec && !found) return std::make_error_code(std::errc::no_such_file_or_directory);
  return ec;
}

}  // namespace plat
