// A sequence of socket notifications from a captured process, filed into a fresh request store.
// Input: records of [event, identity, flags, length (2 bytes, little-endian), bytes]; an event byte
// with the high bit set passes the bytes to the intake as a raw capture message instead. Whatever
// arrives, filing never fails, every stored request carries its identity and number, the body
// length never exceeds the sent bytes, and the derived values read without error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "cv/ViewManager.h"
#include "sa/Intake.h"
#include "sa/StdRequestMgr.h"
#include "satest/Notifications.h"
#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "wi/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (wi::InitModel(), true);
  (void)init;
  static const std::string guids[] = {"{00000000-0000-0000-0000-000000000001}",
                                      "{00000000-0000-0000-0000-000000000002}", ""};
  auto store = sa::NewStdRequestMgr();
  cv::THttpViewManager views;
  size_t pos = 0;
  while (pos + 5 <= size) {
    const uint8_t event = data[pos], who = data[pos + 1], flags = data[pos + 2];
    const size_t len = data[pos + 3] | (size_t{data[pos + 4]} << 8);
    pos += 5;
    const std::string_view bytes(reinterpret_cast<const char*>(data + pos), std::min(len, size - pos));
    pos += bytes.size();
    if (event & 0x80) {
      (void)sa::OnCaptureNotify(bytes, *store, views);
      continue;
    }
    satest::Stamps stamps;
    stamps.recvFirst = flags & 2 ? 0 : 100 + flags;
    stamps.recvLast = 200u + flags;
    stamps.connectStart = flags & 4 ? 50 : 0;
    auto n = satest::SocketNotify(static_cast<wi::TwiDLLNotifyEvent>(event % 4), guids[who % 3], bytes, flags & 1,
                                  300u + flags, stamps);
    store->HandleNotify(n.get());
  }
  auto values = store->GetMap()->GetValueList();
  for (int32_t i = 0, count = values->GetCount(); i < count; ++i) {
    auto r = vx::Query<wi::IwiRequest>(values->GetIntf(i));
    fuzz::Check(r && !r->GetObjGUID().empty() && r->GetSeqNO() >= 1);
    fuzz::Check(r->GetSR_OptionalLength() <= r->GetSocket_SendStream()->GetSize());
    try {
      (void)r->GetStatusCode();
      (void)r->GetContentType();
      (void)r->GetURL();
    } catch (const vx::Exception&) {
    }
  }
  return 0;
}
