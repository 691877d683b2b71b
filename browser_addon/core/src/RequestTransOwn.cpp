// The request transfer, the add-on's own HTTP client: the request builder's sends and the grid's
// reissue go out through the client of the capture view, not through the browser's WinINet layer, so
// the hooks never see them. The client tells each exchange once it is over, with its bytes in
// plaintext and its moments; the record is built from them as the socket side builds one and goes
// through the stages a browser request goes through.
#include <algorithm>
#include <chrono>

#include "RequestTransImpl.h"
#include "cv/ViewManager.h"
#include "plat/HttpClient.h"
#include "vx/StringList.h"
#include "wi/HttpStartLines.h"
#include "wi/ProcessFiles.h"

namespace addon {

using wi::IwiRequest;
using namespace trans;

namespace {

using Moment = plat::HttpExchange::Moment;

// The path and query of the request line ("GET /a?b HTTP/1.1" gives "/a?b").
std::string RequestTarget(std::string_view sent) {
  const size_t first = sent.find(' ');
  if (first == std::string_view::npos) return {};
  const size_t second = sent.find_first_of(" \r\n", first + 1);
  return std::string(
      sent.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

void OwnExchangeWork(const plat::HttpExchange& x) {
  if (cv::GetViewManager().NotificationsSuspended()) return;
  auto mgr = IPCRequestMgr();
  if (!mgr) return;
  // The layer's ticks of the client's moments (0: the moment did not happen).
  const uint32_t now = CurrentTick();
  const Moment nowMoment = std::chrono::steady_clock::now();
  const auto tick = [&](Moment m) -> uint32_t {
    if (m == Moment{}) return 0;
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(nowMoment - m).count();
    return now - static_cast<uint32_t>(std::max<int64_t>(ago, 0));
  };

  Ref<IwiRequest> request = wi::NewRequest(/*assignGuid=*/true);
  {
    RequestUpdate update(request.get());
    request->SetProcessName(wi::ProcessNameWithPID());
    auto t = request->GetTimingInfos();
    t->SetStartTick(tick(x.started));
    t->SetConnectStart(tick(x.connectStarted));
    t->SetSendFirstByte(tick(x.sendStarted));
    t->SetSendLastByte(tick(x.sendEnded));
    t->SetReceiveFirstByte(tick(x.receiveStarted));
    t->SetReceiveLastByte(tick(x.receiveEnded));
    request->SetOR_Verb(x.method);
    request->SetOR_ObjectName(RequestTarget(x.sent));
    request->SetURL(x.url);
  }
  mgr->Add(request);
  JoinCurrentPage(request);
  Notify(wi::re_REQUEST_OPEN, request);

  {
    RequestUpdate update(request.get());
    request->SetSocket_LocalAddr(x.localAddress);
    request->SetSocket_RemoteAddr(x.remoteAddress);
    request->SetSocketFlags(x.secure ? wi::kSocketFlagSecure : 0);
    request->AppendSocketSend(x.sent);
    request->SetSocket_SendSize(static_cast<uint32_t>(x.sent.size()));
    int32_t bodyStart = 0;
    wi::ReadHttpHeaderLines(request->GetSocket_SendStream().get(), request->GetRequestHeaders().get(), false,
                            bodyStart);
    const std::string_view body = std::string_view(x.sent).substr(std::min<size_t>(bodyStart, x.sent.size()));
    AppendTo(request->GetPostData().get(), body);
    request->SetSR_OptionalLength(static_cast<uint32_t>(body.size()));
  }
  Notify(wi::re_REQUEST_SENT, request);

  {
    RequestUpdate update(request.get());
    request->AppendSocketRecv(x.received);
    request->SetSocket_RecvSize(static_cast<uint32_t>(x.received.size()));
    if (!x.received.empty())
      wi::ReadHttpHeaderLines(request->GetSocket_RecvStream().get(), request->GetResponseHeaders().get(), true);
    request->GetTimingInfos()->SetRequestComplete(tick(std::max(x.sendEnded, x.receiveEnded)));
    request->SetSR_Result(x.error.empty());
    request->SetSR_ErrorCode(0);
    request->SetSR_ErrorMessage(x.error);
  }
  Notify(wi::re_REQUEST_COMPLETE, request);
  Notify(wi::re_REQUEST_CLOSE, request);
}

}  // namespace

void TwiRequestTrans::OwnExchange(const plat::HttpExchange& exchange) noexcept {
  Guarded("TwiRequestTrans.OwnExchange", [&] { OwnExchangeWork(exchange); });
}

}  // namespace addon
