// A scripted hook platform: ticks and descriptor classes are whatever the test sets.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "taplin/HookPlatform.h"

namespace taplin::test {

class FakePlatform : public HookPlatform {
 public:
  uint32_t Tick() noexcept override { return tick; }
  FdClass ClassifyFd(int fd) noexcept override {
    std::lock_guard g(lock_);
    ++classifications;
    auto it = classes.find(fd);
    return it == classes.end() ? FdClass::Unknown : it->second;
  }
  road::TAddressText LocalAddress(int) override {
    ++addressQueries;
    return road::TAddressText(local);
  }
  road::TAddressText PeerAddress(int) override { return road::TAddressText(peer); }
  uint32_t ProcessId() noexcept override { return 77; }
  uint32_t ThreadId() noexcept override { return 7; }
  std::string ExeName() override { return "client"; }
  void PostNotify(TPendingNotify&& n) noexcept override {
    std::lock_guard g(lock_);
    // The viewed bytes are valid only during the post, as with the real sender: kept as Data.
    if (!n.DataView.empty()) n.Data.assign(std::exchange(n.DataView, {}));
    posted.push_back(std::move(n));
  }

  uint32_t tick = 0;
  std::map<int, FdClass> classes;  // what the "system" says each descriptor is
  int classifications = 0;
  std::vector<TPendingNotify> posted;
  std::string local = "127.0.0.1:40000", peer = "127.0.0.1:80";
  int addressQueries = 0;

 private:
  std::mutex lock_;
};

}  // namespace taplin::test
