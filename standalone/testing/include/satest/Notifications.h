// Socket notifications as the hook library sends them, for the stand-alone tests, fuzz target and
// benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wi/DLLNotifyParams.h"
#include "wi/Notify.h"

namespace satest {

struct Stamps {
  uint32_t dnsLookUpStart = 0, connectStart = 0, sendFirst = 0, sendLast = 0, recvFirst = 0, recvLast = 0;
};

inline vx::Ref<wi::IwiNotify> SocketNotify(wi::TwiDLLNotifyEvent event, const std::string& guid, std::string_view data,
                                           bool secure = false, uint32_t timeStamp = 0, const Stamps& s = {}) {
  auto n = wi::NewNotify();
  n->SetNotifyType(wi::ntRequestNotify);
  n->SetRequestGUID(guid);
  n->SetProcessName("curl[42]");
  n->SetTimeStamp(timeStamp);
  auto p = wi::NewDLLNotifyParams();
  p->SetDLLNotifyEvent(event);
  p->SetSocketHandle(7);
  p->SetSocketIsSecure(secure);
  p->SetSocketDataSize(static_cast<uint32_t>(data.size()));
  if (event == wi::dne_SEND) {
    p->SetLocalAddress("127.0.0.1:50000");
    p->SetRemoteAddress("127.0.0.1:80");
  }
  auto t = p->GetTimingInfos();
  t->SetDNSLookUpStart(s.dnsLookUpStart);
  t->SetConnectStart(s.connectStart);
  t->SetSendFirstByte(s.sendFirst);
  t->SetSendLastByte(s.sendLast);
  t->SetReceiveFirstByte(s.recvFirst);
  t->SetReceiveLastByte(s.recvLast);
  auto stream = vx::NewMemStream();
  stream->WriteString(data);
  p->SetData(stream);
  n->SetNotifyParams(p);
  return n;
}

inline vx::Ref<wi::IwiNotify> Send(const std::string& guid, std::string_view data, bool secure = false,
                                   uint32_t timeStamp = 0, const Stamps& s = {}) {
  return SocketNotify(wi::dne_SEND, guid, data, secure, timeStamp, s);
}
inline vx::Ref<wi::IwiNotify> Recv(const std::string& guid, std::string_view data, uint32_t timeStamp = 0,
                                   const Stamps& s = {}) {
  return SocketNotify(wi::dne_RECEIVE, guid, data, false, timeStamp, s);
}

}  // namespace satest
