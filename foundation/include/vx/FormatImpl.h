// Implementation detail of vx::Format: arguments are erased to a kind letter and a pointer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace vx {
namespace detail {
struct FmtArg {
  char kind;  // 'i' long long, 'u' unsigned long long, 'f' double, 's' const char*, 'p' pointer
  long long i = 0;
  unsigned long long u = 0;
  double f = 0;
  const char* s = nullptr;
  size_t n = kNulTerminated;  // the length of s when it is a view, not a C string
  const void* p = nullptr;
  static constexpr size_t kNulTerminated = static_cast<size_t>(-1);
};
template <class T>
FmtArg MakeFmtArg(const T& v) {
  FmtArg a{'p'};
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::string>) {
    a.kind = 's';
    a.s = v.c_str();
  } else if constexpr (std::is_same_v<D, std::string_view>) {
    a.kind = 's';
    a.s = v.data() ? v.data() : "";
    a.n = v.size();
  } else if constexpr (std::is_array_v<T>) {
    a.kind = 's';
    a.s = v;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = 's';
    a.s = v ? v : "";
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = 'i';
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = 'i';
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = 'i';
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = 'u';
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = 'f';
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_pointer_v<D>) {
    a.p = v;
  } else {
    static_assert(sizeof(T) == 0, "unsupported Format argument");
  }
  return a;
}
std::string FormatArgs(std::string_view fmt, const FmtArg* args, int count);
}  // namespace detail

template <class... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::FormatArgs(fmt, nullptr, 0);
  } else {
    const detail::FmtArg a[] = {detail::MakeFmtArg(args)...};
    return detail::FormatArgs(fmt, a, sizeof...(Args));
  }
}

}  // namespace vx
