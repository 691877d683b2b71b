// The capture controller that the shared views reach the edition's capture machinery through, the
// process-wide controller, and a plain in-memory request store.
#pragma once

#include <cstdint>

#include "wi/Request.h"

namespace wi {

// Owners of a capture: every process of the caller's user, every process of every user, or one
// process id.
inline constexpr int32_t CURRENT_SESSION = -20;
inline constexpr int32_t ALL_SESSIONS = -19;

struct IwiOmbrixType : virtual vx::IInterface {
  VX_IID("{6E0AB1C8-6339-48BF-BD86-06CEBE68C191}");
  // The process's request store.
  virtual Ref<IwiRequestMgr> GetRequestMgr() = 0;
  // Begins capturing for the owner (CURRENT_SESSION, ALL_SESSIONS or a process id).
  virtual void Start(int32_t owner) = 0;
  virtual void Stop(int32_t owner) = 0;
  // Empties the request store.
  virtual void Clear() = 0;
};

// The process-wide controller: empty until the deliverable's start-up sets it once (before any view
// exists); released by DoneModel. Reading and setting are thread-safe.
Ref<IwiOmbrixType> OmbrixType();
void SetOmbrixType(const Ref<IwiOmbrixType>& value);
// OmbrixType()->GetRequestMgr(); raises EWiNetException while no controller is set.
Ref<IwiRequestMgr> CurrentRequestMgr();

// A thread-safe in-memory store: a thread-safe map from ObjGUID to request, with the count, start
// tick and start time under the store's own lock. A new store starts at the current tick and time;
// SetStartTick and SetStartTime replace them.
Ref<IwiRequestMgr> NewMemoryRequestMgr();

}  // namespace wi
