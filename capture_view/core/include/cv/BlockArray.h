// An array of one slot per grid record kept in fixed blocks that never move. Growing by a flush's
// rows adds a block now and then instead of copying (and faulting in) a million slots at once, and a
// slot's address stays put while the array does not shrink below it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace cv {

template <class T>
class BlockArray {
 public:
  // 4,096 slots a block: a small grid holds one block an array, a million rows 245.
  static constexpr size_t kBlockSlots = size_t{1} << 12;

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](size_t i) noexcept { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](size_t i) const noexcept { return blocks_[i >> kShift][i & kMask]; }
  void push_back(T value) {
    resize(size_ + 1);
    (*this)[size_ - 1] = std::move(value);
  }
  // New slots hold fill; slots cut off are reset to T{} (whole blocks beyond the end are freed).
  void resize(size_t n, const T& fill = T{}) {
    for (size_t i = n; i < size_ && (i & kMask) != 0; ++i) (*this)[i] = T{};
    const size_t had = blocks_.size();
    blocks_.resize((n + kMask) >> kShift);
    for (size_t b = had; b < blocks_.size(); ++b) blocks_[b] = std::make_unique<T[]>(kBlock);
    for (size_t i = size_; i < n; ++i) (*this)[i] = fill;
    size_ = n;
  }
  void assign(size_t n, const T& value) {
    resize(n);
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const size_t count = b + 1 < blocks_.size() ? kBlock : n - (b << kShift);
      std::fill_n(blocks_[b].get(), count, value);
    }
  }
  void clear() noexcept {
    blocks_.clear();
    size_ = 0;
  }
  size_t BlockBytes() const noexcept { return blocks_.size() * kBlock * sizeof(T); }

 private:
  static constexpr size_t kShift = 12;
  static constexpr size_t kBlock = kBlockSlots;
  static constexpr size_t kMask = kBlock - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

}  // namespace cv
