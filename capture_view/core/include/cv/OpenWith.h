// "Open With" on Linux: the programs the desktop's application database (XDG desktop entries and
// mimeapps.list) registers for a MIME type, and the argument list that starts one on a file. No
// shell ever reads a command: the entry's Exec line is split into arguments by its own quoting rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct DesktopApp {
  std::string id;        // "org.example.Viewer.desktop"
  std::string name;      // shown to the user
  std::string exec;      // the Exec line as written
  std::string fileName;  // where the entry was read
};

// The folders searched, from the environment as the XDG base directory rules give them.
struct XdgDirs {
  std::vector<std::string> config;  // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
  std::vector<std::string> data;    // $XDG_DATA_HOME, then $XDG_DATA_DIRS
};
XdgDirs XdgDirsFromEnvironment();

// The programs for a MIME type, most preferred first: default applications, added associations
// (less removed ones) of every mimeapps.list, then the mimeinfo.cache lists; each program once.
// Entries that are hidden, not applications or without Exec are left out.
std::vector<DesktopApp> GetOpenWithPrograms(std::string_view mimeType, const XdgDirs& dirs);
// The MIME type of a file-name extension (".xml"), from the model's table.
std::string MimeTypeForExtension(std::string_view ext);

// The arguments that start app on file: Exec split by its quoting, the file in place of its file
// or URL field code (or appended when there is none), other field codes dropped. nullopt for an Exec
// line that cannot be read (an unclosed quote, nothing to run).
std::optional<std::vector<std::string>> BuildOpenWithArgv(const DesktopApp& app, const std::string& file);
// The arguments that start app on nothing: Exec split as above, the file and URL field codes dropped.
std::optional<std::vector<std::string>> BuildLaunchArgv(const DesktopApp& app);
// The application entry of a desktop file at path (Type=Application with an Exec line), else nothing.
std::optional<DesktopApp> ReadDesktopFile(const std::string& path);

}  // namespace cv
