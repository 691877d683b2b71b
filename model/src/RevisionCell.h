// A request's revision counter, kept in a pooled block instead of inside the request: counters of
// requests made one after another sit side by side, so a view that checks the revisions of a
// million rows reads contiguous memory instead of one cache line (and one page) per request.
//
// The pool hands out counters from blocks that are never moved or freed (a reader holding a
// counter's address needs no lock); a counter given back is reused by the next request, starting
// again at 0. Its holder (the request) outlives every reader that holds a reference to the request.
#pragma once

#include <atomic>
#include <cstdint>

namespace wi {

class RevisionCell {
 public:
  RevisionCell();
  ~RevisionCell();
  RevisionCell(const RevisionCell&) = delete;
  RevisionCell& operator=(const RevisionCell&) = delete;

  uint64_t load(std::memory_order order) const noexcept { return counter_->load(order); }
  uint64_t fetch_add(uint64_t n, std::memory_order order) noexcept { return counter_->fetch_add(n, order); }
  const std::atomic<uint64_t>* Counter() const noexcept { return counter_; }

 private:
  std::atomic<uint64_t>* counter_;
};

}  // namespace wi
