// One automation connection on its own: what a pump serves of the peer's messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "../src/RemoteChannel.h"

namespace {

using namespace plat;
using namespace plat::remote;

// A request the peer sent while this end made no call is served by a pump however short it is:
// the idle loops of the servers pump their clients' connections with no time to wait (a busy
// machine may also spend a pump's whole time before it looks at the socket).
TEST(RemoteChannel, APumpWithNoTimeLeftStillServesWhatThePeerSent) {
  for (const int timeoutMs : {0, 1}) {
    SCOPED_TRACE(timeoutMs);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    auto near = std::make_shared<Channel>(UniqueFd(fds[0]), std::chrono::milliseconds(0));
    auto far = std::make_shared<Channel>(UniqueFd(fds[1]), std::chrono::milliseconds(0));
    int asked = 0;
    near->Create = [&](const vx::Guid&, vx::Ref<vx::IInterface>*) {
      ++asked;
      return E_FAIL;
    };
    far->Notify(Json{{"op", "create"}, {"clsid", vx::Guid().ToString()}, {"id", 1}});
    EXPECT_TRUE(near->Pump(timeoutMs, nullptr));
    EXPECT_EQ(asked, 1);
    near->Close();
    far->Close();
  }
}

}  // namespace

namespace {

using namespace plat;
using namespace plat::remote;

// A connected pair: a channel on one end, a blocking socket for the test's hand-made bytes on the
// other.
struct ChannelAndPeer {
  ChannelAndPeer() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    channel = std::make_shared<Channel>(UniqueFd(fds[0]), std::chrono::milliseconds(0));
    peer = UniqueFd(fds[1]);
  }
  ~ChannelAndPeer() {
    channel->Close();
    if (writer.joinable()) writer.join();
  }
  // Writes the bytes from a thread of its own (more than the socket holds) and keeps the end open.
  void Write(std::string bytes) {
    writer = std::thread([this, bytes = std::move(bytes)] {
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(peer.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the channel closed
        done += static_cast<size_t>(n);
      }
    });
  }

  std::shared_ptr<Channel> channel;
  UniqueFd peer;
  std::thread writer;
};

std::string Frame(std::string_view text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string frame{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                    static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  return frame + std::string(text);
}

std::string Repeated(std::string_view piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Messages a peer may not send: each closes the connection, before it builds much. Each is
// otherwise a well-formed message the channel would serve (a release of an unknown handle).
TEST(RemoteChannel, AMessageThatWouldBuildTooMuchOrAnAnswerNobodyAskedForClosesTheConnection) {
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"nested deeper than any message",
       R"({"op":"release","obj":7,"x":)" + Repeated("[", 200) + Repeated("]", 200) + "}"},
      {"more values than any message holds (a node of memory each)",
       R"({"op":"release","obj":7,"x":[)" + Repeated("0,", kMaxJsonValues) + "0]}"},
      {"an answer to no call of this end", R"({"re":7,"value":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ChannelAndPeer pair;
    pair.Write(Frame(c.text));
    EXPECT_FALSE(pair.channel->Pump(15000, nullptr)) << "the connection is still open";
  }
}

// Fresh requests that arrive while a call waits are kept for after it, up to a bound: a peer that
// sends more is dropped, one within the bound gets its call answered.
TEST(RemoteChannel, FreshRequestsHeldDuringACallAreBounded) {
  for (const size_t held : {Channel::kMaxDeferred, Channel::kMaxDeferred + 1}) {
    SCOPED_TRACE(held);
    ChannelAndPeer pair;
    // The channel's first call has id 1; its answer comes after the fresh requests.
    pair.Write(Repeated(Frame(R"({"op":"release","obj":7,"fresh":true})"), held) + Frame(R"({"re":1,"value":5})"));
    if (held <= Channel::kMaxDeferred) {
      EXPECT_EQ(pair.channel->Call(Json{{"op", "names"}}).value("value", 0), 5);
    } else {
      try {
        pair.channel->Call(Json{{"op", "names"}});
        ADD_FAILURE() << "the call was answered";
      } catch (const EOleError& e) {
        EXPECT_EQ(e.ErrorCode, RPC_E_DISCONNECTED);
      }
    }
  }
}

// How much a reader takes from the socket: never past the frame it is reading.
TEST(FrameReader, RoomEndsAtTheFrameBeingRead) {
  const struct {
    const char* why;
    std::string buffered;
    size_t room;
  } cases[] = {
      {"nothing yet: the length prefix", "", 4},
      {"part of the prefix", std::string("\x05\x00", 2), 2},
      {"a prefix of 5 bytes: the frame's bytes", std::string("\x05\x00\x00\x00", 4), 5},
      {"part of the frame",
       std::string("\x05\x00\x00\x00"
                   "ab",
                   6),
       3},
      {"a whole frame: nothing more until it is served",
       std::string("\x02\x00\x00\x00"
                   "{}"
                   "\x09",
                   7),
       0},
      {"a prefix past the limit: nothing at all", std::string("\x01\x00\x00\x04", 4), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FrameReader reader;
    reader.Append(std::span(reinterpret_cast<const uint8_t*>(c.buffered.data()), c.buffered.size()));
    EXPECT_EQ(reader.Room(), c.room);
  }
}

}  // namespace
