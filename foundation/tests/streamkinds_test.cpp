// One table over every kind of byte stream: the shared contract (reads, short reads, negative counts,
// closing) and the places where the kinds deliberately differ (skip and seek past the ends, writes
// inside the data, errors after closing).
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "stream_test_util.h"
#include "vx/FileStreams.h"
#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"

using namespace vx;
using vxtest::ErrorOf;

namespace {

// Every subject starts over these 10 bytes. The constants are error texts that several kinds share
// in the table.
const std::string kData = "0123456789";
const std::string kClosed = "vxStreams: operation not allowed on a closed stream";
const std::string kSkipNeg = "vxStreams.StreamSkip: parameter \"Count\" is negative";
const std::string kWriteError = "Stream write error";

// A stream of one kind over kData, at position 0.
struct Subject {
  // in is set for every kind. For memory kinds, out and random are the same object as in, which
  // the tests detect with SameIdentity.
  Ref<IInputStream> in;
  Ref<IOutputStream> out;                // null for read-only kinds
  Ref<IRandomInputStream> random;        // null for forward-only kinds
  std::function<std::string()> content;  // what the store holds (for writes)
  std::shared_ptr<void> keep;            // what must outlive the streams
};

// One row of expectations per stream kind. The seekable and writable flags choose which rows go
// into SeekableKinds and WritableKinds.
struct Kind {
  const char* name;
  std::function<Subject()> make;
  bool seekable, writable;
  int64_t skipPastEnd;           // Skip(100) after reading 4 bytes
  int64_t seekEndPlusOne;        // Seek(1, soEnd)
  std::string seekBeforeStart;   // Seek(-1, soBeginning): the new position or the error
  std::string afterWrite;        // the content after writing "ab" (at position 2 when seekable)
  std::string readStringNeg;     // ReadString(-1): the error, or "" when it yields ""
  std::string skipNeg;           // Skip(-1): the error, or "0"
  std::string closedWrite;       // a 1-byte write after closing
  std::string closedSkip;        // Skip(3) after closing: the result or the error
  bool dataAvailable;            // while open
};

// Returns either the result as decimal text or the message of a library exception, so one table
// cell can hold a number or an error.
std::string Outcome(const std::function<int64_t()>& f) {
  try {
    return std::to_string(f());
  } catch (const Exception& e) {
    return e.what();
  }
}

// An expected error, where "" means none.
std::string Or(const std::string& error) { return error.empty() ? "<no error>" : error; }

// Rewinds the stream and uses that one object as input, output and random stream. content reads
// the stored bytes back through whichever of the memory or string interfaces the stream answers.
Subject FromMemory(Ref<IRandomStream> s) {
  s->SetPosition(0);
  Ref<IMemoryStream> m = Query<IMemoryStream>(s);
  Ref<IStrStream> str = Query<IStrStream>(s);
  return {s, s, s, [m, str] { return m ? m->AsString() : str->GetDataString(); }, nullptr};
}

Subject MemorySubject() {
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString(kData);
  return FromMemory(m);
}

Subject RawSubject() {
  // The raw stream works on the string's 10 bytes in place, so keep holds the shared string to
  // keep that buffer alive as long as the subject.
  auto block = std::make_shared<std::string>(kData);
  Subject s = FromMemory(NewRawMemoryStream(block->data(), 10));
  s.keep = block;
  return s;
}

// Reads go through one handle, opened with fmShareDenyWrite, and writes through a second handle on
// the same file. The writer is a different object, so it starts at offset 0 and "ab" gives
// "ab23456789". content reopens the file to see the written bytes, and keep holds the TempDir so
// the folder lasts as long as the subject.
Subject FileSubject() {
  auto dir = std::make_shared<vxtest::TempDir>();
  std::string name = dir->File("kinds");
  NewFileOutputStream(name, fmCreate)->WriteString(kData);
  Subject s;
  s.random = NewFileInputStream(name, fmOpenRead | fmShareDenyWrite);
  s.in = s.random;
  s.out = MakeRef<TSafeHandleStream_O>(name, false, fmOpenWrite);
  s.content = [name] {
    Ref<IRandomInputStream> r = NewFileInputStream(name, fmOpenRead);
    return r->ReadString(static_cast<int32_t>(r->GetSize()));
  };
  s.keep = dir;
  return s;
}

// The write end is closed after the 10 bytes, so reads meet the end of data. Only input is
// available.
Subject PipeSubject() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], kData.data(), kData.size()), 10);
  close(fds[1]);
  return {NewHandleInputStream(fds[0], true), nullptr, nullptr, nullptr, nullptr};
}

// A rewound memory stream under a buffered reader; the kind is input only.
Subject BufferedSubject() {
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString(kData);
  m->SetPosition(0);
  return {NewBufInStream(m, 4), nullptr, nullptr, nullptr, nullptr};
}

// Two filter layers in each direction over one memory stream that is still at offset 0. The output
// path therefore overwrites "01" with "ab".
Subject FilterStackSubject() {
  Ref<IMemoryStream> m = NewMemStream();
  m->WriteString(kData);
  m->SetPosition(0);
  Ref<IInputStream> in = MakeRef<TFilterInStream>(MakeRef<TFilterInStream>(m));
  Ref<IOutputStream> out = MakeRef<TFilterOutStream>(MakeRef<TFilterOutStream>(m));
  return {in, out, nullptr, [m] { return m->AsString(); }, nullptr};
}

const std::string kHandleWhere = "vxStreams.TSafeHandleStream.";
// Fields follow Kind's order. For example, Skip(100) after 4 bytes gives 100 for memory, which may
// pass its end, but 6 for string, raw and file, which stop at byte 10. The string kind keeps only
// "01ab" after writing at position 2.
const Kind kKinds[] = {
    {"memory", MemorySubject, true, true, 100, 11, "-1", "01ab456789",
     "vxStreams.TRandomStream.ReadString: parameter \"Count\" is negative", kSkipNeg, kClosed, "0", true},
    {"string", [] { return FromMemory(NewStrStream(kData)); }, true, true, 6, 9, "0", "01ab",
     "vxStreams.TRandomStream.ReadString: parameter \"Count\" is negative", kSkipNeg, kClosed, "0", true},
    {"raw_block", RawSubject, true, true, 6, 9, "0", "01ab456789",
     "vxStreams.TRawMemoryStream.ReadString: parameter \"Count\" is negative", kSkipNeg, kWriteError, kWriteError,
     true},
    {"file", FileSubject, true, true, 6, 11, Format("System Error.  Code: %d.\n%s", EINVAL, SysErrorMessage(EINVAL)),
     "ab23456789", kHandleWhere + "ReadString: parameter \"Count\" is negative",
     kHandleWhere + "Skip: parameter \"Count\" is negative", kClosed, "0", false},
    {"pipe", PipeSubject, false, false, 6, 0, "", "", kHandleWhere + "ReadString: parameter \"Count\" is negative",
     kHandleWhere + "Skip: parameter \"Count\" is negative", "", "0", false},
    // Skips beyond the held bytes pass to the memory stream beneath, which passes its end.
    {"buffered_memory", BufferedSubject, false, false, 100, 0, "", "", "", "0", "", "0", true},
    {"filter_stack", FilterStackSubject, false, true, 6, 0, "", "ab23456789", "", kSkipNeg,
     "Attempt to write to a closed stream", "0", true},
};

// gtest uses this overload to print a Kind parameter as its name in failure output.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// Copies the rows whose bool member, picked by the pointer-to-member flag, is true.
std::vector<Kind> KindsWhere(bool Kind::*flag) {
  std::vector<Kind> v;
  for (const Kind& k : kKinds)
    if (k.*flag) v.push_back(k);
  return v;
}

// The two subclasses exist so each can be instantiated over its own filtered table.
class StreamKinds : public ::testing::TestWithParam<Kind> {};
class SeekableKinds : public StreamKinds {};
class WritableKinds : public StreamKinds {};

TEST_P(StreamKinds, ReadsShortReadsAndTheEnd) {
  Subject s = GetParam().make();
  char buf[100];
  EXPECT_EQ(s.in->ReadBytes(buf, 0), 0);
  EXPECT_EQ(s.in->ReadString(0), "");
  EXPECT_EQ(s.in->ReadBytes(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  if (s.random) {
    EXPECT_EQ(s.random->GetPosition(), 4);
    EXPECT_EQ(s.random->GetSize(), 10);
  }
  // The retry flag makes ReadBytes keep reading until the count or the end, so asking for 100
  // after 4 bytes yields the other 6.
  EXPECT_EQ(s.in->ReadBytes(buf, 100, true), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(s.in->ReadBytes(buf, 1), 0);
  // At the end, ReadChecked turns the zero-byte read into EReadError.
  EXPECT_EQ(ErrorOf<EReadError>([&] { s.in->ReadChecked(buf, 1); }), "Stream read error");
  EXPECT_EQ(s.in->DataAvailable(), GetParam().dataAvailable);
}

TEST_P(StreamKinds, SkipPastTheEnd) {
  Subject s = GetParam().make();
  EXPECT_EQ(s.in->ReadString(4), "0123");
  EXPECT_EQ(s.in->Skip(100), GetParam().skipPastEnd);
  if (s.random) {
    // The position must advance by exactly what Skip reported, for example 104 for memory.
    EXPECT_EQ(s.random->GetPosition(), 4 + GetParam().skipPastEnd);
  }
  char c;
  EXPECT_EQ(s.in->ReadBytes(&c, 1), 0);
}

TEST_P(SeekableKinds, SeekBeyondTheEnds) {
  Subject s = GetParam().make();
  // Seek(1, soEnd) gives 11 for memory and file but 9 for string and raw. Seek(-3, soCurrent) is
  // relative to that, for example 11 - 3 = 8.
  EXPECT_EQ(s.random->Seek(1, soEnd), GetParam().seekEndPlusOne);
  EXPECT_EQ(s.random->Seek(-3, soCurrent), GetParam().seekEndPlusOne - 3);
  EXPECT_EQ(Outcome([&] { return s.random->Seek(-1, soBeginning); }), GetParam().seekBeforeStart);
  char c;
  // Only kinds whose position may reach -1 go on: they must read nothing there and refuse a
  // checked write.
  if (GetParam().seekBeforeStart == "-1") {
    EXPECT_EQ(s.in->ReadBytes(&c, 1), 0);  // nothing lies before the start
    EXPECT_EQ(ErrorOf<EWriteError>([&] { s.out->WriteChecked("x", 1); }), kWriteError);
  }
}

TEST_P(WritableKinds, WriteInsideTheData) {
  Subject s = GetParam().make();
  // Only a subject whose writer is the same object as its random stream is moved to offset 2; the
  // other kinds write from wherever their output stands.
  if (s.random && SameIdentity(s.random, s.out)) s.random->SetPosition(2);
  s.out->WriteString("ab");
  // A checked write of zero bytes must succeed without changing anything.
  s.out->WriteChecked("x", 0);
  s.out->Flush();
  EXPECT_EQ(s.content(), GetParam().afterWrite);
}

TEST_P(StreamKinds, NegativeCounts) {
  Subject s = GetParam().make();
  // ErrorOf wraps the whole call. Kinds that return "" pass the inner check and give "<no error>",
  // while the others give their message.
  EXPECT_EQ(ErrorOf<Exception>([&] { EXPECT_EQ(s.in->ReadString(-1), ""); }), Or(GetParam().readStringNeg));
  EXPECT_EQ(Outcome([&] { return s.in->Skip(-1); }), GetParam().skipNeg);
}

TEST_P(StreamKinds, Closing) {
  Subject s = GetParam().make();
  s.in->Close();
  // out is closed separately only when it is a different object from in.
  if (s.out && !SameIdentity(s.out, s.in)) s.out->Close();
  EXPECT_TRUE(s.in->IsClosed());
  // After closing, every kind still reports data available, while reads give 0 bytes.
  EXPECT_TRUE(s.in->DataAvailable());
  char c;
  EXPECT_EQ(s.in->ReadBytes(&c, 1), 0);
  EXPECT_EQ(Outcome([&] { return s.in->Skip(3); }), GetParam().closedSkip);
  // A negative skip is rejected with the same outcome as while open.
  EXPECT_EQ(Outcome([&] { return s.in->Skip(-1); }), GetParam().skipNeg);
  if (s.out) {
    EXPECT_TRUE(s.out->IsClosed());
    EXPECT_EQ(ErrorOf<Exception>([&] { s.out->WriteChecked("x", 1); }), Or(GetParam().closedWrite));
  }
  // A second Close must not throw.
  EXPECT_NO_THROW(s.in->Close());
}

// Names each instance after its kind, so failures read as AllKinds/StreamKinds.Closing/memory.
std::string KindName(const ::testing::TestParamInfo<Kind>& i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(AllKinds, StreamKinds, ::testing::ValuesIn(kKinds), KindName);
INSTANTIATE_TEST_SUITE_P(AllKinds, SeekableKinds, ::testing::ValuesIn(KindsWhere(&Kind::seekable)), KindName);
INSTANTIATE_TEST_SUITE_P(AllKinds, WritableKinds, ::testing::ValuesIn(KindsWhere(&Kind::writable)), KindName);

}  // namespace
