// Calls every getter of a request (the derived ones included), as a view, a log writer or a script
// would; fuzz targets run it over whatever they read.
#pragma once

#include "vx/StringList.h"
#include "wi/Request.h"

namespace fuzz {

// Only the first three getters run inside swallow. A vx::Exception from any other call propagates
// to the caller. The nested calls use the object a getter returns without a check, so r and those
// returned objects must be non-null.
inline void TouchEveryGetter(wi::IwiRequest* r) {
  // Generic lambda that runs the callable once and absorbs only vx::Exception. Each call site
  // passes its own lambda type, and any other exception still escapes.
  auto swallow = [](auto&& f) {
    try {
      f();
    } catch (const vx::Exception&) {
      // Derived values may raise for damaged records (a short request line); that is their contract.
    }
  };
  // Each derived value gets its own swallow, so one that raises does not skip the next. All
  // getters after these still run.
  swallow([&] { r->PrepareContent(); });
  swallow([&] { (void)r->GetOR_Verb(); });
  swallow([&] { (void)r->GetSentSize(); });
  (void)r->IsFinished();
  (void)r->GetRequestHandle();
  (void)r->GetConnectHandle();
  (void)r->GetOR_ObjectName();
  (void)r->GetCookie();
  (void)r->GetRequestHeaders()->GetTextStr();
  (void)r->GetSetCookies();
  (void)r->GetResponseHeaders()->GetTextStr();
  (void)r->GetSR_ErrorCode();
  (void)r->GetSR_ErrorMessage();
  (void)r->GetPostData()->GetSize();
  (void)r->GetSR_OptionalLength();
  (void)r->GetSR_Result();
  (void)r->GetRequestCameFromCache();
  (void)r->GetResponseCameFromCache();
  (void)r->GetIsAsyncConnect();
  (void)r->GetTimeStart();
  (void)r->GetDuration();
  (void)r->GetObjGUID();
  (void)r->GetTimeEnd();
  (void)r->GetURL();
  (void)r->GetBeforeRequestCacheInfo()->GetSourceUrlName();
  (void)r->GetAfterRequestCacheInfo()->GetHeaderInfo();
  (void)r->GetReceivedSize();
  (void)r->GetCompressionRatio();
  (void)r->GetContentEncoding();
  (void)r->GetRedirectURL();
  (void)r->GetResponseContent()->GetSize();
  (void)r->GetResponseContent_ReadLength();
  (void)r->GetContentLength();
  (void)r->GetContentType();
  (void)r->GetStatusText();
  (void)r->GetRequest_Stage();
  (void)r->IsCompressed();
  (void)r->GetDecompressContent()->GetSize();
  (void)r->GetNonHTTPResponse();
  (void)r->GetIntermediateResponse();
  (void)r->GetStatusCode();
  (void)r->GetIE_PageID();
  (void)r->IsChunked();
  (void)r->GetVersion();
  (void)r->GetPageTitle();
  (void)r->GetRequestContentType();
  (void)r->GetProcessName();
  (void)r->GetSeqNO();
  (void)r->GetSocketHandle();
  (void)r->GetSocket_LocalAddr();
  (void)r->GetSocket_RemoteAddr();
  (void)r->GetSocketFlags();
  (void)r->GetSocket_SendStream()->GetSize();
  (void)r->GetSocket_RecvStream()->GetSize();
  (void)r->IsEncrypted();
  (void)r->GetSocket_RecvSize();
  (void)r->GetSocket_SendSize();
  (void)r->GetStarred();
  (void)r->GetTimingInfos()->GetWait()->GetDuration();
  (void)r->GetResponseSize();
  (void)wi::SplitAddressPort(r->GetSocket_RemoteAddr());
  (void)wi::RequestStageToStr(r->GetRequest_Stage());
}

}  // namespace fuzz
