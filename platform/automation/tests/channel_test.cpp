// One automation connection on its own: what a pump serves of the peer's messages.
#include <gtest/gtest.h>
#include <sys/socket.h>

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
