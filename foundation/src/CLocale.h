// Number formatting and parsing that never depend on the host program's locale: the library runs
// inside other programs, whose LC_NUMERIC may use ',' as the decimal separator.
#pragma once

#include <locale.h>

namespace vx::detail {

// The "C" locale, made once and never freed.
locale_t CLocale();

// Switches this thread to the "C" locale for the scope (uselocale is per thread).
class CLocaleScope {
 public:
  CLocaleScope() : old_(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(old_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t old_;
};

}  // namespace vx::detail
