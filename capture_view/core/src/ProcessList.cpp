/*
 * Lists processes from a proc file system root: numeric entries are sorted by pid, kernel threads
 * are skipped by the flags in each stat file, and the real uid from status marks a process as
 * system when it belongs to another user or to root. System processes are listed only when
 * showSystem is set. Image name and folder come from the exe link, with the comm file as fallback;
 * a process whose comm reads empty is left out.
 */
#include "cv/ProcessList.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <fstream>
#include <sstream>

namespace cv {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD in /proc/<pid>/stat's flags

// Reads at most 4096 bytes; a missing or unreadable file gives an empty text.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  in.read(buffer, sizeof buffer);
  text.assign(buffer, static_cast<size_t>(in.gcount()));
  return text;
}

// The flags field of a stat line: the 7th field after the command name's closing parenthesis (the
// name itself may hold blanks and parentheses).
std::optional<unsigned long> StatFlags(const std::string& stat) {
  // rfind takes the last ')', so a name like "a) b" still splits correctly; after it come state,
  // ppid, pgrp, session, tty_nr, tpgid and flags, so the seventh token is the flags.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 7; ++i)
    if (!(fields >> field)) return std::nullopt;
  unsigned long flags = 0;
  auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), flags);
  if (ec != std::errc() || p != field.data() + field.size()) return std::nullopt;
  return flags;
}

// The caller prepends "\n" so a Uid line at the very start is found too; the first number on that
// line is the real uid.
std::optional<uid_t> RealUid(const std::string& status) {
  auto at = status.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream line(status.substr(at + 5));
  unsigned long uid = 0;
  if (!(line >> uid)) return std::nullopt;
  return static_cast<uid_t>(uid);
}

}  // namespace

ProcessListOptions DefaultProcessListOptions() {
  ProcessListOptions options;
  options.user = ::getuid();
  return options;
}

std::vector<ProcessEntry> ListProcesses(const ProcessListOptions& options) {
  std::vector<ProcessEntry> list;
  DIR* dir = ::opendir(options.procRoot.c_str());
  if (!dir) return list;
  std::vector<int32_t> pids;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    int32_t pid = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are wholly a positive number count, so entries such as "self" and "." are
    // skipped.
    if (ec == std::errc() && p == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::ranges::sort(pids);
  for (int32_t pid : pids) {
    const std::string base = options.procRoot + "/" + std::to_string(pid);
    auto flags = StatFlags(ReadSmallFile(base + "/stat"));
    if (!flags || (*flags & kKernelThreadFlag)) continue;
    auto uid = RealUid("\n" + ReadSmallFile(base + "/status"));
    if (!uid) continue;
    ProcessEntry entry;
    entry.pid = pid;
    entry.uid = *uid;
    entry.system = *uid != options.user || *uid == 0;
    if (entry.system && !options.showSystem) continue;
    char target[4096];
    // readlink adds no terminator, so exactly n bytes are used; when it fails, as it can without
    // permission, the comm file supplies the name.
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string path(target, static_cast<size_t>(n));
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
      auto slash = path.rfind('/');
      entry.imageName = slash == std::string::npos ? path : path.substr(slash + 1);
      // folder keeps its trailing slash, e.g. "/usr/bin/x" gives image "x" and folder "/usr/bin/".
      entry.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    if (entry.imageName.empty()) {
      std::string comm = ReadSmallFile(base + "/comm");
      while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
      if (comm.empty()) continue;  // gone meanwhile
      entry.imageName = comm;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace cv
