// The request transfer, socket and TLS side: the bytes each request sends and receives on its
// socket, in plaintext for TLS connections, and the socket-level stamps.
//
// WinINet tells which socket carries which request handle (the socket information of status 30);
// from then on every send and receive on that socket belongs to the request until another request
// takes the socket over or it is closed. TLS plaintext travels on the thread: from EncryptMessage to
// the send that follows it, and from a receive to the DecryptMessage calls that follow it.
#include <algorithm>

#include "RequestTransImpl.h"
#include "addon/AddonThreadState.h"
#include "addon/SecBuffers.h"
#include "addon/SocketAddresses.h"
#include "addon/WinINetHooks.h"

namespace addon {

using wi::IwiRequest;
using namespace trans;

namespace {

// More buffers than any descriptor of the TLS layer holds: a larger count is not believed.
constexpr uint32_t kMaxBuffers = 64;
constexpr uint32_t kIgnoredBufferCount = 5;
constexpr uint32_t kIgnoredDataSize = 2544;

// The data buffers of a descriptor, in order (buffers without an address are skipped).
template <typename Visit>
void ForEachDataBuffer(const SecBufferDesc* message, Visit&& visit) {
  if (!message || !message->pBuffers) return;
  const uint32_t count = std::min(message->cBuffers, kMaxBuffers);
  for (uint32_t i = 0; i < count; ++i) {
    const SecBuffer& b = message->pBuffers[i];
    if (b.BufferType != SECBUFFER_DATA) continue;
    if (!b.pvBuffer && b.cbBuffer != 0) continue;
    visit(std::string_view(static_cast<const char*>(b.pvBuffer), b.pvBuffer ? b.cbBuffer : 0));
  }
}

void UpdateSocketInfoWork(HINTERNET handle) {
  auto mgr = IPCRequestMgr();
  auto request = FindByHandle(handle);
  if (!mgr || !request || request->GetSocketHandle() != 0) return;
  const auto info = QuerySocketInfo(handle);
  if (!info) return;
  mgr->SetRequestSocket(request, static_cast<int32_t>(info->Socket));
  std::string local, remote;
  GetSocketAddresses(static_cast<int>(info->Socket), local, remote);
  RequestUpdate update(request.get());
  request->SetSocketHandle(info->Socket);
  request->SetSocket_LocalAddr(local);
  request->SetSocket_RemoteAddr(remote);
  request->SetSocketFlags(info->Flags);
}

// The connection's lookup and connect ticks, the thread's send start tick and the last send tick,
// taken by the request's first send.
void MergeSocketTiming(IwiRequest* request) {
  RequestUpdate update(request);
  auto t = request->GetTimingInfos();
  const int socket = static_cast<int>(request->GetSocketHandle());
  auto& timing = GetSocketTimingInfoMgr();
  if (timing.Exists(socket)) {
    const uint32_t connectStart = timing.GetConnectStart(socket);
    t->SetConnectStart(connectStart);
    if (connectStart != 0) t->SetDNSLookUpStart(timing.GetDNSLookUpStart(socket));
    timing.Remove(socket);
    // A connection whose lookup or connect began before the request was opened moves the start back.
    if (t->GetFirstActivityTick() < t->GetStartTick()) t->SetStartTick(t->GetFirstActivityTick());
  }
  auto& state = SocketThreadState();
  if (state.SendStartTick != 0) {
    t->SetSendFirstByte(state.SendStartTick);
    state.SendStartTick = 0;
  }
  const uint32_t now = CurrentTick();
  if (t->GetSendLastByte() < now) t->SetSendLastByte(now);
}

void AfterWinsockSendWork(int socket, const void* buffer, size_t length) {
  if (length <= 1) return;
  auto mgr = IPCRequestMgr();
  if (!mgr) return;
  auto request = mgr->FindBySocket(socket);
  if (!request) {
    // A send on a socket WinINet has not reported yet: it may carry the thread's last request.
    const HINTERNET last = HandleOf(SocketThreadState().LastRequestHandle);
    const auto info = last ? QuerySocketInfo(last) : std::nullopt;
    if (info && static_cast<int>(info->Socket) == socket) {
      UpdateSocketInfoWork(last);
      request = mgr->FindBySocket(socket);
    }
    if (!request) return;
  }
  const auto plaintext = TAddonTransThreadVar::GetHttpsSendBuffer();
  {
    RequestUpdate update(request.get());
    if (plaintext) {
      request->AppendSocketSend(plaintext->AsString());
    } else {
      request->AppendSocketSend(CallerBytes(buffer, length));
    }
    if (request->GetSocket_SendSize() == 0) {
      request->SetSocketHandle(static_cast<uint32_t>(socket));
      MergeSocketTiming(request.get());
    }
    // Bytes on the wire, whatever the stream holds.
    request->SetSocket_SendSize(request->GetSocket_SendSize() + static_cast<uint32_t>(length));
  }
  TAddonTransThreadVar::SetHttpsSendBuffer(nullptr);
}

void AfterWinsockRecvWork(int socket, const void* buffer, ssize_t result) {
  TAddonTransThreadVar::SetHttpsRecvSecureRequest(nullptr);
  auto mgr = IPCRequestMgr();
  if (!mgr || result <= 0) return;
  auto request = mgr->FindBySocket(socket);
  if (!request) return;
  auto& state = SocketThreadState();
  {
    RequestUpdate update(request.get());
    auto t = request->GetTimingInfos();
    if (state.RecvStartTick != 0) {
      if (t->GetReceiveFirstByte() == 0 || t->GetReceiveFirstByte() > state.RecvStartTick)
        t->SetReceiveFirstByte(state.RecvStartTick);
      state.RecvStartTick = 0;
    }
    const uint32_t now = CurrentTick();
    if (t->GetReceiveLastByte() < now) t->SetReceiveLastByte(now);
    if (t->GetRequestComplete() < now) t->SetRequestComplete(now);
  }
  if (request->IsEncrypted()) {
    // The plaintext and its size come with the decryption on this thread.
    TAddonTransThreadVar::SetHttpsRecvSecureRequest(request);
    return;
  }
  RequestUpdate update(request.get());
  request->AppendSocketRecv(CallerBytes(buffer, static_cast<size_t>(result)));
  request->SetSocket_RecvSize(request->GetSocket_RecvSize() + static_cast<uint32_t>(result));
}

void BeforeEncryptWork(const SecBufferDesc* message) {
  TAddonTransThreadVar::SetHttpsSendBuffer(nullptr);
  if (IsIgnoredDescriptor(message)) return;
  vx::Ref<vx::IMemoryStream> plaintext;
  ForEachDataBuffer(message, [&](std::string_view bytes) {
    if (!plaintext) plaintext = vx::NewMemStream();
    AppendTo(plaintext.get(), bytes);
  });
  TAddonTransThreadVar::SetHttpsSendBuffer(plaintext);
}

void AfterDecryptWork(const SecBufferDesc* message) {
  auto request = TAddonTransThreadVar::GetHttpsRecvSecureRequest();
  if (!request || IsIgnoredDescriptor(message)) return;
  auto& state = SocketThreadState();
  RequestUpdate update(request.get());
  ForEachDataBuffer(message, [&](std::string_view bytes) {
    request->AppendSocketRecv(bytes);
    // A record counts with the ciphertext measured before the call, or with its plaintext when that
    // is less than half of it; further data buffers of the call add nothing.
    const auto size = static_cast<uint32_t>(bytes.size());
    if (static_cast<uint64_t>(size) * 2 < state.DecryptDataSize) state.DecryptDataSize = size;
    request->SetSocket_RecvSize(request->GetSocket_RecvSize() + state.DecryptDataSize);
    state.DecryptDataSize = 0;
  });
}

}  // namespace

bool IsIgnoredDescriptor(const SecBufferDesc* message) noexcept {
  return message && message->pBuffers && message->cBuffers == kIgnoredBufferCount &&
         message->pBuffers[1].BufferType == SECBUFFER_DATA && message->pBuffers[1].cbBuffer == kIgnoredDataSize;
}

void TwiRequestTrans::UpdateSocketInfo(HINTERNET handle) noexcept {
  Guarded("TwiRequestTrans.UpdateSocketInfo", [&] { UpdateSocketInfoWork(handle); });
}

void TwiRequestTrans::AfterWinsockSend(int socket, const void* buffer, int /*flags*/, size_t length) noexcept {
  Guarded("TwiRequestTrans.AfterWinsockSend", [&] { AfterWinsockSendWork(socket, buffer, length); });
}

void TwiRequestTrans::AfterWinsockRecv(int socket, const void* buffer, ssize_t result) noexcept {
  Guarded("TwiRequestTrans.AfterWinsockRecv", [&] { AfterWinsockRecvWork(socket, buffer, result); });
}

void TwiRequestTrans::BeforeEncrypt(CtxtHandle* /*context*/, SecBufferDesc* message) noexcept {
  Guarded("TwiRequestTrans.BeforeEncrypt", [&] { BeforeEncryptWork(message); });
}

void TwiRequestTrans::AfterDecrypt(CtxtHandle* /*context*/, SecBufferDesc* message) noexcept {
  Guarded("TwiRequestTrans.AfterDecrypt", [&] { AfterDecryptWork(message); });
}

void TwiRequestTrans::RemoveSocket(int socket) noexcept {
  Guarded("TwiRequestTrans.RemoveSocket", [&] {
    if (auto mgr = IPCRequestMgr()) mgr->RemoveSocket(socket);
  });
}

}  // namespace addon
