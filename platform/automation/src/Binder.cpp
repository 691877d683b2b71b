// The dispatcher: arranging late-bound arguments for a bound member, and checking tables against
// descriptions.
#include "plat/automation/Binder.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "vx/Format.h"

namespace plat {

namespace bind_detail {

// Uses DISP_E_TYPEMISMATCH both for the message text and for the carried code.
void RaiseTypeMismatch() { throw EOleError(HResultMessage(DISP_E_TYPEMISMATCH), DISP_E_TYPEMISMATCH); }

// Converts through int32 first and then checks the range: 40000 throws DISP_E_OVERFLOW, while
// -32768 and 32767 pass.
int16_t Conv<int16_t>::From(const vx::Variant& v) {
  int32_t n = vx::VarToInt32(v);
  if (n < INT16_MIN || n > INT16_MAX) throw EOleError(HResultMessage(DISP_E_OVERFLOW), DISP_E_OVERFLOW);
  return static_cast<int16_t>(n);
}

// Stores a result into a by-reference argument and keeps the variable's own scalar type when the
// value converts to it. For example, a target holding int32 and a double 2.0 leave the target
// int32 2. Empty, null, array, interface and error-code targets always take the value's own type.
void WriteBack(vx::Variant& target, vx::Variant value) {
  uint16_t want = target.Type();
  bool scalar = want != vx::varEmpty && want != vx::varNull && !target.IsArray() && !target.IsInterface() &&
                !target.Is<vx::ErrorCode>();
  if (scalar && want != value.Type()) {
    try {
      target = vx::VarAsType(value, want);
      return;
    } catch (...) {
      // The value does not fit the variable's type: the variable takes the value's own type.
    }
  }
  target = std::move(value);
}

}  // namespace bind_detail

namespace {

// Case-insensitive only for ASCII A–Z, by adding 32; every other byte must match exactly.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto f = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return f(x) == f(y);
         });
}

// The C++ parameter types a member of the description needs, in order.
std::vector<uint16_t> ExpectedTypes(const MemberDesc& m) {
  std::vector<uint16_t> out;
  for (const ParamDesc& p : m.Params) {
    uint16_t code = VarTypeOfTypeName(p.Type);
    if (code == (vx::varArray | vx::varByte)) code = vx::varVariant;  // byte data travels as a variant
    out.push_back(static_cast<uint16_t>(code | (p.IsByRef() ? vx::varByRef : 0)));
  }
  // The result comes last and always by reference, as an out slot. Example: parameters (Long,
  // String by reference) with a Boolean result give [Long, String|ByRef, Boolean|ByRef].
  if (m.HasResult()) {
    uint16_t code = VarTypeOfTypeName(m.Result);
    if (code == (vx::varArray | vx::varByte)) code = vx::varVariant;
    out.push_back(static_cast<uint16_t>(code | vx::varByRef));
  }
  return out;
}

std::string TypesText(const std::vector<uint16_t>& types) {
  std::string s;
  for (uint16_t t : types) {
    if (!s.empty()) s += ", ";
    // Each entry is the base type's name, with "*" appended when by reference, and entries are
    // joined by ", ".
    s += vx::VarTypeName(static_cast<uint16_t>(t & ~vx::varByRef));
    if (t & vx::varByRef) s += "*";
  }
  return s;
}

// The vectors must be equal, so count, order and by-reference flags all have to agree.
bool Matches(const MemberDesc& m, const Binding& b) { return ExpectedTypes(m) == b.ParamTypes; }

}  // namespace

// Lists every mismatch between a description and a table; an empty result means they agree. Names
// match case-insensitively within the same kind. A binding with the right name but wrong types
// still counts, so it yields a type message rather than "no binding". Two such bindings also yield
// "bound more than once".
std::vector<std::string> CheckBindings(const InterfaceDesc& desc, const BindingTable& table) {
  std::vector<std::string> problems;
  const std::vector<Binding>& all = table.Bindings();
  for (const MemberDesc& m : desc.Members) {
    std::string where = vx::Format("%s.%s (%s)", desc.Name, m.Name, MemberKindName(m.Kind));
    int count = 0;
    for (const Binding& b : all) {
      if (b.Kind != m.Kind || !SameText(b.Name, m.Name)) continue;
      ++count;
      if (!Matches(m, b))
        problems.push_back(vx::Format("%s: C++ parameters (%s), the description needs (%s)", where,
                                      TypesText(b.ParamTypes), TypesText(ExpectedTypes(m))));
    }
    if (count == 0) problems.push_back(where + ": no binding");
    if (count > 1) problems.push_back(where + ": bound more than once");
  }
  for (const Binding& b : all) {
    bool found = std::any_of(desc.Members.begin(), desc.Members.end(),
                             [&](const MemberDesc& m) { return m.Kind == b.Kind && SameText(b.Name, m.Name); });
    if (!found)
      problems.push_back(vx::Format("%s.%s (%s): bound but not described", desc.Name, b.Name, MemberKindName(b.Kind)));
  }
  return problems;
}

// Each described member with its binding (nullptr when the table has none that matches), ordered by
// dispid and kind for the look-up of every call.
struct Dispatcher::Resolved {
  struct Entry {
    DispId Id;
    MemberKind Kind;
    const MemberDesc* Member;
    const Binding* Bound;
  };
  std::shared_ptr<const TypeLibDesc> Owner;  // keeps the member descriptions alive
  std::vector<Entry> Entries;

  const Entry* Find(DispId id, MemberKind kind) const {
    // Needs Entries sorted by (Id, Kind), which the constructor does before publishing the
    // resolution.
    auto it = std::lower_bound(Entries.begin(), Entries.end(), std::pair(id, kind), [](const Entry& e, auto key) {
      return std::pair(e.Id, e.Kind) < key;
    });
    return it != Entries.end() && it->Id == id && it->Kind == kind ? &*it : nullptr;
  }
};

namespace {

// Resolutions by (interface description, table). An object is made per captured request, so the
// match of names is done once per class and loaded library, not per object.
std::mutex gResolvedMu;
std::map<std::pair<const InterfaceDesc*, const BindingTable*>, std::shared_ptr<const Dispatcher::Resolved>>&
ResolvedCache() {
  // A function-local static, built on first use; the constructor touches it only while holding
  // gResolvedMu.
  static std::map<std::pair<const InterfaceDesc*, const BindingTable*>, std::shared_ptr<const Dispatcher::Resolved>>
      cache;
  return cache;
}

}  // namespace

Dispatcher::Dispatcher(vx::Ref<ITypeInfo> info, const BindingTable& table) : info_(std::move(info)) {
  const InterfaceDesc& desc = info_->Desc();
  auto key = std::pair(&desc, &table);
  std::lock_guard lock(gResolvedMu);
  // operator[] adds an empty slot the first time a pair is seen, and it is filled below before the
  // lock is released, so each pair is resolved only once even when objects are made concurrently.
  auto& slot = ResolvedCache()[key];
  if (!slot) {
    auto r = std::make_shared<Resolved>();
    // Entries point into desc.Members, so the library description is kept alive for as long as any
    // dispatcher shares this resolution.
    r->Owner = info_->LibDesc();
    for (const MemberDesc& m : desc.Members) {
      const Binding* bound = nullptr;
      for (const Binding& b : table.Bindings())
        if (b.Kind == m.Kind && SameText(b.Name, m.Name) && Matches(m, b)) bound = &b;
      r->Entries.push_back({m.Id, m.Kind, &m, bound});
    }
    std::sort(r->Entries.begin(), r->Entries.end(),
              [](const auto& a, const auto& b) { return std::pair(a.Id, a.Kind) < std::pair(b.Id, b.Kind); });
    slot = std::move(r);
  }
  resolved_ = slot;
}

HResult Dispatcher::GetTypeInfoCount(uint32_t* count) const {
  if (!count) return E_POINTER;
  *count = info_ ? 1 : 0;
  return S_OK;
}

HResult Dispatcher::GetTypeInfo(uint32_t index, vx::Ref<ITypeInfo>* info) const {
  if (!info) return E_POINTER;
  *info = nullptr;
  // The type information is only ever at index 0, and *info stays null on failure.
  if (index != 0 || !info_) return DISP_E_BADINDEX;
  *info = info_;
  return S_OK;
}

HResult Dispatcher::GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) const {
  if (!info_) return E_UNEXPECTED;
  try {
    return info_->GetIDsOfNames(names, ids);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HResult Dispatcher::Invoke(void* self, DispId id, uint16_t flags, const DispParams& params, vx::Variant* result,
                           ExcepInfo* excep, uint32_t* argErr) const {
  // result and excep are cleared before any check, so every return leaves them holding nothing
  // from an earlier call.
  if (result) *result = vx::Variant();
  if (excep) *excep = ExcepInfo{};
  if (!resolved_) return E_UNEXPECTED;
  try {
    // Which member: put and put-by-reference alike; a get may be asked as a method and the reverse
    // (scripting languages cannot tell "x.Name" from "x.Name()").
    const Resolved::Entry* e = nullptr;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put) {
      // PROPERTYPUTREF tries PropPutRef before PropPut, and a plain PROPERTYPUT tries them the
      // other way round.
      MemberKind first = (flags & DISPATCH_PROPERTYPUTREF) ? MemberKind::PropPutRef : MemberKind::PropPut;
      MemberKind second = first == MemberKind::PropPut ? MemberKind::PropPutRef : MemberKind::PropPut;
      e = resolved_->Find(id, first);
      if (!e) e = resolved_->Find(id, second);
    } else {
      // DISPATCH_METHOD tries the method and then the get, while PROPERTYGET alone looks only for
      // the get. Flags with neither leave e null.
      if (flags & DISPATCH_METHOD) e = resolved_->Find(id, MemberKind::Method);
      if (!e && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) e = resolved_->Find(id, MemberKind::PropGet);
    }
    if (!e || !e->Bound) return DISP_E_MEMBERNOTFOUND;
    const MemberDesc& m = *e->Member;
    const size_t declared = m.Params.size();
    const size_t named = params.Named.size();
    // Args holds the positional arguments first, then the named ones; Named[n] gives the parameter
    // position of Args[positional + n].
    if (named > params.Args.size()) return E_INVALIDARG;
    const size_t positional = params.Args.size() - named;

    // Arrange the arguments by parameter position.
    constexpr size_t kInline = 8;
    // Members with up to 8 parameters use stack arrays; larger ones use vectors.
    const DispArg* inlineSlots[kInline] = {};
    std::vector<const DispArg*> heapSlots;
    std::span<const DispArg*> slots;
    if (declared <= kInline) {
      slots = std::span<const DispArg*>(inlineSlots, declared);
    } else {
      heapSlots.assign(declared, nullptr);
      slots = heapSlots;
    }
    // Example: 2 declared parameters and 3 arguments, none named, gives DISP_E_BADPARAMCOUNT.
    if (positional > declared) return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < positional; ++i) slots[i] = &params.Args[i];
    for (size_t n = 0; n < named; ++n) {
      DispId pos = params.Named[n];
      size_t at = positional + n;
      size_t slot;
      // The value of a put goes to the last declared parameter. Example: declared (index, value),
      // Args = [i, v], Named = [DISPID_PROPERTYPUT] puts i in slot 0 and v in slot 1.
      if (pos == DISPID_PROPERTYPUT && put && declared > 0) {
        slot = declared - 1;
      } else if (pos >= 0 && static_cast<size_t>(pos) < declared) {
        slot = static_cast<size_t>(pos);
      } else {
        // argErr receives the index into Args of the named argument that fits no parameter.
        if (argErr) *argErr = static_cast<uint32_t>(at);
        return DISP_E_PARAMNOTFOUND;
      }
      // This also catches a named argument aimed at a position already filled by a positional one.
      if (slots[slot]) return DISP_E_BADPARAMCOUNT;  // one parameter given twice
      slots[slot] = &params.Args[at];
    }

    // Values for the member: the given ones, defaults for omitted optional ones.
    vx::Variant inlineArgs[kInline];
    vx::Variant* inlineTargets[kInline] = {};
    std::vector<vx::Variant> heapArgs;
    std::vector<vx::Variant*> heapTargets;
    std::span<vx::Variant> args;
    std::span<vx::Variant*> targets;
    if (declared <= kInline) {
      args = std::span<vx::Variant>(inlineArgs, declared);
      targets = std::span<vx::Variant*>(inlineTargets, declared);
    } else {
      heapArgs.resize(declared);
      heapTargets.assign(declared, nullptr);
      args = heapArgs;
      targets = heapTargets;
    }
    for (size_t i = 0; i < declared; ++i) {
      const ParamDesc& p = m.Params[i];
      const DispArg* a = slots[i];
      // An argument that is present but carries the missing marker is handled as if it were
      // omitted.
      if (a && !IsMissingArg(a->Value())) {
        args[i] = a->Value();
        targets[i] = a->Target();
      } else if (p.IsOptional()) {
        // An optional parameter without a default gets the missing marker; a given target is kept,
        // so by-reference writes still reach the caller.
        args[i] = p.Default ? *p.Default : MissingArg();
        if (a) targets[i] = a->Target();
      } else {
        return DISP_E_PARAMNOTOPTIONAL;
      }
    }

    CallFrame frame{args, targets, result};
    SetErrorInfo(std::nullopt);  // a record found after a failure is then the member's own
    HResult hr = e->Bound->Call(self, frame);
    if (Succeeded(hr)) return hr;
    // A failed conversion returns the binding's own code rather than DISP_E_EXCEPTION, and argErr
    // names the parameter that failed.
    if (frame.ConvertFailed) {
      // The member did not run: an argument does not convert to its parameter.
      if (argErr) *argErr = frame.BadArg;
      return hr;
    }
    // GetErrorInfo takes the record and leaves the thread with none.
    std::optional<ErrorRecord> rec = GetErrorInfo();
    if (excep) {
      excep->Code = hr;
      if (rec) {
        excep->Source = rec->Source;
        excep->Description = rec->Description;
      } else {
        excep->Description = vx::Utf8ToWide(HResultMessage(hr));
      }
    } else if (rec) {
      SetErrorInfo(std::move(rec));  // left for the caller to take
    }
    // A value the member may have stored before failing is discarded.
    if (result) *result = vx::Variant();
    return DISP_E_EXCEPTION;
  } catch (...) {
    if (result) *result = vx::Variant();
    // Any exception, including one raised while copying arguments, becomes E_UNEXPECTED.
    return E_UNEXPECTED;
  }
}

}  // namespace plat
