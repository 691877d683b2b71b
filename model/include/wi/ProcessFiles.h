// Process-wide values of the traffic model and the program, folder, lock-file and temporary-file
// routines of the running program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wi {

// ---- Process-wide values ------------------------------------------------------------------------

// True while the code runs as the browser add-on. False at first (the stand-alone edition); only a
// program's start-up sets it (the add-on's to true) and hands the edition down to what it builds.
bool IsIEAddon();
void SetIsIEAddon(bool value);

// Whether the module "EntAPI.dll" is loaded in this process: never on Linux.
inline constexpr bool EntAPILoaded = false;
// Whether the platform is new enough for socket-level capture: always on Linux.
inline constexpr bool Win2000OrLater = true;

// The file name of the running program without its folder, then "[", the process id in decimal
// and "]" ("ombrix[4242]"). Built by wi::InitModel; empty before it ran.
const std::string& ProcessNameWithPID();

// Requests carry socket-level streams and sizes: Win2000OrLater and not (IsIEAddon and
// EntAPILoaded), which is always true on Linux.
bool IsSocketCaptureAvailable();
// Test seam: forces the answer of IsSocketCaptureAvailable (and so of UseSocketStreams) to value;
// std::nullopt gives the check back. Lets the browser add-on's paths without socket capture run on
// a platform where the check always passes.
void SetSocketCaptureAvailableForTesting(std::optional<bool> value);
// The socket streams carry the traffic: IsSocketCaptureAvailable or not IsIEAddon (always outside
// the browser add-on).
bool UseSocketStreams();

// ---- Program, folders, lock files, temporary files ----------------------------------------------

// The full path of the running program's file (from /proc/self/exe); empty when it cannot be read.
std::string GetExeFileName();

// The user's documents folder (vx::GetPersonalFolder: the XDG_DOCUMENTS_DIR entry of the user's
// user-dirs.dirs, else ~/Documents) followed by "/Kestrova/OmbrixV3". The folder is not created here
// (automation makes it when it saves a file there: oa::ResolveAutomationSavePath).
std::string GetDocumentsDataFolder();

// Marks this process as a running instance: opens <runtime folder>/<Name>.lock (mode 0600) and holds
// a shared flock on it until the process ends, so another program can tell that an instance runs by
// failing to take an exclusive lock. The runtime folder is $XDG_RUNTIME_DIR when it is a folder of
// this user that nobody else may write to, else the user's private temporary folder (below). Returns
// false when the lock file cannot be opened or locked. A Name that is empty, holds '/' or a zero
// byte, or is longer than 250 bytes raises vx::EvxValidation.
bool CreateAppMutexes(std::string_view name);

// Creates a new empty file, exclusively and with mode 0600, named "CON", six random characters and
// Ext (".html"), in the user's private temporary folder, and returns its path. That folder is
// "$TMPDIR/ombrix-<uid>" ("/tmp" without TMPDIR), created with mode 0700; when it exists but is not
// a folder of this user closed to everyone else, vx::EOSError is raised, as when the file cannot be
// created. An Ext holding '/' or a zero byte, or longer than 246 bytes, raises vx::EvxValidation.
std::string GetContentTempFileName(std::string_view ext);

}  // namespace wi
