// The Qt event loop as an automation server's loop (plat/automation/ServerLoop.h): socket notifiers
// and queued calls owned by a QObject of the program. Target platform_automation_qt.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <functional>

namespace plat {

class AutomationServer;

// Serves server from the GUI thread's loop; notifiers and posted calls belong to parent, which must
// stay until the server is closed.
void ServeFromQtLoop(AutomationServer& server, QObject& parent);

// A program started for automation: when its last client is gone while shown() is false, the
// application's event loop ends (exit code 0).
void QuitWhenLastClientGone(AutomationServer& server, std::function<bool()> shown);

// A program started for automation by starter (its parent when main began; see StarterWatch in
// plat/automation/ServerLoop.h): when the starter ends while no client is connected and shown() is
// false, the application's event loop ends (exit code 0). Once a client came, the last one leaving
// ends the program (QuitWhenLastClientGone). The watch belongs to parent, which must stay until the
// server is closed.
void QuitWhenStarterGone(AutomationServer& server, QObject& parent, pid_t starter, std::function<bool()> shown);

}  // namespace plat
