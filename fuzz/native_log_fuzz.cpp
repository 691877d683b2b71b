// Native logs come from anywhere (shared by people, handed over on the command line, opened by
// scripts). The bytes are read as a native log; whatever reads is saved, read again and saved again:
// the two saves must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "cv/LogFiles.h"
#include "vx/Exceptions.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "wi/Model.h"
#include "wi/Request.h"
#include "wi/WinInetUtil.h"

namespace {

std::string Save(vx::IIntfList* requests) {
  auto out = vx::NewStrStream();
  fuzz::Check(cv::WriteNativeLogTo(requests, vx::Ref<vx::IOutputStream>(out.get())));
  return out->GetDataString();
}

// Nothing when the bytes are no native log.
bool Load(std::string_view bytes, vx::IIntfList* requests) {
  try {
    auto in = vx::NewStrStream(std::string(bytes));
    return cv::ReadNativeLogFrom(requests, vx::Ref<vx::IInputStream>(in.get())).has_value();
  } catch (const vx::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wi::InitModel();
  // The stand-alone program's edition, which loads and saves these logs.
  wi::SetIsIEAddon(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = vx::NewIntfList(wi::IwiRequest::IID);
  if (!Load(std::string_view(reinterpret_cast<const char*>(data), size), first.get())) return 0;
  const std::string a = Save(first.get());
  auto second = vx::NewIntfList(wi::IwiRequest::IID);
  fuzz::Check(Load(a, second.get()));
  fuzz::Check(second->GetCount() == first->GetCount());
  const std::string b = Save(second.get());
  fuzz::Check(a == b);
  return 0;
}
