// The Qt event loop as an automation server's loop (plat/automation/ServerLoop.h): socket notifiers
// and queued calls owned by a QObject of the program. Target platform_automation_qt.
#pragma once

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

}  // namespace plat
