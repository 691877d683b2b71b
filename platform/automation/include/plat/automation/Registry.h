// Where the automation runtime registers and finds type libraries and classes.
//
// Keys are backslash-separated paths below a root ("HKCR\TypeLib\{LIBID}\3.0\0\linux64"); each key
// has a default value (a text). The runtime reads these keys every time it loads a library or makes
// an object, so removing a registration takes effect at once. The keys it uses:
//   HKCR\TypeLib\{LIBID}\<major>.<minor>\<lcid>\linux64   the type description file (JSON)
//   HKCR\CLSID\{CLSID}\InprocServer32                     a shared library exporting DllGetClassObject
//   HKCR\CLSID\{CLSID}\LocalServer32                      a program started for out-of-process objects
//   HKCR\CLSID\{CLSID}\ProgID                             the class's ProgID
//   HKCR\<ProgID>\CLSID                                   the class of a ProgID
// Key names compare ignoring ASCII letter case.
//
// The process's store is the settings store (plat/Settings.h): "HKCR\..." keys live in its
// ClassesRoot file, "HKCU\..." in CurrentUser, "HKLM\..." in LocalMachine, and a key's default value
// is its text value named "". Tests swap in a store held in memory. Every operation is safe to call
// from any thread; failures are answers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace plat {

class IAutomationRegistry {
 public:
  virtual ~IAutomationRegistry() = default;
  // The key's default value, or nothing when the key or its value is absent.
  virtual std::optional<std::string> ReadValue(std::string_view key) = 0;
  // Creates the key (and its parents) and sets its default value.
  virtual std::error_code WriteValue(std::string_view key, std::string_view value) = 0;
  // Removes the key with every key below it (and their named values); removing an absent key succeeds.
  virtual std::error_code DeleteTree(std::string_view key) = 0;
  // A named value of the key ("ThreadingModel" of a server key), or nothing when absent.
  virtual std::optional<std::string> ReadNamedValue(std::string_view key, std::string_view name) = 0;
  // Creates the key (and its parents) and sets its named value.
  virtual std::error_code WriteNamedValue(std::string_view key, std::string_view name, std::string_view value) = 0;
};

// The settings store as the registration store. Each call opens the root's store as the settings
// folder is then (OMBRIX_SETTINGS_DIR moves it), or in the folder given. Keys outside HKCR, HKCU
// and HKLM are refused (invalid_argument), reads of them answer nothing.
class SettingsAutomationRegistry final : public IAutomationRegistry {
 public:
  SettingsAutomationRegistry() = default;
  explicit SettingsAutomationRegistry(std::string folder) : folder_(std::move(folder)) {}
  std::optional<std::string> ReadValue(std::string_view key) override;
  std::error_code WriteValue(std::string_view key, std::string_view value) override;
  std::error_code DeleteTree(std::string_view key) override;
  std::optional<std::string> ReadNamedValue(std::string_view key, std::string_view name) override;
  std::error_code WriteNamedValue(std::string_view key, std::string_view name, std::string_view value) override;

 private:
  std::string folder_;  // empty: the settings folder at each call
};

// A store held in memory, for tests.
class MemoryAutomationRegistry final : public IAutomationRegistry {
 public:
  std::optional<std::string> ReadValue(std::string_view key) override;
  std::error_code WriteValue(std::string_view key, std::string_view value) override;
  std::error_code DeleteTree(std::string_view key) override;
  std::optional<std::string> ReadNamedValue(std::string_view key, std::string_view name) override;
  std::error_code WriteNamedValue(std::string_view key, std::string_view name, std::string_view value) override;

 private:
  std::mutex mu_;
  // folded key -> default value; a named value under folded key + '\0' + folded name.
  std::map<std::string, std::string> values_;
};

// The process's store.
std::shared_ptr<IAutomationRegistry> CurrentAutomationRegistry();
// Sets the process's store (nullptr: the settings store) and returns the one it replaces.
std::shared_ptr<IAutomationRegistry> SetAutomationRegistry(std::shared_ptr<IAutomationRegistry> store);

}  // namespace plat
