// The two named values one browser thread carries from one hooked call to the next
// (TAddonTransThreadVar): the TLS plaintext handed to EncryptMessage, for the thread's next send, and
// the request whose TLS records the thread is about to decrypt. The stamps and counts of the thread
// are TSocketThreadState (addon/RequestTrans.h).
//
// Both live in real thread-local storage: a thread sees only its own values, and they are released
// when the thread ends.
#pragma once

#include "vx/GenUtil.h"

namespace vx {
struct IMemoryStream;
}
namespace wi {
struct IwiRequest;
}

namespace addon {

// Getters answer an empty reference when the thread has no value; setters with an empty reference
// clear it.
class TAddonTransThreadVar {
 public:
  // "HttpsSendBuffer"
  static vx::Ref<vx::IMemoryStream> GetHttpsSendBuffer();
  static void SetHttpsSendBuffer(const vx::Ref<vx::IMemoryStream>& value);
  // "HttpsRecvSecureRequest"
  static vx::Ref<wi::IwiRequest> GetHttpsRecvSecureRequest();
  static void SetHttpsRecvSecureRequest(const vx::Ref<wi::IwiRequest>& value);
  // Both values empty.
  static void ClearThreadTransfer();
};

}  // namespace addon
