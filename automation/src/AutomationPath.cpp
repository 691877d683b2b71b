// File names given to automation methods.
#include "oa/AutomationPath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "vx/FileStreams.h"
#include "vx/StringUtil.h"
#include "wi/ProcessFiles.h"

namespace oa {

std::string ResolveAutomationPath(std::string_view fileName, std::string_view baseFolder) {
  std::string name(fileName);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string full = vx::PathIsRelative(name) ? vx::JoinPath(baseFolder, name) : name;
  std::replace(full.begin(), full.end(), '\\', '/');
  return vx::ExpandFileName(full);
}

std::string AutomationBaseFolder() { return wi::GetDocumentsDataFolder(); }

namespace {

// Makes folder and the missing folders above it, each 0700; folders that exist stay as they are.
void MakeFolderChain(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::string ResolveAutomationSavePath(std::string_view fileName) {
  const std::string base = AutomationBaseFolder();
  std::string file = ResolveAutomationPath(fileName, base);
  if (file.starts_with(base + "/")) MakeFolderChain(base);
  return file;
}

}  // namespace oa
