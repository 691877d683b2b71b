// The update check: TAutoUpdateDataModule, the process-wide owner of the check, which picks the update
// information file of the installed edition, switches an automatic check on now and then, runs a
// check when the user asks, and lets only one process of the user go on with an automatic update.
//
// The check only tells: it fetches the information file over https (certificate and host verified,
// no other protocol, not even after a redirect), compares its version with this build's and tells the
// user, with a link to the release page. Nothing is downloaded or run.
//
// Threads: every member of TAutoUpdateDataModule is called on the GUI thread. The fetch runs on a
// worker thread of the module; its result comes back through the GUI dispatcher. Destroying the
// module cancels a running fetch and waits for its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace cv {

class IGuiDispatcher;

inline constexpr std::string_view kUpgradeMutexName = "Ombrix_AutoUpgradeMutex_V3";  // verbatim
inline constexpr std::string_view kUpdateVersionDate = "7/13/2008";                 // verbatim
inline constexpr char kFreeAutoUpdateTrace[] = "FreeAndNil(FAutoUpdateDataModule) Raised.";  // verbatim
inline constexpr int kAutoCheckDelayMs = 4000;
// An information file is a few hundred bytes; anything above this is refused unread.
inline constexpr size_t kMaxUpdateInfoSize = 64 * 1024;

// ---- Random source of the one-in-three automatic check ----
class IRandom {
 public:
  virtual ~IRandom() = default;
  // A whole number from 0 to bound - 1.
  virtual int Below(int bound) = 0;
};
// Seeded from the clock.
std::unique_ptr<IRandom> NewClockSeededRandom();

// ---- The information file's address ----
struct UpdateAddresses {
  std::string full, standalone, addon, other;
  std::string otherPrefix;  // five characters, compared without regard to case
  std::string standaloneFile, addonFile;
};
// The build's addresses (cv/ProductInfo.h).
UpdateAddresses BuildUpdateAddresses();
// The address for the module file moduleFile: the other product's when the file name (without folder)
// starts with its prefix; else by which of the two edition files exist in the module's folder: the
// stand-alone program alone, the add-on alone, or both or neither (the full edition).
std::string ChooseUpdateInfoUrl(std::string_view moduleFile, const UpdateAddresses& addresses,
                                const std::function<bool(const std::string& path)>& exists);

// ---- Versions and the information file ----
// "3.1.0.0": one to four parts of at most nine digits each; nothing for anything else.
std::optional<std::vector<uint32_t>> ParseVersion(std::string_view text);
// Part by part, missing parts as 0: <0, 0, >0. Both must parse.
int CompareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The information file: {"version": "3.1.0.0", "page": "https://..."}; other fields are ignored.
struct UpdateInfo {
  std::string version;
  std::string page;  // the release page, an https address
  bool operator==(const UpdateInfo&) const = default;
};
// Nothing, with the reason in *problem, for a text that is too large, not such an object, or whose
// version or page is malformed.
std::optional<UpdateInfo> ParseUpdateInfo(std::string_view text, std::string* problem = nullptr);

// ---- Fetching ----
struct FetchResult {
  bool ok = false;
  std::string body;   // when ok
  std::string error;  // when not
};
class IUpdateFetcher {
 public:
  virtual ~IUpdateFetcher() = default;
  // Fetches url; returns early (not ok) once cancel becomes true. Any thread.
  virtual FetchResult Fetch(const std::string& url, const std::atomic<bool>& cancel) = 0;
};
struct CurlFetchOptions {
  std::string caFile;  // a certificate file to trust instead of the system's; empty: the system's
  size_t maxBytes = kMaxUpdateInfoSize;
  long connectTimeoutSeconds = 15;
  long timeoutSeconds = 30;
};
// libcurl: https only (also after redirects, at most three), peer and host verified, the body capped
// at maxBytes, status 200 required.
std::unique_ptr<IUpdateFetcher> NewCurlUpdateFetcher(CurlFetchOptions options = {});

enum class UpdateCheckStatus { NoUpdate, UpdateAvailable, Failed };
struct UpdateCheckResult {
  UpdateCheckStatus status = UpdateCheckStatus::Failed;
  UpdateInfo info;    // with UpdateAvailable and NoUpdate
  std::string error;  // with Failed
};
// Fetches and reads the information file and compares its version with currentVersion.
UpdateCheckResult CheckForUpdateAt(IUpdateFetcher& fetcher, const std::string& url, std::string_view currentVersion,
                                   const std::atomic<bool>& cancel);

// ---- The cross-process upgrade lock ----
// An exclusive flock on a file of the user's private runtime folder, held while the object lives.
class UpgradeLock {
 public:
  // Nothing when another process holds it (ec stays clear) or the file cannot be opened (ec set).
  static std::unique_ptr<UpgradeLock> TryAcquire(const std::string& path, std::error_code& ec);
  ~UpgradeLock();
  UpgradeLock(const UpgradeLock&) = delete;
  UpgradeLock& operator=(const UpgradeLock&) = delete;

 private:
  explicit UpgradeLock(int fd) : fd_(fd) {}
  int fd_;
};
// "<user runtime folder>/Ombrix_AutoUpgradeMutex_V3.lock" (plat::UserSocketFolder).
std::string DefaultUpgradeLockPath();

// ---- The module ----
class TAutoUpdateDataModule {
 public:
  struct Parts {
    std::unique_ptr<IUpdateFetcher> fetcher;
    std::unique_ptr<IRandom> random;
    std::string lockPath;
    std::string infoFileUrl;
    std::string currentVersion;
  };
  // What the module needs of the GUI: set by the GUI layer once it runs.
  struct Hooks {
    std::shared_ptr<IGuiDispatcher> dispatcher;
    // Runs work once on the GUI thread after ms milliseconds.
    std::function<void(int ms, std::function<void()> work)> schedule;
    // Tells the user: an update (when the upgrade may begin), no update (only when reporting it is on),
    // or a failure (only after a manual check; automatic failures are traced).
    std::function<void(const UpdateCheckResult& result)> report;
    // Closes the program (stand-alone) or asks the hosting program to close its windows (add-on).
    std::function<void()> closeApp;
    std::function<void()> closeHost;
  };

  explicit TAutoUpdateDataModule(Parts parts);
  ~TAutoUpdateDataModule();
  TAutoUpdateDataModule(const TAutoUpdateDataModule&) = delete;
  TAutoUpdateDataModule& operator=(const TAutoUpdateDataModule&) = delete;

  void SetHooks(Hooks hooks);

  // The user's choice "Enable Automatic Update".
  bool AutoCheckEnabled = false;
  // An automatic check was switched on in this run (console mode sets it so none is).
  bool AutoCheckDone = false;
  bool ManualCheck = false;

  bool AddonMode() const noexcept { return addonMode_; }
  // The update dialogs stay on top exactly outside the add-on.
  bool WizardStaysOnTop() const noexcept { return !addonMode_; }
  void SetAddonMode(bool addon);

  const std::string& VersionDate() const noexcept { return versionDate_; }
  const std::string& InfoFileUrl() const noexcept { return infoFileUrl_; }
  bool ShowsNoUpdateMessage() const noexcept { return showNoUpdate_; }
  bool AutomaticCheckOn() const noexcept { return automaticCheckOn_; }
  bool HoldsUpgradeLock() const noexcept { return upgradeLock_ != nullptr; }
  bool Checking() const noexcept { return checking_; }

  // Only when enabled: no "no update" message; once per process, one start in three switches the
  // automatic check on, which checks after kAutoCheckDelayMs.
  void StartAutoCheck();
  // No automatic check in this run any more (a script drives the program, the band was hidden): marks
  // it done, so none is switched on, and cancels one that is switched on: still waiting for its
  // delay, it never runs; already fetching, it is cancelled and its result dropped. A manual check
  // goes on.
  void SwitchOffAutoCheck();
  // A check now, reporting "no update" too; does not wait for the check.
  void CheckForUpdate();
  // Before telling of an update: a manual check goes ahead (and ManualCheck is cleared); an automatic
  // one only when this process holds, or can take, the user's upgrade lock.
  void AutoUpgraderBeginUpgrade(bool& canUpgrade);
  void AutoUpgraderDoOwnCloseAppMethod();

  // The view that stops capturing before a downloaded file starts: the latest view to bind; a view
  // unbinds itself when it goes (owner is the view's address).
  void BindFileStart(const void* owner, std::function<void()> stop);
  void UnbindFileStart(const void* owner);
  void AutoUpgraderFileStart(bool& canStart);

 private:
  void RunCheck(bool manual);
  void CheckDone(const UpdateCheckResult& result);
  void JoinWorker();

  Parts parts_;
  Hooks hooks_;
  bool addonMode_ = false;
  bool showNoUpdate_ = false;
  bool automaticCheckOn_ = false;
  bool checking_ = false;
  // The running check is the automatic one, which nobody asked for (a manual check asked for while it
  // runs makes it the user's).
  bool checkingAutomatic_ = false;
  std::string versionDate_;
  std::string infoFileUrl_;
  std::unique_ptr<UpgradeLock> upgradeLock_;
  const void* fileStartOwner_ = nullptr;
  std::function<void()> fileStart_;
  // Scheduled and posted work holds a weak reference: it does nothing once the module is gone.
  std::shared_ptr<TAutoUpdateDataModule*> self_;
  // The automatic check waiting for its delay holds this weakly; the switch-off drops it.
  std::shared_ptr<TAutoUpdateDataModule*> pendingAutoCheck_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

// The process's module, made on first use from the build's settings and this module's file.
TAutoUpdateDataModule& GetAutoUpdateDataModule();
// The process's module when it has been made, else null.
TAutoUpdateDataModule* FindAutoUpdateDataModule() noexcept;
// Frees it (at the end of the program or library); a failure is traced as kFreeAutoUpdateTrace
// followed by the exception's class name, ":" and its message.
void FreeAutoUpdateDataModule() noexcept;
// Replaces the process's module (tests); returns the previous one.
std::unique_ptr<TAutoUpdateDataModule> SetAutoUpdateDataModule(std::unique_ptr<TAutoUpdateDataModule> module);

}  // namespace cv
