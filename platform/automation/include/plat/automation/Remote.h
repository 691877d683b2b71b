// Automation across processes: a server that serves classes over per-user Unix stream sockets, the
// client side that reaches them (activation, late-bound proxies), and the connection both share.
//
// Transport: length-prefixed JSON messages (format in src/RemoteWire.h). Both ends are peers: the
// client calls the server's objects, the server calls the client's objects (event sinks). Each
// connection keeps its own table of the objects it handed out; the peer releases them with a
// `release` message, and everything a connection holds (objects, event connections) is released
// when it closes, whatever state it was in.
//
// Re-entrancy: a call that waits for its answer keeps serving the requests that arrive on the same
// connection meanwhile, so an event sink may call back into the server that fires the event, and
// the server may call sinks while serving a client's call. Calls nest; they do not run in parallel.
//
// Security: the socket lives in the user's private socket folder (plat/UnixSocket.h), mode 0600;
// each side checks the other's user id with SO_PEERCRED and refuses any other user.
//
// Threads: a connection and its proxies belong to one thread at a time (apartment threading); the
// server runs on the thread that calls OnReadable/PollOnce (the program's GUI thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "plat/UnixSocket.h"
#include "plat/automation/ClassFactory.h"
#include "plat/automation/ConnectionPoint.h"

namespace plat {

namespace remote {
class Channel;
}

// The socket of a class's server: "<user socket folder>/automation-{CLSID}.sock".
std::string AutomationSocketPath(const vx::Guid& clsid);

// ---- Server -------------------------------------------------------------------------------------

struct AutomationServerOptions {
  uid_t AllowedUid;  // the only user whose connections are served (default: this process's)
  // How long a call of the server into a client (an event) may wait before the client is dropped;
  // a client that stopped answering must not freeze the program for ever.
  std::chrono::milliseconds CallTimeout{120000};
  // What a client may leave unread (answers and events) before it is dropped: sending never waits
  // for a client, so one that stops reading holds neither the other clients nor the memory. The
  // default holds a largest message while the one before it is still being read.
  size_t MaxUnsent;
  std::string SocketFolder;  // empty: UserSocketFolder()
  AutomationServerOptions();
};

class AutomationServer {
 public:
  explicit AutomationServer(AutomationServerOptions options = {});
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  // Serves the class at its socket (the folder is made private when missing): clients' `create`
  // calls the factory. address_in_use when another live server answers there; a stale socket file
  // of a server that is gone is replaced.
  std::error_code ServeClass(const vx::Guid& clsid, vx::Ref<IClassFactory> factory);

  // Event-loop integration: watch(fd, true) when fd must be watched for reading, watch(fd, false)
  // when it must not (before it is closed, or a listener while the process has no descriptor left
  // for a new client: it is watched again once a client is gone). Descriptors already open are
  // announced at once.
  void SetWatcher(std::function<void(int fd, bool watch)> watch);
  // The same for writing: a client's descriptor is watched while output for it waits.
  void SetWriteWatcher(std::function<void(int fd, bool watch)> watch);
  // The event loop saw fd readable: accept a client, or read and serve a client's messages.
  void OnReadable(int fd);
  // The event loop saw a client's fd writable: send what waits for it.
  void OnWritable(int fd);
  // For loops of its own (tests, console): waits up to timeoutMs for any descriptor and serves it.
  void PollOnce(int timeoutMs);

  // A call of the server into a client (an event fired outside OnReadable) may read the client's
  // next messages together with its answer; their descriptor does not turn readable again. The
  // callback runs then, and the loop should call ServeBuffered soon (not from inside the callback).
  // PollOnce does so itself.
  void SetOnMessagesLeft(std::function<void()> callback);
  void ServeBuffered();

  // Runs (on the serving thread) when a client's connection is gone and no client is left.
  void SetOnLastClientGone(std::function<void()> callback);
  // Runs for each refused connection with the reason (another user).
  void SetOnRefused(std::function<void(const std::string& why)> callback);

  size_t ClientCount() const;
  // Objects handed out to clients and not yet released, over all connections.
  size_t HandleCount() const;
  // Stops listening and drops every client (their objects are released).
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Client -------------------------------------------------------------------------------------

struct AutomationClientOptions {
  std::chrono::milliseconds StartWait{10000};  // for a started program to listen
  std::string SocketFolder;                    // empty: UserSocketFolder()
  uid_t ServerUid;                             // default: this process's user
  AutomationClientOptions();
};

// Connects to the class's server; when none listens, starts the program registered for the class
// (HKCR\CLSID\{…}\LocalServer32, a path) with the argument list {path, "--automation"} (never a
// shell) and waits for its socket, bounded by StartWait. Answers the server's class factory:
// CreateInstance makes an object in the server and answers its proxy. Errors: REGDB_E_CLASSNOTREG
// (no program registered), CO_E_SERVER_EXEC_FAILURE (it could not start, ended early or did not
// listen in time), E_ACCESSDENIED (the socket's server is another user).
HResult ConnectToClassServer(const vx::Guid& clsid, const AutomationClientOptions& options,
                             vx::Ref<IClassFactory>* factory);
// Installs ConnectToClassServer (default options) as the runtime's activator, so CreateObject by
// ProgID or CLSID reaches registered programs.
void InstallRemoteActivator();

// A proxy of a remote object: its IDispatch is late-bound over the connection, its
// IConnectionPointContainer advises local sinks in the server, its IGuidQuery asks the server.
// Calls after the connection closed fail with RPC_E_DISCONNECTED.
struct IRemoteObject : virtual vx::IInterface {
  VX_IID("{A7C51E02-6E4B-4F2D-9C1D-3B0F6E8A2C71}");
  // Serves what the peer sends (events) for up to timeoutMs, or until stop answers true; false
  // when the connection is closed.
  virtual bool PumpEvents(int timeoutMs, const std::function<bool()>& stop = nullptr) = 0;
  // Closes the connection now (every object of it, local and remote, is released).
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
};

}  // namespace plat
