// The settings store: registry-shaped keys and values kept in one text file per root.
//
// Keys are paths of names separated by "\" ("\Software\KestrovaSoft\OmbrixStd\3.x\Properties");
// leading, trailing and doubled separators do not count, so "Software\A" and "\Software\A\" name
// the same key. A section is a subkey ("COMMON" under a key K is K + "\COMMON"). Key and value
// names compare without regard to ASCII case and keep the case they were first written with.
// Values are text (bytes), 64-bit integers, booleans or binary data.
//
// Files. Each root is the file "<SettingsFolder()>/<root>.settings", human-readable (see
// FormatSettingsText), written whole through a temporary file in the same folder (mode 0600,
// flushed to disk, then renamed over the old file), so a reader, or a crash at any moment, sees
// either the old file or the new one. Writers of one root take turns on "<root>.lock" (flock), and
// each write reads the file anew under that lock, so the program, the add-on and automation
// registration never undo each other's values. Readers take no lock.
//
// Links and damage. The folder and the file are never followed through a symbolic link: a link
// there makes reads answer nothing and writes fail with `too_many_symbolic_link_levels`. A file
// that does not parse is damaged: reads answer nothing and report it (LastProblem, and the debug
// trace); the next write moves it aside to "<root>.settings.damaged-<time>" before writing a fresh
// file, so its content is never lost, and reports where it went.
//
// Errors are answers (std::optional, std::error_code); nothing throws but std::bad_alloc. Reads
// leave errno as they found it (the hook library reads the store inside other people's programs).
// A SettingsStore may be used from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace plat {

// The environment variable that, when set and not empty, replaces the settings folder (tests).
inline constexpr char kSettingsFolderVariable[] = "OMBRIX_SETTINGS_DIR";

// The folder holding the settings files: $OMBRIX_SETTINGS_DIR, else "$XDG_CONFIG_HOME/ombrix" (an
// absolute XDG_CONFIG_HOME only), else "$HOME/.config/ombrix". Empty when none can be made out.
std::string SettingsFolder();

// The roots. Each is a file of its own; all are the user's (no root needs privileges here).
enum class SettingsRoot { CurrentUser, ClassesRoot, LocalMachine };
// The file name of a root inside the settings folder: "current-user.settings", ...
std::string_view SettingsFileName(SettingsRoot root);

enum class SettingsType { String, Integer, Boolean, Binary };
using SettingsValue = std::variant<std::string, std::int64_t, bool, std::vector<std::uint8_t>>;
SettingsType TypeOf(const SettingsValue& value);

// A key path in its canonical form: the names joined by "\" without leading or trailing separator
// ("" is the root). Nothing when a name holds a byte below 0x20 or 0x7f.
std::optional<std::string> NormalizeKeyPath(std::string_view path);
// key + "\" + sub, canonical ("COMMON" under K: SubKeyPath(K, "COMMON")).
std::string SubKeyPath(std::string_view key, std::string_view sub);

// The keys and values of one root in memory: a value type, the unit of reading and writing.
class SettingsTree {
 public:
  // Keys exist on their own (a key may hold no values); every parent of a key exists.
  [[nodiscard]] bool KeyExists(std::string_view key) const;
  // Makes the key and its parents. False for a path NormalizeKeyPath refuses.
  bool CreateKey(std::string_view key);
  // Removes the key, its values and every key below it. False when it did not exist (or is "").
  bool DeleteKey(std::string_view key);

  [[nodiscard]] const SettingsValue* Find(std::string_view key, std::string_view name) const;
  // Sets a value, making its key. False for a refused key path or a name with a byte below 0x20.
  bool Set(std::string_view key, std::string_view name, SettingsValue value);
  bool DeleteValue(std::string_view key, std::string_view name);

  // Names of the direct subkeys and of the values of a key, in the case they were written, sorted
  // without regard to case.
  [[nodiscard]] std::vector<std::string> SubKeys(std::string_view key) const;
  [[nodiscard]] std::vector<std::string> ValueNames(std::string_view key) const;

  [[nodiscard]] bool Empty() const { return keys_.empty(); }
  bool operator==(const SettingsTree&) const = default;

 private:
  friend std::string FormatSettingsText(const SettingsTree& tree);
  struct Key {
    std::string Path;  // as first written
    std::vector<std::pair<std::string, SettingsValue>> Values;
    bool operator==(const Key&) const = default;
  };
  Key* FindKey(std::string_view key);
  const Key* FindKey(std::string_view key) const;
  // By folded canonical path: parents sort before their children, siblings by name.
  std::map<std::string, Key> keys_;
};

// The file text of a tree:
//
//   ; ombrix settings 1
//   [Software\KestrovaSoft\OmbrixStd\3.x\Properties]
//   "AutoScrollAction.Checked"=bool:true
//   "RequestGrid.Height"=int:220
//   "Name"=str:"text"            (\\ \" \n \r \t and \xHH inside the quotes)
//   "Blob"=hex:0a0b0c
//
// Key lines write "%", "[", "]" and bytes below 0x20 or 0x7f as %HH. Keys without values are
// written too, so an empty key survives.
std::string FormatSettingsText(const SettingsTree& tree);
struct SettingsParseError {
  size_t Line = 0;  // 1-based
  std::string Reason;
};
// The tree of a file text. An empty text is an empty tree; anything that does not follow the
// format above (header line included) is an error naming the first bad line.
std::variant<SettingsTree, SettingsParseError> ParseSettingsText(std::string_view text);

class SettingsStore {
 public:
  // The store of a root in SettingsFolder() as it is now, or in the given folder.
  explicit SettingsStore(SettingsRoot root = SettingsRoot::CurrentUser);
  SettingsStore(SettingsRoot root, std::string folder);

  // The whole root as the file holds it now; an empty tree when there is no file, nothing when the
  // file cannot be read, is a link or is damaged (LastProblem says which).
  [[nodiscard]] std::optional<SettingsTree> Load() const;

  [[nodiscard]] std::optional<SettingsValue> Read(std::string_view key, std::string_view name) const;
  // Typed reads answer nothing for a missing value or one of another type, except that ReadBool
  // also takes an integer (not 0 = true) and ReadInteger a boolean.
  [[nodiscard]] std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
  [[nodiscard]] std::optional<std::int64_t> ReadInteger(std::string_view key, std::string_view name) const;
  [[nodiscard]] std::optional<bool> ReadBool(std::string_view key, std::string_view name) const;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view key,
                                                                    std::string_view name) const;
  [[nodiscard]] bool KeyExists(std::string_view key) const;

  // One read-modify-write under the root's lock: `change` edits the tree as the file holds it now;
  // the file is written when the tree changed. Errors: the folder cannot be made or is a link or
  // not the user's; the file is a link; writing failed (the old file then stays as it was).
  std::error_code Edit(const std::function<void(SettingsTree&)>& change);
  std::error_code Write(std::string_view key, std::string_view name, SettingsValue value);
  std::error_code DeleteValue(std::string_view key, std::string_view name);
  // Recursive; `no_such_file_or_directory` when the key does not exist.
  std::error_code DeleteKey(std::string_view key);

  // The last problem met by this store (a damaged file and where it was moved, a link refused, a
  // failed write), empty when the last operation went well.
  [[nodiscard]] std::string LastProblem() const;
  [[nodiscard]] std::string FilePath() const;

 private:
  void Report(std::string problem) const;
  SettingsRoot root_;
  std::string folder_;
  mutable std::mutex mutex_;  // guards problem_
  mutable std::string problem_;
};

namespace settings_testing {
// Called after the temporary file is flushed and before it is renamed over the old file (tests
// simulate a crash there). Not thread-safe; tests only.
void SetBeforeRenameHook(void (*hook)());
}  // namespace settings_testing

}  // namespace plat
