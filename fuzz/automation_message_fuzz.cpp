// Messages of the automation transport from a hostile peer: arbitrary bytes arrive on a connection
// that holds one object; decoding and serving never crash, never throw out of the channel, and
// closing leaves no object held. Input that is one JSON value also goes through the value codec:
// a value that decodes encodes and decodes again to the same value.
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzCheck.h"
#include "RemoteChannel.h"
#include "plat/automation/ConnectionPoint.h"
#include "vx/GenUtil.h"

namespace {

using namespace plat;
using plat::remote::Json;

constexpr vx::Guid kSinkIid = vx::Guid::Parse("{7B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}");

// Objects named by the value codec alone: every handle is unknown.
class NoObjects final : public remote::ObjectTable {
 public:
  void PutObject(vx::IInterface*, Json& into) override { into["obj"] = 1; }
  vx::Ref<vx::IInterface> GetObject(const Json&) override { return nullptr; }
};

bool HasNaN(const vx::Variant& v) {
  if (v.Is<double>()) return std::isnan(v.Get<double>());
  if (v.Is<float>()) return std::isnan(v.Get<float>());
  if (v.Is<vx::DateTime>()) return std::isnan(v.Get<vx::DateTime>().Days);
  if (v.IsArray())
    for (const auto& item : v.Array().Items)
      if (HasNaN(item)) return true;
  return false;
}

void Drain(int fd) {
  char buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::InitFoundation();
  RegisterAutomationRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  UniqueFd peer(fds[1]);
  auto channel = std::make_shared<remote::Channel>(UniqueFd(fds[0]), std::chrono::milliseconds(50));
  // One object of ours the peer may name as handle 1.
  auto sink = vx::MakeRef<DispatchSink>(kSinkIid, [](DispId, uint16_t, const DispParams& p, vx::Variant* result) {
    for (const DispArg& a : p.Args)
      if (a.IsByRef()) *a.Target() = true;
    if (result) *result = int32_t{1};
    return S_OK;
  });
  Json held;
  channel->PutObject(static_cast<IDispatch*>(sink.get()), held);
  size_t done = 0;
  while (done < size && !channel->Closed()) {
    const ssize_t n = ::send(peer.Get(), data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    channel->ReadAvailable();
    Drain(peer.Get());
  }
  channel->Close();
  fuzz::Check(channel->ExportCount() == 0);
  channel.reset();

  Json value = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) {
    NoObjects objects;
    try {
      vx::Variant v = remote::DecodeValue(value, objects);
      vx::Variant again = remote::DecodeValue(remote::EncodeValue(v, objects), objects);
      fuzz::Check(HasNaN(v) || again == v);
    } catch (const EOleError&) {
    }
  }
  return 0;
}
