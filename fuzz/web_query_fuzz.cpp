// Request bodies into a web query. The first byte picks the content type (0: url-encoded, 1:
// multipart/form-data, 2: multipart/mixed, 3: another type, which must change nothing); for the
// multipart types the second byte is the length of the boundary that follows, and the rest is the
// body. Whatever the body, the parse either gives items or raises one of the library's errors, and
// a query of text values without '=' in their names must survive its own query string.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/Exceptions.h"
#include "vx/MemStreams.h"
#include "wi/Model.h"
#include "wi/WebQuery.h"

using fuzz::Check;

namespace {

// Walks nested queries: none deeper than the cap.
int Depth(wi::IWebQuery* q) {
  int deepest = 0;
  for (int32_t i = 0; i < q->GetCount(); ++i) {
    const wi::TWebQueryPair item = q->GetItem(i);
    if (auto nested = vx::Query<wi::IWebQuery>(item.Value.Intf())) deepest = std::max(deepest, 1 + Depth(nested.get()));
  }
  return deepest;
}

bool RoundTrips(wi::IWebQuery* q) {
  for (int32_t i = 0; i < q->GetCount(); ++i) {
    const wi::TWebQueryPair item = q->GetItem(i);
    if (!item.Value.Is<vx::AnsiString>() || item.Name.find('=') != std::string::npos) return true;  // not comparable
  }
  auto back = wi::NewWebQuery();
  back->SetQueryString(q->GetQueryString());
  if (back->GetCount() != q->GetCount()) return false;
  for (int32_t i = 0; i < q->GetCount(); ++i) {
    const wi::TWebQueryPair a = q->GetItem(i), b = back->GetItem(i);
    if (a.Name != b.Name || !(a.Value == b.Value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string contentType;
  if (pick == 0) {
    contentType = "application/x-www-form-urlencoded";
  } else if (pick == 3) {
    contentType = "text/plain";
  } else {
    if (rest.empty()) return 0;
    const size_t length = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
    contentType = std::string(pick == 1 ? "multipart/form-data" : "multipart/mixed") + "; boundary=\"" +
                  std::string(rest.substr(1, length)) + "\"";
    rest.remove_prefix(1 + length);
  }
  auto q = wi::NewWebQuery();
  q->Add("before", "1");
  try {
    q->ReadContentIntoQuery(vx::NewStrStream(std::string(rest)).get(), contentType);
  } catch (const vx::Exception&) {
    // A broken body is an answer; what was read before the break stays in the query.
  }
  if (pick == 3) Check(q->GetCount() == 1);
  Check(Depth(q.get()) <= wi::kMaxMultipartDepth);
  q->GetNames();
  Check(RoundTrips(q.get()));
  return 0;
}
