// Text output over any output stream, and the module's standard input, output and error streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vx/FilterStreams.h"
#include "vx/Format.h"
#include "vx/Variant.h"

namespace vx {

inline constexpr uint8_t lbsLF = 0;
inline constexpr uint8_t lbsCRLF = 1;

// Every print operation writes its whole text with ONE WriteChecked of the wrapped stream; the
// PrintLn forms append the line break first. They write to the wrapped stream directly, so they work
// even after this layer's CloseLayer. Numbers, dates and variants use the library's text forms
// (no locale).
struct IPrintStream : virtual IOutputStream {
  VX_IID("{469B6D49-6647-11D5-8640-005004E91334}");
  virtual void Print(std::string_view s) = 0;
  virtual void PrintChar(char ch) = 0;
  virtual void PrintInt(int64_t value) = 0;
  virtual void PrintFloat(double value) = 0;
  virtual void PrintCurr(Currency value) = 0;
  // "True" or "False".
  virtual void PrintBool(bool value) = 0;
  virtual void PrintDateTime(DateTime value) = 0;
  // The date-time formatted by the pattern (see FormatDateTime).
  virtual void PrintDateTimeFmt(std::string_view format, DateTime value) = 0;
  virtual void PrintVariant(const Variant& value) = 0;
  virtual void PrintLn() = 0;
  virtual void PrintLnStr(std::string_view s) = 0;
  virtual void PrintLnChar(char ch) = 0;
  virtual void PrintLnInt(int64_t value) = 0;
  virtual void PrintLnFloat(double value) = 0;
  virtual void PrintLnCurr(Currency value) = 0;
  virtual void PrintLnBool(bool value) = 0;
  virtual void PrintLnDateTime(DateTime value) = 0;
  virtual void PrintLnDateTimeFmt(std::string_view format, DateTime value) = 0;
  virtual void PrintLnVariant(const Variant& value) = 0;
  // 0: LF; 1: CR LF (the default); other values raise EvxValidation.
  virtual uint8_t GetLineBreakStyle() = 0;
  virtual void SetLineBreakStyle(uint8_t value) = 0;

  // printf-style text (vx::Format) in one write.
  template <class... Args>
  void PrintFmt(std::string_view fmt, const Args&... args) {
    Print(Format(fmt, args...));
  }
  template <class... Args>
  void PrintLnFmt(std::string_view fmt, const Args&... args) {
    PrintLnStr(Format(fmt, args...));
  }
};

class TPrintStream : public TFilterOutStream, public virtual IPrintStream {
 public:
  explicit TPrintStream(Ref<IOutputStream> stream);
  void Print(std::string_view s) override { Emit(s, false); }
  void PrintChar(char ch) override { Emit(std::string_view(&ch, 1), false); }
  void PrintInt(int64_t value) override { Emit(std::to_string(value), false); }
  void PrintFloat(double value) override;
  void PrintCurr(Currency value) override;
  void PrintBool(bool value) override { Emit(value ? "True" : "False", false); }
  void PrintDateTime(DateTime value) override;
  void PrintDateTimeFmt(std::string_view format, DateTime value) override;
  void PrintVariant(const Variant& value) override { Emit(VarToAnsi(value), false); }
  void PrintLn() override { Emit({}, true); }
  void PrintLnStr(std::string_view s) override { Emit(s, true); }
  void PrintLnChar(char ch) override { Emit(std::string_view(&ch, 1), true); }
  void PrintLnInt(int64_t value) override { Emit(std::to_string(value), true); }
  void PrintLnFloat(double value) override;
  void PrintLnCurr(Currency value) override;
  void PrintLnBool(bool value) override { Emit(value ? "True" : "False", true); }
  void PrintLnDateTime(DateTime value) override;
  void PrintLnDateTimeFmt(std::string_view format, DateTime value) override;
  void PrintLnVariant(const Variant& value) override { Emit(VarToAnsi(value), true); }
  uint8_t GetLineBreakStyle() override { return lineBreakStyle_; }
  void SetLineBreakStyle(uint8_t value) override;

 private:
  void Emit(std::string_view text, bool lineBreak);
  uint8_t lineBreakStyle_ = lbsCRLF;
  std::string_view lineBreak_ = "\r\n";
};

Ref<IPrintStream> NewPrintStream(Ref<IOutputStream> stream);

// Before each write (and on FlushLayer) flushes the process's buffered C text channel named by
// `which` (0 standard output, 1 standard error), so text printed earlier through it comes first.
class TStdFlushingStream : public TFilterOutStream {
 public:
  TStdFlushingStream(Ref<IOutputStream> stream, uint8_t which) : TFilterOutStream(std::move(stream)), which_(which) {}
  void WriteChecked(const void* buffer, int32_t count) override;
  void FlushLayer() override;

 private:
  uint8_t which_;
};

Ref<IOutputStream> NewStdFlushingStream(Ref<IOutputStream> stream, uint8_t which);

// The module's standard streams, made by InitFoundation and released by DoneFoundation; they never
// own the standard descriptors. Empty outside that span. Shared by all threads without a lock.
Ref<IBufInStream> StdIn();
Ref<IPrintStream> StdOut();
Ref<IPrintStream> StdErr();

// Formats a date-time by a pattern: yyyy/yy year, m/mm month, mmm/mmmm its English name, d/dd day,
// ddd/dddd the weekday's English name, h/hh hour, n/nn minute, s/ss second, z/zzz milliseconds,
// am/pm and a/p switch to a 12-hour clock; text in double or single quotes is copied; "m" right after
// an hour means minutes. Any other character is copied.
std::string FormatDateTime(std::string_view pattern, DateTime value);

}  // namespace vx
