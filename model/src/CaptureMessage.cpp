#include "wi/CaptureMessage.h"

#include <array>
#include <cstring>
#include <limits>

namespace wi {

namespace {

// Typed-stream tags (vx/TypedStreams.h) and chunk-framing header codes (vx/ChunkedStreams.h) of the
// elements a capture message holds.
constexpr uint8_t kFalse = 0, kTrue = 1, kShort = 2, kLongInt = 4, kByte = 6, kLongWord = 8, kAnsiStr = 11,
                  kAnsiStr255 = 12, kNil = 18, kInterface = 19;
constexpr uint8_t kChunkEnd = 0, kChunkMaxShort = 239, kChunkByte = 240, kChunkWord = 250, kChunkLong = 251;

constexpr std::string_view kParamsName = "wStdNotifyParams_dll.TwiDLLNotifyParamsImpl";
constexpr std::string_view kTimingName = "wStdNotifyParams_dll.TwiTimingInfosImpl";
constexpr std::string_view kMemStreamName = "vx.MemStream";

// The notification's pairs in the order the bag writes them ("Lost" present only when not 0).
enum NotifyKey {
  kRequestGUID,
  kApiParams,
  kApiName,
  kLost,
  kTimeStamp,
  kProcessName,
  kConnectHandle,
  kCurrentThreadID,
  kApiResult,
  kNotifyType,
  kNotifyKeys
};
constexpr std::string_view kNotifyNames[kNotifyKeys] = {
    "RequestGUID", "ApiParams",     "ApiName",         "Lost",      "TimeStamp",
    "ProcessName", "ConnectHandle", "CurrentThreadID", "ApiResult", "NotifyType"};
enum ParamsKey { kRemoteAddress, kSocketHandle, kLocalAddress, kEvent, kIsSecure, kDataSize, kParamsKeys };
constexpr std::string_view kParamsNames[kParamsKeys] = {"RemoteAddress",  "SocketHandle",    "LocalAddress",
                                                        "DLLNotifyEvent", "Socket_IsSecure", "Socket_DataSize"};
constexpr std::string_view kTimingNames[] = {"RequestComplete",  "ReceiveLastByte", "SendFirstByte", "DNSLookUpStart",
                                             "ReceiveFirstByte", "SendLastByte",    "StartTick",     "ConnectStart"};
constexpr size_t kTimingKeys = std::size(kTimingNames);

// The timing stamps of f in the order of kTimingNames.
template <class Fields>
auto TimingStamps(Fields& f) {
  return std::array<decltype(&f.StartTick), kTimingKeys>{&f.RequestComplete, &f.ReceiveLastByte,  &f.SendFirstByte,
                                                         &f.DNSLookUpStart,  &f.ReceiveFirstByte, &f.SendLastByte,
                                                         &f.StartTick,       &f.ConnectStart};
}

// Writes into a bounded block, or only counts (out null). Once something did not fit, nothing more is
// written and Failed() says so.
class Sink {
 public:
  Sink(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Bytes(const void* p, size_t n) {
    if (out_) {
      if (failed_ || n > capacity_ - size_) {
        failed_ = true;
        return;
      }
      if (n != 0) std::memcpy(out_ + size_, p, n);
    }
    size_ += n;
  }
  void Byte(uint8_t b) { Bytes(&b, 1); }
  void U32(uint32_t v) { Bytes(&v, 4); }  // little-endian machines only, as the format
  void Skip(size_t n) {
    if (out_ && (failed_ || n > capacity_ - size_)) failed_ = true;
    size_ += n;
  }
  // A string element: the short form up to 255 bytes, else the long one.
  void Text(std::string_view s) {
    if (s.size() > std::numeric_limits<uint32_t>::max()) {
      failed_ = true;
      return;
    }
    if (s.size() <= 255) {
      const uint8_t head[2] = {kAnsiStr255, static_cast<uint8_t>(s.size())};
      Bytes(head, 2);
    } else {
      Byte(kAnsiStr);
      U32(static_cast<uint32_t>(s.size()));
    }
    Bytes(s.data(), s.size());
  }
  void TaggedU32(uint32_t v) {
    Byte(kLongWord);
    U32(v);
  }
  size_t Size() const { return size_; }
  bool Failed() const { return failed_; }

 private:
  char* out_;
  size_t capacity_;
  size_t size_ = 0;
  bool failed_ = false;
};

void Emit(const TCaptureFields& f, Sink& s, size_t* dataAt) {
  const size_t count = kNotifyKeys - (f.Lost == 0 ? 1 : 0);
  s.Byte(kLongInt);
  s.U32(static_cast<uint32_t>(count));
  for (size_t k = 0; k < kNotifyKeys; ++k) {
    if (k == kLost && f.Lost == 0) continue;
    s.Text(kNotifyNames[k]);
    switch (k) {
      case kRequestGUID: s.Text(f.RequestGUID); break;
      case kApiParams: s.Text(f.ApiParams); break;
      case kApiName: s.Text(f.ApiName); break;
      case kLost: s.TaggedU32(f.Lost); break;
      case kTimeStamp: s.TaggedU32(f.TimeStamp); break;
      case kProcessName: s.Text(f.ProcessName); break;
      case kConnectHandle: s.TaggedU32(f.ConnectHandle); break;
      case kCurrentThreadID: s.TaggedU32(f.CurrentThreadID); break;
      case kApiResult: s.Text(f.ApiResult); break;
      case kNotifyType:
        s.Byte(kByte);
        s.Byte(f.NotifyType);
        break;
    }
  }
  if (!f.HasParams) {
    s.Byte(kNil);
    return;
  }
  // The child object: written untagged (its counts without a tag), its elements tagged as always.
  s.Byte(kInterface);
  s.Text(kParamsName);
  s.U32(kParamsKeys);
  for (size_t k = 0; k < kParamsKeys; ++k) {
    s.Text(kParamsNames[k]);
    switch (k) {
      case kRemoteAddress: s.Text(f.RemoteAddress); break;
      case kSocketHandle: s.TaggedU32(f.SocketHandle); break;
      case kLocalAddress: s.Text(f.LocalAddress); break;
      case kEvent:
        s.Byte(kShort);
        s.Byte(f.DLLNotifyEvent);
        break;
      case kIsSecure: s.Byte(f.SocketIsSecure ? kTrue : kFalse); break;
      case kDataSize: s.TaggedU32(f.SocketDataSize); break;
    }
  }
  s.Byte(kInterface);
  s.Text(kTimingName);
  s.U32(kTimingKeys);
  const auto stamps = TimingStamps(f);
  for (size_t k = 0; k < kTimingKeys; ++k) {
    s.Text(kTimingNames[k]);
    s.TaggedU32(*stamps[k]);
  }
  if (!f.HasData) {
    s.Byte(kNil);
    return;
  }
  s.Byte(kInterface);
  s.Text(kMemStreamName);
  // The whole stream as one chunk in the header's shortest form, then the end code.
  const size_t n = f.Data.size();
  if (n > 0x7FFFFFFA) {
    s.Skip(std::numeric_limits<size_t>::max());  // longer than the framing carries
    return;
  }
  if (n != 0) {
    if (n <= kChunkMaxShort) {
      s.Byte(static_cast<uint8_t>(n));
    } else if (n <= kChunkByte + 255u) {
      s.Byte(kChunkByte);
      s.Byte(static_cast<uint8_t>(n - kChunkByte));
    } else if (n <= 0xFFFF) {
      s.Byte(kChunkWord);
      const auto w = static_cast<uint16_t>(n);
      s.Bytes(&w, 2);
    } else {
      s.Byte(kChunkLong);
      s.U32(static_cast<uint32_t>(n));
    }
    if (dataAt) {
      *dataAt = s.Size();
      s.Skip(n);
    } else {
      s.Bytes(f.Data.data(), n);
    }
  }
  s.Byte(kChunkEnd);
}

// Reads the encoder's form; every step checks what is left.
class Source {
 public:
  explicit Source(std::string_view in) : in_(in) {}
  bool Byte(uint8_t& b) {
    if (in_.empty()) return false;
    b = static_cast<uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool Is(uint8_t want) {
    uint8_t b;
    return Byte(b) && b == want;
  }
  bool U32(uint32_t& v) {
    if (in_.size() < 4) return false;
    std::memcpy(&v, in_.data(), 4);
    in_.remove_prefix(4);
    return true;
  }
  bool Take(size_t n, std::string_view& out) {
    if (in_.size() < n) return false;
    out = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  bool Text(std::string_view& out) {
    uint8_t tag;
    if (!Byte(tag)) return false;
    if (tag == kAnsiStr255) {
      uint8_t n;
      return Byte(n) && Take(n, out);
    }
    uint32_t n;
    return tag == kAnsiStr && U32(n) && Take(n, out);
  }
  bool Name(std::string_view want) {
    std::string_view name;
    return Text(name) && name == want;
  }
  bool TaggedU32(uint32_t& v) { return Is(kLongWord) && U32(v); }
  bool empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

size_t CaptureMessageSize(const TCaptureFields& f) noexcept {
  Sink s(nullptr, 0);
  Emit(f, s, nullptr);
  return s.Size();
}

size_t EncodeCaptureMessage(const TCaptureFields& f, char* out, size_t capacity, size_t* dataAt) noexcept {
  if (!out) return 0;
  Sink s(out, capacity);
  size_t at = static_cast<size_t>(-1);
  Emit(f, s, dataAt ? &at : nullptr);
  if (s.Failed()) return 0;
  if (dataAt) *dataAt = at;
  return s.Size();
}

bool DecodeCaptureMessage(std::string_view message, TCaptureFields& f) noexcept {
  f = TCaptureFields();
  Source s(message);
  uint32_t count = 0;
  if (!s.Is(kLongInt) || !s.U32(count) || (count != kNotifyKeys && count != kNotifyKeys - 1)) return false;
  const bool lost = count == kNotifyKeys;
  for (size_t k = 0; k < kNotifyKeys; ++k) {
    if (k == kLost && !lost) continue;
    if (!s.Name(kNotifyNames[k])) return false;
    bool ok = false;
    switch (k) {
      case kRequestGUID: ok = s.Text(f.RequestGUID); break;
      case kApiParams: ok = s.Text(f.ApiParams); break;
      case kApiName: ok = s.Text(f.ApiName); break;
      case kLost: ok = s.TaggedU32(f.Lost); break;
      case kTimeStamp: ok = s.TaggedU32(f.TimeStamp); break;
      case kProcessName: ok = s.Text(f.ProcessName); break;
      case kConnectHandle: ok = s.TaggedU32(f.ConnectHandle); break;
      case kCurrentThreadID: ok = s.TaggedU32(f.CurrentThreadID); break;
      case kApiResult: ok = s.Text(f.ApiResult); break;
      case kNotifyType: ok = s.Is(kByte) && s.Byte(f.NotifyType); break;
    }
    if (!ok) return false;
  }
  uint8_t tag;
  if (!s.Byte(tag)) return false;
  if (tag == kNil) return s.empty();
  uint32_t pairs = 0;
  if (tag != kInterface || !s.Name(kParamsName) || !s.U32(pairs) || pairs != kParamsKeys) return false;
  f.HasParams = true;
  for (size_t k = 0; k < kParamsKeys; ++k) {
    if (!s.Name(kParamsNames[k])) return false;
    bool ok = false;
    switch (k) {
      case kRemoteAddress: ok = s.Text(f.RemoteAddress); break;
      case kSocketHandle: ok = s.TaggedU32(f.SocketHandle); break;
      case kLocalAddress: ok = s.Text(f.LocalAddress); break;
      case kEvent: ok = s.Is(kShort) && s.Byte(f.DLLNotifyEvent); break;
      case kIsSecure: {
        uint8_t b = 0;
        ok = s.Byte(b) && (b == kTrue || b == kFalse);
        f.SocketIsSecure = b == kTrue;
        break;
      }
      case kDataSize: ok = s.TaggedU32(f.SocketDataSize); break;
    }
    if (!ok) return false;
  }
  if (!s.Is(kInterface) || !s.Name(kTimingName) || !s.U32(pairs) || pairs != kTimingKeys) return false;
  const auto stamps = TimingStamps(f);
  for (size_t k = 0; k < kTimingKeys; ++k)
    if (!s.Name(kTimingNames[k]) || !s.TaggedU32(*stamps[k])) return false;
  if (!s.Byte(tag)) return false;
  if (tag == kNil) return s.empty();
  if (tag != kInterface || !s.Name(kMemStreamName)) return false;
  f.HasData = true;
  uint8_t code;
  if (!s.Byte(code)) return false;
  if (code != kChunkEnd) {
    uint32_t n = code;
    if (code == kChunkByte) {
      uint8_t b;
      if (!s.Byte(b)) return false;
      n = kChunkByte + uint32_t{b};
    } else if (code == kChunkWord) {
      std::string_view w;
      if (!s.Take(2, w)) return false;
      uint16_t v;
      std::memcpy(&v, w.data(), 2);
      n = v;
    } else if (code == kChunkLong) {
      if (!s.U32(n)) return false;
    } else if (code > kChunkMaxShort) {
      return false;
    }
    if (n == 0 || !s.Take(n, f.Data) || !s.Is(kChunkEnd)) return false;
  }
  return s.empty();
}

}  // namespace wi
