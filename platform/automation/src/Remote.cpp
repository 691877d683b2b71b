// The automation server (listeners and clients) and the client's activation.
#include "plat/automation/Remote.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "RemoteChannel.h"
#include "plat/automation/Registry.h"
#include "vx/Format.h"
#include "vx/Trace.h"

extern char** environ;

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;
using remote::Channel;
using remote::Json;

std::error_code LastError() { return {errno, std::generic_category()}; }

bool FillAddress(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() > kMaxSocketPath) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// A connected stream socket (close-on-exec, then non-blocking), or the error of connect.
UniqueFd ConnectStream(const std::string& path, std::error_code& error) {
  sockaddr_un a;
  if (!FillAddress(path, a)) {
    error = std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    error = LastError();
    return {};
  }
  int r;
  do r = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    error = LastError();
    return {};
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK);
  error.clear();
  return fd;
}

std::string FolderOr(const std::string& folder) { return folder.empty() ? UserSocketFolder() : folder; }

std::string SocketPathIn(const std::string& folder, const vx::Guid& clsid) {
  return folder + "/automation-" + clsid.ToString() + ".sock";
}

// The user's socket folder, made private when missing (and its parent, for "~/.cache").
std::error_code PrepareFolder(const std::string& folder) {
  if (auto slash = folder.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string parent = folder.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) ::mkdir(parent.c_str(), 0700);
  }
  return MakePrivateFolder(folder);
}

}  // namespace

std::string AutomationSocketPath(const vx::Guid& clsid) { return SocketPathIn(UserSocketFolder(), clsid); }

AutomationServerOptions::AutomationServerOptions()
    : AllowedUid(::geteuid()), MaxUnsent(remote::Channel::kDefaultMaxUnsent) {}
AutomationClientOptions::AutomationClientOptions() : ServerUid(::geteuid()) {}

// ---- Server -------------------------------------------------------------------------------------

struct AutomationServer::Impl {
  struct Listener {
    vx::Guid Clsid;
    vx::Ref<IClassFactory> Factory;
    UniqueFd Fd;
    std::string Path;
  };
  AutomationServerOptions Options;
  std::vector<Listener> Listeners;
  std::vector<std::shared_ptr<Channel>> Clients;
  // Set while accepting failed for want of descriptors: the listeners are not watched (a listener
  // with clients waiting stays readable, and a loop would spin on it) until a client is gone.
  bool ListenersPaused = false;
  // Held for the moment descriptors run out while no client could free one: closing it makes room
  // to accept and close the connections that wait, so the listener does not stay readable.
  UniqueFd Spare;
  std::function<void(int, bool)> Watch;
  std::function<void(int, bool)> WriteWatch;
  std::function<void()> OnLastClientGone;
  std::function<void()> OnMessagesLeft;
  std::function<void(const std::string&)> OnRefused;

  void Announce(int fd, bool on) {
    if (Watch && fd >= 0) Watch(fd, on);
  }

  void PauseListeners(bool paused) {
    if (paused == ListenersPaused) return;
    ListenersPaused = paused;
    for (const auto& l : Listeners) Announce(l.Fd.Get(), !paused);
  }

  // Descriptors ran out while accepting on l.
  void OutOfDescriptors(Listener& l) {
    if (!Clients.empty()) {
      vx::Trace("automation: no descriptor left for a new client; clients wait until one is gone");
      PauseListeners(true);
      return;
    }
    // No client will free one: the waiting connections are refused one by one through the spare.
    while (Spare.Valid()) {
      Spare.Reset();
      UniqueFd refused(::accept4(l.Fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      const bool took = refused.Valid();
      refused.Reset();
      Spare = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!took) return;
      vx::Trace("automation: no descriptor left for a new client; its connection is closed");
    }
    PauseListeners(true);  // not even the spare: wait for a client after all
  }

  void Accept(Listener& l) {
    for (;;) {
      UniqueFd fd(::accept4(l.Fd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.Valid()) {
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE) OutOfDescriptors(l);
        return;  // EAGAIN: nobody else waits; other errors: the next readiness tries again
      }
      auto peer = ReadPeerCredentials(fd.Get());
      if (!peer || peer->Uid != Options.AllowedUid) {
        const std::string why =
            peer ? vx::Format("automation: a connection of user %u refused", static_cast<unsigned>(peer->Uid))
                 : std::string("automation: a connection without credentials refused");
        vx::Trace(why);
        if (OnRefused) OnRefused(why);
        continue;  // fd closes here
      }
      auto channel = std::make_shared<Channel>(std::move(fd), Options.CallTimeout, Options.MaxUnsent);
      vx::Ref<IClassFactory> factory = l.Factory;
      const vx::Guid served = l.Clsid;
      channel->Create = [factory, served](const vx::Guid& clsid, vx::Ref<vx::IInterface>* object) -> HResult {
        if (clsid != served) return REGDB_E_CLASSNOTREG;
        return factory->CreateInstance(nullptr, IDispatch::IID, object);
      };
      channel->OnClose = [this](Channel& c) { Drop(c); };
      channel->OnMessagesLeft = [this](Channel&) {
        if (OnMessagesLeft) OnMessagesLeft();
      };
      channel->OnOutputWaiting = [this](Channel& c, bool waiting) {
        if (WriteWatch) WriteWatch(c.Fd(), waiting);
      };
      Clients.push_back(channel);
      Announce(channel->Fd(), true);
    }
  }

  void Drop(Channel& c) {
    Announce(c.Fd(), false);
    auto it = std::find_if(Clients.begin(), Clients.end(), [&](const auto& p) { return p.get() == &c; });
    if (it == Clients.end()) return;
    Clients.erase(it);
    PauseListeners(false);  // its descriptor is free for a waiting client
    if (!Clients.empty() || !OnLastClientGone) return;
    // A client that connected while the last one was leaving waits in the backlog: it is served,
    // and the server is not idle after all.
    for (auto& l : Listeners) Accept(l);
    if (Clients.empty()) OnLastClientGone();
  }
};

AutomationServer::AutomationServer(AutomationServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->Options = std::move(options);
}

AutomationServer::~AutomationServer() { Close(); }

std::error_code AutomationServer::ServeClass(const vx::Guid& clsid, vx::Ref<IClassFactory> factory) {
  const std::string folder = FolderOr(impl_->Options.SocketFolder);
  if (auto ec = PrepareFolder(folder)) return ec;
  const std::string path = SocketPathIn(folder, clsid);
  std::error_code ec;
  if (ConnectStream(path, ec).Valid()) return std::make_error_code(std::errc::address_in_use);
  ::unlink(path.c_str());  // a stale socket of a server that is gone (the folder is ours alone)
  sockaddr_un a;
  if (!FillAddress(path, a)) return std::make_error_code(std::errc::filename_too_long);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return LastError();
  // The file is made with mode 0600 at once: nobody may connect in the moment before a chmod.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int bindError = errno;
  ::umask(old);
  if (bound != 0) return {bindError, std::generic_category()};
  if (::listen(fd.Get(), SOMAXCONN) != 0) {
    ec = LastError();
    ::unlink(path.c_str());
    return ec;
  }
  const int listenFd = fd.Get();
  impl_->Listeners.push_back(Impl::Listener{clsid, std::move(factory), std::move(fd), path});
  if (!impl_->Spare.Valid()) impl_->Spare = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!impl_->ListenersPaused) impl_->Announce(listenFd, true);
  return {};
}

void AutomationServer::SetWatcher(std::function<void(int, bool)> watch) {
  impl_->Watch = std::move(watch);
  if (!impl_->ListenersPaused)
    for (const auto& l : impl_->Listeners) impl_->Announce(l.Fd.Get(), true);
  for (const auto& c : impl_->Clients) impl_->Announce(c->Fd(), true);
}

void AutomationServer::SetWriteWatcher(std::function<void(int, bool)> watch) {
  impl_->WriteWatch = std::move(watch);
  if (impl_->WriteWatch)
    for (const auto& c : impl_->Clients)
      if (c->Unsent() > 0) impl_->WriteWatch(c->Fd(), true);
}

void AutomationServer::OnWritable(int fd) {
  for (const auto& c : impl_->Clients) {
    if (c->Fd() == fd) {
      std::shared_ptr<Channel> keep = c;  // it may close and leave the list
      keep->Flush();
      return;
    }
  }
}

void AutomationServer::OnReadable(int fd) {
  for (auto& l : impl_->Listeners) {
    if (l.Fd.Get() == fd) {
      impl_->Accept(l);
      return;
    }
  }
  for (const auto& c : impl_->Clients) {
    if (c->Fd() == fd) {
      std::shared_ptr<Channel> keep = c;  // it may close and leave the list while serving
      keep->ReadAvailable();
      return;
    }
  }
}

void AutomationServer::PollOnce(int timeoutMs) {
  // Messages a call of this process into a client read together with its answer (between two
  // polls, e.g. an event fired from the loop) are served first: their socket will not turn readable
  // for them, and their sender waits for the answer.
  ServeBuffered();
  std::vector<pollfd> fds;
  if (!impl_->ListenersPaused)
    for (const auto& l : impl_->Listeners) fds.push_back(pollfd{l.Fd.Get(), POLLIN, 0});
  for (const auto& c : impl_->Clients)
    fds.push_back(pollfd{c->Fd(), static_cast<short>(POLLIN | (c->Unsent() > 0 ? POLLOUT : 0)), 0});
  if (fds.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
    return;
  }
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (const pollfd& p : fds) {
    if (p.revents & POLLOUT) OnWritable(p.fd);
    if (p.revents & ~POLLOUT) OnReadable(p.fd);
  }
  ServeBuffered();
}

void AutomationServer::SetOnMessagesLeft(std::function<void()> callback) {
  impl_->OnMessagesLeft = std::move(callback);
}

void AutomationServer::ServeBuffered() {
  const auto clients = impl_->Clients;  // serving may drop clients from the list
  for (const auto& c : clients) c->ServeBuffered();
}

void AutomationServer::SetOnLastClientGone(std::function<void()> callback) {
  impl_->OnLastClientGone = std::move(callback);
}

void AutomationServer::SetOnRefused(std::function<void(const std::string&)> callback) {
  impl_->OnRefused = std::move(callback);
}

size_t AutomationServer::ClientCount() const { return impl_->Clients.size(); }

size_t AutomationServer::HandleCount() const {
  size_t n = 0;
  for (const auto& c : impl_->Clients) n += c->ExportCount();
  return n;
}

void AutomationServer::Close() {
  if (!impl_) return;
  for (auto& l : impl_->Listeners) {
    if (!impl_->ListenersPaused) impl_->Announce(l.Fd.Get(), false);  // a resting one is not watched
    ::unlink(l.Path.c_str());
  }
  impl_->Listeners.clear();
  impl_->OnLastClientGone = nullptr;
  auto clients = impl_->Clients;
  for (auto& c : clients) c->Close();
  impl_->Clients.clear();
}

// ---- Client -------------------------------------------------------------------------------------

namespace {

HResult ConnectChannel(const vx::Guid& clsid, const AutomationClientOptions& options,
                       std::shared_ptr<Channel>* channel);

class RemoteClassFactory final : public vx::TInterfacedObject, public IClassFactory {
 public:
  // `mayReconnect`: a fresh connection closed before its first answer is tried once more. The factory
  // made for that second try has it off, so a server that refuses by closing is not tried again and again.
  RemoteClassFactory(std::shared_ptr<Channel> channel, const vx::Guid& clsid, AutomationClientOptions options,
                     bool mayReconnect)
      : channel_(std::move(channel)), clsid_(clsid), options_(std::move(options)), mayReconnect_(mayReconnect) {}
  HResult CreateInstance(vx::IInterface* outer, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      Json answer = channel_->Call(Json{{"op", "create"}, {"clsid", clsid_.ToString()}});
      mayReconnect_ = false;
      if (answer.contains("error")) return remote::TakeError(answer);
      vx::Variant v = remote::DecodeValue(remote::Field(answer, "value"), *channel_);
      vx::Ref<vx::IInterface> made = QueryInterface(v.Intf().get(), iid);
      if (!made) return E_NOINTERFACE;
      *object = std::move(made);
      return S_OK;
    } catch (const EOleError& e) {
      // A server ending with its last client may take a connection just before it closes. Nothing
      // was made on it, so the class is activated once more (a new server starts if needed).
      if (e.ErrorCode == RPC_E_DISCONNECTED && mayReconnect_) {
        mayReconnect_ = false;
        std::shared_ptr<Channel> channel;
        if (HResult hr = ConnectChannel(clsid_, options_, &channel); hr != S_OK) return hr;
        auto again = vx::MakeRef<RemoteClassFactory>(std::move(channel), clsid_, options_, false);
        return again->CreateInstance(outer, iid, object);
      }
      SetErrorInfo(ErrorRecord{IClassFactory::IID, {}, vx::Utf8ToWide(e.what())});
      return e.ErrorCode;
    }
  }
  HResult LockServer(bool) override { return S_OK; }

 private:
  std::shared_ptr<Channel> channel_;
  vx::Guid clsid_;
  AutomationClientOptions options_;
  bool mayReconnect_;  // off once a create went through: a later failure is the object's
};

// The server this client started outlives the start (it ends with its last client), so nobody would
// wait for it: a thread of its own reaps it when it ends, so it never stays a zombie while the client
// lives. Detached: it ends with the server, or with this process.
void ReapWhenEnded(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

HResult Fail(HResult hr, const std::string& message) {
  SetErrorInfo(ErrorRecord{IClassFactory::IID, {}, vx::Utf8ToWide(message)});
  return hr;
}

HResult ConnectChannel(const vx::Guid& clsid, const AutomationClientOptions& options,
                       std::shared_ptr<Channel>* channel) {
  const std::string path = SocketPathIn(FolderOr(options.SocketFolder), clsid);
  std::error_code ec;
  UniqueFd fd = ConnectStream(path, ec);
  if (!fd.Valid()) {
    auto program = CurrentAutomationRegistry()->ReadValue("HKCR\\CLSID\\" + clsid.ToString() + "\\LocalServer32");
    if (!program || program->empty())
      return Fail(REGDB_E_CLASSNOTREG, "Class not registered: " + clsid.ToString());
    // The registered program with one argument; never through a shell.
    std::string arg = "--automation";
    char* argv[] = {program->data(), arg.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program->c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0)
      return Fail(CO_E_SERVER_EXEC_FAILURE,
                  vx::Format("Cannot start \"%s\": %s", *program, std::generic_category().message(spawned)));
    const auto deadline = Clock::now() + options.StartWait;
    for (;;) {
      fd = ConnectStream(path, ec);
      if (fd.Valid()) break;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return Fail(CO_E_SERVER_EXEC_FAILURE, vx::Format("\"%s\" ended before it served automation (status %d)",
                                                         *program, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
      if (Clock::now() >= deadline) {
        ReapWhenEnded(pid);
        return Fail(CO_E_SERVER_EXEC_FAILURE,
                    vx::Format("\"%s\" did not serve automation within %d ms", *program,
                               static_cast<int>(options.StartWait.count())));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ReapWhenEnded(pid);
  }
  auto peer = ReadPeerCredentials(fd.Get());
  if (!peer || peer->Uid != options.ServerUid)
    return Fail(E_ACCESSDENIED, "The automation server at " + path + " runs as another user");
  *channel = std::make_shared<Channel>(std::move(fd), std::chrono::milliseconds(0));
  return S_OK;
}

}  // namespace

HResult ConnectToClassServer(const vx::Guid& clsid, const AutomationClientOptions& options,
                             vx::Ref<IClassFactory>* factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  std::shared_ptr<Channel> channel;
  if (HResult hr = ConnectChannel(clsid, options, &channel); hr != S_OK) return hr;
  *factory = vx::MakeRef<RemoteClassFactory>(std::move(channel), clsid, options, true);
  return S_OK;
}

void InstallRemoteActivator() {
  SetLocalServerActivator([](const vx::Guid& clsid, const std::string&, vx::Ref<IClassFactory>* factory) {
    return ConnectToClassServer(clsid, AutomationClientOptions(), factory);
  });
}

}  // namespace plat
