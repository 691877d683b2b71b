// A request as the capture files it, for the tests of what reading a session leaves behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wi/CaptureRecord.h"
#include "wi/Request.h"

namespace test {

// A finished request of these sent and received bytes with its header blocks read in place from
// them, as the intake leaves it; path is its object name, on host h.example.
inline vx::Ref<wi::IwiRequest> CapturedRequest(const std::string& path, std::string_view sent,
                                               std::string_view received, uint32_t postLength) {
  auto r = wi::NewRequest(true);
  r->SetURL("http://h.example" + path);
  r->SetOR_ObjectName(path);
  r->AppendSocketSend(sent);
  r->AppendSocketRecv(received);
  auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(r.get());
  record->ReadSocketHeaders(/*response=*/false);
  record->ReadSocketHeaders(/*response=*/true);
  r->SetSR_OptionalLength(postLength);
  r->SetRequest_Stage(wi::re_REQUEST_CLOSE);
  return r;
}

}  // namespace test
