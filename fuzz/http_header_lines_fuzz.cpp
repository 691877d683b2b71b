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
#include "wi/HtmlUtil.h"
#include "wi/Model.h"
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
  CheckQueryParsers(bytes);
  return 0;
}
