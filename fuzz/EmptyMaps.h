// Empties the maps a fuzz run made: maps may hold each other (or themselves) as entries and as null
// values, and would otherwise keep each other alive after the run.
#pragma once

#include "vx/HashMap.h"

namespace fuzz {

inline void EmptyMap(const vx::Ref<vx::IInterface>& obj) {
  if (auto m = vx::Query<vx::IMap>(obj)) {
    m->Clear();
    m->SetNullValues({});
  }
  if (auto i = vx::Query<vx::IIntfMap>(obj)) {
    i->Clear();
    i->SetRemoveNilValues(false);
  }
}

}  // namespace fuzz
