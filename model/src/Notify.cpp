#include "wi/Notify.h"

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
    auto bag = NewPropertyBag();
    bag->SetValue("ProcessName", Variant(processName_));
    bag->SetValue("ApiName", Variant(apiName_));
    bag->SetValue("ApiParams", Variant(apiParams_));
    bag->SetValue("ApiResult", Variant(apiResult_));
    bag->SetValue("TimeStamp", Variant(timeStamp_));
    bag->SetValue("CurrentThreadID", Variant(threadId_));
    bag->SetValue("NotifyType", Variant(notifyType_));
    bag->SetValue("RequestGUID", Variant(requestGuid_));
    bag->SetValue("ConnectHandle", Variant(connectHandle_));
    if (lost_ != 0) bag->SetValue("Lost", Variant(lost_));
    bag->WriteTo(stream);
    if (params_)
      stream.WriteObject(GetPersist(params_.get()).get());
    else
      stream.WriteNil();
  }

  void ReadObject(ITypedInputStream& stream) override {
    auto bag = ReadPropertyBag(stream);
    processName_ = VarToAnsi(bag->GetValue("ProcessName"));
    apiName_ = VarToAnsi(bag->GetValue("ApiName"));
    apiParams_ = VarToAnsi(bag->GetValue("ApiParams"));
    apiResult_ = VarToAnsi(bag->GetValue("ApiResult"));
    timeStamp_ = VarToUInt32(bag->GetValue("TimeStamp"));
    threadId_ = VarToUInt32(bag->GetValue("CurrentThreadID"));
    notifyType_ = static_cast<uint8_t>(VarToUInt32(bag->GetValue("NotifyType")));
    requestGuid_ = VarToAnsi(bag->GetValue("RequestGUID"));
    connectHandle_ = VarToUInt32(bag->GetValue("ConnectHandle"));
    lost_ = VarToUInt32(bag->GetValueDef("Lost", Variant(uint32_t{0})));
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

std::string WriteCaptureMessage(IwiNotify* notify) {
  ValidateNotNil(notify, "wINetNotify.WriteCaptureMessage", "Notify");
  auto mem = NewMemStream();
  auto typed = NewTypedOutputStream(mem);
  GetPersist(notify)->WriteObject(*typed);
  return mem->AsString();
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
