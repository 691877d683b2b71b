// The registration store held in memory and the process's store.
#include "plat/automation/Registry.h"

#include <algorithm>
#include <utility>

namespace plat {

namespace {

std::string FoldKey(std::string_view key) {
  std::string k(key);
  std::transform(k.begin(), k.end(), k.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}

std::mutex gStoreMu;
std::shared_ptr<IAutomationRegistry>& StoreSlot() {
  static std::shared_ptr<IAutomationRegistry> store = std::make_shared<MemoryAutomationRegistry>();
  return store;
}

}  // namespace

std::optional<std::string> MemoryAutomationRegistry::ReadValue(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(FoldKey(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::error_code MemoryAutomationRegistry::WriteValue(std::string_view key, std::string_view value) {
  std::string k = FoldKey(key);
  if (k.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(mu_);
  values_[k] = std::string(value);
  return {};
}

std::error_code MemoryAutomationRegistry::DeleteTree(std::string_view key) {
  std::string k = FoldKey(key);
  if (k.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::lock_guard lock(mu_);
  std::string below = k + '\\';
  for (auto it = values_.lower_bound(k); it != values_.end();) {
    if (it->first == k || it->first.compare(0, below.size(), below) == 0) {
      it = values_.erase(it);
    } else if (it->first.compare(0, k.size(), k) == 0) {
      ++it;  // a sibling that shares the prefix ("key2" after "key")
    } else {
      break;
    }
  }
  return {};
}

std::shared_ptr<IAutomationRegistry> CurrentAutomationRegistry() {
  std::lock_guard lock(gStoreMu);
  return StoreSlot();
}

std::shared_ptr<IAutomationRegistry> SetAutomationRegistry(std::shared_ptr<IAutomationRegistry> store) {
  if (!store) store = std::make_shared<MemoryAutomationRegistry>();
  std::lock_guard lock(gStoreMu);
  return std::exchange(StoreSlot(), std::move(store));
}

}  // namespace plat
