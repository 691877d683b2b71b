/*
 * Holds the socket details of one notification, together with its timing record and an optional
 * data stream, and persists them. WriteObject writes six named properties as one record, then the
 * timing object, then the data stream or nil; ReadObject reads these three elements back in the
 * same order. RegisterDLLNotifyParams registers the interface and a factory under the persist
 * name, and that factory builds the object through the ForReading constructor so that ReadObject
 * can set the timing record. UnregisterDLLNotifyParams removes that registration again.
 */
#include "wi/DLLNotifyParams.h"

#include "PersistRegistration.h"
#include "vx/PropertyBag.h"

namespace wi {

using namespace vx;

namespace {

class TwiDLLNotifyParamsImpl : public TIdentityObject,
                               public virtual IPersistObject,
                               public virtual IwiDLLNotifyParams {
 public:
  TwiDLLNotifyParamsImpl() : timing_(NewTimingInfos()) {}
  // Made by the registry for reading: ReadObject sets the timing record, so none is built here.
  struct ForReading {};
  // Until ReadObject runs, timing_ holds no record, so GetTimingInfos must not be relied on before
  // then.
  explicit TwiDLLNotifyParamsImpl(ForReading) {}

  std::string_view GetPersistName() override { return kDLLNotifyParamsPersistName; }

  void WriteObject(ITypedOutputStream& stream) override {
    // The layout is built once, on the first write, and is shared by every later write.
    static const NoDestructor<PropertyRecordLayout> layout;
    // The event is stored as a signed 8-bit value; ReadObject narrows it back through uint8, so a
    // stored -1 comes back as 255 before the enum cast.
    const PropertyPair pairs[] = {
        {"SocketHandle", Variant(socketHandle_)}, {"DLLNotifyEvent", Variant(static_cast<int8_t>(event_))},
        {"LocalAddress", Variant(localAddress_)}, {"RemoteAddress", Variant(remoteAddress_)},
        {"Socket_IsSecure", Variant(isSecure_)},  {"Socket_DataSize", Variant(dataSize_)},
    };
    layout->Write(stream, pairs);
    // The timing record is always written as an object, and ReadObject accepts only this class
    // name for it.
    stream.WriteObject(Query<IPersistObject>(timing_).get());
    // The nil keeps a third element in place, so the reader always finds one, whether or not data
    // is present.
    if (data_)
      stream.WriteObject(GetPersist(data_.get()).get());
    else
      stream.WriteNil();
  }

  void ReadObject(ITypedInputStream& stream) override {
    const auto record = PropertyRecord::Read(stream);
    // Properties are fetched by name from the record read, not by their position in it.
    socketHandle_ = VarToUInt32(record.Get("SocketHandle"));
    event_ = static_cast<TwiDLLNotifyEvent>(static_cast<uint8_t>(VarToInt32(record.Get("DLLNotifyEvent"))));
    localAddress_ = VarToAnsi(record.Get("LocalAddress"));
    remoteAddress_ = VarToAnsi(record.Get("RemoteAddress"));
    isSecure_ = VarToBool(record.Get("Socket_IsSecure"));
    dataSize_ = VarToUInt32(record.Get("Socket_DataSize"));
    // Messages come from other processes: only the classes this record writes are made.
    static constexpr std::string_view timingNames[] = {kTimingInfosPersistName};
    static constexpr std::string_view dataNames[] = {"vx.MemStream"};
    // A nil timing element (never written by this class) leaves an empty record, so readers can rely
    // on the stamps being there.
    auto timing = Query<IwiTimingInfos>(stream.ReadObjectOf(timingNames));
    // A missing timing object is replaced by a fresh record, so a timing record is present after
    // every read.
    timing_ = timing ? timing : NewTimingInfos();
    data_ = Query<IMemoryStream>(stream.ReadObjectOf(dataNames));
  }

  Ref<IMemoryStream> GetData() override { return data_; }
  TwiDLLNotifyEvent GetDLLNotifyEvent() override { return event_; }
  std::string GetLocalAddress() override { return localAddress_; }
  std::string GetRemoteAddress() override { return remoteAddress_; }
  uint32_t GetSocketHandle() override { return socketHandle_; }
  uint32_t GetSocketDataSize() override { return dataSize_; }
  bool GetSocketIsSecure() override { return isSecure_; }
  Ref<IwiTimingInfos> GetTimingInfos() override { return timing_; }
  void SetData(const Ref<IMemoryStream>& value) override { data_ = value; }
  void SetDLLNotifyEvent(TwiDLLNotifyEvent value) override { event_ = value; }
  void SetLocalAddress(const std::string& value) override {
    if (value != localAddress_) localAddress_ = value;
  }
  void SetRemoteAddress(const std::string& value) override {
    if (value != remoteAddress_) remoteAddress_ = value;
  }
  void SetSocketHandle(uint32_t value) override { socketHandle_ = value; }
  void SetSocketDataSize(uint32_t value) override { dataSize_ = value; }
  void SetSocketIsSecure(bool value) override {
    if (value != isSecure_) isSecure_ = value;
  }

 private:
  Ref<IMemoryStream> data_;
  // A new object reports dne_SEND until the event is set or read.
  TwiDLLNotifyEvent event_ = dne_SEND;
  std::string localAddress_;
  std::string remoteAddress_;
  uint32_t socketHandle_ = 0;
  uint32_t dataSize_ = 0;
  bool isSecure_ = false;
  Ref<IwiTimingInfos> timing_;
};

}  // namespace

Ref<IwiDLLNotifyParams> NewDLLNotifyParams() { return MakeRef<TwiDLLNotifyParamsImpl>(); }

void RegisterDLLNotifyParams() {
  RegisterInterface<IwiDLLNotifyParams>("IwiDLLNotifyParams");
  // The factory skips the timing record on purpose: ReadObject will assign one.
  PersistManager()->RegisterObjectProc(kDLLNotifyParamsPersistName, [] {
    return Ref<IPersistObject>(MakeRef<TwiDLLNotifyParamsImpl>(TwiDLLNotifyParamsImpl::ForReading{}));
  });
}

void UnregisterDLLNotifyParams() noexcept {
  UnregisterPersistQuietly(kDLLNotifyParamsPersistName, "wStdNotifyParams_dll.finalization");
}

}  // namespace wi
