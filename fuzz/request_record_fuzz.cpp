// Request records come from native logs, which come from anywhere. The first byte chooses whether
// the rest is one bare record or a "vx.IntfList" of records in a context (as a log holds them);
// reading must raise a catchable error or yield records whose every getter works, and a record read
// once must write back to bytes that read and write the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "RequestGetters.h"
#include "vx/GenUtil.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/TypedStreams.h"
#include "wi/Model.h"
#include "wi/Request.h"

namespace {

vx::Ref<vx::ITypedInputStream> Reader(std::string_view bytes) {
  return vx::NewTypedInputStream(
      vx::NewRawMemoryStream(const_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size())));
}

std::string Write(wi::IwiRequest* r) {
  auto mem = vx::NewMemStream();
  vx::NewTypedOutputStream(mem)->WriteObject(vx::GetPersist(r).get());
  return mem->AsString();
}

vx::Ref<wi::IwiRequest> ReadBare(std::string_view bytes) {
  constexpr std::string_view names[] = {wi::kRequestPersistName};
  return vx::Query<wi::IwiRequest>(Reader(bytes)->ReadObjectOf(names));
}

void Check(wi::IwiRequest* r) {
  fuzz::TouchEveryGetter(r);
  const std::string once = Write(r);
  const std::string twice = Write(ReadBare(once).get());
  fuzz::Check(once == twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (wi::InitModel(), true);
  (void)init;
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<vx::Ref<wi::IwiRequest>> read;
  try {
    if (data[0] & 1) {
      auto typed = Reader(bytes);
      vx::ContextScope<vx::ITypedInputStream> context(typed.get());
      constexpr std::string_view names[] = {"vx.IntfList"};
      if (auto list = vx::Query<vx::IIntfList>(typed->ReadObjectOf(names)))
        for (int32_t i = 0; i < list->GetCount(); ++i)
          if (auto r = vx::Query<wi::IwiRequest>(list->GetIntf(i))) read.push_back(r);
    } else if (auto r = ReadBare(bytes)) {
      read.push_back(r);
    }
  } catch (const vx::Exception&) {
    return 0;
  }
  // Whatever was read must work and write back faithfully: errors from here on are findings.
  for (const auto& r : read) Check(r.get());
  return 0;
}
