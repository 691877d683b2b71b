// Automation across a socket: late-bound calls, value fidelity, error records, events with
// by-reference results, re-entrant calls, refused peers and clean-up after a client vanished.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "../src/RemoteWire.h"
#include "RemoteTestServer.h"
#include "vxtest/ScopedEnv.h"
#include "vxtest/TempDir.h"

namespace {

using namespace plat;
using namespace automation_test;

class RemoteTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    folder_ = temp_.File("sockets");
  }
  AutomationClientOptions ClientOptions() {
    AutomationClientOptions o;
    o.SocketFolder = folder_;
    o.StartWait = std::chrono::milliseconds(2000);
    return o;
  }
  // A new remote object of the test class.
  vx::Ref<IDispatch> Create() {
    vx::Ref<IClassFactory> factory;
    EXPECT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &factory), S_OK);
    if (!factory) return nullptr;
    vx::Ref<vx::IInterface> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IDispatch::IID, &object), S_OK);
    return vx::Query<IDispatch>(object);
  }
  static vx::Variant Call(IDispatch& d, DispId id, uint16_t flags, std::vector<DispArg> args = {}) {
    return InvokeOrRaise(d, id, flags, args);
  }
  static vx::Variant Echo(IDispatch& d, vx::Variant v) { return Call(d, 8, DISPATCH_METHOD, {DispArg(std::move(v))}); }

  vxtest::TempDir temp_;
  std::string folder_;
};

TEST_F(RemoteTest, LateBoundCallsNamesAndPropertiesCrossTheSocket) {
  ServerThread server(TestInfo(), folder_);
  ASSERT_TRUE(server.served);
  auto d = Create();
  ASSERT_TRUE(d);

  std::u16string_view names[] = {u"ADD"};
  DispId ids[1] = {};
  EXPECT_EQ(d->GetIDsOfNames(names, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  std::u16string_view unknown[] = {u"Nope"};
  EXPECT_EQ(d->GetIDsOfNames(unknown, ids), DISP_E_UNKNOWNNAME);

  EXPECT_EQ(Call(*d, 2, DISPATCH_METHOD, {int32_t{40}, int32_t{2}}), vx::Variant(int32_t{42}));
  EXPECT_EQ(Call(*d, 2, DISPATCH_METHOD, {int32_t{5}}), vx::Variant(int32_t{4})) << "the default of B is -1";

  vx::Variant name = vx::WideString(u"n\u00e4me \u20ac");
  DispArg put[] = {name};
  DispId putId[] = {DISPID_PROPERTYPUT};
  EXPECT_EQ(d->Invoke(1, DISPATCH_PROPERTYPUT, DispParams{put, putId}, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Call(*d, 1, DISPATCH_PROPERTYGET), name);

  vx::Variant flag = false;
  EXPECT_EQ(Call(*d, 4, DISPATCH_METHOD, {DispArg::ByRef(flag)}), vx::Variant());
  EXPECT_EQ(flag, vx::Variant(true)) << "the by-reference argument came back";
}

TEST_F(RemoteTest, ValuesKeepTheirTypes) {
  ServerThread server(TestInfo(), folder_);
  auto d = Create();
  ASSERT_TRUE(d);
  const vx::Variant cases[] = {
      vx::Variant(),                                      // empty
      vx::Variant::Null(),                                // null
      vx::Variant(int16_t{-7}),                           // 16-bit stays 16-bit
      vx::Variant(int32_t{-2147483647 - 1}),              // plain JSON integer
      vx::Variant(2.5),                                   // plain JSON number
      vx::Variant(3.0),                                   // an integral double stays a double
      vx::Variant(1.5f),                                  // single
      vx::Variant(vx::Currency{123456789}),               // currency scaled
      vx::Variant(vx::DateTime{45000.25}),                // date
      vx::Variant(vx::ErrorCode{-2147352573}),            // error code
      vx::Variant(true),                                  // Boolean
      vx::Variant(int8_t{-1}), vx::Variant(uint8_t{255}), vx::Variant(uint16_t{65535}),
      vx::Variant(uint32_t{4294967295u}), vx::Variant(int64_t{-9007199254740993}),
      vx::Variant(vx::AnsiString("\x01\xff bytes")),     // 8-bit text keeps its bytes
      vx::Variant(vx::WideString(u"\U0001F600 wide")),    // wide text through UTF-8
      MakeByteArray(std::vector<uint8_t>{0, 1, 254, 255}),  // bytes as Base64
      MakeByteArray(std::vector<uint8_t>{}),
  };
  for (const vx::Variant& v : cases) EXPECT_EQ(Echo(*d, v), v) << vx::VarTypeName(v.Type());

  vx::VarArray grid = vx::VarArray::Create(vx::varVariant, {vx::VarBound{1, 2}, vx::VarBound{0, 0}});
  grid.Items[0] = vx::WideString(u"a");
  grid.Items[1] = int16_t{3};
  EXPECT_EQ(Echo(*d, vx::Variant(grid)), vx::Variant(grid));

  vx::Variant nan = Echo(*d, std::nan(""));
  ASSERT_TRUE(nan.Is<double>());
  EXPECT_TRUE(std::isnan(nan.Get<double>()));
  EXPECT_EQ(Echo(*d, HUGE_VAL), vx::Variant(HUGE_VAL));
}

TEST_F(RemoteTest, ObjectsKeepTheirIdentityBothWays) {
  ServerThread server(TestInfo(), folder_);
  auto d = Create();
  ASSERT_TRUE(d);
  vx::Variant child = Call(*d, 6, DISPATCH_PROPERTYGET);
  ASSERT_TRUE(child.IsInterface());
  EXPECT_TRUE(vx::SameIdentity(child.Intf(), Call(*d, 6, DISPATCH_PROPERTYGET).Intf())) << "one proxy per object";
  // Handed back, the server sees its own object (not a proxy) and answers it as the same proxy.
  EXPECT_TRUE(vx::SameIdentity(Echo(*d, child).Intf(), child.Intf()));
  auto childDispatch = vx::Query<IDispatch>(child.Intf());
  ASSERT_TRUE(childDispatch);
  EXPECT_EQ(Call(*childDispatch, 2, DISPATCH_METHOD, {int32_t{1}, int32_t{1}}), vx::Variant(int32_t{2}));
  // The data property is a byte array.
  EXPECT_EQ(ByteArrayData(Call(*d, 7, DISPATCH_PROPERTYGET)), (std::vector<uint8_t>{1, 2, 3}));
}

// Resident memory of this process in bytes: "VmRSS" now or "VmHWM" (the peak since the last reset).
size_t ResidentBytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kib = 0;
  const size_t keyLen = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':')
      kib = std::strtoull(line + keyLen + 1, nullptr, 10);
  std::fclose(f);
  return kib * 1024;
}

// Byte data lives and travels as bytes: a 16 MiB array sent to the server, handed to its method and
// answered back costs a small multiple of its size, not one tagged value of some 40 bytes per byte
// (which took over 4 GiB here). Client and server share this process, so the peak holds both sides'
// Base64 frames, their parsed messages and their bytes (some 300 MiB).
TEST_F(RemoteTest, ALargeByteArrayCrossesTheSocketAtAboutItsSize) {
  ServerThread server(TestInfo(), folder_);
  auto d = Create();
  ASSERT_TRUE(d);
  const size_t size = size_t{16} << 20;
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  // Start the peak over from here (the peak of earlier tests of this process does not count).
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const size_t before = ResidentBytes("VmRSS");
  vx::Variant back = Echo(*d, MakeByteArray(bytes));
  const size_t peak = ResidentBytes("VmHWM");
  EXPECT_EQ(back.Type(), vx::varArray | vx::varByte);
  EXPECT_TRUE(ByteArrayData(back) == bytes);
  ASSERT_GT(peak, before) << "the peak resident size is readable";
  EXPECT_LT(peak - before, 24 * size) << "grew by " << ((peak - before) >> 20) << " MiB";
}

TEST_F(RemoteTest, AFailureCarriesItsCodeDescriptionAndInterface) {
  ServerThread server(TestInfo(), folder_);
  auto d = Create();
  ASSERT_TRUE(d);
  DispArg args[] = {int32_t{E_ACCESSDENIED}};
  ExcepInfo excep;
  EXPECT_EQ(d->Invoke(5, DISPATCH_METHOD, DispParams{args, {}}, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.Code, E_ACCESSDENIED);
  EXPECT_EQ(excep.Description, u"automation failure");
  auto record = GetErrorInfo();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Guid, ITestObj::IID);
  EXPECT_EQ(record->Description, u"automation failure");

  DispArg wrong[] = {vx::WideString(u"not a number"), int32_t{1}};
  uint32_t argErr = 99;
  EXPECT_EQ(d->Invoke(2, DISPATCH_METHOD, DispParams{wrong, {}}, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
}

// A call or an answer the peer would refuse (here more values than a message may build) fails
// before it is sent, and the connection serves the next call: the peer drops a connection that
// sends one.
TEST_F(RemoteTest, AMessageThePeerWouldRefuseFailsAndTheConnectionStays) {
  ServerThread server(TestInfo(), folder_);
  auto d = Create();
  ASSERT_TRUE(d);
  const auto integers = [](size_t n) {
    return vx::Variant(vx::VarArray::Create(vx::varInteger, {vx::VarBound{0, static_cast<int32_t>(n) - 1}}));
  };
  // The call itself is too large.
  DispArg call[] = {integers(remote::kMaxJsonValues)};
  EXPECT_EQ(d->Invoke(8, DISPATCH_METHOD, DispParams{call, {}}, nullptr, nullptr, nullptr), E_OUTOFMEMORY);
  // The call fits; its answer holds the array twice (the result and the by-reference argument).
  vx::Variant twice = integers(remote::kMaxJsonValues * 2 / 3);
  DispArg answer[] = {DispArg::ByRef(twice)};
  vx::Variant result;
  EXPECT_EQ(d->Invoke(8, DISPATCH_METHOD, DispParams{answer, {}}, &result, nullptr, nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(Echo(*d, int32_t{7}), vx::Variant(int32_t{7})) << "the connection serves on";
  GetErrorInfo();
}

// A sink of the test events made of a function, connected to a remote object.
uint32_t Advise(IDispatch& remote, vx::Ref<DispatchSink> sink) {
  auto container = vx::Query<IConnectionPointContainer>(&remote);
  EXPECT_TRUE(container);
  vx::Ref<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(kEventsIid, &point), S_OK);
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(sink.get(), &cookie), S_OK);
  return cookie;
}

TEST_F(RemoteTest, AnEventSinkCallsBackIntoTheServerAndItsDiscardTravelsBack) {
  ServerThread server(TestInfo(), folder_);
  auto d = Create();
  ASSERT_TRUE(d);
  vx::Variant name = vx::WideString(u"entry");
  DispArg put[] = {name};
  DispId putId[] = {DISPID_PROPERTYPUT};
  ASSERT_EQ(d->Invoke(1, DISPATCH_PROPERTYPUT, DispParams{put, putId}, nullptr, nullptr, nullptr), S_OK);

  std::vector<std::u16string> seen;
  auto sink = vx::MakeRef<DispatchSink>(kEventsIid, [&](DispId id, uint16_t, const DispParams& p, vx::Variant*) {
    EXPECT_EQ(id, 201);
    // Re-entrant: read the item's name from the server while it waits for this event.
    auto item = vx::Query<IDispatch>(p.Args[0].Value().Intf());
    EXPECT_TRUE(item);
    if (item) seen.push_back(InvokeOrRaise(*item, 1, DISPATCH_PROPERTYGET, {}).Get<vx::WideString>());
    EXPECT_TRUE(p.Args[1].IsByRef());
    *p.Args[1].Target() = true;  // discard
    return S_OK;
  });
  const uint32_t cookie = Advise(*d, sink);
  EXPECT_NE(cookie, 0u);

  EXPECT_EQ(Echo(*d, int32_t{1}), vx::Variant(int32_t{1}));
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"entry"}));
  // The server read the discard the sink set: the next Echo's event sees the sink once more, and a
  // second sink after it is never reached.
  int second = 0;
  Advise(*d, vx::MakeRef<DispatchSink>(kEventsIid, [&](DispId, uint16_t, const DispParams&, vx::Variant*) {
    ++second;
    return S_OK;
  }));
  Echo(*d, int32_t{2});
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(second, 0) << "the first sink discarded, so the firing stopped";

  vx::Ref<IConnectionPoint> point;
  ASSERT_EQ(vx::Query<IConnectionPointContainer>(d)->FindConnectionPoint(kEventsIid, &point), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  Echo(*d, int32_t{3});
  EXPECT_EQ(second, 1) << "after the first sink left, the second is reached";
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(RemoteTest, AClientThatVanishesMidCallLeavesNoHandleBehind) {
  ServerThread server(TestInfo(), folder_);
  {
    auto d = Create();
    ASSERT_TRUE(d);
    Call(*d, 6, DISPATCH_PROPERTYGET);  // the child: a second handle
    auto remote = vx::Query<IRemoteObject>(d);
    ASSERT_TRUE(remote);
    Advise(*d, vx::MakeRef<DispatchSink>(kEventsIid, [&](DispId, uint16_t, const DispParams&, vx::Variant*) {
      remote->Disconnect();  // gone while the server waits for this event
      return S_OK;
    }));
    vx::Variant result;
    DispArg args[] = {int32_t{1}};
    EXPECT_EQ(d->Invoke(8, DISPATCH_METHOD, DispParams{args, {}}, &result, nullptr, nullptr), RPC_E_DISCONNECTED);
    EXPECT_FALSE(remote->Connected());
    EXPECT_EQ(d->Invoke(2, DISPATCH_METHOD, DispParams{args, {}}, &result, nullptr, nullptr), RPC_E_DISCONNECTED);
  }
  EXPECT_TRUE(server.WaitFor(0, 0, 0)) << "clients " << server.clients << ", handles " << server.handles
                                       << ", objects alive " << server.alive;
}

TEST_F(RemoteTest, ReleasingTheLastProxyFreesTheServersObject) {
  ServerThread server(TestInfo(), folder_);
  vx::Ref<IClassFactory> factory;
  ASSERT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &factory), S_OK);
  vx::Ref<vx::IInterface> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IDispatch::IID, &object), S_OK);
  auto d = vx::Query<IDispatch>(object);
  Call(*d, 6, DISPATCH_PROPERTYGET);
  // The child proxy went at once (its object is a plain one, not counted); the object stays.
  EXPECT_TRUE(server.WaitFor(1, 1, 1)) << "handles " << server.handles << ", alive " << server.alive;
  object = nullptr;
  d = nullptr;
  EXPECT_TRUE(server.WaitFor(1, 0, 0)) << "handles " << server.handles << ", alive " << server.alive;
  factory = nullptr;
  EXPECT_TRUE(server.WaitFor(0, 0, 0));
}

TEST_F(RemoteTest, APeerOfAnotherUserIsRefused) {
  AutomationServerOptions other;
  other.AllowedUid = ::geteuid() + 1;
  ServerThread server(TestInfo(), folder_, other);
  vx::Ref<IClassFactory> factory;
  ASSERT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &factory), S_OK);
  vx::Ref<vx::IInterface> object;
  EXPECT_EQ(factory->CreateInstance(nullptr, IDispatch::IID, &object), RPC_E_DISCONNECTED);
  EXPECT_FALSE(object);
  EXPECT_EQ(server.refused, 2) << "a closed fresh connection is tried once more, then given up";

  // And the client refuses a server that runs as another user.
  AutomationClientOptions wary = ClientOptions();
  wary.ServerUid = ::geteuid() + 1;
  EXPECT_EQ(ConnectToClassServer(kClsid, wary, &factory), E_ACCESSDENIED);
  EXPECT_FALSE(factory);
}

TEST_F(RemoteTest, TheSocketIsTheUsersAlone) {
  ServerThread server(TestInfo(), folder_);
  struct stat st {};
  ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((folder_ + "/automation-" + kClsid.ToString() + ".sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RemoteTest, NoServerAndNoRegisteredProgramIsClassNotRegistered) {
  vx::Ref<IClassFactory> factory;
  EXPECT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &factory), REGDB_E_CLASSNOTREG);
}

// Activation through the user's registration store: the class's program is started with
// "--automation", serves the object, and ends when its last client is gone.
// A client that connects while the last one leaves must not find a server that ends under it.
TEST_F(RemoteTest, AClientWaitingInTheBacklogKeepsTheServerFromEnding) {
  AutomationServerOptions options;
  options.SocketFolder = folder_;
  AutomationServer server(options);
  std::vector<int> announced;
  server.SetWatcher([&](int fd, bool on) {
    if (on) announced.push_back(fd);
  });
  ASSERT_FALSE(server.ServeClass(kClsid, vx::MakeRef<EventTestFactory>(TestInfo(), nullptr)));
  int lastGone = 0;
  server.SetOnLastClientGone([&] { ++lastGone; });

  vx::Ref<IClassFactory> first;
  ASSERT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &first), S_OK);
  server.PollOnce(1000);
  ASSERT_EQ(server.ClientCount(), 1u);
  ASSERT_EQ(announced.size(), 2u);  // the listener, then the first client
  const int firstFd = announced[1];

  vx::Ref<IClassFactory> second;
  ASSERT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &second), S_OK);  // waits in the backlog
  first = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.OnReadable(firstFd);  // only the first client's close is seen
  EXPECT_EQ(lastGone, 0);
  EXPECT_EQ(server.ClientCount(), 1u);
  second = nullptr;
  for (int i = 0; i < 100 && lastGone == 0; ++i) server.PollOnce(10);
  EXPECT_EQ(lastGone, 1);
}

// An event the program fires from its own loop (between two polls) while the client sends a request
// of its own. Read together with the event's answer, the request is served by the next poll, though
// its socket does not turn readable for it again. Marked fresh (made outside any handler) and sent
// before the answer, it waits until the event's wait is over: served inside it, a request that
// waits for the program's own caller would never end.
TEST_F(RemoteTest, AClientsOwnRequestDuringAnEventIsServedAfterTheEvent) {
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a fresh request before the answer" : "a request in one write with the answer");
    AutomationServerOptions options;
    options.SocketFolder = folder_;
    AutomationServer server(options);
    vx::Ref<EventTestObj> made;
    struct Factory final : vx::TInterfacedObject, IClassFactory {
      Factory(vx::Ref<ITypeInfo> info, vx::Ref<EventTestObj>& made) : info(std::move(info)), made(made) {}
      HResult CreateInstance(vx::IInterface*, const vx::Guid& iid, vx::Ref<vx::IInterface>* object) override {
        made = vx::MakeRef<EventTestObj>(info, nullptr);
        *object = QueryInterface(static_cast<ITestObj*>(made.get()), iid);
        return S_OK;
      }
      HResult LockServer(bool) override { return S_OK; }
      vx::Ref<ITypeInfo> info;
      vx::Ref<EventTestObj>& made;
    };
    ASSERT_FALSE(server.ServeClass(kClsid, vx::MakeRef<Factory>(TestInfo(), made)));

    // The client speaks the wire protocol itself, to choose how its writes fall.
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/automation-%s.sock", folder_.c_str(), kClsid.ToString().c_str());
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    remote::FrameReader reader;
    auto send = [&](const std::string& bytes) { return ::send(client.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); };
    auto next = [&](int tries) -> std::optional<remote::Json> {  // the next message, waiting up to tries * 10 ms
      for (int i = 0; i < tries; ++i) {
        std::error_code e;
        if (auto frame = reader.Next(e)) return remote::Json::parse(*frame);
        pollfd p{client.Get(), POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        reader.Append(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
      }
      return std::nullopt;
    };
    std::atomic<bool> done{false};
    bool servedInsideTheEvent = false;
    std::optional<remote::Json> answer;  // the answer to the client's own request (id 3)
    std::thread peer([&] {
      send(remote::EncodeFrame({{"op", "create"}, {"clsid", kClsid.ToString()}, {"id", 1}}));
      auto created = next(500);
      const int64_t obj = created ? (*created)["value"].value("obj", int64_t{0}) : 0;
      send(remote::EncodeFrame(
          {{"op", "advise"}, {"obj", obj}, {"iid", kEventsIid.ToString()}, {"sink", {{"vt", 9}, {"obj", 1}}}, {"id", 2}}));
      remote::Json add = {{"op", "invoke"}, {"obj", obj}, {"dispid", 2}, {"flags", 1}, {"args", {40, 2}},
                          {"named", remote::Json::array()}, {"id", 3}};
      while (auto m = next(500)) {
        if (m->contains("re")) {
          if ((*m)["re"] == 3) {
            answer = *m;
            break;
          }
          continue;
        }
        const std::string op = m->value("op", "");
        if (op == "query") {
          send(remote::EncodeFrame({{"re", (*m)["id"]}, {"ok", true}}));
        } else if (op == "invoke" && fresh) {  // the event: the request first, the answer a while later
          add["fresh"] = true;
          send(remote::EncodeFrame(add));
          auto early = next(20);
          servedInsideTheEvent = early && early->contains("re") && (*early)["re"] == 3;
          if (servedInsideTheEvent) answer = *early;
          send(remote::EncodeFrame({{"re", (*m)["id"]}, {"value", nullptr}}));
          if (answer) break;
        } else if (op == "invoke") {  // the event: its answer and the request in one write
          send(remote::EncodeFrame({{"re", (*m)["id"]}, {"value", nullptr}}) + remote::EncodeFrame(add));
        } else if (m->contains("id")) {
          send(remote::EncodeFrame({{"re", (*m)["id"]}, {"value", nullptr}}));
        }
      }
      done = true;
    });
    for (int i = 0; i < 500 && !(made && !ConnectedSinks(*made, kEventsIid).empty()); ++i) server.PollOnce(10);
    ASSERT_TRUE(made);
    made->onEcho();  // fired from the loop, outside any poll
    for (int i = 0; i < 200 && !done; ++i) server.PollOnce(10);
    ::shutdown(client.Get(), SHUT_RDWR);  // a peer still reading ends here
    peer.join();
    EXPECT_FALSE(servedInsideTheEvent);
    ASSERT_TRUE(answer) << "the client's request was never served";
    EXPECT_EQ(answer->value("value", 0), 42);
  }
}

// A connection that closes before answering `create` made nothing: the class is activated again.
TEST_F(RemoteTest, ACreateWhoseFreshConnectionClosesIsActivatedAgain) {
  const std::string path = folder_ + "/automation-" + kClsid.ToString() + ".sock";
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener.Get(), 4), 0);

  // A server that ends as this client arrives: it takes the connection, a new server starts, and
  // only then does the taken connection close.
  std::optional<ServerThread> next;
  std::thread ending([&] {
    UniqueFd taken(::accept(listener.Get(), nullptr, nullptr));
    ::unlink(path.c_str());
    listener = UniqueFd();
    next.emplace(TestInfo(), folder_);
  });
  vx::Ref<IClassFactory> factory;
  ASSERT_EQ(ConnectToClassServer(kClsid, ClientOptions(), &factory), S_OK);
  vx::Ref<vx::IInterface> object;
  EXPECT_EQ(factory->CreateInstance(nullptr, IDispatch::IID, &object), S_OK);
  ending.join();
  auto d = vx::Query<IDispatch>(object);
  ASSERT_TRUE(d);
  EXPECT_EQ(Call(*d, 2, DISPATCH_METHOD, {int32_t{1}, int32_t{2}}), vx::Variant(int32_t{3}));
  object = nullptr;
  d = nullptr;
  factory = nullptr;
}

// Children of this process, ended ones not yet reaped included, whose command name is program's (the
// kernel keeps its first 15 characters).
std::vector<pid_t> ChildrenNamed(const std::string& program) {
  const std::string comm = program.substr(program.rfind('/') + 1).substr(0, 15);
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == comm) children.push_back(std::stoi(name));
  }
  return children;
}

TEST(RemoteActivation, CreateObjectStartsTheRegisteredProgramWhichEndsWithItsLastClient) {
  vxtest::TempDir temp;
  vxtest::ScopedEnv settings("OMBRIX_SETTINGS_DIR", temp.File("settings").c_str());
  vxtest::ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Path().c_str());
  auto previous = SetAutomationRegistry(nullptr);
  ASSERT_EQ(RegisterTypeLib(TestLibPath()), S_OK);
  ASSERT_EQ(RegisterClass(kClsid, "AutomationTest.EventObject", "LocalServer32", AUTOMATION_TEST_LOCAL_SERVER), S_OK);
  InstallRemoteActivator();
  {
    vx::Ref<vx::IInterface> object;
    ASSERT_EQ(CreateObject("AutomationTest.EventObject", IDispatch::IID, &object), S_OK);
    auto d = vx::Query<IDispatch>(object);
    ASSERT_TRUE(d);
    std::vector<DispArg> args = {int32_t{1}, int32_t{2}};
    EXPECT_EQ(InvokeOrRaise(*d, 2, DISPATCH_METHOD, args), vx::Variant(int32_t{3}));
    EXPECT_EQ(AutomationSocketPath(kClsid), temp.Path() + "/ombrix/automation-" + kClsid.ToString() + ".sock");
    struct stat st {};
    EXPECT_EQ(::lstat(AutomationSocketPath(kClsid).c_str(), &st), 0);
  }
  // The program removes its socket when it ends.
  bool ended = false;
  struct stat st {};
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = ::lstat(AutomationSocketPath(kClsid).c_str(), &st) != 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  // And the client reaped it: no zombie stays while the client lives.
  for (int i = 0; i < 2000 && !ChildrenNamed(AUTOMATION_TEST_LOCAL_SERVER).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ChildrenNamed(AUTOMATION_TEST_LOCAL_SERVER).empty()) << "the started server was not reaped";
  SetLocalServerActivator(nullptr);
  SetAutomationRegistry(previous);
}

}  // namespace

namespace {

using remote::Json;

Json InvokeEcho(int64_t id, int64_t object, Json argument) {
  return Json{{"id", id},
              {"op", "invoke"},
              {"obj", object},
              {"dispid", 8},
              {"flags", DISPATCH_METHOD},
              {"args", Json::array({std::move(argument)})},
              {"named", Json::array()}};
}

class RemoteWireTest : public RemoteTest {
 protected:
  std::string SocketPath() const { return folder_ + "/automation-" + kClsid.ToString() + ".sock"; }
  // A raw client's object of the test class: its handle.
  static int64_t CreateRaw(RawClient& client) {
    EXPECT_TRUE(client.Send(Json{{"id", 1}, {"op", "create"}, {"clsid", kClsid.ToString()}}));
    auto made = client.Read();
    if (!made || !made->contains("value")) return 0;
    return (*made)["value"].value("obj", int64_t{0});
  }
};

// A script that sends calls and never reads their answers holds neither the server nor the other
// scripts: the server sends without waiting, keeps what the script leaves unread up to a bound,
// and drops the script past it.
TEST_F(RemoteWireTest, AClientThatStopsReadingIsDroppedWhileTheOthersAreServed) {
  AutomationServerOptions options;
  options.MaxUnsent = size_t{2} << 20;
  ServerThread server(TestInfo(), folder_, options);
  RawClient idle(SocketPath());
  ASSERT_TRUE(idle.Connected());
  const int64_t object = CreateRaw(idle);
  ASSERT_NE(object, 0);
  // Sixteen answers of 1 MiB each, far past what it may leave unread.
  const std::string big(size_t{1} << 20, 'x');
  std::thread sender([&] {
    for (int i = 0; i < 16; ++i)
      if (!idle.Send(InvokeEcho(2 + i, object, big))) break;  // dropped
  });
  // The first answer has begun to arrive: more than the socket holds, so a server that waited for
  // the script to read would be stuck there from now on.
  pollfd p{idle.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);

  auto other = Create();
  ASSERT_TRUE(other);
  EXPECT_EQ(Echo(*other, vx::WideString(u"still served")), vx::Variant(vx::WideString(u"still served")));

  sender.join();  // ends when every request went or the script was dropped
  size_t read = 0;
  EXPECT_TRUE(idle.WaitClosed(20000, &read)) << "the script that never reads is dropped";
  EXPECT_LT(read, size_t{8} << 20) << "it got only part of its answers";
  other = nullptr;
}

// Requests the server must refuse, each with the code a script sees.
TEST_F(RemoteWireTest, HostileRequestsAreRefusedWithTheirCode) {
  ServerThread server(TestInfo(), folder_);
  const vx::Guid other = vx::Guid::Parse("{2F7C9E14-0B3A-4D58-A6E1-8C4B2D7F0E94}");
  struct Case {
    const char* why;
    std::function<Json(int64_t object)> request;
    HResult expected;
  } cases[] = {
      {"a class this server does not serve: the socket is the class's, its factory makes only that class",
       [&](int64_t) {
         return Json{{"id", 9}, {"op", "create"}, {"clsid", other.ToString()}};
       },
       REGDB_E_CLASSNOTREG},
      {"an array with more items than its bounds hold",
       [](int64_t object) {
         return InvokeEcho(9, object,
                           Json{{"vt", vx::varArray | vx::varVariant}, {"bounds", {{0, 1}}}, {"items", {1, 2, 3}}});
       },
       DISP_E_BADVARTYPE},
      {"an array with fewer items than its bounds hold",
       [](int64_t object) {
         return InvokeEcho(9, object,
                           Json{{"vt", vx::varArray | vx::varVariant}, {"bounds", {{0, 2}}}, {"items", {1, 2}}});
       },
       DISP_E_BADVARTYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RawClient client(SocketPath());
    const int64_t object = CreateRaw(client);
    ASSERT_NE(object, 0);
    ASSERT_TRUE(client.Send(c.request(object)));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->contains("error")) << answer->dump();
    EXPECT_EQ((*answer)["error"].value("hr", 0), c.expected) << answer->dump();
  }
}

}  // namespace
