// File names given to automation methods.
#pragma once

#include <string>
#include <string_view>

namespace oa {

// The full file name an automation method works on. Backslashes are taken as path delimiters
// (scripts written for other systems use them). A relative name (trimmed, it neither starts with
// "/" nor contains ":") is joined to baseFolder with one delimiter; the result is made absolute
// against the current folder with dot segments resolved. An empty or blank name raises
// vx::EvxValidation "QVStringUtil.PathIsRelative: the empty string is not a valid path".
std::string ResolveAutomationPath(std::string_view fileName, std::string_view baseFolder);

// The base folder of the automation methods' file names: the documents data folder.
std::string AutomationBaseFolder();

// ResolveAutomationPath against AutomationBaseFolder for a file about to be written: when the file
// goes below the base folder, that folder and the missing ones above it are made first, each 0700.
// A folder that cannot be made is left to the write to report.
std::string ResolveAutomationSavePath(std::string_view fileName);

}  // namespace oa
