// Byte fixtures: bytes written as hex text, bytes shown as hex, and a byte store with a typed writer
// and reader over it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "vx/Streams.h"
#include "vx/TypedStreams.h"

namespace vxtest {

// "04 05 00" -> bytes; "'ab'" inserts the characters between quotes as they are.
inline std::string H(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ') continue;
    if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      out.append(text.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    ++i;
  }
  return out;
}

// Bytes as upper-case hex pairs separated by blanks, for readable failures.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

// A byte store with a typed writer and reader over it.
class Buffer {
 public:
  explicit Buffer(std::string data = {})
      : mem_(new vx::TStringStream(std::move(data))), stream_(new vx::TRandomStream(mem_, true)) {}
  std::string Data() const { return std::string(mem_->DataString()); }
  vx::Ref<vx::IRandomStream> Stream() const { return stream_; }
  vx::Ref<vx::ITypedOutputStream> Writer() const { return vx::NewTypedOutputStream(stream_); }
  // A reader from the start of the bytes.
  vx::Ref<vx::ITypedInputStream> Reader() const {
    stream_->SetPosition(0);
    return vx::NewTypedInputStream(stream_);
  }
  bool AtEnd() const { return stream_->GetPosition() == stream_->GetSize(); }

 private:
  vx::TStringStream* mem_;  // owned by stream_
  vx::Ref<vx::IRandomStream> stream_;
};

}  // namespace vxtest
