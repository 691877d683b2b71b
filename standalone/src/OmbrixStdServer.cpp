// The stand-alone program's automation class: type library text, processes, registration.
#include "sa/OmbrixStdServer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "plat/automation/ClassFactory.h"
#include "plat/automation/Registry.h"
#include "vx/Format.h"

// The program's type library, built in by CMake from data/OmbrixStd.tlb.json.
extern "C" const char kOmbrixStdTypeLib[];

namespace sa {

namespace {

std::string VersionedProgId() { return vx::Format("%s.%u", std::string(kOmbrixStdProgId), kOmbrixStdLibMajor); }

// The start time (field 22) of a /proc/<pid>/stat line; the name field may hold blanks and ")".
std::optional<uint64_t> StartTimeOf(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t pos = close + 1;
  // Fields 3..22 follow the name; the start time is the 20th of them.
  for (int field = 3; field <= 22; ++field) {
    pos = stat.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return std::nullopt;
    const size_t end = stat.find(' ', pos);
    if (field == 22) return std::strtoull(stat.substr(pos, end - pos).c_str(), nullptr, 10);
    pos = end;
  }
  return std::nullopt;
}

}  // namespace

std::string_view OmbrixStdTypeLibText() { return kOmbrixStdTypeLib; }

std::vector<RunningProcess> ListRunningProcesses() {
  std::vector<RunningProcess> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = vx::Format("/proc/%ld", pid);
    RunningProcess p;
    p.Pid = static_cast<pid_t>(pid);
    char target[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<size_t>(n));
      if (exe.size() > 10 && exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
      p.ExeName = exe.substr(exe.rfind('/') + 1);
    } else {
      std::ifstream comm(base + "/comm");
      std::getline(comm, p.ExeName);
    }
    std::ifstream statFile(base + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    auto start = StartTimeOf(stat);
    p.StartTime = start.value_or(0);
    // Valid: it still runs, and it is ours (or we are root): capture may reach it.
    struct stat st {};
    p.Valid = start.has_value() && ::stat(base.c_str(), &st) == 0 && (::geteuid() == 0 || st.st_uid == ::geteuid());
    out.push_back(std::move(p));
  }
  ::closedir(dir);
  return out;
}

std::optional<RunningProcess> FindNewestProcess(std::string_view exeName, std::span<const RunningProcess> processes) {
  std::vector<const RunningProcess*> named;
  for (const RunningProcess& p : processes)
    if (p.ExeName == exeName) named.push_back(&p);
  if (named.empty()) return std::nullopt;
  if (named.size() == 1) return *named.front();
  const RunningProcess* newest = nullptr;
  for (const RunningProcess* p : named)
    if (p->Valid && (!newest || p->StartTime > newest->StartTime)) newest = p;
  if (!newest) return std::nullopt;
  return *newest;
}

std::string CantFindProcessByIdText(int32_t id) {
  return vx::Format("Can't find the running process \"%d\"\".", id);  // verbatim
}

std::string CantFindProcessByNameText(std::string_view name) {
  return vx::Format("Can't find the running process \"%s\".", std::string(name));  // verbatim
}

std::string DefaultOmbrixStdLibraryPath() { return plat::UserTypeLibPath("OmbrixStd.tlb"); }

plat::HResult RegisterOmbrixStdServer(const std::string& programPath, const std::string& libraryPath) {
  return plat::SafeCall(plat::IClassFactory::IID, [&] {
    // The built-in library goes to a file of its own (mode 0600, replaced whole) that the store names.
    const auto slash = libraryPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::string parent;
      for (size_t pos = 1; pos <= slash; ++pos) {
        if (pos == slash || libraryPath[pos] == '/') {
          parent = libraryPath.substr(0, pos);
          ::mkdir(parent.c_str(), 0700);
        }
      }
    }
    const std::string temp = libraryPath + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << OmbrixStdTypeLibText();
      if (!out.flush()) throw plat::EOleError("Cannot write " + temp, plat::E_ACCESSDENIED);
    }
    ::chmod(temp.c_str(), 0600);
    if (::rename(temp.c_str(), libraryPath.c_str()) != 0) throw plat::EOleError("Cannot write " + libraryPath, plat::E_ACCESSDENIED);
    plat::OleCheck(plat::RegisterTypeLib(libraryPath));
    plat::OleCheck(plat::RegisterClass(CLSID_OmbrixStandAlone, kOmbrixStdProgId, "LocalServer32", programPath));
    auto store = plat::CurrentAutomationRegistry();
    auto check = [](std::error_code ec) {
      if (ec) throw plat::EOleError("Cannot register the class: " + ec.message(), plat::E_ACCESSDENIED);
    };
    const std::string progId(kOmbrixStdProgId);
    check(store->WriteValue("HKCR\\" + progId + "\\CurVer", VersionedProgId()));
    check(store->WriteValue("HKCR\\" + VersionedProgId(), ""));
    check(store->WriteValue("HKCR\\" + VersionedProgId() + "\\Clsid", CLSID_OmbrixStandAlone.ToString()));
  });
}

plat::HResult UnregisterOmbrixStdServer(const std::string& libraryPath) {
  return plat::SafeCall(plat::IClassFactory::IID, [&] {
    auto store = plat::CurrentAutomationRegistry();
    const std::string progId(kOmbrixStdProgId);
    store->DeleteTree("HKCR\\" + progId + "\\CurVer");
    store->DeleteTree("HKCR\\" + VersionedProgId() + "\\Clsid");
    store->DeleteTree("HKCR\\" + VersionedProgId());
    plat::OleCheck(plat::UnregisterClass(CLSID_OmbrixStandAlone, kOmbrixStdProgId));
    plat::UnRegisterTypeLib(LIBID_OmbrixStd, kOmbrixStdLibMajor, kOmbrixStdLibMinor, 0);
    // The library's id is the program's alone: its key goes whole (the version and locale keys above
    // the file's), and the description file the registration wrote goes with it.
    store->DeleteTree("HKCR\\TypeLib\\" + LIBID_OmbrixStd.ToString());
    if (!libraryPath.empty()) ::unlink(libraryPath.c_str());
  });
}

}  // namespace sa
