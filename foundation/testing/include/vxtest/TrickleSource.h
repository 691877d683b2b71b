// An input source for the stream tests and fuzz targets: it hands out at most `step` bytes per read
// and counts its reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "vx/Streams.h"

namespace vxtest {

// An input source that hands out at most `step` bytes per read and counts its reads.
class Trickle : public vx::TInterfacedObject, public virtual vx::IInputStream {
 public:
  Trickle(std::string data, int32_t step) : data_(std::move(data)), step_(step) {}
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override {
    ++reads;
    int32_t total = 0;
    do {
      auto n = static_cast<int32_t>(std::min<size_t>({size_t(std::max(count - total, 0)), size_t(step_), data_.size() - pos_}));
      if (n == 0) break;
      std::memcpy(static_cast<char*>(buffer) + total, data_.data() + pos_, size_t(n));
      pos_ += size_t(n);
      total += n;
    } while (readAll && total < count);
    return total;
  }
  void ReadChecked(void* buffer, int32_t count) override {
    if (ReadBytes(buffer, count, true) != count) throw vx::EReadError("Stream read error");
  }
  int64_t Skip(int64_t count) override { return vx::StreamSkip(static_cast<vx::IInputStream*>(this), count); }
  std::string ReadString(int32_t) override { return {}; }
  bool IsClosed() override { return closed; }
  void Close() override { closed = true; }
  void CloseLayer() override { closed = true; }
  bool DataAvailable() override { return false; }
  vx::IInputStreamArray GetWrappedInputStreams() override { return {}; }
  size_t Position() const { return pos_; }

  int reads = 0;
  bool closed = false;

 private:
  std::string data_;
  int32_t step_;
  size_t pos_ = 0;
};

}  // namespace vxtest
