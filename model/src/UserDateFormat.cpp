/*
 * Parses user-typed text into a DateTime under a process-wide date format that lives in one
 * mutex-guarded copy. The text may be a date of three numbers in the format's order joined by its
 * separator, an h:mm[:ss[.fff]] time, or a date, blanks and a time. Small cursor helpers each
 * advance one shared position. The date becomes whole days from 1899-12-30 and the time a fraction
 * of a day, and the two are combined into one value.
 */
#include "wi/UserDateFormat.h"

#include <charconv>
#include <mutex>
#include <optional>

#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/GenUtil.h"

namespace wi {

namespace {

std::mutex settingLock;
UserDateFormat setting;  // guarded by settingLock

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of at most maxDigits digits at pos (at least one).
std::optional<int> Number(std::string_view s, size_t& pos, size_t maxDigits, size_t* digits = nullptr) {
  const size_t start = pos;
  while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits) ++pos;
  // A digit right after the run means the number is longer than maxDigits, so "12345" read with a
  // limit of 4 fails instead of splitting. pos stays moved on failure, so a caller that retries
  // must reset it.
  if (pos == start || (pos < s.size() && IsDigit(s[pos]))) return std::nullopt;
  int v = 0;
  std::from_chars(s.data() + start, s.data() + pos, v);
  if (digits) *digits = pos - start;
  return v;
}

bool Skip(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Days from 1899-12-30 to the civil date (proleptic Gregorian), or nothing for an impossible date.
std::optional<double> DateDays(int y, int m, int d) {
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February is allowed 29 days here; the next check keeps the 29th for leap years only.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kMonthDays[m - 1]) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  // Counts in years that start in March, so the leap day falls at the end of the year. For
  // 1970-01-01: yy=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0, plus
  // 25569 gives 25569.
  const int yy = y - (m <= 2);
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097.0 + doe - 719468 + 25569;  // days since 1970-01-01, then since 1899-12-30
}

std::optional<double> ScanDate(std::string_view s, size_t& pos, const UserDateFormat& f) {
  size_t firstDigits = 0, thirdDigits = 0;
  auto n1 = Number(s, pos, 4, &firstDigits);
  if (!n1 || !Skip(s, pos, f.Separator)) return std::nullopt;
  auto n2 = Number(s, pos, 2);
  if (!n2 || !Skip(s, pos, f.Separator)) return std::nullopt;
  auto n3 = Number(s, pos, 4, &thirdDigits);
  if (!n3) return std::nullopt;
  int y, m, d;
  size_t yearDigits;
  // A first number of three or four digits is read as the year whatever the order, so "2024/05/01"
  // parses under DMY too.
  if (f.Order == DateOrder::YMD || firstDigits > 2) {
    y = *n1, m = *n2, d = *n3, yearDigits = firstDigits;
    if (thirdDigits > 2) return std::nullopt;
  } else {
    if (firstDigits > 2) return std::nullopt;
    y = *n3, yearDigits = thirdDigits;
    m = f.Order == DateOrder::MDY ? *n1 : *n2;
    d = f.Order == DateOrder::MDY ? *n2 : *n1;
  }
  // One- or two-digit years pivot at 50: 49 becomes 2049, and 50 becomes 1950.
  if (yearDigits <= 2) y += y < 50 ? 2000 : 1900;
  return DateDays(y, m, d);
}

std::optional<double> ScanTime(std::string_view s, size_t& pos) {
  auto h = Number(s, pos, 2);
  if (!h || *h > 23 || !Skip(s, pos, ':')) return std::nullopt;
  auto n = Number(s, pos, 2);
  if (!n || *n > 59) return std::nullopt;
  int sec = 0, ms = 0;
  if (Skip(s, pos, ':')) {
    auto v = Number(s, pos, 2);
    if (!v || *v > 59) return std::nullopt;
    sec = *v;
    if (Skip(s, pos, '.')) {
      size_t digits = 0;
      auto z = Number(s, pos, 3, &digits);
      if (!z) return std::nullopt;
      // The fraction is scaled to milliseconds by its digit count: ".5" is 500 and ".05" is 50.
      ms = *z * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
    }
  }
  // A fraction of a day: 12:00 gives 43200/86400 = 0.5.
  return ((*h * 60 + *n) * 60 + sec + ms / 1000.0) / 86400.0;
}

void SkipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
}

}  // namespace

UserDateFormat GetUserDateFormat() {
  std::lock_guard lock(settingLock);
  return setting;
}

void SetUserDateFormat(const UserDateFormat& format) {
  // A digit separator would be swallowed by the digit runs Number reads, and blanks are what set a
  // time apart from its date.
  vx::Validate(!IsDigit(format.Separator) && format.Separator != ' ',
               "wi.SetUserDateFormat: the date separator must not be a digit or a blank");
  std::lock_guard lock(settingLock);
  setting = format;
}

vx::DateTime TextToDateTime(std::string_view text, const UserDateFormat& format) {
  auto fail = [&]() -> vx::DateTime {
    throw vx::EConvertError(vx::Format("'%s' is not a valid date and time", std::string(text)));
  };
  size_t pos = 0;
  SkipBlanks(text, pos);
  double days = 0, time = 0;
  const size_t start = pos;
  if (auto d = ScanDate(text, pos, format)) {
    days = *d;
    const size_t afterDate = pos;
    SkipBlanks(text, pos);
    if (pos < text.size()) {
      if (pos == afterDate) return fail();  // a time must be set apart by a blank
      auto t = ScanTime(text, pos);
      if (!t) return fail();
      time = *t;
    }
  } else {
    // ScanDate may have moved pos before failing, so the time is read from where the date began.
    pos = start;
    auto t = ScanTime(text, pos);
    if (!t) return fail();
    time = *t;
  }
  SkipBlanks(text, pos);
  if (pos != text.size()) return fail();
  // Before 1899-12-30 the time of day counts away from zero, as in every stored date-time.
  return vx::DateTime{days < 0 ? days - time : days + time};
}

// Works on a copy of the shared format, so a concurrent SetUserDateFormat cannot change it partway
// through a parse.
vx::DateTime TextToDateTime(std::string_view text) { return TextToDateTime(text, GetUserDateFormat()); }

}  // namespace wi
