// Feeds arbitrary bytes to the reading of header lines from captured bytes and to the query-string
// parsers, and checks what must hold for every input. The first byte chooses request or response
// reading; all bytes are the captured stream and the query text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "vx/Exceptions.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"
#include "wi/CaptureRecord.h"
#include "wi/HtmlUtil.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

using fuzz::Check;

namespace {

void CheckHeaderLines(const std::string& bytes, bool isResponse) {
  const auto stream = vx::NewMemStream();
  stream->WriteString(bytes);
  const int64_t position = static_cast<int64_t>(bytes.size() / 3);
  stream->SetPosition(position);

  const auto lines = vx::NewStringList();
  lines->Add("caller's line");
  int32_t bodyStart = -7;
  wi::ReadHttpHeaderLines(stream.get(), lines.get(), isResponse, bodyStart);
  Check(stream->GetPosition() == position);
  if (bytes.empty()) {
    Check(bodyStart == -7 && lines->GetCount() == 1 && lines->Get(0) == "caller's line");
    return;
  }
  Check(bodyStart >= 0 && static_cast<size_t>(bodyStart) <= bytes.size());
  for (const std::string& line : lines->ToArray()) {
    Check(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
  }
  if (isResponse) {
    // The block is a status line's or the simple response; the body never starts another block.
    Check(lines->GetCount() > 0 && lines->Get(0).find("HTTP/") != std::string::npos);
    Check(std::string_view(bytes).substr(static_cast<size_t>(bodyStart), 5) != "HTTP/");
  }
  // The header block ends at an empty line or at the end of the bytes.
  const std::string_view head = std::string_view(bytes).substr(0, static_cast<size_t>(bodyStart));
  Check(static_cast<size_t>(bodyStart) == bytes.size() || head.ends_with("\n\n") || head.ends_with("\r\r") ||
        head.ends_with("\n\r") || head.ends_with("\n\r\n") || head.ends_with("\r\r\n") || head == "\n" ||
        head == "\r" || head == "\r\n");

  const std::string_view first = std::string_view(bytes).substr(0, bytes.find_first_of("\r\n"));
  Check(wi::IsHTTPProtocolStream(stream.get(), isResponse) == wi::IsHTTPStartLine(first, isResponse));
  Check(stream->GetPosition() == position);
}

// A request record reading the same bytes as its captured bytes keeps the block in compact form (or
// as those bytes): it reads back as the reader's list, before and after the live list is made.
void CheckRecordHeaders(const std::string& bytes, bool isResponse) {
  const auto expected = vx::NewStringList();
  expected->SetNameValueSeparator(':');
  const auto stream = vx::NewMemStream();
  stream->WriteString(bytes);
  wi::ReadHttpHeaderLines(stream.get(), expected.get(), isResponse);

  const auto request = wi::NewRequest(false);
  auto* record = vx::QueryPtr<wi::IwiCaptureRecord>(request.get());
  Check(record != nullptr);
  if (isResponse)
    request->AppendSocketRecv(bytes);
  else
    request->AppendSocketSend(bytes);
  record->ReadSocketHeaders(isResponse);
  Check(record->SocketBytes(isResponse) == bytes);
  // A name from the block (the text before the first ':' of the second line), in upper case too.
  std::string name = expected->GetCount() > 1 ? expected->GetName(1) : "Host";
  for (bool made : {false, true}) {
    Check(record->HeaderCount(isResponse) == expected->GetCount());
    for (int32_t i = 0; i < expected->GetCount(); ++i) Check(record->HeaderLine(isResponse, i) == expected->Get(i));
    Check(record->HeaderTextLength(isResponse) == static_cast<int64_t>(expected->GetTextStr().size()));
    Check(record->PeekHeaders(isResponse)->GetTextStr() == expected->GetTextStr());
    Check(record->HeaderValue(isResponse, name) == expected->GetValue(name));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    Check(record->HeaderValue(isResponse, name) == expected->GetValue(name));
    if (!made) {
      // The live stream handed out and changed: the block keeps its text.
      auto live = isResponse ? request->GetSocket_RecvStream() : request->GetSocket_SendStream();
      live->Clear();
      (void)(isResponse ? request->GetResponseHeaders() : request->GetRequestHeaders());
    }
  }
}

void CheckQueryParsers(const std::string& text) {
  const auto lines = vx::NewStringList();
  wi::ParseURLQuery(text, lines.get());
  wi::ParseQueryString(text, lines.get());
  Check(lines->GetCount() <= std::ranges::count(text, '&') + 1);

  try {
    wi::QueryStringToList(text, lines.get());
  } catch (const vx::EvxValidation&) {
    return;  // a broken escape is an answer, not a fault
  }
  // Lines that all hold '=' come back from their query text unchanged.
  bool allNamed = true;
  for (const std::string& line : lines->ToArray()) allNamed = allNamed && line.find('=') != std::string::npos;
  if (!allNamed) return;
  const auto again = vx::NewStringList();
  wi::QueryStringToList(wi::QueryListToString(lines.get()), again.get());
  Check(again->ToArray() == lines->ToArray());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool isResponse = (data[0] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckHeaderLines(bytes, isResponse);
  CheckRecordHeaders(bytes, isResponse);
  CheckQueryParsers(bytes);
  return 0;
}
