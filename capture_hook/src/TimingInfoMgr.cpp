#include "taplin/TimingInfoMgr.h"

namespace taplin {

std::optional<TwiSocketTimingInfoMgr::TStamps> TwiSocketTimingInfoMgr::TakeForSend(int socket) {
  auto s = stamps_.Take(socket);
  if (s && s->ConnectStart == 0) s->DNSLookUpStart = 0;
  return s;
}

}  // namespace taplin
