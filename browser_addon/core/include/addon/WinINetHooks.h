// The add-on's hooks in its own browser process: nine functions of the WinINet-shaped layer, the
// socket send, receive and close calls, the TLS layer's EncryptMessage and DecryptMessage, and the
// connect and name-lookup calls (their ticks only); and the status callback the add-on puts in place
// of the application's on every request handle it captures.
//
// Each hook calls the real function first (but InternetCloseHandle and EncryptMessage, which hand
// over first), lets the hooking layer patch objects loaded meanwhile, and hands the arguments and the
// result to the request transfer (addon/RequestTrans.h). The caller gets the real function's result,
// last error and errno unchanged. The hooks are in place from InstallWinINetHooks to
// RemoveWinINetHooks; the connect and name-lookup hooks stay once installed (they only record ticks).
#pragma once

#include <cstdint>

#include "addon/RequestTrans.h"

namespace addon {

// Records the replacement status callback in the callback registry, then installs the hooks (the
// socket and TLS ones only when socket capture is available). Call between plat::hook::CollectHooks
// and FlushHooks. A hook that cannot be installed is traced and the others go on.
void InstallWinINetHooks();
void InstallWinINetHooks(bool socketCapture);
// Removes the WinINet hooks, then the socket and TLS ones that were installed.
void RemoveWinINetHooks();

// The replacement status callback: dispatches statuses 30, 31, 41, 100, 110 and 120 to the transfer
// (errors traced and swallowed), puts the last error and errno back, then calls the application's own
// callback of the handle, if any, with the same five arguments.
void AddinStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void* information,
                         DWORD informationLength);

// Whether the session handle was opened without INTERNET_FLAG_ASYNC (while it is open).
bool IsSyncSessionHandle(HINTERNET session);

// The sum of the sizes of the descriptor's data buffers; 0 for a descriptor of exactly 5 buffers whose
// buffer 1 is a data buffer of exactly 2544 bytes (not request data), for a missing descriptor or
// buffer list, or for more buffers than a descriptor can sensibly have.
uint32_t GetTotalDataSize(const SecBufferDesc* message) noexcept;

// The transfer entries the hooks and the status callback call: TwiRequestTrans's unless a test
// replaced them. Set only while no hook is installed.
struct TTransferEntries {
  decltype(&TwiRequestTrans::OpenRequest) OpenRequest = &TwiRequestTrans::OpenRequest;
  decltype(&TwiRequestTrans::AfterSendRequest) AfterSendRequest = &TwiRequestTrans::AfterSendRequest;
  decltype(&TwiRequestTrans::AfterReadFile) AfterReadFile = &TwiRequestTrans::AfterReadFile;
  decltype(&TwiRequestTrans::AfterWriteFile) AfterWriteFile = &TwiRequestTrans::AfterWriteFile;
  decltype(&TwiRequestTrans::CloseRequest) CloseRequest = &TwiRequestTrans::CloseRequest;
  decltype(&TwiRequestTrans::OnSendingRequest) OnSendingRequest = &TwiRequestTrans::OnSendingRequest;
  decltype(&TwiRequestTrans::UpdateSocketInfo) UpdateSocketInfo = &TwiRequestTrans::UpdateSocketInfo;
  decltype(&TwiRequestTrans::OnRequestSent) OnRequestSent = &TwiRequestTrans::OnRequestSent;
  decltype(&TwiRequestTrans::OnReceivingResponse) OnReceivingResponse = &TwiRequestTrans::OnReceivingResponse;
  decltype(&TwiRequestTrans::OnRequestComplete) OnRequestComplete = &TwiRequestTrans::OnRequestComplete;
  decltype(&TwiRequestTrans::OnRedirect) OnRedirect = &TwiRequestTrans::OnRedirect;
  decltype(&TwiRequestTrans::OnIntermediateResponse) OnIntermediateResponse =
      &TwiRequestTrans::OnIntermediateResponse;
  decltype(&TwiRequestTrans::AfterWinsockSend) AfterWinsockSend = &TwiRequestTrans::AfterWinsockSend;
  decltype(&TwiRequestTrans::AfterWinsockRecv) AfterWinsockRecv = &TwiRequestTrans::AfterWinsockRecv;
  decltype(&TwiRequestTrans::BeforeEncrypt) BeforeEncrypt = &TwiRequestTrans::BeforeEncrypt;
  decltype(&TwiRequestTrans::AfterDecrypt) AfterDecrypt = &TwiRequestTrans::AfterDecrypt;
  decltype(&TwiRequestTrans::RemoveSocket) RemoveSocket = &TwiRequestTrans::RemoveSocket;
};
// Replaces the entries; answers the ones before.
TTransferEntries SetTransferEntriesForTesting(const TTransferEntries& entries);

// The add-on's connect and name-lookup ticks per socket, from a connect to the first send on it.
// Thread-safe.
class TwiSocketTimingInfoMgr {
 public:
  void Add(int socket, uint32_t dnsLookUpStart, uint32_t connectStart);
  bool Exists(int socket);
  uint32_t GetConnectStart(int socket);  // 0 when there is none
  uint32_t GetDNSLookUpStart(int socket);
  void Remove(int socket);
};
TwiSocketTimingInfoMgr& GetSocketTimingInfoMgr();

}  // namespace addon
