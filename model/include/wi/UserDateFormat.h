// The user's date format: how date texts typed by people (form fields, query parameters) are read.
// Linux has no per-user short date format that every program shares, so the model keeps its own
// setting with a fixed default; the program's settings may change it.
#pragma once

#include <string_view>

#include "vx/Variant.h"

namespace wi {

// The order of day, month and year in a date text.
enum class DateOrder { YMD, MDY, DMY };

struct UserDateFormat {
  DateOrder Order = DateOrder::YMD;
  // Between the day, month and year; never a digit or a blank.
  char Separator = '/';
  friend bool operator==(const UserDateFormat&, const UserDateFormat&) = default;
};

// The process-wide setting (default: year/month/day with '/'). Thread-safe.
UserDateFormat GetUserDateFormat();
// A digit or a blank as the separator raises vx::EvxValidation and keeps the setting.
void SetUserDateFormat(const UserDateFormat& format);

// Reads "date", "date time" or "time" (blanks around them allowed). A date is three numbers between
// separators in the format's order; a first number of more than two digits is always the year
// (year/month/day whatever the order). A year of one or two digits means 2000 to 2049 below 50 and
// 1950 to 1999 from 50. A time is "h:n", "h:n:s" or "h:n:s.z" (z: milliseconds, up to three digits)
// on the 24-hour clock. Anything else, or a day that the month does not have, raises
// vx::EConvertError "'<text>' is not a valid date and time".
vx::DateTime TextToDateTime(std::string_view text, const UserDateFormat& format);
// The same under the process-wide setting.
vx::DateTime TextToDateTime(std::string_view text);

}  // namespace wi
