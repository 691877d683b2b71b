// The binder: a class declares its automation members in one table, and its IDispatch calls them.
//
//   static const plat::DispatchTable<TLog> table = plat::DispatchTable<TLog>()
//       .propget("Count", &TLog::GetCount)
//       .propget("Item", &TLog::GetItem)
//       .method("DeleteCompleted", &TLog::DeleteCompleted)
//       .propput("MaxEntries", &TLog::SetMaxEntries);
//
// Members are the interface's own methods: they return an HResult (running their body through
// SafeCall) and take their arguments as C++ values. Parameter types: bool, int16_t, int32_t,
// uint32_t, double, vx::DateTime, vx::Currency, vx::WideString, vx::Variant (also for byte data),
// an interface pointer I*, each by value or const reference; a pointer to one of those value types
// (or to vx::Ref<I>) is a by-reference parameter, read from the caller's variable and written back
// after a successful call; a trailing pointer is the result when the description declares one.
//
// The table is matched to the type description by member name (any letter case) and kind: the
// description gives dispids, parameter names and defaults, the table the code. CheckBindings lists
// every disagreement (a member without a binding, a binding without a member, a different number or
// type of parameters), so one test per library keeps the JSON and the C++ in step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "plat/automation/Dispatch.h"

namespace plat {

// The arguments of one bound call, arranged by the dispatcher: one value per declared parameter
// (defaults filled in), the caller's variable for by-reference arguments, and the result.
struct CallFrame {
  std::span<const vx::Variant> Args;
  std::span<vx::Variant* const> Targets;
  vx::Variant* Result = nullptr;
  uint32_t BadArg = 0;         // the parameter that did not convert
  bool ConvertFailed = false;  // set with BadArg: the member was not called
};

struct Binding {
  std::string Name;
  MemberKind Kind = MemberKind::Method;
  // The type code of each C++ parameter (with varByRef for pointers).
  std::vector<uint16_t> ParamTypes;
  std::function<HResult(void* self, CallFrame& frame)> Call;
};

class BindingTable {
 public:
  const std::vector<Binding>& Bindings() const { return bindings_; }

 protected:
  std::vector<Binding> bindings_;
};

namespace bind_detail {

template <class I>
constexpr uint16_t InterfaceCode() {
  return std::is_base_of_v<IDispatch, I> ? vx::varDispatch : vx::varUnknown;
}
template <class T>
struct IsRef : std::false_type {};
template <class I>
struct IsRef<vx::Ref<I>> : std::true_type {
  using Intf = I;
};

// Conversions between tagged values and the C++ value types of members.
template <class V>
struct Conv;
template <>
struct Conv<bool> {
  static constexpr uint16_t Code = vx::varBoolean;
  static bool From(const vx::Variant& v) { return vx::VarToBool(v); }
};
template <>
struct Conv<int16_t> {
  static constexpr uint16_t Code = vx::varSmallint;
  static int16_t From(const vx::Variant& v);
};
template <>
struct Conv<int32_t> {
  static constexpr uint16_t Code = vx::varInteger;
  static int32_t From(const vx::Variant& v) { return vx::VarToInt32(v); }
};
template <>
struct Conv<uint32_t> {
  static constexpr uint16_t Code = vx::varLongWord;
  static uint32_t From(const vx::Variant& v) { return vx::VarToUInt32(v); }
};
template <>
struct Conv<double> {
  static constexpr uint16_t Code = vx::varDouble;
  static double From(const vx::Variant& v) { return vx::VarToDouble(v); }
};
template <>
struct Conv<vx::DateTime> {
  static constexpr uint16_t Code = vx::varDate;
  static vx::DateTime From(const vx::Variant& v) { return vx::VarToDateTime(v); }
};
template <>
struct Conv<vx::Currency> {
  static constexpr uint16_t Code = vx::varCurrency;
  static vx::Currency From(const vx::Variant& v) { return vx::VarToCurrency(v); }
};
template <>
struct Conv<vx::WideString> {
  static constexpr uint16_t Code = vx::varOleStr;
  static vx::WideString From(const vx::Variant& v) { return vx::VarToWide(v); }
};
template <>
struct Conv<vx::Variant> {
  static constexpr uint16_t Code = vx::varVariant;
  static vx::Variant From(const vx::Variant& v) { return v; }
};
// An interface: nil from empty and null values and nil interfaces; other values do not convert.
[[noreturn]] void RaiseTypeMismatch();
template <class I>
struct Conv<vx::Ref<I>> {
  static constexpr uint16_t Code = InterfaceCode<I>();
  static vx::Ref<I> From(const vx::Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return {};
    if (!v.IsInterface()) RaiseTypeMismatch();
    vx::Ref<vx::IInterface> p = v.Intf();
    if (!p) return {};
    vx::Ref<I> r = vx::Query<I>(p);
    if (!r) RaiseTypeMismatch();
    return r;
  }
};

// A C++ value as a tagged value (interfaces as dispatch or plain interface values).
template <class V>
vx::Variant ToVariant(const V& v) {
  if constexpr (IsRef<V>::value) {
    using I = typename IsRef<V>::Intf;
    if constexpr (std::is_base_of_v<IDispatch, I>) {
      return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(v.get())});
    } else {
      return vx::Variant(vx::Ref<vx::IInterface>(v.get()));
    }
  } else {
    return vx::Variant(v);
  }
}
// Writes a by-reference result into the caller's variable, in the variable's scalar type when the
// value converts to it (a VT_BOOL variable stays Boolean), else as the value is.
void WriteBack(vx::Variant& target, vx::Variant value);

// How one declared C++ parameter is loaded, passed and written back.
template <class P>
struct Param {  // by value or const reference
  using Store = std::remove_cvref_t<P>;
  static constexpr bool Out = false;
  static constexpr uint16_t Code = Conv<Store>::Code;
  static Store Load(const vx::Variant* v) { return v ? Conv<Store>::From(*v) : Store{}; }
  static const Store& Pass(const Store& s) { return s; }
};
template <class V>
struct Param<V*> {
  static constexpr bool IsIntf = std::is_base_of_v<vx::IInterface, V>;
  using Store = std::conditional_t<IsIntf, vx::Ref<std::remove_cv_t<V>>, V>;
  static constexpr bool Out = !IsIntf;
  static constexpr uint16_t Code = static_cast<uint16_t>(Conv<Store>::Code | (Out ? vx::varByRef : 0));
  static Store Load(const vx::Variant* v) {
    if (!v || (Out && IsMissingArg(*v))) return Store{};
    return Conv<Store>::From(*v);
  }
  static V* Pass(Store& s) {
    if constexpr (IsIntf) {
      return s.get();
    } else {
      return &s;
    }
  }
};

template <class T, class C, class... P, size_t... I>
HResult CallBound(void* self, HResult (C::*pmf)(P...), CallFrame& f, std::index_sequence<I...>) {
  std::tuple<typename Param<P>::Store...> st;
  size_t at = 0;
  try {
    ((at = I, std::get<I>(st) = Param<P>::Load(I < f.Args.size() ? &f.Args[I] : nullptr)), ...);
  } catch (...) {
    f.BadArg = static_cast<uint32_t>(at);
    f.ConvertFailed = true;
    return DISP_E_TYPEMISMATCH;
  }
  HResult hr = (static_cast<C*>(static_cast<T*>(self))->*pmf)(Param<P>::Pass(std::get<I>(st))...);
  if (Succeeded(hr)) {
    auto store = [&](size_t i, auto& value, bool out) {
      if (!out) return;
      if (i < f.Args.size()) {
        if (f.Targets[i]) WriteBack(*f.Targets[i], ToVariant(value));
      } else if (f.Result) {
        *f.Result = ToVariant(value);
      }
    };
    (store(I, std::get<I>(st), Param<P>::Out), ...);
    (void)store;  // members without parameters store nothing
  }
  return hr;
}

}  // namespace bind_detail

// Picks one overload of a member by its parameter types, for a class whose in-process methods share
// a name with its library methods (a collection's GetCount() beside GetCount(int32_t*)):
// `.propget("Count", plat::Overload<int32_t*>(&TLog::GetCount))`.
template <class... P, class C>
constexpr auto Overload(HResult (C::*pmf)(P...)) {
  return pmf;
}

template <class T>
class DispatchTable : public BindingTable {
 public:
  template <class C, class... P>
  DispatchTable&& method(std::string name, HResult (C::*pmf)(P...)) && {
    return std::move(Add(std::move(name), MemberKind::Method, pmf));
  }
  template <class C, class... P>
  DispatchTable&& propget(std::string name, HResult (C::*pmf)(P...)) && {
    return std::move(Add(std::move(name), MemberKind::PropGet, pmf));
  }
  template <class C, class... P>
  DispatchTable&& propput(std::string name, HResult (C::*pmf)(P...)) && {
    return std::move(Add(std::move(name), MemberKind::PropPut, pmf));
  }
  template <class C, class... P>
  DispatchTable&& propputref(std::string name, HResult (C::*pmf)(P...)) && {
    return std::move(Add(std::move(name), MemberKind::PropPutRef, pmf));
  }

 private:
  template <class C, class... P>
  DispatchTable& Add(std::string name, MemberKind kind, HResult (C::*pmf)(P...)) {
    static_assert(std::is_base_of_v<C, T>, "the member must be one of the class or its interfaces");
    Binding b;
    b.Name = std::move(name);
    b.Kind = kind;
    b.ParamTypes = {bind_detail::Param<P>::Code...};
    b.Call = [pmf](void* self, CallFrame& f) {
      return bind_detail::CallBound<T>(self, pmf, f, std::index_sequence_for<P...>{});
    };
    bindings_.push_back(std::move(b));
    return *this;
  }
};

// Every disagreement between an interface's description and a binding table, one line each
// ("ILog.Count (propget): no binding", "ILog.Item (propget): 2 C++ parameters, 2 expected with
// types ..."); empty when they agree.
std::vector<std::string> CheckBindings(const InterfaceDesc& desc, const BindingTable& table);

// IDispatch of one object over its interface description and its binding table. The object keeps a
// Dispatcher and forwards its IDispatch methods, passing itself (as the T of its DispatchTable<T>).
class Dispatcher {
 public:
  Dispatcher() = default;
  // Members of the description without a matching binding answer DISP_E_MEMBERNOTFOUND.
  Dispatcher(vx::Ref<ITypeInfo> info, const BindingTable& table);

  const vx::Ref<ITypeInfo>& TypeInfo() const { return info_; }
  HResult GetTypeInfoCount(uint32_t* count) const;
  HResult GetTypeInfo(uint32_t index, vx::Ref<ITypeInfo>* info) const;
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) const;
  // As IDispatch::Invoke; self is the object as the T of its table.
  HResult Invoke(void* self, DispId id, uint16_t flags, const DispParams& params, vx::Variant* result,
                 ExcepInfo* excep, uint32_t* argErr) const;

  struct Resolved;

 private:
  vx::Ref<ITypeInfo> info_;
  std::shared_ptr<const Resolved> resolved_;
};

}  // namespace plat
