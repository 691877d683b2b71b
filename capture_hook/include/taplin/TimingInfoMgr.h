// When each connection's name lookup and connect began, kept per socket from the connect to the
// first reported send on it.
#pragma once

#include <cstdint>
#include <optional>

#include "taplin/FdMap.h"

namespace taplin {

// Thread-safe. Lookup and connect ticks are stored and removed together, so one map holds both.
class TwiSocketTimingInfoMgr {
 public:
  struct TStamps {
    uint32_t DNSLookUpStart = 0;
    uint32_t ConnectStart = 0;
  };

  // Stores both ticks for the socket, replacing earlier ones.
  void Add(int socket, uint32_t dnsLookUpStart, uint32_t connectStart) {
    stamps_.Put(socket, {dnsLookUpStart, connectStart});
  }
  bool Exists(int socket) const { return stamps_.Contains(socket); }
  // The stored tick, 0 when there is none.
  uint32_t GetConnectStart(int socket) const { return Get(socket).ConnectStart; }
  uint32_t GetDNSLookUpStart(int socket) const { return Get(socket).DNSLookUpStart; }
  void Remove(int socket) { stamps_.Erase(socket); }
  void RemoveRange(unsigned first, unsigned last) { stamps_.EraseRange(first, last); }
  // What a send's notification carries, read and forgotten in one step (only the first send after
  // a connect carries the ticks): ConnectStart, and DNSLookUpStart only when ConnectStart is not 0.
  std::optional<TStamps> TakeForSend(int socket);
  size_t Count() const { return stamps_.Count(); }

  void LockForFork() { stamps_.LockForFork(); }
  void UnlockInParent() { stamps_.UnlockInParent(); }
  void ResetInChild() { stamps_.ResetInChild(); }

 private:
  TStamps Get(int socket) const { return stamps_.Find(socket).value_or(TStamps{}); }
  TFdMap<TStamps> stamps_;
};

}  // namespace taplin
