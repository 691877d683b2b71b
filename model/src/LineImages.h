// Replacing every line of a string list by an image of it.
#pragma once

#include <string>
#include <vector>

#include "vx/StringList.h"

namespace wi::detail {

// Each line of lines becomes image(line). All images are made first, so an image that raises leaves
// the list as it was; only lines that change are written.
template <class F>
void ReplaceLines(vx::IStringList& lines, F&& image) {
  const int32_t count = lines.GetCount();
  std::vector<std::string> images;
  images.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) images.push_back(image(lines.Get(i)));
  for (int32_t i = 0; i < count; ++i) {
    if (lines.Get(i) != images[static_cast<size_t>(i)]) lines.Put(i, images[static_cast<size_t>(i)]);
  }
}

}  // namespace wi::detail
