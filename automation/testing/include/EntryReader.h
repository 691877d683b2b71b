// Reads a log entry as a script that wants all of it does: every property without arguments of the
// entry and of its request, response, content, cache snapshots and timing (the memory bench and the
// tests that check what such a read leaves behind).
#pragma once

#include <string>
#include <string_view>

#include "oa/DetailWrappers.h"
#include "oa/LogEntry.h"
#include "plat/automation/Binder.h"
#include "vx/Strings.h"

namespace oatest {

inline const plat::BindingTable* EntryPartTable(std::string_view property) {
  if (property == "Request") return &oa::TRequest::Table();
  if (property == "Response") return &oa::TResponse::Table();
  if (property == "ResponseContent") return &oa::TResponseContent::Table();
  if (property == "CacheInfoBefore" || property == "CacheInfoAfter") return &oa::TCacheInfo::Table();
  if (property == "TimingInfos") return &oa::TTimingInfos::Table();
  return nullptr;
}

// Reads every property of the object; with entry, the parts above are read the same way.
inline void ReadEveryProperty(plat::IDispatch& object, const plat::BindingTable& table = oa::TLogEntry::Table(),
                              bool entry = true) {
  for (const plat::Binding& b : table.Bindings()) {
    if (b.Kind != plat::MemberKind::PropGet || b.ParamTypes.size() != 1) continue;
    const std::u16string name = vx::Utf8ToWide(b.Name);
    plat::DispId id = plat::DISPID_UNKNOWN;
    std::u16string_view names[] = {name};
    if (object.GetIDsOfNames(names, std::span(&id, 1)) != plat::S_OK) continue;
    vx::Variant value;
    object.Invoke(id, plat::DISPATCH_PROPERTYGET, plat::DispParams{}, &value, nullptr, nullptr);
    if (!entry || !value.IsInterface()) continue;
    if (const plat::BindingTable* part = EntryPartTable(b.Name))
      if (auto d = vx::Query<plat::IDispatch>(value.Intf())) ReadEveryProperty(*d, *part, false);
  }
}

}  // namespace oatest
