/*
 * Holds one captured notification (process, API name, parameters and result, time stamp, thread,
 * connect handle, notify type, request GUID, loss count) with an optional child holding socket
 * parameters. Persistence writes a property record and then the child or nil, and ReadObject reads
 * them back in that same order. Capture messages take a faster route: WriteCaptureMessage and
 * ReadCaptureMessage first try the dedicated field encoder and decoder through CaptureFields and
 * Assign, and fall back to the typed-stream writer and reader when the record or its child is not
 * one of this module's own classes. The loss count is outside IwiNotify, so GetNotifyLost and
 * SetNotifyLost reach it by a cast.
 */
#include "wi/Notify.h"

#include <algorithm>
#include <cstdint>

#include "PersistRegistration.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/TypedStreams.h"
#include "wi/CaptureMessage.h"
#include "wi/DLLNotifyParams.h"

namespace wi {

using namespace vx;

namespace {

class TwiNotifyImpl : public TIdentityObject, public virtual IPersistObject, public virtual IwiNotify {
 public:
  std::string_view GetPersistName() override { return kNotifyPersistName; }

  void WriteObject(ITypedOutputStream& stream) override {
    // Built once and shared by every write; NoDestructor keeps it alive through module end, when
    // records may still be written.
    static const NoDestructor<PropertyRecordLayout> layout;
    const PropertyPair pairs[] = {
        {"ProcessName", Variant(processName_)},
        {"ApiName", Variant(apiName_)},
        {"ApiParams", Variant(apiParams_)},
        {"ApiResult", Variant(apiResult_)},
        {"TimeStamp", Variant(timeStamp_)},
        {"CurrentThreadID", Variant(threadId_)},
        {"NotifyType", Variant(notifyType_)},
        {"RequestGUID", Variant(requestGuid_)},
        {"ConnectHandle", Variant(connectHandle_)},
        {"Lost", lost_ != 0 ? Variant(lost_) : Variant()},  // written only when there is a loss
    };
    // Properties go first and the child second; ReadObject reads in that order, so changing it
    // breaks reading of saved records.
    layout->Write(stream, pairs);
    if (params_)
      stream.WriteObject(GetPersist(params_.get()).get());
    else
      stream.WriteNil();
  }

  void ReadObject(ITypedInputStream& stream) override {
    // Every name but "Lost" is read with Get; "Lost" goes through Find because records without a
    // loss carry no value for it, and then the count is 0.
    const auto record = PropertyRecord::Read(stream);
    processName_ = VarToAnsi(record.Get("ProcessName"));
    apiName_ = VarToAnsi(record.Get("ApiName"));
    apiParams_ = VarToAnsi(record.Get("ApiParams"));
    apiResult_ = VarToAnsi(record.Get("ApiResult"));
    timeStamp_ = VarToUInt32(record.Get("TimeStamp"));
    threadId_ = VarToUInt32(record.Get("CurrentThreadID"));
    // The stored value is cut to its low 8 bits, matching the uint8_t field that WriteObject
    // writes.
    notifyType_ = static_cast<uint8_t>(VarToUInt32(record.Get("NotifyType")));
    requestGuid_ = VarToAnsi(record.Get("RequestGUID"));
    connectHandle_ = VarToUInt32(record.Get("ConnectHandle"));
    const Variant* lost = record.Find("Lost");
    lost_ = lost ? VarToUInt32(*lost) : 0;
    // The only child a notification carries is the socket parameters of the hook library.
    static constexpr std::string_view childNames[] = {kDLLNotifyParamsPersistName};
    // Only a child with a listed persist name is accepted; a nil child leaves params_ empty.
    params_ = Ref<IInterface>(stream.ReadObjectOf(childNames).get());
  }

  std::string GetApiName() override { return apiName_; }
  void SetApiName(const std::string& v) override { apiName_ = v; }
  std::string GetProcessName() override { return processName_; }
  void SetProcessName(const std::string& v) override { processName_ = v; }
  std::string GetApiParams() override { return apiParams_; }
  void SetApiParams(const std::string& v) override { apiParams_ = v; }
  std::string GetApiResult() override { return apiResult_; }
  uint32_t GetConnectHandle() override { return connectHandle_; }
  void SetApiResult(const std::string& v) override { apiResult_ = v; }
  uint32_t GetTimeStamp() override { return timeStamp_; }
  void SetTimeStamp(uint32_t v) override { timeStamp_ = v; }
  Ref<IInterface> GetNotifyParams() override { return params_; }
  void SetNotifyParams(const Ref<IInterface>& v) override { params_ = v; }
  uint32_t GetCurrentThreadID() override { return threadId_; }
  void SetCurrentThreadID(uint32_t v) override { threadId_ = v; }
  uint8_t GetNotifyType() override { return notifyType_; }
  void SetNotifyType(uint8_t v) override { notifyType_ = v; }
  std::string GetRequestGUID() override { return requestGuid_; }
  void SetConnectHandle(uint32_t v) override { connectHandle_ = v; }
  void SetRequestGUID(const std::string& v) override { requestGuid_ = v; }
  // Public so the free functions GetNotifyLost and SetNotifyLost can reach it after a cast.
  uint32_t lost_ = 0;  // see GetNotifyLost

  // The capture message's fields of this record and its socket child, when the dedicated encoder
  // writes what WriteObject would (the child, its timing record and its data are the model's own
  // classes); false otherwise. The views live as long as the record and its child are unchanged.
  bool CaptureFields(TCaptureFields& f) {
    // Resetting first makes HasParams, HasData and Data start out empty, so a record without a
    // child or data encodes as such.
    f = TCaptureFields();
    f.ProcessName = processName_;
    f.RequestGUID = requestGuid_;
    f.ApiName = apiName_;
    f.ApiParams = apiParams_;
    f.ApiResult = apiResult_;
    f.TimeStamp = timeStamp_;
    f.CurrentThreadID = threadId_;
    f.ConnectHandle = connectHandle_;
    f.Lost = lost_;
    f.NotifyType = notifyType_;
    if (!params_) return true;
    const Ref<IwiDLLNotifyParams> params = Query<IwiDLLNotifyParams>(params_);
    // A child that implements the interface but is another persist class makes this return false,
    // so the caller uses the typed-stream writer, which persists the child as it is.
    if (!params || GetPersist(params.get())->GetPersistName() != kDLLNotifyParamsPersistName) return false;
    const Ref<IwiTimingInfos> timing = params->GetTimingInfos();
    const Ref<IPersistObject> timingPersist = timing ? Query<IPersistObject>(timing) : nullptr;
    if (!timingPersist || timingPersist->GetPersistName() != kTimingInfosPersistName) return false;
    f.HasParams = true;
    f.SocketHandle = params->GetSocketHandle();
    f.DLLNotifyEvent = static_cast<uint8_t>(params->GetDLLNotifyEvent());
    // Each call overwrites these copies, so views taken by an earlier CaptureFields stop being
    // valid after the next one.
    localAddress_ = params->GetLocalAddress();
    remoteAddress_ = params->GetRemoteAddress();
    f.LocalAddress = localAddress_;
    f.RemoteAddress = remoteAddress_;
    f.SocketIsSecure = params->GetSocketIsSecure();
    f.SocketDataSize = params->GetSocketDataSize();
    f.StartTick = timing->GetStartTick();
    f.ConnectStart = timing->GetConnectStart();
    f.DNSLookUpStart = timing->GetDNSLookUpStart();
    f.SendFirstByte = timing->GetSendFirstByte();
    f.SendLastByte = timing->GetSendLastByte();
    f.ReceiveFirstByte = timing->GetReceiveFirstByte();
    f.ReceiveLastByte = timing->GetReceiveLastByte();
    f.RequestComplete = timing->GetRequestComplete();
    // No data stream leaves HasData false. A stream of any other persist class fails the fast
    // route.
    if (const Ref<IMemoryStream> data = params->GetData()) {
      if (GetPersist(data.get())->GetPersistName() != "vx.MemStream") return false;
      f.HasData = true;
      const int64_t size = data->GetSize();
      // A zero-size stream sets HasData but leaves Data empty, so "no stream" and "empty stream"
      // stay distinct; Assign restores each case.
      if (size > 0) f.Data = {static_cast<const char*>(data->GetMemory()), static_cast<size_t>(size)};
    }
    return true;
  }

  // Takes the fields the dedicated decoder read (the socket child made anew).
  void Assign(const TCaptureFields& f) {
    // Copies out of the decoder's views, so the record does not depend on the message buffer after
    // this returns.
    processName_.assign(f.ProcessName);
    requestGuid_.assign(f.RequestGUID);
    apiName_.assign(f.ApiName);
    apiParams_.assign(f.ApiParams);
    apiResult_.assign(f.ApiResult);
    timeStamp_ = f.TimeStamp;
    threadId_ = f.CurrentThreadID;
    connectHandle_ = f.ConnectHandle;
    lost_ = f.Lost;
    notifyType_ = f.NotifyType;
    // Without a child, params_ keeps its value; ReadCaptureMessage only calls this on a fresh
    // record, where that value is null.
    if (!f.HasParams) return;
    auto params = NewDLLNotifyParams();
    params->SetSocketHandle(f.SocketHandle);
    params->SetDLLNotifyEvent(static_cast<TwiDLLNotifyEvent>(f.DLLNotifyEvent));
    params->SetLocalAddress(std::string(f.LocalAddress));
    params->SetRemoteAddress(std::string(f.RemoteAddress));
    params->SetSocketIsSecure(f.SocketIsSecure);
    params->SetSocketDataSize(f.SocketDataSize);
    // The timing object is used without a check, so this relies on NewDLLNotifyParams always
    // giving its child a timing record.
    const Ref<IwiTimingInfos> timing = params->GetTimingInfos();
    timing->SetStartTick(f.StartTick);
    timing->SetConnectStart(f.ConnectStart);
    timing->SetDNSLookUpStart(f.DNSLookUpStart);
    timing->SetSendFirstByte(f.SendFirstByte);
    timing->SetSendLastByte(f.SendLastByte);
    timing->SetReceiveFirstByte(f.ReceiveFirstByte);
    timing->SetReceiveLastByte(f.ReceiveLastByte);
    timing->SetRequestComplete(f.RequestComplete);
    if (f.HasData) {
      auto data = NewMemStream();
      // For non-empty data, the capacity is set to the exact size before the write so the stream
      // does not grow by steps. The position is then set back to 0 so readers start at the first
      // byte.
      if (!f.Data.empty()) {
        data->SetCapacity(static_cast<int64_t>(f.Data.size()));
        data->WriteString(f.Data);
        data->SetPosition(0);
      }
      params->SetData(data);
    }
    params_ = Ref<IInterface>(params.get());
  }

 private:
  std::string localAddress_, remoteAddress_;  // the child's, held while CaptureFields' views are used
  std::string processName_, apiName_, apiParams_, apiResult_, requestGuid_;
  uint32_t connectHandle_ = 0, timeStamp_ = 0, threadId_ = 0;
  uint8_t notifyType_ = 0;
  Ref<IInterface> params_;
};

}  // namespace

Ref<IwiNotify> NewNotify() { return MakeRef<TwiNotifyImpl>(); }

// Any other IwiNotify implementation reports 0 here, and SetNotifyLost leaves it unchanged.
uint32_t GetNotifyLost(IwiNotify* notify) {
  auto* impl = dynamic_cast<TwiNotifyImpl*>(notify);
  return impl ? impl->lost_ : 0;
}

void SetNotifyLost(IwiNotify* notify, uint32_t lost) {
  if (auto* impl = dynamic_cast<TwiNotifyImpl*>(notify)) impl->lost_ = lost;
}

namespace {

// Room for a message's records (names, addresses, the request GUID) besides its socket data, so the
// message is written into one allocation rather than one that grows by steps.
constexpr int64_t kMessageRecordRoom = 1024;

// 0 when there is no child, the child is not socket parameters, or it has no data.
int64_t SocketDataSize(IwiNotify* notify) {
  const Ref<IwiDLLNotifyParams> params = Query<IwiDLLNotifyParams>(notify->GetNotifyParams());
  const Ref<IMemoryStream> data = params ? params->GetData() : nullptr;
  return data ? data->GetSize() : 0;
}

}  // namespace

// The fast route sizes the message exactly and keeps it only when the encoder fills every byte;
// otherwise, or for foreign records, the typed-stream route runs.
std::string WriteCaptureMessage(IwiNotify* notify) {
  ValidateNotNil(notify, "wINetNotify.WriteCaptureMessage", "Notify");
  if (auto* impl = dynamic_cast<TwiNotifyImpl*>(notify)) {
    TCaptureFields f;
    if (impl->CaptureFields(f)) {
      std::string message(CaptureMessageSize(f), '\0');
      if (EncodeCaptureMessage(f, message.data(), message.size()) == message.size()) return message;
    }
  }
  auto mem = NewMemStream();
  // Room is preallocated for the records plus the socket data, capped at INT32_MAX: 5000 data
  // bytes give 1024 + 5000 = 6024.
  mem->SetCapacity(std::min<int64_t>(kMessageRecordRoom + SocketDataSize(notify), INT32_MAX));
  WriteCaptureMessage(notify, Ref<IOutputStream>(mem->AsOutputStream()));
  return mem->AsString();
}

// Always uses the typed-stream writer, so the notification must support persistence through
// GetPersist.
void WriteCaptureMessage(IwiNotify* notify, const Ref<IOutputStream>& out) {
  ValidateNotNil(notify, "wINetNotify.WriteCaptureMessage", "Notify");
  auto typed = NewTypedOutputStream(out);
  GetPersist(notify)->WriteObject(*typed);
}

Ref<IwiNotify> ReadCaptureMessage(std::string_view message) {
  // The raw stream below takes an int32_t length, so a larger message would not fit in it.
  if (message.size() > static_cast<size_t>(INT32_MAX))
    throw EvxTypedStream("wINetNotify.ReadCaptureMessage: message too large");
  // The form the hook library writes, field by field; any other through the typed-stream reader.
  if (TCaptureFields f; DecodeCaptureMessage(message, f)) {
    auto impl = MakeRef<TwiNotifyImpl>();
    impl->Assign(f);
    return Ref<IwiNotify>(impl);
  }
  auto notify = NewNotify();
  auto raw = NewRawMemoryStream(const_cast<char*>(message.data()), static_cast<int32_t>(message.size()));
  auto typed = NewTypedInputStream(raw);
  GetPersist(notify.get())->ReadObject(*typed);
  return notify;
}

void RegisterNotify() {
  RegisterInterface<IwiNotify>("IwiNotify");
  // The persist manager builds an empty record with this factory and then fills it through
  // ReadObject.
  PersistManager()->RegisterObjectProc(kNotifyPersistName,
                                       [] { return Ref<IPersistObject>(MakeRef<TwiNotifyImpl>()); });
}

// Called from DoneModel; a failure is traced under the unit's finalization name.
void UnregisterNotify() noexcept { UnregisterPersistQuietly(kNotifyPersistName, "wINetNotify.finalization"); }

}  // namespace wi
