// The registration store held in memory and the process's store.
#include "plat/automation/Registry.h"

#include "plat/Settings.h"

#include <algorithm>
#include <utility>

namespace plat {

namespace {

// Lower-cases ASCII letters only, so other bytes such as UTF-8 pass unchanged, and strips trailing
// backslashes. "HKCR\\Foo\\" and "hkcr\\foo" fold to the same key, while a key made only of
// backslashes folds to empty.
std::string FoldKey(std::string_view key) {
  std::string k(key);
  std::transform(k.begin(), k.end(), k.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}

std::mutex gStoreMu;
// The process's store is a function-local static, made as a SettingsAutomationRegistry on first
// use; gStoreMu guards each read and swap of this slot.
std::shared_ptr<IAutomationRegistry>& StoreSlot() {
  static std::shared_ptr<IAutomationRegistry> store = std::make_shared<SettingsAutomationRegistry>();
  return store;
}

// The root and the key below it of a registration key ("HKCR\\TypeLib\\..."), or nothing.
std::optional<std::pair<SettingsRoot, std::string_view>> SplitRoot(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  // Leading backslashes were skipped above, and the root part is folded. For example
  // "HKEY_Classes_Root\\CLSID\\x" gives ClassesRoot and "CLSID\\x", while a key with no backslash
  // gives an empty rest, which every caller rejects.
  size_t cut = key.find('\\');
  std::string root = FoldKey(key.substr(0, cut));
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : key.substr(cut + 1);
  if (root == "hkcr" || root == "hkey_classes_root") return std::pair(SettingsRoot::ClassesRoot, rest);
  if (root == "hkcu" || root == "hkey_current_user") return std::pair(SettingsRoot::CurrentUser, rest);
  if (root == "hklm" || root == "hkey_local_machine") return std::pair(SettingsRoot::LocalMachine, rest);
  return std::nullopt;
}

// An empty folder_ opens the root's store itself; otherwise the store is opened under that folder.
SettingsStore OpenStore(SettingsRoot root, const std::string& folder) {
  return folder.empty() ? SettingsStore(root) : SettingsStore(root, folder);
}

}  // namespace

// Each call reopens the store for the key's root, and an unknown root or nothing below the root
// reads as absent. The key's own value is read by passing an empty name.
std::optional<std::string> SettingsAutomationRegistry::ReadValue(std::string_view key) {
  auto split = SplitRoot(key);
  if (!split || split->second.empty()) return std::nullopt;
  return OpenStore(split->first, folder_).ReadString(split->second, "");
}

std::error_code SettingsAutomationRegistry::WriteValue(std::string_view key, std::string_view value) {
  auto split = SplitRoot(key);
  if (!split || split->second.empty()) return std::make_error_code(std::errc::invalid_argument);
  return OpenStore(split->first, folder_).Write(split->second, "", std::string(value));
}

std::error_code SettingsAutomationRegistry::DeleteTree(std::string_view key) {
  auto split = SplitRoot(key);
  if (!split || split->second.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec = OpenStore(split->first, folder_).DeleteKey(split->second);
  if (ec == std::errc::no_such_file_or_directory) return {};  // already gone
  return ec;
}

std::optional<std::string> SettingsAutomationRegistry::ReadNamedValue(std::string_view key, std::string_view name) {
  auto split = SplitRoot(key);
  if (!split || split->second.empty() || name.empty()) return std::nullopt;
  return OpenStore(split->first, folder_).ReadString(split->second, name);
}

std::error_code SettingsAutomationRegistry::WriteNamedValue(std::string_view key, std::string_view name,
                                                            std::string_view value) {
  auto split = SplitRoot(key);
  if (!split || split->second.empty() || name.empty()) return std::make_error_code(std::errc::invalid_argument);
  return OpenStore(split->first, folder_).Write(split->second, name, std::string(value));
}

// Keys are folded before lookup, so case and trailing backslashes do not matter; mu_ guards the
// map.
std::optional<std::string> MemoryAutomationRegistry::ReadValue(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(FoldKey(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::error_code MemoryAutomationRegistry::WriteValue(std::string_view key, std::string_view value) {
  std::string k = FoldKey(key);
  // A key that folds to empty is rejected, so the empty string is never stored as a key.
  if (k.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(mu_);
  values_[k] = std::string(value);
  return {};
}

std::optional<std::string> MemoryAutomationRegistry::ReadNamedValue(std::string_view key, std::string_view name) {
  // A named value is stored under the folded key, a NUL character and the folded name. It shares
  // the map with plain values but cannot clash with a subkey, whose separator is a backslash.
  return name.empty() ? std::nullopt : ReadValue(FoldKey(key) + '\0' + FoldKey(name));
}

std::error_code MemoryAutomationRegistry::WriteNamedValue(std::string_view key, std::string_view name,
                                                          std::string_view value) {
  std::string k = FoldKey(key);
  if (k.empty() || name.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(mu_);
  values_[k + '\0' + FoldKey(name)] = std::string(value);
  return {};
}

// Erases the key's own value, its named values (prefix key+NUL) and each key below it (prefix
// key+backslash). Keys that start with k sit together in sorted order, so the scan ends at the
// first key without that prefix. Deleting a key that is not there still succeeds.
std::error_code MemoryAutomationRegistry::DeleteTree(std::string_view key) {
  std::string k = FoldKey(key);
  if (k.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(mu_);
  const std::string below = k + '\\', named = k + '\0';
  // Named values sort before the keys below ('\0' before every other character).
  for (auto it = values_.lower_bound(k); it != values_.end();) {
    if (it->first == k || it->first.compare(0, below.size(), below) == 0 ||
        it->first.compare(0, named.size(), named) == 0) {
      it = values_.erase(it);
    } else if (it->first.compare(0, k.size(), k) == 0) {
      ++it;  // a sibling that shares the prefix ("key2" after "key")
    } else {
      break;
    }
  }
  return {};
}

// The caller gets a shared reference, so it keeps using its store even after SetAutomationRegistry
// swaps in another one.
std::shared_ptr<IAutomationRegistry> CurrentAutomationRegistry() {
  std::lock_guard lock(gStoreMu);
  return StoreSlot();
}

// A null store puts back a fresh settings-backed store, and the store that was replaced is
// returned.
std::shared_ptr<IAutomationRegistry> SetAutomationRegistry(std::shared_ptr<IAutomationRegistry> store) {
  if (!store) store = std::make_shared<SettingsAutomationRegistry>();
  std::lock_guard lock(gStoreMu);
  return std::exchange(StoreSlot(), std::move(store));
}

}  // namespace plat
