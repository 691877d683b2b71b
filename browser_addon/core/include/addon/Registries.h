// The add-on's process-wide registries: requests by WinINet handle, by socket and by GUID (the
// add-on's request store), connect handles with their session's asynchronous flag, and the
// application status callbacks that the add-on's replacement took the place of.
//
// Threads. Hooked browser threads, WinINet's status-callback threads, the queue's handler threads
// and the GUI thread use the registries at once; every operation is thread-safe. The request store's
// numbering (Count, FirstRequest) and its additions and clearing run under the store's own mutex, so
// concurrent additions get distinct sequence numbers; each map also guards itself. Request records are
// shared too: they take their own lock in every operation (wi::IwiRequest).
#pragma once

#include <cstdint>
#include <string>

#include "ombrix/wininet.h"
#include "wi/Request.h"

namespace addon {

using vx::Ref;

// The key of a WinINet handle in the registries: the layer's handles are small integers.
inline int32_t HandleKey(HINTERNET handle) noexcept {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
}
inline HINTERNET HandleOf(int64_t key) noexcept { return reinterpret_cast<HINTERNET>(static_cast<intptr_t>(key)); }

// Connect handles (results of InternetConnectA) and whether their session was asynchronous.
struct IwiIPCConnectMgr : virtual vx::IInterface {
  VX_IID("{06988906-C1FE-4A77-91AE-3DFE5437425F}");
  // Stores the flag, replacing an older entry of the handle.
  virtual void Add(int32_t handle, bool isAsync) = 0;
  [[nodiscard]] virtual bool Exists(int32_t handle) = 0;
  // The stored flag; false for a handle that is not registered.
  virtual bool IsAsync(int32_t handle) = 0;
  virtual void Remove(int32_t handle) = 0;
};

// Sets a handle's status callback and answers the previous one (InternetSetStatusCallback's shape).
using SetStatusCallbackFunction = INTERNET_STATUS_CALLBACK (*)(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);

// The application's own status callbacks that the add-on's replacement took the place of, by handle.
// Entries stay until the registry ends (handles are never reused by the WinINet-shaped layer).
struct IwiIPCInternet_Status_CallBackMgr : virtual vx::IInterface {
  VX_IID("{6B1C4416-E9D8-4430-B8B7-0667045A44D3}");
  // When the handle has an entry: sets the stored callback on it again. The entry stays.
  virtual void RestoreCallback(uint32_t handle) = 0;
  // RestoreCallback for every entry.
  virtual void RestoreAll() = 0;
  // Sets the replacement callback on the handle; when the previous callback was another one, it is
  // stored for the handle (none included: restoring then removes the replacement). A handle that
  // already had the replacement keeps its older entry. A refused set (the layer answers
  // INTERNET_INVALID_STATUS_CALLBACK) stores nothing. Nothing happens while no replacement is set.
  virtual void InstallCallback(uint32_t handle) = 0;
  // The stored callback, or none.
  virtual INTERNET_STATUS_CALLBACK GetCallback(uint32_t handle) = 0;

  // The add-on's replacement callback (set by the hook installation before any request opens).
  virtual void SetReplacementCallback(INTERNET_STATUS_CALLBACK replacement) = 0;
  virtual INTERNET_STATUS_CALLBACK GetReplacementCallback() = 0;
};

// The add-on's request store (wi::IwiRequestMgr: the map by GUID is what the views enumerate) with
// the lookups by WinINet handle and by socket.
//
// As a request store: Add numbers the request (Count + 1, the first after creation or Clear gets 1),
// stores it by GUID (a second request under one GUID raises the map's duplicate error) and makes it
// the first request when the GUID map held no other; Remove takes it out of all three maps (out of
// the handle and socket maps only where it is still the entry); GetStartTick / GetStartTime are those
// of the first request (0 without one); SetStartTick / SetStartTime do nothing.
struct IwiIPCRequestMgr : virtual wi::IwiRequestMgr {
  VX_IID("{3B45C26B-C90D-4C03-B2BF-B9B6DDE87ADC}");
  // The handle was closed: it leaves the handle map (the GUID map keeps the request). Only when the
  // closesocket hook could not be installed does the request's socket leave the socket map as well
  // (when the socket is still the request's).
  virtual void RemoveByHandle(int32_t handle) = 0;
  // A new record with a fresh GUID for the handle: RequestHandle, ProcessName (wi::ProcessNameWithPID),
  // entered in the handle map (taking over the handle from an older request) and added.
  virtual Ref<wi::IwiRequest> NewRequest(int32_t handle) = 0;
  // The socket now carries the request (taking it over from an older request).
  virtual void SetRequestSocket(const Ref<wi::IwiRequest>& request, int32_t socket) = 0;
  virtual Ref<wi::IwiRequest> FindBySocket(int32_t socket) = 0;
  // When the connect registry holds connectHandle: the replacement status callback goes onto the
  // handle and the handle's request (if any) gets the connect handle.
  virtual void BindConnectHandle(int32_t handle, int32_t connectHandle) = 0;
  virtual Ref<wi::IwiRequest> FindByHandle(int32_t handle) = 0;
  // True for a handle without a request; else the request's IsAsyncConnect.
  virtual bool IsAsyncHandle(int32_t handle) = 0;
  virtual void RemoveSocket(int32_t socket) = 0;
};

// New registries (tests make their own; the add-on uses the process-wide ones below).
Ref<IwiIPCConnectMgr> NewIPCConnectMgr();
// setter: InternetSetStatusCallback of the WinINet-shaped layer unless given.
Ref<IwiIPCInternet_Status_CallBackMgr> NewIPCInternet_Status_CallBackMgr(SetStatusCallbackFunction setter = nullptr);
Ref<IwiIPCRequestMgr> NewIPCRequestMgr(const Ref<IwiIPCConnectMgr>& connects,
                                       const Ref<IwiIPCInternet_Status_CallBackMgr>& callbacks);

// ---- Process-wide registries --------------------------------------------------------------------
// Made by InitAddInReqMgr (connect registry, request registry, callback registry, in that order) and
// released by DoneAddInReqMgr; empty references outside. Thread-safe reads.
void InitAddInReqMgr();
void DoneAddInReqMgr() noexcept;
Ref<IwiIPCConnectMgr> IPCConnectMgr();
Ref<IwiIPCRequestMgr> IPCRequestMgr();
Ref<IwiIPCInternet_Status_CallBackMgr> IPCInternet_Status_CallBackMgr();

// The closesocket hook failed to install (set by the hook installation, read by RemoveByHandle).
bool CloseSocketHookFailed() noexcept;
void SetCloseSocketHookFailed(bool value) noexcept;

}  // namespace addon
