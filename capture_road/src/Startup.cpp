#include "road/Startup.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "plat/UnixSocket.h"
#include "vx/CaseFold.h"
#include "vx/StringList.h"
#include "vx/Trim.h"

namespace road {

std::vector<std::string> SplitProcessesExclude(std::string_view value) {
  // The string list's delimited text is exactly this rule (quoted sections, items ending at
  // blanks, a trailing delimiter adding an empty item).
  vx::TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('"');
  list.SetDelimitedText(value);
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(list.GetCount()));
  for (int32_t i = 0; i < list.GetCount(); ++i) entries.push_back(list.Get(i));
  return entries;
}

bool IsProcessExcluded(std::string_view processesExclude, std::string_view exePath) {
  exePath = vx::TrimBlanks(exePath);
  if (const size_t slash = exePath.rfind('/'); slash != std::string_view::npos) exePath.remove_prefix(slash + 1);
  for (const std::string& entry : SplitProcessesExclude(processesExclude))
    if (vx::SameTextLatin1(entry, exePath)) return true;
  return false;
}

std::string NotifyIPCQueueName(uint32_t sessionId) { return kNotifyQueueBaseName + std::to_string(sessionId); }

std::string FormatCaptureId(uint64_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(kCaptureIdDigits, '0');
  for (size_t i = kCaptureIdDigits; i-- > 0; id >>= 4) text[i] = kDigits[id & 0xf];
  return text;
}

uint64_t ParseCaptureId(std::string_view text) noexcept {
  if (text.size() != kCaptureIdDigits) return 0;
  uint64_t id = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      id = id << 4 | static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      id = id << 4 | static_cast<uint64_t>(c - 'a' + 10);
    else
      return 0;
  }
  return id;
}

std::string NotifyIPCQueueName(uint32_t sessionId, uint64_t captureId) {
  std::string name = NotifyIPCQueueName(sessionId);
  if (captureId != 0) name += "." + FormatCaptureId(captureId);
  return name;
}

// The longest queue name: the base name, the largest session id, '.' and an identity.
constexpr size_t kLongestQueueName = sizeof kNotifyQueueBaseName - 1 + 10 + 1 + kCaptureIdDigits;

bool QueueFolderUsable(const std::string& folder) {
  if (folder.empty() || folder[0] != '/' || folder.size() + 1 + kLongestQueueName >= sizeof(sockaddr_un::sun_path))
    return false;
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real) || folder != real || plat::CheckPrivateFolder(folder)) return false;
  const uid_t user = ::geteuid();
  for (size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
       slash = folder.rfind('/', slash - 1)) {
    struct stat st {};
    if (::lstat(folder.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != user) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
  }
  return true;
}

bool QueueThere(const std::string& folder, std::string_view name) {
  struct stat st {};
  return ::lstat((folder + "/" + std::string(name)).c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
         st.st_uid == ::geteuid();
}

}  // namespace road
