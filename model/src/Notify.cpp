#include "wi/Notify.h"

#include <algorithm>
#include <cstdint>

#include "PersistRegistration.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/TypedStreams.h"
#include "wi/DLLNotifyParams.h"

namespace wi {

using namespace vx;

namespace {

class TwiNotifyImpl : public TIdentityObject, public virtual IPersistObject, public virtual IwiNotify {
 public:
  std::string_view GetPersistName() override { return kNotifyPersistName; }

  void WriteObject(ITypedOutputStream& stream) override {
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
    layout->Write(stream, pairs);
    if (params_)
      stream.WriteObject(GetPersist(params_.get()).get());
    else
      stream.WriteNil();
  }

  void ReadObject(ITypedInputStream& stream) override {
    const auto record = PropertyRecord::Read(stream);
    processName_ = VarToAnsi(record.Get("ProcessName"));
    apiName_ = VarToAnsi(record.Get("ApiName"));
    apiParams_ = VarToAnsi(record.Get("ApiParams"));
    apiResult_ = VarToAnsi(record.Get("ApiResult"));
    timeStamp_ = VarToUInt32(record.Get("TimeStamp"));
    threadId_ = VarToUInt32(record.Get("CurrentThreadID"));
    notifyType_ = static_cast<uint8_t>(VarToUInt32(record.Get("NotifyType")));
    requestGuid_ = VarToAnsi(record.Get("RequestGUID"));
    connectHandle_ = VarToUInt32(record.Get("ConnectHandle"));
    const Variant* lost = record.Find("Lost");
    lost_ = lost ? VarToUInt32(*lost) : 0;
    // The only child a notification carries is the socket parameters of the hook library.
    static constexpr std::string_view childNames[] = {kDLLNotifyParamsPersistName};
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
  uint32_t lost_ = 0;  // see GetNotifyLost

 private:
  std::string processName_, apiName_, apiParams_, apiResult_, requestGuid_;
  uint32_t connectHandle_ = 0, timeStamp_ = 0, threadId_ = 0;
  uint8_t notifyType_ = 0;
  Ref<IInterface> params_;
};

}  // namespace

Ref<IwiNotify> NewNotify() { return MakeRef<TwiNotifyImpl>(); }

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

int64_t SocketDataSize(IwiNotify* notify) {
  const Ref<IwiDLLNotifyParams> params = Query<IwiDLLNotifyParams>(notify->GetNotifyParams());
  const Ref<IMemoryStream> data = params ? params->GetData() : nullptr;
  return data ? data->GetSize() : 0;
}

}  // namespace

std::string WriteCaptureMessage(IwiNotify* notify) {
  ValidateNotNil(notify, "wINetNotify.WriteCaptureMessage", "Notify");
  auto mem = NewMemStream();
  mem->SetCapacity(std::min<int64_t>(kMessageRecordRoom + SocketDataSize(notify), INT32_MAX));
  WriteCaptureMessage(notify, Ref<IOutputStream>(mem->AsOutputStream()));
  return mem->AsString();
}

void WriteCaptureMessage(IwiNotify* notify, const Ref<IOutputStream>& out) {
  ValidateNotNil(notify, "wINetNotify.WriteCaptureMessage", "Notify");
  auto typed = NewTypedOutputStream(out);
  GetPersist(notify)->WriteObject(*typed);
}

Ref<IwiNotify> ReadCaptureMessage(std::string_view message) {
  if (message.size() > static_cast<size_t>(INT32_MAX))
    throw EvxTypedStream("wINetNotify.ReadCaptureMessage: message too large");
  auto raw = NewRawMemoryStream(const_cast<char*>(message.data()), static_cast<int32_t>(message.size()));
  auto typed = NewTypedInputStream(raw);
  auto notify = NewNotify();
  GetPersist(notify.get())->ReadObject(*typed);
  return notify;
}

void RegisterNotify() {
  RegisterInterface<IwiNotify>("IwiNotify");
  PersistManager()->RegisterObjectProc(kNotifyPersistName,
                                       [] { return Ref<IPersistObject>(MakeRef<TwiNotifyImpl>()); });
}

void UnregisterNotify() noexcept { UnregisterPersistQuietly(kNotifyPersistName, "wINetNotify.finalization"); }

}  // namespace wi
