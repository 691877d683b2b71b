// Run-time registration of the model's interfaces (queries by GUID: proxies, events, helpers).
#include "oa/OmbrixInterfaces.h"

#include "oa/DetailWrappers.h"
#include "oa/Log.h"
#include "oa/LogEntry.h"
#include "oa/OmbrixAuto.h"
#include "oa/Summary.h"

namespace oa {

// Registers twenty interfaces, each followed by its Helper counterpart. The Helper types matter
// because Summary.cpp's factories hand objects out through them, for example
// static_cast<ISummaryHelper*>, before converting to the public interface. A new interface in the
// model therefore needs its own pair of lines here.
void RegisterOmbrixInterfaces() {
  // The string is written out by hand and is not derived from the template argument, so when a
  // type is renamed, both must be changed together.
  vx::RegisterInterface<IOmbrix>("IOmbrix");
  vx::RegisterInterface<IOmbrixHelper>("IOmbrixHelper");
  vx::RegisterInterface<ILog>("ILog");
  vx::RegisterInterface<ILogHelper>("ILogHelper");
  vx::RegisterInterface<ILogEntry>("ILogEntry");
  vx::RegisterInterface<ILogEntryHelper>("ILogEntryHelper");
  vx::RegisterInterface<IRequest>("IRequest");
  vx::RegisterInterface<IRequestHelper>("IRequestHelper");
  vx::RegisterInterface<IResponse>("IResponse");
  vx::RegisterInterface<IResponseHelper>("IResponseHelper");
  vx::RegisterInterface<IResponseContent>("IResponseContent");
  vx::RegisterInterface<IResponseContentHelper>("IResponseContentHelper");
  vx::RegisterInterface<ICacheInfo>("ICacheInfo");
  vx::RegisterInterface<ICacheInfoHelper>("ICacheInfoHelper");
  vx::RegisterInterface<INameValue>("INameValue");
  vx::RegisterInterface<INameValueHelper>("INameValueHelper");
  vx::RegisterInterface<INameValues>("INameValues");
  vx::RegisterInterface<INameValuesHelper>("INameValuesHelper");
  vx::RegisterInterface<IPostParam>("IPostParam");
  vx::RegisterInterface<IPostParamHelper>("IPostParamHelper");
  vx::RegisterInterface<IPostParams>("IPostParams");
  vx::RegisterInterface<IPostParamsHelper>("IPostParamsHelper");
  vx::RegisterInterface<ISetCookie>("ISetCookie");
  vx::RegisterInterface<ISetCookieHelper>("ISetCookieHelper");
  vx::RegisterInterface<ISetCookies>("ISetCookies");
  vx::RegisterInterface<ISetCookiesHelper>("ISetCookiesHelper");
  vx::RegisterInterface<ITimingInfo>("ITimingInfo");
  vx::RegisterInterface<ITimingInfoHelper>("ITimingInfoHelper");
  vx::RegisterInterface<ITimingInfos>("ITimingInfos");
  vx::RegisterInterface<ITimingInfosHelper>("ITimingInfosHelper");
  // From here to the end are the summary, summary-result and entry-group interfaces, which
  // Summary.cpp implements.
  vx::RegisterInterface<ISummary>("ISummary");
  vx::RegisterInterface<ISummaryHelper>("ISummaryHelper");
  vx::RegisterInterface<ISummaryResult>("ISummaryResult");
  vx::RegisterInterface<ISummaryResultHelper>("ISummaryResultHelper");
  vx::RegisterInterface<ISummaryResults>("ISummaryResults");
  vx::RegisterInterface<ISummaryResultsHelper>("ISummaryResultsHelper");
  vx::RegisterInterface<ILogEntryGroup>("ILogEntryGroup");
  vx::RegisterInterface<ILogEntryGroupHelper>("ILogEntryGroupHelper");
  vx::RegisterInterface<ILogEntryGroups>("ILogEntryGroups");
  vx::RegisterInterface<ILogEntryGroupsHelper>("ILogEntryGroupsHelper");
}

}  // namespace oa
