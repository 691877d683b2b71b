/*
 * Prints values as text onto a wrapped output stream, either bare or followed by the chosen line
 * break, and renders date-time patterns into text. Console output goes through a flushing layer
 * that empties the matching C stdio buffer before each write, so bytes written through stdio come
 * out ahead of this stream's own. Module start-up builds stdin, stdout and stderr over the
 * process's standard descriptors, passed with ownsHandle false. StdIn, StdOut and StdErr answer
 * null until that start-up runs and again once UnregisterPrintStream resets them.
 */
#include "vx/PrintStream.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "vx/FileStreams.h"

namespace vx {

// ---- Print stream -------------------------------------------------------------------------------

TPrintStream::TPrintStream(Ref<IOutputStream> stream) : TFilterOutStream(std::move(stream)) {}

// With a line break, the text and the break are joined into one buffer so the wrapped stream gets
// them in a single WriteChecked call; for example "3.5" with "\r\n" becomes one write of 5 bytes.
void TPrintStream::Emit(std::string_view text, bool lineBreak) {
  if (!lineBreak) {
    // An empty view's data() may be null, so a literal pointer with a count of 0 is passed
    // instead.
    Wrapped().WriteChecked(text.empty() ? "" : text.data(), static_cast<int32_t>(text.size()));
    return;
  }
  std::string s;
  s.reserve(text.size() + lineBreak_.size());
  s.append(text).append(lineBreak_);
  Wrapped().WriteChecked(s.data(), static_cast<int32_t>(s.size()));
}

void TPrintStream::PrintFloat(double value) { Emit(VarToAnsi(Variant(value)), /*lineBreak=*/false); }
void TPrintStream::PrintCurr(Currency value) { Emit(VarToAnsi(Variant(value)), /*lineBreak=*/false); }
void TPrintStream::PrintDateTime(DateTime value) { Emit(VarToAnsi(Variant(value)), /*lineBreak=*/false); }
void TPrintStream::PrintDateTimeFmt(std::string_view format, DateTime value) {
  Emit(FormatDateTime(format, value), /*lineBreak=*/false);
}
void TPrintStream::PrintLnFloat(double value) { Emit(VarToAnsi(Variant(value)), /*lineBreak=*/true); }
void TPrintStream::PrintLnCurr(Currency value) { Emit(VarToAnsi(Variant(value)), /*lineBreak=*/true); }
void TPrintStream::PrintLnDateTime(DateTime value) { Emit(VarToAnsi(Variant(value)), /*lineBreak=*/true); }
void TPrintStream::PrintLnDateTimeFmt(std::string_view format, DateTime value) {
  Emit(FormatDateTime(format, value), /*lineBreak=*/true);
}

void TPrintStream::SetLineBreakStyle(uint8_t value) {
  // Only lbsLF and lbsCRLF pick a break; any other value goes to Validate with false.
  switch (value) {
    case lbsLF: lineBreak_ = "\n"; break;
    case lbsCRLF: lineBreak_ = "\r\n"; break;
    default: Validate(false, "vxStreams.TPrintStream.SetLineBreakStyle: unknown line-break style");
  }
  lineBreakStyle_ = value;
}

Ref<IPrintStream> NewPrintStream(Ref<IOutputStream> stream) { return MakeRef<TPrintStream>(std::move(stream)); }

// ---- Flushing console stream --------------------------------------------------------------------

void TStdFlushingStream::FlushLayer() {
  // A which_ of 0 flushes stdout and any other value stderr; a closed stream flushes nothing.
  if (!IsClosed()) std::fflush(which_ == 0 ? stdout : stderr);
}

void TStdFlushingStream::WriteChecked(const void* buffer, int32_t count) {
  // The flush comes before the write, so text already buffered by stdio precedes these bytes.
  FlushLayer();
  TFilterOutStream::WriteChecked(buffer, count);
}

Ref<IOutputStream> NewStdFlushingStream(Ref<IOutputStream> stream, uint8_t which) {
  return MakeRef<TStdFlushingStream>(std::move(stream), which);
}

// ---- The module's standard streams --------------------------------------------------------------

namespace {
struct StdStreams {
  Ref<IBufInStream> in;
  Ref<IPrintStream> out;
  Ref<IPrintStream> err;
};
// Starts null, which is what the three accessors below answer before start-up.
constinit std::unique_ptr<StdStreams> stdStreams;

Ref<IPrintStream> NewStdPrintStream(int handle, uint8_t which) {
  // The layers, from the inside out: the descriptor's stream, the flushing layer, then the print
  // stream.
  return NewPrintStream(NewStdFlushingStream(NewHandleOutputStream(handle, /*ownsHandle=*/false), which));
}
}  // namespace

Ref<IBufInStream> StdIn() { return stdStreams ? stdStreams->in : nullptr; }
Ref<IPrintStream> StdOut() { return stdStreams ? stdStreams->out : nullptr; }
Ref<IPrintStream> StdErr() { return stdStreams ? stdStreams->err : nullptr; }

void RegisterPrintStream() {
  RegisterInterface<IPrintStream>("IPrintStream");
  auto s = std::make_unique<StdStreams>();
  s->in = NewBufInStream(NewHandleInputStream(STDIN_FILENO, /*ownsHandle=*/false), 8192);
  s->out = NewStdPrintStream(STDOUT_FILENO, 0);
  s->err = NewStdPrintStream(STDERR_FILENO, 1);
  // The streams are assigned only once all three exist, so a throw part way leaves the previous
  // value in place.
  stdStreams = std::move(s);
}

void UnregisterPrintStream() { stdStreams.reset(); }

// ---- Date-time patterns -------------------------------------------------------------------------

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The word must be lower case: only the pattern's characters are folded. For example "AM/PM" at 0
// matches "am/pm".
bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return true;
}

// Pads with leading zeros up to width and never cuts: Num(7, 2) gives "07", Num(2024, 2) gives
// "2024".
std::string Num(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, DateTime value) {
  DateTimeParts p = DecodeDateTime(value);
  bool twelve = false;
  // Any "am/pm" or "a/p" anywhere in the pattern switches every hour field to the 12-hour clock.
  for (size_t i = 0; i < pattern.size() && !twelve; ++i)
    twelve = StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "a/p");
  // Maps 0 to 12, 13 to 1 and 12 to 12.
  int64_t hour12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
  std::string out;
  char last = 0;  // the previous field letter, so "m" after an hour means minutes
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Quoted text is copied as it stands; an unclosed quote runs to the end, and i then passes the
    // size, which ends the loop.
    if (c == '"' || c == '\'') {
      size_t end = pattern.find(c, i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (lc == 'a' && StartsWithNoCase(pattern, i, "am/pm")) {
      // The marker keeps the pattern's case: "AM/PM" at hour 15 copies "PM", "am/pm" copies "pm".
      out += p.Hour < 12 ? std::string(pattern.substr(i, 2)) : std::string(pattern.substr(i + 3, 2));
      i += 5;
      continue;
    }
    if (lc == 'a' && StartsWithNoCase(pattern, i, "a/p")) {
      out += p.Hour < 12 ? pattern[i] : pattern[i + 2];
      i += 3;
      continue;
    }
    // Counts the repeats of the letter, ignoring case: "dddd" gives a run of 4, "Mm" a run of 2.
    size_t run = 1;
    while (i + run < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + run])) == lc) ++run;
    switch (lc) {
      // A run of 1 or 2 gives two year digits (2024 gives "24"); 3 or more give four.
      case 'y': out += run <= 2 ? Num(p.Year % 100, 2) : Num(p.Year, 4); break;
      case 'm':
        // Separators are not field letters and leave last alone, so in "hh:mm" the "mm" follows
        // 'h' and prints minutes.
        if (last == 'h')
          out += Num(p.Minute, run >= 2 ? 2 : 1);
        else if (run >= 4)
          out += kMonths[p.Month - 1];
        else if (run == 3)
          out += std::string(kMonths[p.Month - 1], 3);
        else
          out += Num(p.Month, static_cast<int>(run));
        break;
      case 'd':
        // Weekday indexes kDays with Sunday as 0: "ddd" on a Monday gives "Mon".
        if (run >= 4)
          out += kDays[p.Weekday];
        else if (run == 3)
          out += std::string(kDays[p.Weekday], 3);
        else
          out += Num(p.Day, static_cast<int>(run));
        break;
      case 'h': out += Num(twelve ? hour12 : p.Hour, run >= 2 ? 2 : 1); break;
      case 'n': out += Num(p.Minute, run >= 2 ? 2 : 1); break;
      case 's': out += Num(p.Second, run >= 2 ? 2 : 1); break;
      // "zzz" pads milliseconds to three digits; "z" or "zz" prints them unpadded.
      case 'z': out += Num(p.Millisecond, run >= 3 ? 3 : 1); break;
      // Other characters pass through as a run, so "::" is copied whole.
      default: out.append(pattern.substr(i, run)); break;
    }
    if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z') last = lc;
    i += run;
  }
  return out;
}

}  // namespace vx
