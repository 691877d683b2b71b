/*
 * Finds the desktop programs that can open a MIME type and turns their Exec lines into argument
 * lists. XdgDirsFromEnvironment gives the config and data directory lists, with the user's own
 * directory first. GetOpenWithPrograms reads each mimeapps.list and mimeinfo.cache under them with
 * ReadIni into group/key/value maps, collects desktop entry ids in order without duplicates, and
 * resolves each id with ReadDesktopEntry into a DesktopApp. BuildOpenWithArgv and BuildLaunchArgv
 * then split a DesktopApp's Exec value and expand its field codes, with or without a file, and
 * ReadDesktopFile loads one entry from a given path.
 */
#include "cv/OpenWith.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "vx/StringUtil.h"
#include "vx/Trim.h"
#include "wi/MimeTable.h"

namespace cv {
namespace {

// Empty items are skipped, so "a;;b;" gives {"a", "b"} and an empty or separator-only text gives
// nothing; p == 0 is an empty item at the front.
std::vector<std::string> SplitList(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const auto p = s.find(sep);
    if (p != 0) out.emplace_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return out;
}

// An unset variable and one set to the empty text both give "", so callers treat both as unset.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string_view Trim(std::string_view s) { return vx::TrimChars(s, " \t\r"); }

// Groups of an INI-style file: group -> key -> value (first value of a key wins).
using Groups = std::map<std::string, std::map<std::string, std::string>>;

// A file that cannot be opened gives no groups. Lines before the first group header go into the
// group named "", blank and '#' lines are skipped, a line without '=' is ignored, and key and
// value are trimmed.
Groups ReadIni(const std::string& path) {
  Groups groups;
  std::ifstream in(path);
  std::string line, group;
  while (std::getline(in, line)) {
    const std::string_view l = Trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[' && l.back() == ']') {
      group = std::string(l.substr(1, l.size() - 2));
      continue;
    }
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    groups[group].emplace(std::string(Trim(l.substr(0, eq))), std::string(Trim(l.substr(eq + 1))));
  }
  return groups;
}

// Data directories are searched in order; the first directory holding a readable file of that id
// decides the result, even when that file is then rejected.
std::optional<DesktopApp> ReadDesktopEntry(const std::string& id, const XdgDirs& dirs) {
  for (const auto& dir : dirs.data) {
    const std::string path = dir + "/applications/" + id;
    std::ifstream probe(path);
    if (!probe) continue;
    const Groups g = ReadIni(path);
    const auto it = g.find("Desktop Entry");
    if (it == g.end()) return std::nullopt;
    auto value = [&](const char* key) {
      const auto v = it->second.find(key);
      return v == it->second.end() ? std::string() : v->second;
    };
    // The first entry of an id hides the later ones, also when it is hidden itself.
    if (value("Type") != "Application" || value("Hidden") == "true" || value("Exec").empty()) return std::nullopt;
    // Name falls back to the id, e.g. "viewer.desktop" when Name is missing or empty.
    return DesktopApp{id, value("Name").empty() ? id : value("Name"), value("Exec"), path};
  }
  return std::nullopt;
}

}  // namespace

// Each list starts with the user's directory, then the system ones in the variable's order; with
// HOME unset the user defaults become "/.config" and "/.local/share".
XdgDirs XdgDirsFromEnvironment() {
  XdgDirs d;
  const std::string home = Env("HOME");
  const std::string configHome = Env("XDG_CONFIG_HOME");
  d.config.push_back(configHome.empty() ? home + "/.config" : configHome);
  const std::string configDirs = Env("XDG_CONFIG_DIRS");
  for (auto& dir : SplitList(configDirs.empty() ? "/etc/xdg" : configDirs, ':')) d.config.push_back(dir);
  const std::string dataHome = Env("XDG_DATA_HOME");
  d.data.push_back(dataHome.empty() ? home + "/.local/share" : dataHome);
  const std::string dataDirs = Env("XDG_DATA_DIRS");
  for (auto& dir : SplitList(dataDirs.empty() ? "/usr/local/share:/usr/share" : dataDirs, ':')) d.data.push_back(dir);
  return d;
}

// Ids come first from every list's Default Applications, then every list's Added Associations,
// then each data directory's mimeinfo.cache, earlier files first; ids without a usable desktop
// entry are left out of the result.
std::vector<DesktopApp> GetOpenWithPrograms(std::string_view mimeType, const XdgDirs& dirs) {
  const std::string type(mimeType);
  std::vector<std::string> lists;
  for (const auto& dir : dirs.config) lists.push_back(dir + "/mimeapps.list");
  for (const auto& dir : dirs.data) lists.push_back(dir + "/applications/mimeapps.list");
  std::vector<std::string> ids;
  std::set<std::string> removed;
  // An id keeps its first position, so values "a;b" then "b;c" add a, b, c; ids already removed
  // are not added.
  auto add = [&](const std::string& value) {
    for (const auto& id : SplitList(value, ';'))
      if (!removed.count(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  std::vector<Groups> parsed;
  for (const auto& file : lists) parsed.push_back(ReadIni(file));
  // Removed Associations is read per file inside each pass, so in the first pass a removal blocks
  // ids only from that file on, while in the second pass and the cache all removals collected so
  // far apply.
  for (const char* group : {"Default Applications", "Added Associations"}) {
    for (const auto& g : parsed) {
      if (const auto r = g.find("Removed Associations"); r != g.end())
        if (const auto v = r->second.find(type); v != r->second.end())
          for (const auto& id : SplitList(v->second, ';')) removed.insert(id);
      if (const auto it = g.find(group); it != g.end())
        if (const auto v = it->second.find(type); v != it->second.end()) add(v->second);
    }
  }
  for (const auto& dir : dirs.data) {
    const Groups cache = ReadIni(dir + "/applications/mimeinfo.cache");
    if (const auto it = cache.find("MIME Cache"); it != cache.end())
      if (const auto v = it->second.find(type); v != it->second.end()) add(v->second);
  }
  std::vector<DesktopApp> apps;
  for (const auto& id : ids)
    if (auto app = ReadDesktopEntry(id, dirs)) apps.push_back(std::move(*app));
  return apps;
}

// The extension is joined to "file", so ".png" is looked up as the name "file.png".
std::string MimeTypeForExtension(std::string_view ext) { return wi::GetMimeType("file" + std::string(ext)); }

namespace {

// The Exec line as arguments, the file in place of its field code (appended when there is none),
// or, without a file, the file's field codes dropped.
std::optional<std::vector<std::string>> BuildArgv(const DesktopApp& app, const std::string* file) {
  // Split into arguments: blanks separate, double quotes group, and inside quotes a backslash takes
  // the next character as it is.
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  const std::string& e = app.exec;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (quoted) {
      if (c == '\\' && i + 1 < e.size()) {
        cur.push_back(e[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        cur.push_back(c);
      }
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::move(cur));
      cur.clear();
      inArg = false;
    } else {
      cur.push_back(c);
      inArg = true;
    }
  }
  // An unclosed double quote makes the whole Exec line unusable.
  if (quoted) return std::nullopt;
  if (inArg) args.push_back(std::move(cur));
  // Field codes: the file for %f %F %u %U (once), "%" for "%%", the others dropped.
  std::vector<std::string> out;
  bool fileGiven = false;
  for (const auto& a : args) {
    // A field code counts only as a whole argument, quoted or not; the first one takes the file
    // and any later one is dropped, so "%f %U" with file x gives a single x.
    if (a == "%f" || a == "%F" || a == "%u" || a == "%U") {
      if (!fileGiven && file) out.push_back(*file);
      fileGiven = true;
      continue;
    }
    if (a == "%i" || a == "%c" || a == "%k") continue;
    std::string expanded;
    // Inside a longer argument "%%" becomes "%" and any other code is removed with its letter,
    // e.g. "--in=%f" gives "--in="; a lone trailing "%" stays.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == '%' && i + 1 < a.size()) {
        if (a[i + 1] == '%') expanded.push_back('%');
        ++i;  // any other code inside an argument is dropped
      } else {
        expanded.push_back(a[i]);
      }
    }
    out.push_back(std::move(expanded));
  }
  // No program name, e.g. an Exec made only of field codes or of an empty quoted argument, gives
  // no argv.
  if (out.empty() || out.front().empty()) return std::nullopt;
  // With no file field code the file is appended, e.g. Exec "viewer -r" and file "/tmp/a.png" give
  // {"viewer", "-r", "/tmp/a.png"}.
  if (!fileGiven && file) out.push_back(*file);
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> BuildOpenWithArgv(const DesktopApp& app, const std::string& file) {
  return BuildArgv(app, &file);
}

std::optional<std::vector<std::string>> BuildLaunchArgv(const DesktopApp& app) { return BuildArgv(app, nullptr); }

// Unlike the lookup by id, a Hidden entry is accepted here, and the id is the path's last
// component, e.g. "/opt/x/app.desktop" gives "app.desktop".
std::optional<DesktopApp> ReadDesktopFile(const std::string& path) {
  std::ifstream probe(path);
  if (!probe) return std::nullopt;
  const Groups g = ReadIni(path);
  const auto it = g.find("Desktop Entry");
  if (it == g.end()) return std::nullopt;
  auto value = [&](const char* key) {
    const auto v = it->second.find(key);
    return v == it->second.end() ? std::string() : v->second;
  };
  if (value("Type") != "Application" || value("Exec").empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string id = slash == std::string::npos ? path : path.substr(slash + 1);
  return DesktopApp{id, value("Name").empty() ? id : value("Name"), value("Exec"), path};
}

}  // namespace cv
