// Capture messages come from other processes: reading one must raise a catchable error or yield a
// notification, and whatever was read must write back to a message that reads the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "vx/GenUtil.h"
#include "wi/Model.h"
#include "wi/Notify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = (wi::InitModel(), true);
  (void)init;
  vx::Ref<wi::IwiNotify> n;
  try {
    n = wi::ReadCaptureMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vx::Exception&) {
    return 0;
  }
  const std::string once = wi::WriteCaptureMessage(n.get());
  const std::string twice = wi::WriteCaptureMessage(wi::ReadCaptureMessage(once).get());
  fuzz::Check(once == twice);
  return 0;
}
