/*
 * Tests how exceptions travel in streams: a chunk writer sends an exception block, and a chunk
 * reader on the other side raises what it rebuilds. The Sent and Received helpers drive that round
 * trip and check that the reader stops exactly at the block's end. The module's global streamer
 * registry decides which class arrives, so tests that change it restore it by scope or in
 * TearDown. Further tests cover a private registry's argument checks and lookup rules, the
 * streamers registered at start-up, and the persistable holder that writes and reads one exception
 * as an object record.
 */
#include "vx/ExceptionStreams.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "typed_test_util.h"
#include "vx/ChunkedStreams.h"
#include "vx/MemStreams.h"
#include "vx/StringUtil.h"
#include "vx/ZLibStreams.h"

using namespace vx;
using vxtest::Buffer;
using vxtest::H;
using vxtest::Hex;
using vxtest::Raised;

namespace {

// A class whose streamer fails to write it.
VX_DECLARE_EXCEPTION(ETestUnstreamable, Exception);
VX_DEFINE_EXCEPTION(ETestUnstreamable, Exception)

using SendFn = std::function<void(IChunkedOutputStream&)>;

// What a chunk writer sends.
std::string Sent(const SendFn& send) {
  // A fresh chunked writer over an empty buffer, so the result holds only what the callback sent.
  Buffer out;
  send(*NewChunkedOutputStream(out.Stream()));
  return out.Data();
}

// "Class: message" of what the reader raises for the bytes, checking that it stops right after them
// and saw an error from the sender.
std::string Received(const std::string& bytes) {
  // The trailing sentinel byte lets the position check below prove that the reader consumed the
  // block and nothing after it.
  Buffer in(bytes + "Z");
  auto r = NewChunkedInputStream(in.Stream());
  char buf[64];
  // Reading until ReadBytes returns 0 with the error flag set makes the reader raise the received
  // exception; Raised turns it into "Class: message".
  const std::string raised = Raised([&] {
    while (r->ReadBytes(buf, sizeof buf, true)) {
    }
  });
  // Position equal to the input length means the sentinel byte was never read.
  EXPECT_EQ(in.Stream()->GetPosition(), static_cast<int64_t>(bytes.size())) << Hex(bytes);
  EXPECT_TRUE(r->GetErrorReceived()) << Hex(bytes);
  return raised;
}

// Takes a streamer out of the module's registry for the scope.
class WithoutStreamer {
 public:
  // The factory is looked up before it is unregistered, so the destructor has something to put
  // back; reversing the two calls would lose it.
  explicit WithoutStreamer(const char* name) : f_(ExceptionStreamMgr()->Lookup(name)) {
    ExceptionStreamMgr()->UnregisterException(name);
  }
  // Re-registers the saved factory, so later tests see the registry as it was.
  ~WithoutStreamer() { ExceptionStreamMgr()->RegisterException(f_); }
  WithoutStreamer(const WithoutStreamer&) = delete;
  WithoutStreamer& operator=(const WithoutStreamer&) = delete;

 private:
  Ref<IExceptionStreamFact> f_;
};

// ---- Exception blocks ---------------------------------------------------------------------------

TEST(ExceptionBlock, NestedBodyInOuterChunks) {
  // Checks the exact block layout byte for byte, then checks that it decodes to the same class and
  // message.
  const EvxValidation e("bad");
  const std::string bytes = Sent([&](auto& w) { w.SendException(&e); });
  // Name and message as untagged string elements, the stream end, the nested end code: each a chunk
  // of the nested body, each carried in one chunk of the outer body.
  EXPECT_EQ(Hex(bytes), Hex(H("FD 10 0F 0C 0D 'EvxValidation' 06 05 0C 03 'bad' 02 01 17 01 00")));
  EXPECT_EQ(Received(bytes), "EvxValidation: bad");
}

// Each class arrives as its nearest registered ancestor: EvxTypedStream arrives as EvxValidation,
// and EOSError and EvxSilentException fall back to the Exception streamer.
TEST(ExceptionBlock, ArrivesAsTheNearestStreamedClass) {
  std::vector<std::pair<std::unique_ptr<Exception>, const char*>> rows;
  rows.emplace_back(std::make_unique<EvxValidation>("v"), "EvxValidation: v");
  rows.emplace_back(std::make_unique<EvxTypedStream>("t"), "EvxValidation: t");
  rows.emplace_back(std::make_unique<EReadError>("Stream read error"), "EReadError: Stream read error");
  rows.emplace_back(std::make_unique<EFOpenError>("no file"), "EFOpenError: no file");
  rows.emplace_back(std::make_unique<EDivByZero>("d"), "EDivByZero: d");
  rows.emplace_back(std::make_unique<EOSError>("os", 2), "Exception: os");
  rows.emplace_back(std::make_unique<EvxSilentException>("s"), "Exception: s");
  rows.emplace_back(std::make_unique<Exception>("plain"), "Exception: plain");
  rows.emplace_back(std::make_unique<ECompressionError>("QVZLibStreams.CCheck Error -3"),
                    "ECompressionError: QVZLibStreams.CCheck Error -3");
  for (const auto& row : rows) {
    Exception* e = row.first.get();  // not a structured binding: clang 14 cannot capture those
    // For every class that can be streamed, SendException and SendExceptionOrMessage must produce
    // the same arrival.
    EXPECT_EQ(Received(Sent([&](auto& w) { w.SendException(e); })), row.second);
    EXPECT_EQ(Received(Sent([&](auto& w) { w.SendExceptionOrMessage(e); })), row.second);
  }
}

// First writes the exception untagged with no chunking, then sends it through a chunked stream and
// catches it by its own type to check the extra fields.
TEST(ExceptionBlock, ParseErrorKeepsLineAndPosition) {
  const EParseCSV e("csv", "a,b", 3);
  Buffer b;
  auto w = b.Writer();
  // Untagged, so the expected bytes hold only the elements and no type tags.
  w->SetTagged(false);
  WriteStreamedException(*w, &e);
  EXPECT_EQ(Hex(b.Data()), Hex(H("0C 09 'EParseCSV' 0C 03 'csv' 0C 03 'a,b' 03 00 00 00")));

  Buffer in(Sent([&](auto& w) { w.SendException(&e); }));
  auto r = NewChunkedInputStream(in.Stream());
  try {
    // SkipToEnd with true raises the received exception, not a generic error, which is why
    // EParseCSV can be caught directly.
    r->SkipToEnd(true);
    // Runs only if SkipToEnd returned normally.
    ADD_FAILURE() << "nothing raised";
  } catch (const EParseCSV& got) {
    EXPECT_EQ(got.Message(), "csv");
    EXPECT_EQ(got.Line, "a,b");
    EXPECT_EQ(got.Position, 3);
  }
}

// With the Exception streamer removed, EOSError has no registered ancestor, so the block carries
// its class name and the receiver builds a plain Exception whose text names that class.
TEST(ExceptionBlock, WithoutAStreamerTheClassNameTravels) {
  WithoutStreamer none("Exception");
  const EOSError e("m", 2);
  const std::string bytes = Sent([&](auto& w) { w.SendException(&e); });
  EXPECT_EQ(Hex(bytes), Hex(H("FD 03 02 0C 00 0B 0A 0C 08 'EOSError' 04 03 0C 01 'm' 02 01 17 01 00")));
  EXPECT_EQ(Received(bytes), "Exception: Exception of class EOSError occurred (m)");

  Buffer b;
  auto w = b.Writer();
  // Written directly rather than through a chunked stream, the exception carries only its message,
  // and reading it back gives a plain Exception.
  WriteStreamedException(*w, &e);
  EXPECT_EQ(Hex(b.Data()), Hex(H("0C 00 0C 01 'm'")));
  EXPECT_EQ(Raised([&] { std::rethrow_exception(ReadStreamedException(*b.Reader())); }), "Exception: m");
}

// An unknown class name is refused with EvxValidation, both by the chunked reader and by
// ReadStreamedException.
TEST(ExceptionBlock, UnregisteredNamesAreRefused) {
  EXPECT_EQ(Received(H("FD 08 07 0C 05 'ENope' 04 03 0C 01 'm' 02 01 17 01 00")),
            "EvxValidation: vxChunkedStreams.TChunkedInputStream.ReadException: unregistered exception: \"ENope\"");
  Buffer b(H("0C 05 'ENope' 0C 01 'm'"));
  EXPECT_EQ(Raised([&] { ReadStreamedException(*b.Reader()); }),
            "EvxValidation: vxExceptionStreams.ReadStreamedException: unregistered exception: \"ENope\"");
}

// A streamer that fails to write, in the module's registry for one test; TearDown removes it even
// when an assertion failed.
class UnstreamableException : public ::testing::Test {
 protected:
  // Registers a write procedure that always throws EConvertError, so sending forces the fallback
  // path.
  void SetUp() override {
    ExceptionStreamMgr()->RegisterExceptionProcs(
        "ETestUnstreamable", [](ITypedOutputStream&, const Exception&) { throw EConvertError("no"); },
        [](ITypedInputStream& s, std::string_view) { return std::make_exception_ptr(Exception(s.ReadString())); });
  }
  // Runs even after a failed assertion, so the global registry never keeps the test class.
  void TearDown() override { ExceptionStreamMgr()->UnregisterException("ETestUnstreamable"); }
};

TEST_F(UnstreamableException, AFailureToStreamTravelsInstead) {
  const ETestUnstreamable e("orig");
  const std::string unable =
      "Unable to stream exception: original exception (ETestUnstreamable: orig), nested exception (EConvertError: no)";
  const std::string nil = "vxChunkedStreams.TChunkedOutputStream.SendException: parameter \"E\" is nil";
  // For an unstreamable exception, SendExceptionOrMessage sends a plain Exception, and
  // SendException sends the EConvertError raised while streaming. In both cases the text names
  // both exceptions. A nil exception arrives as Exception or as EvxValidation in the same way.
  const std::pair<SendFn, std::string> rows[] = {
      {[&](auto& w) { w.SendExceptionOrMessage(&e); }, "Exception: " + unable},
      {[&](auto& w) { w.SendException(&e); }, "EConvertError: " + unable},
      {[](auto& w) { w.SendExceptionOrMessage(nullptr); }, "Exception: " + nil},
      {[](auto& w) { w.SendException(nullptr); }, "EvxValidation: " + nil},
  };
  for (const auto& [send, arrives] : rows) EXPECT_EQ(Received(Sent(send)), arrives);
}

TEST(ExceptionBlock, SkippedQuietly) {
  const EvxValidation e("bad");
  // A data chunk, then the exception block, then a sentinel byte the skip must not reach.
  Buffer in(H("01 'a'") + Sent([&](auto& w) { w.SendException(&e); }) + "Z");
  auto r = NewChunkedInputStream(in.Stream());
  // With false, SkipToEnd passes over the exception block without raising it and without setting
  // the error flag.
  r->SkipToEnd(false);
  EXPECT_FALSE(r->GetErrorReceived());
  // Stopped just before the sentinel byte.
  EXPECT_EQ(in.Stream()->GetPosition(), in.Stream()->GetSize() - 1);
}

// Each level adds a two-byte prefix: the marker and a single length byte taken from the size of
// the body so far. A body must stay under 256 bytes to fit that byte.
TEST(ExceptionBlock, NestingIsCapped) {
  // Each level is an exception block whose nested body is the level below, in one chunk; the
  // innermost body ends with an error message.
  auto nested = [](int levels) {
    std::string body = H("FE 01 00 00 00 'x'");
    for (int i = 0; i < levels; ++i) body = H("FD") + std::string(1, static_cast<char>(body.size())) + body;
    return body;
  };
  // Exactly the allowed depth still delivers the innermost message.
  EXPECT_EQ(Received(nested(kMaxExceptionBlockNesting)), "Exception: x");
  Buffer in(nested(kMaxExceptionBlockNesting + 1));
  auto r = NewChunkedInputStream(in.Stream());
  // One level too many raises EvxValidation instead of descending further.
  EXPECT_EQ(Raised([&] { r->SkipToEnd(true); }),
            "EvxValidation: vxChunkedStreams.TChunkedInputStream.ReadException: exception blocks nested deeper than 8 "
            "levels");
  // Nothing beyond the marker that went too deep was read.
  EXPECT_EQ(in.Stream()->GetPosition(), 2 * (kMaxExceptionBlockNesting + 1) - 1);
  // After the nesting error the reader returns no more data.
  EXPECT_EQ(r->ReadBytes(nullptr, 1, true), 0);
}

// ---- Registry -----------------------------------------------------------------------------------

TEST(ExceptionStreamRegistry, Errors) {
  // A private registry, so these checks never touch the module's global one.
  Ref<IExceptionStreamMgr> m = NewExceptionStreamMgr();
  m->RegisterExceptionClass(&EvxValidation::StaticClass());
  const ExceptionWriteProc write = [](ITypedOutputStream&, const Exception&) {};
  const ExceptionReadFunc read = [](ITypedInputStream&, std::string_view) { return std::exception_ptr(); };
  const std::string mgr = "EvxValidation: vxExceptionStreams.TExceptionStreamMgr.";
  const std::string easy = "EvxValidation: vxExceptionStreams.TEasyExceptionStreamFact.Create: parameter ";
  const std::pair<std::function<void()>, std::string> rows[] = {
      {[&] { m->RegisterException(nullptr); }, mgr + "RegisterException: parameter \"Factory\" is nil"},
      {[&] { m->RegisterExceptionClass(nullptr); }, mgr + "RegisterException: parameter \"EClass\" is nil"},
      {[&] { m->RegisterExceptionClassFunc(nullptr, {}); }, mgr + "RegisterException: parameter \"EClass\" is nil"},
      {[&] { m->RegisterExceptionProcs("evxVALIDATION", write, read); },
       mgr + "RegisterException: unable to register exception class \"evxVALIDATION\": Map does not allow duplicates"},
      {[&] { m->UnregisterException("ENope"); },
       mgr + "UnregisterException: exception class \"ENope\" was not registered"},
      {[&] { m->UnregisterFactory(nullptr); }, mgr + "UnregisterException: parameter \"Factory\" is nil"},
      {[&] { m->UnregisterExceptionClass(nullptr); }, mgr + "UnregisterException: parameter \"EClass\" is nil"},
      {[&] { m->LookupException(nullptr); }, mgr + "Lookup: parameter \"E\" is nil"},
      {[] { NewSimpleExceptionStreamFact(nullptr); },
       "EvxValidation: vxExceptionStreams.NewSimpleExceptionStreamFact: parameter \"EClass\" is nil"},
      {[&] { NewEasyExceptionStreamFact("", write, read); }, easy + "\"Name\" is blank"},
      {[&] { NewEasyExceptionStreamFact("X", {}, read); }, easy + "\"WriteProc\" is nil"},
      {[&] { NewEasyExceptionStreamFact("X", write, {}); }, easy + "\"ReadFunc\" is nil"},
  };
  // Each row's call must raise EvxValidation with exactly the listed text.
  for (const auto& [f, error] : rows) EXPECT_EQ(Raised(f), error);
}

TEST(ExceptionStreamRegistry, LookupByNameAndAncestry) {
  Ref<IExceptionStreamMgr> m = NewExceptionStreamMgr();
  const EvxTypedStream typed("t");
  // Nothing is registered yet, so the lookup finds nothing.
  EXPECT_FALSE(m->LookupException(&typed));
  m->RegisterExceptionClassFunc(&EvxValidation::StaticClass(),
                                [](const std::string& msg) { return std::make_exception_ptr(EAbort("made: " + msg)); });
  // Lookup by name ignores case and returns the registered spelling.
  EXPECT_EQ(m->Lookup("EVXVALIDATION")->GetName(), "EvxValidation");
  // LookupException walks up the ancestry, so EvxTypedStream finds EvxValidation's factory. It
  // does not walk down: a base Exception finds nothing.
  EXPECT_EQ(m->LookupException(&typed)->GetName(), "EvxValidation");
  const Exception base("b");
  EXPECT_FALSE(m->LookupException(&base));

  // The creation function makes what the reader gets.
  Buffer b;
  auto w = b.Writer();
  m->Lookup("EvxValidation")->WriteException(*w, typed);
  // Reading calls the registered creation function with the message written ("t"), so the reader
  // gets the EAbort it makes.
  EXPECT_EQ(Raised([&] { std::rethrow_exception(m->Lookup("EvxValidation")->ReadException(*b.Reader(), "x")); }),
            "EAbort: made: t");

  m->UnregisterExceptionClass(&EvxValidation::StaticClass());
  EXPECT_FALSE(m->Lookup("EvxValidation"));
  Ref<IExceptionStreamFact> f = NewSimpleExceptionStreamFact(&EAbort::StaticClass());
  m->RegisterException(f);
  // Unregistering by factory removes the entry registered by class.
  m->UnregisterFactory(f);
  EXPECT_FALSE(m->Lookup("EAbort"));
}

// Checks every listed start-up streamer: it is registered under its exact name, turns a plain
// Exception("m") into its own class with the same message, reads back every byte it wrote, and its
// class can be found by name.
TEST(ExceptionStreamRegistry, StartUpStreamersRebuildTheirClass) {
  const char* const names[] = {
      "Exception",          "EAbort",           "EInOutError",
      "EInvalidCast",       "EConvertError",    "EVariantError",
      "EPropReadOnly",      "EPropWriteOnly",   "EAssertionFailed",
      "EAbstractError",     "EIntfCastError",   "EInvalidContainer",
      "EInvalidInsert",     "EPackageError",    "ESafecallException",
      "EExternalException", "EIntError",        "EDivByZero",
      "ERangeError",        "EIntOverflow",     "EMathError",
      "EInvalidOp",         "EZeroDivide",      "EOverflow",
      "EUnderflow",         "EAccessViolation", "EPrivilege",
      "EStackOverflow",     "EControlC",        "EStreamError",
      "EFCreateError",      "EFOpenError",      "EFilerError",
      "EReadError",         "EWriteError",      "EClassNotFound",
      "EMethodNotFound",    "EInvalidImage",    "EResNotFound",
      "EListError",         "EBitsError",       "EStringListError",
      "EComponentError",    "EParserError",     "EOutOfResources",
      "EInvalidOperation",  "EThread",          "EvxValidation",
      "EParseCSV",
  };
  for (const char* name : names) {
    Ref<IExceptionStreamFact> f = ExceptionStreamMgr()->Lookup(name);
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(f->GetName(), name);
    Buffer b;
    auto w = b.Writer();
    w->SetTagged(false);
    f->WriteException(*w, Exception("m"));
    auto r = b.Reader();
    r->SetTagged(false);
    // The name passed to ReadException selects the class that is rebuilt, so a plain Exception
    // comes back as the named class.
    EXPECT_EQ(Raised([&] { std::rethrow_exception(f->ReadException(*r, name)); }), std::string(name) + ": m");
    // Writer and reader agree on the layout, so nothing is left unread.
    EXPECT_TRUE(b.AtEnd()) << name;
    EXPECT_TRUE(FindExceptionClass(name)) << name;
  }
}

// ---- The persistable holder ---------------------------------------------------------------------

TEST(StreamableException, RecordRoundTrip) {
  const std::string element = "13 0C 16 'vx.StreamableException'";
  Buffer b;
  // The holder keeps an EvxTypedStream; its record names the nearest streamed class,
  // EvxValidation.
  auto held = MakeRef<TStreamableException>(std::make_exception_ptr(EvxTypedStream("m")));
  WriteObject(static_cast<IStreamableException*>(held.get()), b.Stream().get());
  EXPECT_EQ(Hex(b.Data()), Hex(H(element + " 01 0C 0D 'EvxValidation' 0C 01 'm'")));

  // ReadObject builds a new holder from the record; Query gets its IStreamableException view.
  Ref<IStreamableException> back = Query<IStreamableException>(ReadObject(b.Reader()->GetInputStream().get()));
  ASSERT_TRUE(back);
  // A holder read from a record owns the exception it rebuilt.
  EXPECT_TRUE(back->GetOwnsException());
  EXPECT_EQ(Raised([&] { back->RaiseException(); }), "EvxValidation: m");

  Buffer empty;
  // A holder with no exception writes just the record header and one more byte.
  WriteObject(static_cast<IStreamableException*>(MakeRef<TStreamableException>().get()), empty.Stream().get());
  EXPECT_EQ(Hex(empty.Data()), Hex(H(element + " 00")));
  // Read into a holder of an exception, the empty record empties it.
  auto into = MakeRef<TStreamableException>(std::make_exception_ptr(Exception("old")));
  // Reading an empty record into an existing holder drops the exception it held.
  empty.Reader()->ReadObjectInto(into.get());
  EXPECT_FALSE(into->HasException());
  // The holder's identity still answers to the IStreamableException interface id.
  EXPECT_TRUE(SupportsGuid(IdentityOf(static_cast<IStreamableException*>(into.get())), IStreamableException::IID));
}

}  // namespace
