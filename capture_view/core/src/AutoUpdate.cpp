/*
 * Checks a published JSON information file for a newer build and decides whether this process may
 * offer an upgrade. The file's address is chosen once from the module files beside the running
 * program. A worker thread fetches and parses the file and compares dotted versions, then posts
 * the result through the dispatcher to CheckDone. CheckDone reports it according to the manual and
 * automatic flags. An automatic upgrade goes ahead only in the process holding an exclusive flock
 * on a per-user lock file. The process-wide module is created lazily by GetAutoUpdateDataModule
 * and lives in a function-local static until it is freed or swapped.
 */
#include "cv/AutoUpdate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "cv/FileVersion.h"
#include "cv/ProductInfo.h"
#include "cv/ViewManager.h"
#include "plat/UnixSocket.h"
#include "vx/Exceptions.h"
#include "vx/Trace.h"

namespace cv {

// ---- Random source ----

namespace {

// Seeded from both clocks XORed together. StartAutoCheck uses it to run the automatic check on
// only some starts.
class ClockSeededRandom final : public IRandom {
 public:
  ClockSeededRandom()
      : engine_(static_cast<std::mt19937::result_type>(
            std::chrono::steady_clock::now().time_since_epoch().count() ^
            std::chrono::system_clock::now().time_since_epoch().count())) {}
  // Uniform over [0, bound-1], so bound must be at least 1; Below(3) yields 0, 1 or 2.
  int Below(int bound) override { return std::uniform_int_distribution<int>(0, bound - 1)(engine_); }

 private:
  std::mt19937 engine_;
};

// ASCII case-insensitive equality. Each char is cast to unsigned char before tolower so negative
// chars stay in range, and strings of different lengths are never equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::unique_ptr<IRandom> NewClockSeededRandom() { return std::make_unique<ClockSeededRandom>(); }

// ---- The information file's address ----

UpdateAddresses BuildUpdateAddresses() {
  // The values are taken by position, so their order must follow the members of UpdateAddresses:
  // full, standalone, addon, other, otherPrefix, standaloneFile, addonFile.
  return {std::string(FullEditionUpdateUrl()),   std::string(StandaloneEditionUpdateUrl()),
          std::string(AddonEditionUpdateUrl()),  std::string(OtherProductUpdateUrl()),
          std::string(OtherProductFilePrefix()), std::string(kStandaloneModuleFile),
          std::string(kAddonModuleFile)};
}

// A file name starting with the other product's prefix (any case) gets its address. Otherwise the
// choice depends on which edition module files exist in the module's folder: only the standalone
// one gives standalone, only the addon one gives addon, and both or neither give full.
std::string ChooseUpdateInfoUrl(std::string_view moduleFile, const UpdateAddresses& a,
                                const std::function<bool(const std::string& path)>& exists) {
  const size_t slash = moduleFile.rfind('/');
  // The folder keeps its trailing slash so file names can be appended directly. With no slash it
  // is empty, and exists() is asked about bare names.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : moduleFile.substr(0, slash + 1);
  const std::string_view name = moduleFile.substr(folder.size());
  // The prefix rule applies only when otherPrefix is exactly five characters long; otherwise it is
  // skipped.
  constexpr size_t kPrefixLength = 5;
  if (a.otherPrefix.size() == kPrefixLength && name.size() >= kPrefixLength &&
      EqualsIgnoringCase(name.substr(0, kPrefixLength), a.otherPrefix))
    return a.other;
  const bool standalone = exists(std::string(folder) + a.standaloneFile);
  const bool addon = exists(std::string(folder) + a.addonFile);
  if (standalone && !addon) return a.standalone;
  if (addon && !standalone) return a.addon;
  return a.full;
}

// ---- Versions and the information file ----

std::optional<std::vector<uint32_t>> ParseVersion(std::string_view text) {
  // Accepts one to four dot-separated parts of 1 to 9 digits, so each part fits a uint32_t.
  // "1.2.3" gives {1,2,3}, while "", "1.", "1..2", "1.a" and "1.2.3.4.5" give nothing.
  std::vector<uint32_t> parts;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 9 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    uint32_t v = 0;
    for (const char c : part) v = v * 10 + static_cast<uint32_t>(c - '0');
    parts.push_back(v);
    if (parts.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Missing trailing parts count as 0, so {3,1} equals {3,1,0}. The first differing part decides:
// {1,10} against {1,9} gives 1.
int CompareVersions(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {

// An https address the desktop may open: no blanks or control characters, a host after the scheme.
bool IsReleasePage(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || url.size() > 2048 || !EqualsIgnoringCase(url.substr(0, kScheme.size()), kScheme))
    return false;
  if (url[kScheme.size()] == '/') return false;
  return std::ranges::none_of(url, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Refuses blanks, control characters, DEL, double quotes, angle brackets and backslashes
    // anywhere in the address.
    return b <= 0x20 || b == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\';
  });
}

}  // namespace

// Needs a JSON object whose string "version" passes ParseVersion and whose string "page" passes
// IsReleasePage; other fields are ignored. problem may be null, and on failure it receives the
// reason.
std::optional<UpdateInfo> ParseUpdateInfo(std::string_view text, std::string* problem) {
  const auto fail = [problem](const char* why) -> std::optional<UpdateInfo> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (text.size() > kMaxUpdateInfoSize) return fail("the update information is too large");
  // With exceptions off, malformed text yields a discarded value instead of throwing, which the
  // next line turns into a failure.
  const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return fail("the update information is not a JSON object");
  const auto version = j.find("version");
  const auto page = j.find("page");
  if (version == j.end() || !version->is_string() || !ParseVersion(version->get_ref<const std::string&>()))
    return fail("the update information has no valid version");
  if (page == j.end() || !page->is_string() || !IsReleasePage(page->get_ref<const std::string&>()))
    return fail("the update information has no valid https release page");
  return UpdateInfo{version->get<std::string>(), page->get<std::string>()};
}

// On a fetch or parse failure only result.error is set and status keeps its default. Only a
// strictly greater remote version counts as an update, so "3.1" against "3.1.0" is NoUpdate.
UpdateCheckResult CheckForUpdateAt(IUpdateFetcher& fetcher, const std::string& url, std::string_view currentVersion,
                                   const std::atomic<bool>& cancel) {
  UpdateCheckResult result;
  FetchResult fetched = fetcher.Fetch(url, cancel);
  if (!fetched.ok) {
    result.error = std::move(fetched.error);
    return result;
  }
  auto info = ParseUpdateInfo(fetched.body, &result.error);
  const auto current = ParseVersion(currentVersion);
  // The information file is parsed before the build's version is checked, so a parse failure's
  // reason is the one reported.
  if (!info) return result;
  if (!current) {
    result.error = "this build has no valid version";
    return result;
  }
  // Dereferencing is sound here because ParseUpdateInfo already accepted this version string.
  result.status = CompareVersions(*ParseVersion(info->version), *current) > 0 ? UpdateCheckStatus::UpdateAvailable
                                                                              : UpdateCheckStatus::NoUpdate;
  result.info = std::move(*info);
  return result;
}

// ---- The cross-process upgrade lock ----

std::unique_ptr<UpgradeLock> UpgradeLock::TryAcquire(const std::string& path, std::error_code& ec) {
  // Creates the file with mode 0600, and O_NOFOLLOW refuses a symlink as the last path component.
  // The flock is exclusive and non-blocking. If another holder has it, the result is null with ec
  // clear; any other failure gives null with ec set.
  ec.clear();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) ec.assign(errno, std::generic_category());
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<UpgradeLock>(new UpgradeLock(fd));
}

UpgradeLock::~UpgradeLock() { ::close(fd_); }  // closing the last descriptor releases the lock

// The lock file is <per-user socket folder>/<kUpgradeMutexName>.lock.
std::string DefaultUpgradeLockPath() {
  const std::string folder = plat::UserSocketFolder();
  return folder + "/" + std::string(kUpgradeMutexName) + ".lock";
}

// ---- The module ----

TAutoUpdateDataModule::TAutoUpdateDataModule(Parts parts)
    : parts_(std::move(parts)),
      versionDate_(kUpdateVersionDate),
      infoFileUrl_(parts_.infoFileUrl),
      self_(std::make_shared<TAutoUpdateDataModule*>(this)) {
  // A missing random source gets the clock-seeded one, since StartAutoCheck calls it without a
  // null check.
  if (!parts_.random) parts_.random = NewClockSeededRandom();
}

// Clearing *self_ first makes queued results do nothing, and cancel_ lets the fetch stop early.
// The join comes last because the worker reads parts_.fetcher and cancel_ through this.
TAutoUpdateDataModule::~TAutoUpdateDataModule() {
  // Abort whatever the check is doing; queued results find the module gone.
  *self_ = nullptr;
  cancel_ = true;
  JoinWorker();
}

void TAutoUpdateDataModule::SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

void TAutoUpdateDataModule::SetAddonMode(bool addon) { addonMode_ = addon; }

// showNoUpdate_ is cleared so an automatic check stays silent when there is no update. A call that
// loses the one-in-three draw (Below(3) is 0 or 1) leaves AutoCheckDone false, so a later call may
// try again. A winning draw marks the check done before scheduling it.
void TAutoUpdateDataModule::StartAutoCheck() {
  if (!AutoCheckEnabled) return;
  showNoUpdate_ = false;
  if (AutoCheckDone) return;
  if (parts_.random->Below(3) != 2) return;
  AutoCheckDone = true;
  automaticCheckOn_ = true;
  if (!hooks_.schedule) return;
  // Only the module owns this pointer and the callback holds a weak one. Resetting it in
  // SwitchOffAutoCheck or destroying the module makes the scheduled callback return without
  // checking.
  pendingAutoCheck_ = std::make_shared<TAutoUpdateDataModule*>(this);
  hooks_.schedule(kAutoCheckDelayMs, [weak = std::weak_ptr(pendingAutoCheck_)] {
    const auto pending = weak.lock();
    if (!pending) return;  // switched off, or the module is gone
    TAutoUpdateDataModule& self = **pending;
    self.pendingAutoCheck_.reset();
    self.RunCheck(false);
  });
}

// A running automatic check is cancelled, and CheckDone drops its result because automaticCheckOn_
// is now false.
void TAutoUpdateDataModule::SwitchOffAutoCheck() {
  AutoCheckDone = true;
  automaticCheckOn_ = false;
  pendingAutoCheck_.reset();
  if (checking_ && checkingAutomatic_) cancel_ = true;
}

// A manual check reports "no update" too (showNoUpdate_). ManualCheck makes failures reported and
// lets AutoUpgraderBeginUpgrade skip the lock.
void TAutoUpdateDataModule::CheckForUpdate() {
  showNoUpdate_ = true;
  ManualCheck = true;
  RunCheck(true);
}

// Only one check runs at a time. A manual request during an automatic check makes that check
// report as a manual one, even if automatic checks are switched off meanwhile.
void TAutoUpdateDataModule::RunCheck(bool manual) {
  if (checking_) {
    // The running check reports by the flags as they are when it ends.
    if (manual) checkingAutomatic_ = false;
    return;
  }
  // Without a fetcher or dispatcher the failure is reported synchronously through CheckDone.
  if (!parts_.fetcher || !hooks_.dispatcher) {
    CheckDone({UpdateCheckStatus::Failed, {}, "the update check is not available"});
    return;
  }
  // checking_ is cleared only by the previous worker's posted result, so that worker has at most
  // its return left and the join is short.
  JoinWorker();
  checking_ = true;
  checkingAutomatic_ = !manual;
  cancel_ = false;
  // url, version and dispatcher are copied into the thread, while the fetcher and cancel_ are read
  // through this. The posted result calls CheckDone on the dispatcher's side only while the module
  // is alive.
  worker_ = std::thread([this, url = infoFileUrl_, version = parts_.currentVersion,
                         dispatcher = hooks_.dispatcher, weak = std::weak_ptr(self_)] {
    UpdateCheckResult result = CheckForUpdateAt(*parts_.fetcher, url, version, cancel_);
    dispatcher->Post([weak, result = std::move(result)] {
      if (auto self = weak.lock(); self && *self) (*self)->CheckDone(result);
    });
  });
}

void TAutoUpdateDataModule::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void TAutoUpdateDataModule::CheckDone(const UpdateCheckResult& result) {
  checking_ = false;
  // An automatic check switched off while it ran tells nobody.
  if (std::exchange(checkingAutomatic_, false) && !automaticCheckOn_) return;
  switch (result.status) {
    case UpdateCheckStatus::UpdateAvailable: {
      // An available update is reported only if AutoUpgraderBeginUpgrade leaves canUpgrade true.
      bool canUpgrade = true;
      AutoUpgraderBeginUpgrade(canUpgrade);
      if (canUpgrade && hooks_.report) hooks_.report(result);
      break;
    }
    case UpdateCheckStatus::NoUpdate:
      if (showNoUpdate_ && hooks_.report) hooks_.report(result);
      break;
    case UpdateCheckStatus::Failed:
      vx::TraceFmt("TAutoUpdateDataModule: update check of %s failed: %s", infoFileUrl_, result.error);
      if (ManualCheck && hooks_.report) hooks_.report(result);
      break;
  }
}

// A manual check consumes ManualCheck and may upgrade without the lock. An automatic one needs the
// cross-process lock, which is kept for the module's lifetime once taken.
void TAutoUpdateDataModule::AutoUpgraderBeginUpgrade(bool& canUpgrade) {
  if (!canUpgrade) return;
  if (ManualCheck) {
    ManualCheck = false;
    return;
  }
  if (upgradeLock_) return;  // this process began an automatic upgrade before and holds the lock
  std::error_code ec;
  upgradeLock_ = UpgradeLock::TryAcquire(parts_.lockPath, ec);
  // Held by another process, or not to be had: that process goes on, this one is silent.
  if (!upgradeLock_) {
    if (ec) vx::TraceFmt("TAutoUpdateDataModule: upgrade lock %s: %s", parts_.lockPath, ec.message());
    canUpgrade = false;
  }
}

// Addon mode closes the host, otherwise the application; a hook that is not set makes this do
// nothing.
void TAutoUpdateDataModule::AutoUpgraderDoOwnCloseAppMethod() {
  if (addonMode_) {
    if (hooks_.closeHost) hooks_.closeHost();
  } else if (hooks_.closeApp) {
    hooks_.closeApp();
  }
}

// Only one binding exists at a time, and a later call replaces the earlier one.
void TAutoUpdateDataModule::BindFileStart(const void* owner, std::function<void()> stop) {
  fileStartOwner_ = owner;
  fileStart_ = std::move(stop);
}

// Only the owner that made the current binding can clear it, so a stale owner cannot remove a
// newer binding.
void TAutoUpdateDataModule::UnbindFileStart(const void* owner) {
  if (fileStartOwner_ != owner) return;
  fileStartOwner_ = nullptr;
  fileStart_ = nullptr;
}

// canStart is read but never changed; the bound stop callback runs only when it is true.
void TAutoUpdateDataModule::AutoUpgraderFileStart(bool& canStart) {
  if (canStart && fileStart_) fileStart_();
}

// ---- The process's module ----

namespace {

// A function-local static, so it is empty until the first GetAutoUpdateDataModule or
// SetAutoUpdateDataModule.
std::unique_ptr<TAutoUpdateDataModule>& ProcessModule() {
  static std::unique_ptr<TAutoUpdateDataModule> module;
  return module;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

TAutoUpdateDataModule& GetAutoUpdateDataModule() {
  auto& module = ProcessModule();
  // Built once. A failure to create the lock folder is only traced, and the lock path is still
  // used.
  if (!module) {
    TAutoUpdateDataModule::Parts parts;
    parts.fetcher = NewCurlUpdateFetcher();
    parts.random = NewClockSeededRandom();
    const std::string lockFolder = plat::UserSocketFolder();
    if (auto ec = plat::MakePrivateFolder(lockFolder))
      vx::TraceFmt("TAutoUpdateDataModule: %s", plat::PrivateFolderProblem(lockFolder));
    parts.lockPath = DefaultUpgradeLockPath();
    parts.infoFileUrl = ChooseUpdateInfoUrl(OwnModuleFile(), BuildUpdateAddresses(), FileExists);
    parts.currentVersion = std::string(BuildFileVersion());
    module = std::make_unique<TAutoUpdateDataModule>(std::move(parts));
  }
  return *module;
}

TAutoUpdateDataModule* FindAutoUpdateDataModule() noexcept { return ProcessModule().get(); }

// noexcept: exceptions from the destructor, which joins the worker, are traced here and not passed
// on.
void FreeAutoUpdateDataModule() noexcept {
  try {
    ProcessModule().reset();
  } catch (const vx::Exception& e) {
    vx::TraceFmt("%s%s:%s", kFreeAutoUpdateTrace, e.Class().Name, e.Message());
  } catch (const std::exception& e) {
    vx::TraceFmt("%sstd::exception:%s", kFreeAutoUpdateTrace, e.what());
  }
}

// Installs the given module and hands back the previous one, so passing null takes the current
// module out without destroying it here.
std::unique_ptr<TAutoUpdateDataModule> SetAutoUpdateDataModule(std::unique_ptr<TAutoUpdateDataModule> module) {
  std::swap(ProcessModule(), module);
  return module;
}

}  // namespace cv
