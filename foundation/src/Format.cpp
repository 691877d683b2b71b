/*
 * Builds printf-style text from a format and an array of tagged arguments, always under the C
 * locale so decimal points ignore the process locale. Each conversion is rebuilt as a fresh
 * snprintf spec whose length modifier matches the argument's stored kind. An argument of a
 * different kind than the conversion expects is converted rather than misread.
 */
#include "vx/Format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "CLocale.h"

namespace vx::detail {

locale_t CLocale() {
  // Created once and shared for the whole process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

namespace {
template <class T>
void Append(std::string& out, const std::string& spec, T value) {
  char small[128];
  // Most pieces fit the 128-byte stack buffer. snprintf reports the full length, so a longer
  // result is formatted again into a string of that length plus the terminator.
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  big.resize(static_cast<size_t>(n));
  out += big;
}
// The C string of a text argument; a view is copied into tmp first.
const char* CString(const FmtArg& a, std::string& tmp) {
  if (a.n == FmtArg::kNulTerminated) return a.s;
  tmp.assign(a.s, a.n);
  return tmp.c_str();
}
}  // namespace

std::string FormatArgs(std::string_view fmt, const FmtArg* args, int count) {
  CLocaleScope cLocale;
  std::string out;
  out.reserve(fmt.size() + 32);
  int next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Flags, width, precision.
    size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() && std::strchr("-+ #0", fmt[j])) spec += fmt[j++];
    while (j < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[j])) || fmt[j] == '.')) spec += fmt[j++];
    while (j < fmt.size() && std::strchr("hlLqjzt", fmt[j])) ++j;  // length modifiers: ignored
    if (j >= fmt.size()) {
      // A conversion cut off by the end of the format is copied out literally; a lone trailing %
      // prints as %.
      out.append(fmt.substr(i));
      break;
    }
    char conv = fmt[j];
    i = j;
    // With no argument left, the conversion is consumed and prints nothing.
    if (next >= count) continue;
    const FmtArg& a = args[next++];
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c': {
        long long iv = a.kind == 'i'   ? a.i
                       : a.kind == 'u' ? static_cast<long long>(a.u)
                       : a.kind == 'f' ? static_cast<long long>(a.f)
                                       : 0;
        if (a.kind == 's') {
          std::string tmp;
          Append(out, spec + "s", CString(a, tmp));
        } else if (conv == 'c') {
          Append(out, spec + "c", static_cast<int>(iv));
        } else if (conv == 'd' || conv == 'i') {
          if (a.kind == 'u')
            Append(out, spec + "llu", a.u);
          else
            Append(out, spec + "lld", iv);
        } else {
          unsigned long long uv = a.kind == 'u' ? a.u : static_cast<unsigned long long>(iv);
          if (conv == 'u' && a.kind == 'i') uv = static_cast<unsigned long long>(iv);
          Append(out, spec + "ll" + conv, uv);
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double fv = a.kind == 'f' ? a.f : a.kind == 'i' ? static_cast<double>(a.i) : static_cast<double>(a.u);
        Append(out, spec + conv, fv);
        break;
      }
      case 's':
        if (a.kind == 's') {
          std::string tmp;
          Append(out, spec + "s", CString(a, tmp));
        } else if (a.kind == 'i') {
          Append(out, spec + "lld", a.i);
        } else if (a.kind == 'u') {
          Append(out, spec + "llu", a.u);
        } else if (a.kind == 'f') {
          Append(out, spec + "g", a.f);
        }
        break;
      case 'p':
        Append(out, spec + "p", a.p);
        break;
      default:
        // An unknown conversion is written back as it appeared, but it has still used up an
        // argument.
        out += '%';
        out += conv;
        break;
    }
  }
  return out;
}

}  // namespace vx::detail
