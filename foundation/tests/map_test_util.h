// Helpers shared by the map tests: short forms of tagged values and arrays of them as plain values.
#pragma once

#include <string>
#include <vector>

#include "vx/HashMap.h"

namespace vxtest {

inline vx::Variant I(int32_t v) { return vx::Variant(v); }
inline vx::Variant S(const char* v) { return vx::Variant(v); }

inline std::vector<int32_t> Ints(const vx::TVariantArray& a) {
  std::vector<int32_t> out;
  for (const vx::Variant& v : a) out.push_back(vx::VarToInt32(v));
  return out;
}

inline std::vector<std::string> Texts(const vx::TVariantArray& a) {
  std::vector<std::string> out;
  for (const vx::Variant& v : a) out.push_back(vx::VarToAnsi(v));
  return out;
}

}  // namespace vxtest
