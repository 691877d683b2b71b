// Values the request derives from its fields, and the content pipeline.
#include "RequestImpl.h"
#include "vx/SysUtil.h"

namespace wi {

using namespace vx;

namespace {

// The stored time when set, else the stamp's tick as a date-time (0 when the stamp is unset too).
DateTime TimeOrTick(DateTime stored, uint32_t tick) {
  if (stored.Days > 0) return stored;
  if (tick != 0) return TickCountToDateTime(tick);
  return stored;
}

}  // namespace

DateTime TwiRequestImpl::GetTimeStart() {
  Guard g(mu_);
  return TimeOrTick(timeStart_, timing_->GetStartTick());
}

DateTime TwiRequestImpl::GetTimeEnd() {
  Guard g(mu_);
  return TimeOrTick(timeEnd_, timing_->GetRequestComplete());
}

std::string TwiRequestImpl::GetPageTitle() { return Get(pageTitle_); }

void TwiRequestImpl::DecompressContent() {}
void TwiRequestImpl::PrepareContent() {}
std::string TwiRequestImpl::GetOR_Verb() { return Get(orVerb_); }
std::string TwiRequestImpl::GetCookie() { return requestHeaders_->GetValue("Cookie"); }
Ref<IStringList> TwiRequestImpl::GetRequestHeaders() { return requestHeaders_; }
std::string TwiRequestImpl::GetSetCookies() { return {}; }
Ref<IStringList> TwiRequestImpl::GetResponseHeaders() { return responseHeaders_; }
Ref<IMemoryStream> TwiRequestImpl::GetPostData() { return postData_; }
int32_t TwiRequestImpl::GetDuration() { return 0; }
int32_t TwiRequestImpl::GetReceivedSize() { return static_cast<int32_t>(Get(recvSize_)); }
int32_t TwiRequestImpl::GetSentSize() { return static_cast<int32_t>(Get(sendSize_)); }
double TwiRequestImpl::GetCompressionRatio() { return 0; }
std::string TwiRequestImpl::GetContentEncoding() { return {}; }
std::string TwiRequestImpl::GetRedirectURL() { return Get(redirectUrl_); }
int32_t TwiRequestImpl::GetContentLength() { return 0; }
std::string TwiRequestImpl::GetContentType() { return {}; }
std::string TwiRequestImpl::GetStatusText() { return {}; }
bool TwiRequestImpl::IsCompressed() { return false; }
void TwiRequestImpl::SetResponseRawHeaders(std::string_view text) {
  Guard g(mu_);
  responseHeaders_->SetTextStr(text);
  Changed();
}
int32_t TwiRequestImpl::GetStatusCode() { return -1; }
bool TwiRequestImpl::IsChunked() { return false; }
std::string TwiRequestImpl::GetRequestContentType() { return {}; }
int32_t TwiRequestImpl::GetResponseSize() { return static_cast<int32_t>(Get(recvSize_)); }

}  // namespace wi
