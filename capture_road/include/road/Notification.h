// One socket notification as the hook thread hands it over: every field of the capture message,
// copied, so that encoding and sending can happen on the library's sender thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "wi/CaptureMessage.h"

namespace road {

// A short text held in place, at most N bytes (longer text is cut): copying one allocates nothing,
// so a host thread can hand it over even from a signal handler that interrupted the allocator.
template <size_t N>
class TFixedText {
 public:
  static constexpr size_t kCapacity = N;
  static_assert(N < 256);
  TFixedText() = default;
  TFixedText(std::string_view text) noexcept { assign(text); }  // NOLINT(google-explicit-constructor)
  TFixedText& operator=(std::string_view text) noexcept {
    assign(text);
    return *this;
  }
  void assign(std::string_view text) noexcept {
    size_ = static_cast<uint8_t>(std::min(text.size(), kCapacity));
    std::memcpy(text_, text.data(), size_);
  }
  // Appends what fits.
  void append(std::string_view text) noexcept {
    const size_t n = std::min(text.size(), kCapacity - size_);
    std::memcpy(text_ + size_, text.data(), n);
    size_ = static_cast<uint8_t>(size_ + n);
  }
  std::string_view view() const noexcept { return {text_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return size_ == 0; }
  size_t size() const noexcept { return size_; }
  friend bool operator==(const TFixedText& a, const TFixedText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const TFixedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const TFixedText& t) { return out << t.view(); }

 private:
  char text_[N] = {};
  uint8_t size_ = 0;
};

// A request identity ("{8F0C...-...}", 38 characters).
using TRequestId = TFixedText<40>;
// A socket's end as text: "a.b.c.d:port" or "[v6]:port" (at most 54 characters).
using TAddressText = TFixedText<64>;

struct TPendingNotify {
  TRequestId RequestGUID;
  uint32_t ConnectHandle = 0;
  uint32_t Socket = 0;
  uint8_t Event = 0;     // TwiDLLNotifyEvent
  bool HasData = false;  // false: the message carries no data stream at all
  std::string Data;
  // Instead of Data: the host's bytes, valid only while the notification is being posted (the
  // sender copies them straight into its buffer: one copy on the host thread, no allocation).
  std::string_view DataView;
  uint32_t Size = 0;  // bytes on the wire (Socket_DataSize)
  bool Secure = false;
  TAddressText LocalAddress, RemoteAddress;  // sends only
  uint32_t DNSLookUpStart = 0, ConnectStart = 0;
  uint32_t SendFirstByte = 0, SendLastByte = 0, ReceiveFirstByte = 0, ReceiveLastByte = 0;
  uint32_t ThreadId = 0, TimeStamp = 0;
};

// The events of socket notifications (the model's TwiDLLNotifyEvent values).
inline constexpr uint8_t kNotifySend = 0;
inline constexpr uint8_t kNotifyReceive = 1;

// Data beyond this many bytes is split over consecutive messages.
inline constexpr size_t kMaxNotifyData = 64 * 1024;

// The capture message's fields of n from the process processName ("exe[pid]"): a notification of
// type 2 with empty Api fields and the socket child, with `data` (a piece of n's, or none when
// !n.HasData) and the wire size `size`. The views point into n, processName and data.
wi::TCaptureFields CaptureFields(const TPendingNotify& n, std::string_view processName, uint32_t lost,
                                 std::string_view data, uint32_t size) noexcept;

// That message written into [out, out + capacity) with the dedicated encoder (no allocation, no
// lock, no module start-up); answers its length, or 0 when it does not fit.
size_t EncodeCaptureMessage(const TPendingNotify& n, std::string_view processName, uint32_t lost, std::string_view data,
                            uint32_t size, char* out, size_t capacity) noexcept;

// The capture messages of n: data longer than maxData is split into consecutive messages of the
// same identity, event and stamps; the first carries Size (and the lost count when it is not 0), the
// others 0.
std::vector<std::string> BuildCaptureMessages(const TPendingNotify& n, std::string_view processName, uint32_t lost,
                                              size_t maxData = kMaxNotifyData);

}  // namespace road
