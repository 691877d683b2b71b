// File names given to automation methods.
#include "oa/AutomationPath.h"

#include <algorithm>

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

}  // namespace oa
