/*
 * Checks what a print stream hands to the stream it wraps. Each print call must arrive as exactly
 * one write, with its line break joined to the value. The tests also cover switching line-break
 * styles, printing after the print stream's own layer is closed, and the patterns understood by
 * FormatDateTime. The standard input, output and error wrappers are walked down to their handle
 * streams to confirm they sit on descriptors 0 to 2 without owning them. A pipe check confirms
 * that text buffered by C stdio comes out before text written through the flushing stream.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <limits>

#include "stream_test_util.h"
#include "vx/FileStreams.h"
#include "vx/MemStreams.h"
#include "vx/PrintStream.h"

using namespace vx;
using vxtest::ErrorOf;

namespace {

// Records each write that reaches it.
class WriteLog : public TFilterOutStream {
 public:
  explicit WriteLog(Ref<IOutputStream> s) : TFilterOutStream(std::move(s)) {}
  // Copies each buffer into writes before passing it on, so a test sees exactly how the text was
  // split into chunks.
  void WriteChecked(const void* b, int32_t n) override {
    writes.emplace_back(static_cast<const char*>(b), static_cast<size_t>(n));
    TFilterOutStream::WriteChecked(b, n);
  }
  // One entry per write, in call order. An empty entry means a write of zero bytes reached the
  // log.
  std::vector<std::string> writes;
};

// Each row pairs one call with the exact text expected as a single chunk. For the PrintLn forms
// this means the value and the line break leave together, not as two writes.
TEST(PrintStream, EachOperationIsOneWrite) {
  const DateTime noonMarch15{45000.5};  // 2023-03-15 12:00
  struct Row {
    std::function<void(IPrintStream&)> op;
    std::string text;
  };
  const Row rows[] = {
      {[](IPrintStream& p) { p.Print("abc"); }, "abc"},
      {[](IPrintStream& p) { p.Print(""); }, ""},
      {[](IPrintStream& p) { p.PrintChar('x'); }, "x"},
      {[](IPrintStream& p) { p.PrintInt(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808"},
      {[](IPrintStream& p) { p.PrintFloat(1.5); }, "1.5"},
      {[](IPrintStream& p) { p.PrintCurr(Currency{12345}); }, "1.2345"},
      {[](IPrintStream& p) { p.PrintBool(true); }, "True"},
      {[](IPrintStream& p) { p.PrintBool(false); }, "False"},
      {[&](IPrintStream& p) { p.PrintDateTime(noonMarch15); }, "2023-03-15 12:00:00"},
      {[&](IPrintStream& p) { p.PrintDateTimeFmt("hh:nn", noonMarch15); }, "12:00"},
      {[](IPrintStream& p) { p.PrintVariant(Variant(int32_t{7})); }, "7"},
      {[](IPrintStream& p) { p.PrintFmt("%d-%s", 5, "x"); }, "5-x"},
      {[](IPrintStream& p) { p.PrintLn(); }, "\r\n"},
      {[](IPrintStream& p) { p.PrintLnStr("text"); }, "text\r\n"},
      {[](IPrintStream& p) { p.PrintLnChar('c'); }, "c\r\n"},
      {[](IPrintStream& p) { p.PrintLnInt(-12); }, "-12\r\n"},
      {[](IPrintStream& p) { p.PrintLnFloat(0.25); }, "0.25\r\n"},
      {[](IPrintStream& p) { p.PrintLnCurr(Currency{-50000}); }, "-5\r\n"},
      {[](IPrintStream& p) { p.PrintLnBool(true); }, "True\r\n"},
      {[&](IPrintStream& p) { p.PrintLnDateTime(DateTime{45000}); }, "2023-03-15\r\n"},
      {[&](IPrintStream& p) { p.PrintLnDateTimeFmt("yyyy", noonMarch15); }, "2023\r\n"},
      {[](IPrintStream& p) { p.PrintLnVariant(Variant(std::string("v"))); }, "v\r\n"},
      {[](IPrintStream& p) { p.PrintLnFmt("%u%%", 50u); }, "50%\r\n"},
  };
  for (const auto& r : rows) {
    // A fresh log per row keeps one row's writes from counting against the next.
    Ref<WriteLog> log = MakeRef<WriteLog>(NewMemStream());
    Ref<IPrintStream> p = NewPrintStream(log);
    r.op(*p);
    // Comparing against a one-element vector fails when the text is split, when nothing is
    // written, and when extra writes follow. For Print("") it requires one empty write.
    EXPECT_EQ(log->writes, std::vector<std::string>{r.text});
  }
}

TEST(PrintStream, LineBreakStyles) {
  Ref<IMemoryStream> mem = NewMemStream();
  Ref<IPrintStream> p = NewPrintStream(mem);
  EXPECT_EQ(p->GetLineBreakStyle(), lbsCRLF);
  p->SetLineBreakStyle(lbsLF);
  p->PrintLn();
  // An unknown style raises, and the check on the next line shows the earlier LF setting survives
  // the failed call.
  EXPECT_EQ(ErrorOf<EvxValidation>([&] { p->SetLineBreakStyle(2); }),
            "vxStreams.TPrintStream.SetLineBreakStyle: unknown line-break style");
  EXPECT_EQ(p->GetLineBreakStyle(), lbsLF);
  p->PrintLn();
  p->SetLineBreakStyle(lbsCRLF);
  p->PrintLn();
  // Traced: LF before the bad call gives "\n", LF after it gives "\n", and CRLF gives "\r\n".
  EXPECT_EQ(mem->AsString(), "\n\n\r\n");
}

TEST(PrintStream, PrintingBypassesItsOwnClosedLayer) {
  Ref<IMemoryStream> mem = NewMemStream();
  Ref<IPrintStream> p = NewPrintStream(mem);
  // Closing only the print layer leaves the memory stream open underneath.
  p->CloseLayer();
  p->PrintLnStr("still");
  EXPECT_EQ(mem->AsString(), "still\r\n");
  // Print calls still reach the wrapped stream, but a raw write on the closed print stream itself
  // is refused.
  EXPECT_EQ(ErrorOf<Exception>([&] { p->WriteChecked("x", 1); }), "Attempt to write to a closed stream");
}

TEST(PrintStream, FormatDateTimePatterns) {
  // Day 45000 plus 15:04:05 as a fraction of 86400 seconds, plus 7 ms.
  const DateTime t{45000.0 + (15 * 3600 + 4 * 60 + 5) / 86400.0 + 0.007 / 86400.0};  // 2023-03-15 15:04:05.007
  struct Row {
    const char* pattern;
    const char* text;
  };
  const Row rows[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2023-03-15 15:04:05.007"},
      {"d/m/yy", "15/3/23"},
      {"hh:mm", "15:04"},  // m after an hour means minutes
      {"h:nn am/pm", "3:04 pm"},
      {"h:nn A/P", "3:04 P"},
      {"dddd, mmmm d", "Wednesday, March 15"},
      {"ddd mmm", "Wed Mar"},
      {"'at' hh \"o'clock\"", "at 15 o'clock"},
      {"z", "7"},
  };
  for (const auto& r : rows) EXPECT_EQ(FormatDateTime(r.pattern, t), r.text) << r.pattern;
  // At midnight the 12-hour form shows 12, not 0.
  EXPECT_EQ(FormatDateTime("h am/pm", DateTime{45000.0}), "12 am");
}

TEST(StdStreams, OverTheStandardDescriptorsWithoutOwningThem) {
  ASSERT_TRUE(StdIn() && StdOut() && StdErr());
  const std::pair<Ref<IPrintStream>, int> outs[] = {{StdOut(), STDOUT_FILENO}, {StdErr(), STDERR_FILENO}};
  for (const auto& [print, fd] : outs) {
    // The chain is print stream, then flushing stream, then handle stream, so the handle sits two
    // layers down.
    Ref<IOutputStream> flushing = print->GetWrappedOutputStreams().at(0);
    Ref<IHandleOutStream> handle = Query<IHandleOutStream>(flushing->GetWrappedOutputStreams().at(0));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->GetHandle(), fd);
    EXPECT_FALSE(handle->GetOwnsHandle());
  }
  Ref<IHandleInStream> in = Query<IHandleInStream>(StdIn()->GetWrappedInputStreams().at(0));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->GetHandle(), STDIN_FILENO);
  EXPECT_FALSE(in->GetOwnsHandle());
}

TEST(StdStreams, FlushingStreamKeepsStdioTextFirst) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Flushing first keeps earlier test output from landing in the pipe.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  // "A" stays in the C stdio buffer, so it only reaches the pipe if something flushes stdio.
  std::fputs("A", stdout);  // still in the C buffer
  Ref<IOutputStream> s = NewStdFlushingStream(NewHandleOutputStream(STDOUT_FILENO, false), 0);
  // "B" goes straight to the descriptor. Getting "AB" rather than "BA" shows the flushing stream
  // flushed stdio before it wrote.
  s->WriteString("B");
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Closing the write end lets read return what is there instead of waiting for more data.
  close(fds[1]);
  char buf[8];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "AB");

  // After CloseLayer the flushing stream refuses further writes.
  s->CloseLayer();
  EXPECT_EQ(ErrorOf<Exception>([&] { s->WriteString("x"); }), "Attempt to write to a closed stream");
}

}  // namespace
