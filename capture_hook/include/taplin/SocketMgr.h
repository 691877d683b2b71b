// The per-socket registry: the identity of the HTTP request each TCP socket currently carries.
#pragma once

#include <string>

#include "road/Notification.h"
#include "taplin/FdMap.h"

namespace taplin {

// A new request identity: 16 bytes from the process's identity generator (seeded once with random
// bytes, no system call per identity) as a version-4 GUID in braced upper-case text ("{8F0C...-...}",
// 38 characters), held in place (nothing allocated). Never the same twice in a process.
road::TRequestId NewRequestGUID() noexcept;
// A forked child takes a key of its own, so that its identities differ from its parent's.
void ReseedRequestGUIDs() noexcept;

// One process-wide registry, keyed by descriptor. A socket gets an entry when its sent bytes begin
// with an HTTP request line; a further request line replaces the entry (new identity). The entry
// goes when the descriptor is closed, duplicated over or connected anew, so a reused descriptor
// number never continues an old request. Thread-safe; each operation is one short critical section.
class TwiDLLSocketMgr {
 public:
  struct TSocketParam {
    bool Received = false;    // response data was seen since the current request began
    bool Secure = false;      // the current request was captured as TLS plaintext
    road::TRequestId RequestGUID;  // the current request's identity
  };

  bool Exists(int socket) const { return entries_.Contains(socket); }
  // A new entry with a fresh identity, Received false. Raises EvxValidation ("Map does not allow
  // duplicates") when the socket has an entry: callers remove first.
  void Add(int socket, bool isSecure);
  void Remove(int socket) { entries_.Erase(socket); }
  void RemoveRange(unsigned first, unsigned last) { entries_.EraseRange(first, last); }
  // Empty when the socket has no entry.
  std::string GetRequestGUID(int socket) const;
  // The same into a value held in place (nothing allocated); false when the socket has no entry.
  bool CopyRequestGUID(int socket, road::TRequestId& out) const;
  // False when the socket has no entry.
  bool IsSecure(int socket) const;
  bool WasReceived(int socket) const;
  // Sets Received of the entry; nothing when there is none.
  void SetReceived(int socket);
  size_t Count() const { return entries_.Count(); }

  void LockForFork() { entries_.LockForFork(); }
  void UnlockInParent() { entries_.UnlockInParent(); }
  void ResetInChild() { entries_.ResetInChild(); }

 private:
  TFdMap<TSocketParam> entries_;
};

}  // namespace taplin
