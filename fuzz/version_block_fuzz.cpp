// The version reader of module files (any file the about box is pointed at): the ELF section search
// and the block's parse. Neither may read outside the bytes; a block found lies inside the image and
// within the cap, and every field the parse sets came from an entry of the block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "cv/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  if (auto block = cv::FindVersionBlockInImage(image)) {
    fuzz::Check(!block->empty() && block->size() <= cv::kMaxVersionBlockSize && block->size() <= size);
    fuzz::Check(image.find(*block) != std::string_view::npos);
  }
  cv::TFileInfo info = cv::ParseVersionBlock(image);
  for (std::string_view key : cv::kVersionKeys) {
    const std::string& value = *cv::FileInfoField(info, key);
    if (!value.empty())
      fuzz::Check(image.find(std::string(key) + "=" + value) != std::string_view::npos);
  }
  return 0;
}
