// Helpers shared by the map tests: short forms of tagged values and arrays of them as plain values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HashMapImpl.h"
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

// The map's invariants hold (between operations); works for both kinds of map.
#define EXPECT_MAP_WHOLE(map) EXPECT_EQ(vx::CheckMapInvariants((map).get()), "")

}  // namespace vxtest
