// A platform memory stream for the stream tests and fuzz targets: it hands out at most `step` bytes
// per read, as a source fed from the network may.
#pragma once

#include <algorithm>
#include <string>

#include "vx/MemStreams.h"

namespace vxtest {

class ChunkyStream : public vx::TTinyMemoryStream {
 public:
  ChunkyStream(const std::string& data, int32_t step) : step_(step) {
    if (!data.empty()) WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    SetPosition(0);
  }
  int32_t Read(void* buffer, int32_t count) override {
    return TTinyMemoryStream::Read(buffer, std::min(count, step_));
  }

 private:
  int32_t step_;
};

}  // namespace vxtest
