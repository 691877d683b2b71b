// The command line's decision table: install, remove, repair and toggle against a unit folder and a
// systemctl of the test's own (a script that logs its arguments and keeps the units' state in files).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ferrow/Names.h"
#include "ferrow/ServiceControl.h"
#include "vxtest/TempDir.h"

namespace ferrow {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFakeSystemctl = R"(#!/bin/sh
S='@STATE@'
echo "$*" >> "$S/calls"
case "$1" in
  daemon-reload) exit 0 ;;
  is-active) if [ -f "$S/active" ]; then echo active; exit 0; fi; echo inactive; exit 3 ;;
  is-enabled) if [ -f "$S/enabled" ]; then echo enabled; exit 0; fi; echo disabled; exit 1 ;;
  enable) [ "$2" = --now ] && [ -f "$S/fail-start" ] && exit 1
          touch "$S/enabled"
          [ "$2" = --now ] && [ ! -f "$S/never-runs" ] && touch "$S/active"
          exit 0 ;;
  start) [ -f "$S/fail-start" ] && exit 1; [ -f "$S/never-runs" ] || touch "$S/active"; exit 0 ;;
  stop) [ -f "$S/fail-stop" ] && exit 1; rm -f "$S/active"; exit 0 ;;
  disable) rm -f "$S/enabled"; exit 0 ;;
esac
exit 1
)";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the service stands before a row runs.
struct Before {
  bool Installed = false;
  bool Running = false;
  std::string Description;         // empty: the right one
  std::vector<const char*> Flags;  // state files for the fake: fail-start, fail-stop, never-runs
};
Before Absent(std::vector<const char*> flags = {}) { return Before{false, false, "", std::move(flags)}; }
Before Present(bool running, std::string description = "", std::vector<const char*> flags = {}) {
  return Before{true, running, std::move(description), std::move(flags)};
}

struct Row {
  const char* name;
  std::vector<std::string> args;
  Before before;
  std::vector<std::string> messages;  // "I caption text" or "W caption text"
  int exitCode;
  const char* calls;  // systemctl's arguments, "; " between calls, unit names without their prefix
  bool installedAfter;
};

// A unit folder, the fake systemctl and its state, in a temporary folder of their own.
class Bench {
 public:
  Bench() {
    ::mkdir(units_.c_str(), 0755);
    ::mkdir(state_.c_str(), 0755);
    std::string script = kFakeSystemctl;
    script.replace(script.find("@STATE@"), 7, state_);
    std::ofstream(systemctl_) << script;
    ::chmod(systemctl_.c_str(), 0755);
    setup.UnitDir = units_;
    setup.Systemctl = systemctl_;
    setup.OwnPath = "/opt/ombrix/bin/FerrowV3";
    setup.PollCount = 3;
    setup.PollInterval = 1ms;
    setup.GroupExists = [this](std::string_view name) { return groupExists && name == kGroupName; };
  }

  void Prepare(const Before& before) {
    if (before.Installed) {
      std::string service = ServiceUnitText(setup.OwnPath);
      if (!before.Description.empty())
        service.replace(service.find(kDisplayName), kDisplayName.size(), before.Description);
      std::ofstream(Unit(kServiceUnit)) << service;
      std::ofstream(Unit(kSocketUnit)) << SocketUnitText();
      std::ofstream(state_ + "/enabled");
    }
    if (before.Running) std::ofstream(state_ + "/active");
    for (const char* flag : before.Flags) std::ofstream(state_ + "/" + flag);
  }

  // The calls since the last look.
  std::string Calls() {
    std::string calls;
    std::istringstream lines(ReadFile(state_ + "/calls"));
    for (std::string line; std::getline(lines, line);) {
      for (size_t at; (at = line.find("ombrixv3-dllinject.")) != std::string::npos;) line.erase(at, 19);
      calls += (calls.empty() ? "" : "; ") + line;
    }
    ::unlink((state_ + "/calls").c_str());
    return calls;
  }

  std::string Unit(std::string_view name) const { return units_ + "/" + std::string(name); }
  bool Installed() const { return ::access(Unit(kServiceUnit).c_str(), F_OK) == 0; }
  std::string MissingProgram() const { return dir_.File("no-systemctl"); }

  ServiceSetup setup;
  bool groupExists = true;

 private:
  vxtest::TempDir dir_;
  std::string units_ = dir_.File("units"), state_ = dir_.File("state"), systemctl_ = dir_.File("systemctl");
};

std::vector<std::string> Lines(const ServiceOutcome& outcome) {
  std::vector<std::string> lines;
  for (const ServiceMessage& m : outcome.Messages)
    lines.push_back(std::string(m.Warning ? "W " : "I ") + m.Caption + " " + m.Text);
  return lines;
}

TEST(ServiceControl, DecisionTable) {
  const std::string allows =
      "I information... members of the group \"ombrix\" may now have the hook library put into their own processes";
  const Row rows[] = {
      {"install", {"/INSTALL"}, {}, {}, 0, "daemon-reload; enable --now socket; is-active socket", true},
      {"install, letters of any case",
       {"/install", "/silent"},
       {},
       {},
       0,
       "daemon-reload; enable --now socket; is-active socket",
       true},
      {"install when installed",
       {"/INSTALL"},
       Present(true),
       {"W information... the service had been installed"},
       0,
       "",
       true},
      {"silent install when installed: nothing shown, nothing changed",
       {"/INSTALL", "/SILENT"},
       Present(true),
       {},
       0,
       "",
       true},
      {"install, start fails",
       {"/INSTALL"},
       Absent({"fail-start"}),
       {"W warning... Ferrow installation succeeded, but starting failed"},
       1,
       "daemon-reload; enable --now socket",
       true},
      {"install, never runs",
       {"/INSTALL"},
       Absent({"never-runs"}),
       {"W warning... Ferrow installation failed (ipc failure)"},
       1,
       "daemon-reload; enable --now socket; is-active socket",
       true},
      {"uninstall when absent", {"/UNINSTALL"}, {}, {"W sorry... Ferrow is not installed"}, 1, "", false},
      {"silent uninstall when absent", {"/Uninstall", "/SILENT"}, {}, {}, 1, "", false},
      {"uninstall",
       {"/UNINSTALL"},
       Present(true),
       {},
       0,
       "is-active socket; stop socket service; disable socket; daemon-reload",
       false},
      {"toggle installs",
       {},
       {},
       {"I information... the service is installed now", allows},
       0,
       "daemon-reload; enable --now socket; is-active socket",
       true},
      {"toggle ignores /SILENT",
       {"/SILENT"},
       {},
       {"I information... the service is installed now", allows},
       0,
       "daemon-reload; enable --now socket; is-active socket",
       true},
      {"toggle installs, start fails",
       {"other"},
       Absent({"fail-start"}),
       {"W warning... installation succeeded, but starting failed"},
       1,
       "daemon-reload; enable --now socket",
       true},
      {"toggle installs, never runs",
       {},
       Absent({"never-runs"}),
       {"W warning... installation failed (ipc failure)"},
       1,
       "daemon-reload; enable --now socket; is-active socket",
       true},
      {"toggle removes a correct running service",
       {},
       Present(true),
       {"I information... the service is removed again"},
       0,
       "is-enabled socket; is-active socket; stop socket service; disable socket; daemon-reload",
       false},
      {"toggle, stop fails",
       {},
       Present(true, "", {"fail-stop"}),
       {"W warning... stopping failed"},
       1,
       "is-enabled socket; is-active socket; stop socket service",
       true},
      {"toggle restarts a stopped service",
       {},
       Present(false),
       {"I information... the service was restarted"},
       0,
       "is-enabled socket; is-active socket; start socket",
       true},
      {"toggle, restart fails",
       {},
       Present(false, "", {"fail-start"}),
       {"W warning... restarting failed"},
       1,
       "is-enabled socket; is-active socket; start socket",
       true},
      {"toggle repairs a stopped service with another description, no removal",
       {},
       Present(false, "Other service"),
       {"I information... correction of service parameters succeeded", "I information... the service was restarted"},
       0,
       "is-enabled socket; is-active socket; daemon-reload; enable socket; start socket",
       true},
      {"toggle repairs a running one, no removal",
       {},
       Present(true, "OMBRIXV3 CODEHOOK"),
       {"I information... correction of service parameters succeeded"},
       0,
       "is-enabled socket; is-active socket; daemon-reload; enable socket",
       true},
      {"a description differing only in case is correct",
       {},
       Present(true, "ombrixv3 codehook SERVICE"),
       {"I information... the service is removed again"},
       0,
       "is-enabled socket; is-active socket; stop socket service; disable socket; daemon-reload",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    bench.Prepare(row.before);
    const std::string serviceBefore = ReadFile(bench.Unit(kServiceUnit));
    ServiceOutcome outcome = RunCommandLine(row.args, bench.setup);
    EXPECT_EQ(Lines(outcome), row.messages);
    EXPECT_EQ(outcome.ExitCode, row.exitCode);
    EXPECT_EQ(bench.Calls(), row.calls);
    EXPECT_EQ(bench.Installed(), row.installedAfter);
    if (!row.installedAfter) continue;
    if (row.before.Installed && row.before.Description.empty()) {
      EXPECT_EQ(ReadFile(bench.Unit(kServiceUnit)), serviceBefore);  // nothing to change
    } else if (row.before.Description != "ombrixv3 codehook SERVICE") {
      EXPECT_EQ(ReadFile(bench.Unit(kServiceUnit)), ServiceUnitText(bench.setup.OwnPath));
      EXPECT_EQ(ReadFile(bench.Unit(kSocketUnit)), SocketUnitText());
    }
  }
}

TEST(ServiceControl, WithoutTheServiceManagerOrTheGroup) {
  Bench bench;
  bench.Prepare(Present(true));
  ServiceSetup noManager = bench.setup, noFolder = bench.setup;
  noManager.Systemctl = bench.MissingProgram();
  noFolder.UnitDir = bench.MissingProgram();
  for (const ServiceSetup* setup : {&noManager, &noFolder}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"/INSTALL"}, {"/UNINSTALL"}, {}}) {
      ServiceOutcome outcome = RunCommandLine(args, *setup);
      EXPECT_EQ(Lines(outcome), std::vector<std::string>{"W sorry... you don't have enough privileges"});
      EXPECT_EQ(outcome.ExitCode, 1);
    }
    EXPECT_TRUE(Lines(RunCommandLine(std::vector<std::string>{"/INSTALL", "/SILENT"}, *setup)).empty());
  }
  EXPECT_EQ(bench.Calls(), "");
  EXPECT_TRUE(bench.Installed());

  Bench fresh;
  fresh.groupExists = false;
  ServiceOutcome outcome = RunCommandLine(std::vector<std::string>{"/INSTALL"}, fresh.setup);
  EXPECT_EQ(Lines(outcome), std::vector<std::string>{"W warning... access manipulation didn't work"});
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_TRUE(fresh.Installed());
}

TEST(ServiceUnits, WhatTheServiceMayDoAndWhoMayAsk) {
  const std::string service = ServiceUnitText("/opt/my tools/100%/FerrowV3");
  EXPECT_NE(service.find("Description=OmbrixV3 CodeHook service\n"), std::string::npos);
  EXPECT_NE(service.find("ExecStart=\"/opt/my tools/100%%/FerrowV3\" --service\n"), std::string::npos) << service;
  EXPECT_NE(service.find("CapabilityBoundingSet=CAP_SYS_PTRACE CAP_DAC_OVERRIDE\n"), std::string::npos);
  EXPECT_NE(service.find("NoNewPrivileges=yes\n"), std::string::npos);
  // A mount namespace of its own would hide every process from the injector.
  for (const char* option : {"ProtectHome=", "ProtectSystem=", "PrivateTmp="})
    EXPECT_EQ(service.find(option), std::string::npos) << option;
  const std::string socket = SocketUnitText();
  for (const char* line : {"ListenSequentialPacket=/run/ombrix/DllInjectService\n", "SocketMode=0660\n",
                           "SocketGroup=ombrix\n", "WantedBy=sockets.target\n"})
    EXPECT_NE(socket.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace ferrow
