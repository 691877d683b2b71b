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
constexpr size_t kMaxChunk = 0x7FFFFFFA;  // the longest body the framing carries
constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();  // the longest text the long form carries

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
constexpr auto TimingStamps(Fields& f) {
  return std::array<decltype(&f.StartTick), kTimingKeys>{&f.RequestComplete, &f.ReceiveLastByte,  &f.SendFirstByte,
                                                         &f.DNSLookUpStart,  &f.ReceiveFirstByte, &f.SendLastByte,
                                                         &f.StartTick,       &f.ConnectStart};
}

// Where the encoder's bytes go: Count only adds up their number, Write stores them (the caller made
// sure they fit). Both see the same calls, so the length counted is the length written. A piece longer
// than the format carries is refused: Count then answers 0, and Write never sees it (the message is
// counted first).
class Count {
 public:
  constexpr void Bytes(const void*, size_t n) { size_ += n; }
  template <size_t N>
  constexpr void Raw(const uint8_t (&)[N]) {
    size_ += N;
  }
  constexpr void Refuse() { refused_ = true; }
  constexpr size_t Size() const { return refused_ ? 0 : size_; }

 private:
  size_t size_ = 0;
  bool refused_ = false;
};

class Write {
 public:
  explicit Write(char* out) : out_(out) {}
  void Bytes(const void* p, size_t n) {
    if (n == 0) return;  // p may be null then (an empty text or piece)
    std::memcpy(out_, p, n);
    out_ += n;
  }
  template <size_t N>
  void Raw(const uint8_t (&bytes)[N]) {
    std::memcpy(out_, bytes, N);
    out_ += N;
  }
  void Refuse() {}

 private:
  char* out_;
};

template <class Sink>
constexpr void Byte(Sink& s, uint8_t b) {
  const uint8_t one[1] = {b};
  s.Raw(one);
}
template <class Sink>
constexpr void U32(Sink& s, uint32_t v) {  // little-endian, as the format
  const uint8_t four[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)};
  s.Raw(four);
}
// A string element: the short form up to 255 bytes, else the long one (longer texts are refused).
template <class Sink>
constexpr void Text(Sink& s, std::string_view t) {
  if (t.size() > kMaxText) {
    s.Refuse();
    return;
  }
  if (t.size() <= 255) {
    const uint8_t head[2] = {kAnsiStr255, static_cast<uint8_t>(t.size())};
    s.Raw(head);
  } else {
    Byte(s, kAnsiStr);
    U32(s, static_cast<uint32_t>(t.size()));
  }
  s.Bytes(t.data(), t.size());
}
template <class Sink>
constexpr void TaggedU32(Sink& s, uint32_t v) {
  Byte(s, kLongWord);
  U32(s, v);
}
// The chunk header of n (> 0) bytes in its shortest form.
template <class Sink>
constexpr void ChunkHeader(Sink& s, size_t n) {
  if (n <= kChunkMaxShort) {
    Byte(s, static_cast<uint8_t>(n));
  } else if (n <= kChunkByte + 255u) {
    const uint8_t head[2] = {kChunkByte, static_cast<uint8_t>(n - kChunkByte)};
    s.Raw(head);
  } else if (n <= 0xFFFF) {
    const uint8_t head[3] = {kChunkWord, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    s.Raw(head);
  } else {
    Byte(s, kChunkLong);
    U32(s, static_cast<uint32_t>(n));
  }
}

template <class Sink>
constexpr void Emit(const TCaptureFields& f, Sink& s) {
  // The notification's pairs in the bag's order ("Lost" only when not 0).
  Byte(s, kLongInt);
  U32(s, static_cast<uint32_t>(f.Lost == 0 ? kNotifyKeys - 1 : kNotifyKeys));
  Text(s, kNotifyNames[kRequestGUID]);
  Text(s, f.RequestGUID);
  Text(s, kNotifyNames[kApiParams]);
  Text(s, f.ApiParams);
  Text(s, kNotifyNames[kApiName]);
  Text(s, f.ApiName);
  if (f.Lost != 0) {
    Text(s, kNotifyNames[kLost]);
    TaggedU32(s, f.Lost);
  }
  Text(s, kNotifyNames[kTimeStamp]);
  TaggedU32(s, f.TimeStamp);
  Text(s, kNotifyNames[kProcessName]);
  Text(s, f.ProcessName);
  Text(s, kNotifyNames[kConnectHandle]);
  TaggedU32(s, f.ConnectHandle);
  Text(s, kNotifyNames[kCurrentThreadID]);
  TaggedU32(s, f.CurrentThreadID);
  Text(s, kNotifyNames[kApiResult]);
  Text(s, f.ApiResult);
  Text(s, kNotifyNames[kNotifyType]);
  const uint8_t type[2] = {kByte, f.NotifyType};
  s.Raw(type);
  if (!f.HasParams) {
    Byte(s, kNil);
    return;
  }
  // The child object: written untagged (its counts without a tag), its elements tagged as always.
  Byte(s, kInterface);
  Text(s, kParamsName);
  U32(s, kParamsKeys);
  Text(s, kParamsNames[kRemoteAddress]);
  Text(s, f.RemoteAddress);
  Text(s, kParamsNames[kSocketHandle]);
  TaggedU32(s, f.SocketHandle);
  Text(s, kParamsNames[kLocalAddress]);
  Text(s, f.LocalAddress);
  Text(s, kParamsNames[kEvent]);
  const uint8_t event[2] = {kShort, f.DLLNotifyEvent};
  s.Raw(event);
  Text(s, kParamsNames[kIsSecure]);
  Byte(s, f.SocketIsSecure ? kTrue : kFalse);
  Text(s, kParamsNames[kDataSize]);
  TaggedU32(s, f.SocketDataSize);
  Byte(s, kInterface);
  Text(s, kTimingName);
  U32(s, kTimingKeys);
  const auto stamps = TimingStamps(f);
  for (size_t k = 0; k < kTimingKeys; ++k) {
    Text(s, kTimingNames[k]);
    TaggedU32(s, *stamps[k]);
  }
  if (!f.HasData) {
    Byte(s, kNil);
    return;
  }
  // The whole stream as one chunk, then the end code.
  Byte(s, kInterface);
  Text(s, kMemStreamName);
  if (!f.Data.empty()) {
    if (f.Data.size() > kMaxChunk) {
      s.Refuse();
      return;
    }
    ChunkHeader(s, f.Data.size());
    s.Bytes(f.Data.data(), f.Data.size());
  }
  Byte(s, kChunkEnd);
}

// The message's length (0 when a piece is longer than the format carries). Inlined into the encoder
// too: a call there costs the host thread a measurable part of a message.
[[gnu::always_inline]] inline size_t Counted(const TCaptureFields& f) {
  Count c;
  Emit(f, c);
  return c.Size();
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

size_t CaptureMessageSize(const TCaptureFields& f) noexcept { return Counted(f); }

size_t EncodeCaptureMessage(const TCaptureFields& f, char* out, size_t capacity) noexcept {
  const size_t size = Counted(f);
  if (!out || size == 0 || size > capacity) return 0;
  Write w(out);
  Emit(f, w);
  return size;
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
