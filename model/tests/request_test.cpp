/*
 * Tests the request record: its defaults, the pooled revision counter and which changes bump it,
 * and the persisted bytes checked against a golden record. It also covers reading back older,
 * malformed and hostile records, the stage and address helpers, the sequence comparer, and locking
 * between an intake thread and a reader. WriteRecord and ReadRecord move a request through typed
 * streams. BagOf and RecordWithBag take the property bag out of a written record and splice an
 * edited one back between the header and the six child slots, so single keys can be removed or
 * changed. FilledRequest sets a distinct value in nearly every persisted field so the golden and
 * round-trip tests cover them.
 */
#include "wi/Request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEdition.h"
#include "TestCases.h"
#include "typed_test_util.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/SortUtil.h"
#include "vx/StringList.h"
#include "vx/SysUtil.h"
#include "vx/TypedStreams.h"
#include "vxtest/HeapBytes.h"
#include "wi/CaptureRecord.h"

using namespace vx;
using namespace wi;

namespace {

using vxtest::H;
using vxtest::Hex;

const std::string kGuid = "{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}";

// Serializes the request through its persist object into a fresh memory stream and returns the raw
// bytes, the form every byte comparison below uses.
std::string WriteRecord(IwiRequest* r) {
  auto mem = NewMemStream();
  NewTypedOutputStream(mem)->WriteObject(GetPersist(r).get());
  return mem->AsString();
}

// Reads one object from the bytes, naming the request's persist name as the only accepted class,
// and returns it queried as a request; the const_cast only satisfies the stream's non-const
// pointer parameter.
Ref<IwiRequest> ReadRecord(const std::string& bytes) {
  auto typed = NewTypedInputStream(NewRawMemoryStream(const_cast<char*>(bytes.data()), int32_t(bytes.size())));
  constexpr std::string_view names[] = {kRequestPersistName};
  return Query<IwiRequest>(typed->ReadObjectOf(names));
}

// A record element around a hand-made bag, with the children given as bytes (six nils by default).
std::string RecordWithBag(IPropertyBag* bag, const std::string& children = H("12 12 12 12 12 12")) {
  // The bag is written untagged after the class name, the layout BagOf reads back, so an edited
  // bag can stand where the record's own bag stood.
  auto mem = NewMemStream();
  auto typed = NewTypedOutputStream(mem);
  typed->WriteString(kRequestPersistName);
  typed->SetTagged(false);
  bag->WriteTo(*typed);
  return H("13") + mem->AsString() + children;
}

// The bag a written record holds.
Ref<IPropertyBag> BagOf(IwiRequest* r) {
  const std::string bytes = WriteRecord(r);
  // Skips the record header before the bag, three bytes plus the class name, so the untagged
  // reader starts at the bag; the children that follow are left unread.
  const std::string body = bytes.substr(3 + kRequestPersistName.size());
  auto typed = NewTypedInputStream(NewRawMemoryStream(const_cast<char*>(body.data()), int32_t(body.size())));
  typed->SetTagged(false);
  return ReadPropertyBag(*typed);
}

// Values are chosen to stand out in the golden bytes: a negative connect handle, a read length
// beyond 32 bits, a bracketed IPv6 remote address, and an after-request snapshot in which most
// fields are non-zero.
Ref<IwiRequest> FilledRequest() {
  auto r = NewRequest(false);
  r->SetObjGUID(kGuid);
  r->SetRequestHandle(0x11);
  r->SetConnectHandle(-2);
  r->SetOR_ObjectName("/a?b=1");
  r->SetSR_OptionalLength(3);
  r->GetRequestHeaders()->SetTextStr("POST /a?b=1 HTTP/1.1\r\nHost: h\r\n");
  r->GetResponseHeaders()->SetTextStr("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n");
  r->SetTimeStart(DateTime{45000.25});
  r->SetTimeEnd(DateTime{45000.5});
  r->SetURL("http://h/a?b=1");
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  r->SetProcessName("curl[42]");
  // This is 2^32, one past the 32-bit range, so the round trip proves the length is kept in 64
  // bits.
  r->SetResponseContent_ReadLength(0x100000000LL);
  r->SetSocket_SendSize(40);
  r->SetSocket_RecvSize(41);
  r->SetSocket_RemoteAddr("[::1]:80");
  r->SetStarred(true);
  auto after = r->GetAfterRequestCacheInfo();
  after->SetEntryType(1);
  after->SetUseCount(2);
  after->SetSourceUrlName("http://h/a");
  after->SetLocalFileName("a.htm");
  after->SetHitRate(3);
  after->SetHeaderInfo("HTTP/1.1 200 OK\r\n");
  after->SetFileSize(5);
  after->SetFileExtension("htm");
  after->SetExpireTime(DateTime{45001.0});
  after->SetURLInCache(true);
  r->GetTimingInfos()->SetStartTick(0x100);
  r->GetTimingInfos()->SetRequestComplete(0x200);
  r->GetPostData()->WriteString("a=b");
  r->AppendSocketSend("xy");
  return r;
}

TEST(Request, NewRecordDefaults) {
  auto r = NewRequest(false);
  EXPECT_EQ(r->GetObjGUID(), "");
  // A new record starts out successful, open and unfinished, with no GUID when NewRequest is given
  // false.
  EXPECT_TRUE(r->GetSR_Result());
  EXPECT_EQ(r->GetRequest_Stage(), re_REQUEST_OPEN);
  EXPECT_FALSE(r->IsFinished());
  // Both header lists split name and value at ':' and match names without regard to letter case.
  for (const auto& list : {r->GetRequestHeaders(), r->GetResponseHeaders()}) {
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->GetNameValueSeparator(), ':');
    EXPECT_FALSE(list->GetCaseSensitive());
  }
  for (const auto& s :
       {r->GetPostData(), r->GetResponseContent(), r->GetSocket_SendStream(), r->GetSocket_RecvStream()})
    EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(r->GetBeforeRequestCacheInfo()->GetSourceUrlName(), "");
  // The before-request and after-request snapshots are separate objects even while both are empty.
  EXPECT_FALSE(SameIdentity(r->GetBeforeRequestCacheInfo(), r->GetAfterRequestCacheInfo()));
  EXPECT_EQ(r->GetTimingInfos()->GetStartTick(), 0u);
  EXPECT_EQ(r->GetVersion(), 3);
  // Setting 0 still reads back as 3, and the written bag holds 3 as well.
  r->SetVersion(0);
  EXPECT_EQ(r->GetVersion(), 3);
  auto bag = BagOf(r.get());
  EXPECT_EQ(VarToInt32(bag->GetValue("Version")), 3);

  // A fresh GUID: braced, 38 characters, upper-case hexadecimal, version 4, and new each time.
  const std::string g = NewRequest(true)->GetObjGUID();
  ASSERT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), '{');
  EXPECT_EQ(g.back(), '}');
  // Index 15 is the first digit of the third group ('{' at 0, digits 1–8, '-' at 9, digits 10–13,
  // '-' at 14), where a version 4 GUID carries its '4'.
  EXPECT_EQ(g[15], '4');
  EXPECT_EQ(g.find_first_not_of("{}-0123456789ABCDEF"), std::string::npos) << g;
  EXPECT_NE(g, NewRequest(true)->GetObjGUID());
}

// The revision lives in a pooled counter that readers may hold: it shows every change, and a counter
// a freed request gave back starts again at 0 for the next request.
TEST(Request, RevisionCounterIsTheRevisionAndIsReusedFromZero) {
  auto r = NewRequest(false);
  // The raw pointer stays valid across the setters below, which is what lets a reader hold the
  // counter.
  const std::atomic<uint64_t>* counter = r->RevisionCounter();
  ASSERT_NE(counter, nullptr);
  r->SetURL("http://x/");
  r->MarkChanged();
  EXPECT_EQ(counter->load(), r->GetRevision());
  // SetURL and MarkChanged each bump once from 0, giving 2, and the counter's own load agrees.
  EXPECT_EQ(r->GetRevision(), 2u);
  // Releasing the only reference frees the request; the next one must start at revision 0,
  // whichever counter it gets.
  r = nullptr;
  auto next = NewRequest(false);
  EXPECT_EQ(next->GetRevision(), 0u);
  EXPECT_EQ(next->RevisionCounter()->load(), 0u);
}

TEST(Request, SettersBumpTheRevisionOnlyOnChange) {
  auto r = NewRequest(false);
  const uint64_t r0 = r->GetRevision();
  r->SetURL("http://x/");
  const uint64_t r1 = r->GetRevision();
  EXPECT_GT(r1, r0);
  // Setting the same URL again leaves the revision unchanged.
  r->SetURL("http://x/");
  EXPECT_EQ(r->GetRevision(), r1);
  r->AppendSocketRecv("HTTP/1.1");
  EXPECT_GT(r->GetRevision(), r1);
  const uint64_t r2 = r->GetRevision();
  {
    // Edits made through a list getter inside the RequestUpdate scope count as a change once the
    // scope ends.
    RequestUpdate update(r.get());
    r->GetResponseHeaders()->Add("X: y");
  }
  EXPECT_GT(r->GetRevision(), r2);
  // Appending keeps the stream's position.
  r->GetSocket_RecvStream()->SetPosition(2);
  // Appends go to the end of the stream whatever the current position: the position stays 2 and
  // the text is the two pieces joined.
  r->AppendSocketRecv(" 200");
  EXPECT_EQ(r->GetSocket_RecvStream()->GetPosition(), 2);
  EXPECT_EQ(r->GetSocket_RecvStream()->AsString(), "HTTP/1.1 200");
  // A snapshot cannot be replaced by null.
  EXPECT_THROW(r->SetAfterRequestCacheInfo(nullptr), EvxValidation);
}

// The pairs of the fixed record in the order its bag writes them (tests/data/bag_order.py --record
// request), then the six children. The snapshot's pairs follow `bag_order.py --record cache`, the
// timing record's the order of its own golden test.
const std::string kEmptyCache =
    " 13 0C 1B 'wINetCache.TwiCacheInfoImpl' 0E 00 00 00"
    " 0C 0C 'LastSyncTime' 11 00 00 00 00 00 00 00 00"
    " 0C 0A 'HeaderInfo' 0C 00"
    " 0C 0D 'FileExtension' 0C 00"
    " 0C 0D 'LocalFileName' 0C 00"
    " 0C 0B 'ExemptDelta' 08 00 00 00 00"
    " 0C 09 'EntryType' 08 00 00 00 00"
    " 0C 0A 'URLInCache' 00"
    " 0C 07 'HitRate' 08 00 00 00 00"
    " 0C 0A 'ExpireTime' 11 00 00 00 00 00 00 00 00"
    " 0C 10 'LastModifiedTime' 11 00 00 00 00 00 00 00 00"
    " 0C 0E 'LastAccessTime' 11 00 00 00 00 00 00 00 00"
    " 0C 08 'FileSize' 08 00 00 00 00"
    " 0C 0D 'SourceUrlName' 0C 00"
    " 0C 08 'UseCount' 08 00 00 00 00";
// Matches the after-request snapshot that FilledRequest fills.
const std::string kFilledCache =
    " 13 0C 1B 'wINetCache.TwiCacheInfoImpl' 0E 00 00 00"
    " 0C 0C 'LastSyncTime' 11 00 00 00 00 00 00 00 00"
    " 0C 0A 'HeaderInfo' 0C 11 'HTTP/1.1 200 OK\r\n'"
    " 0C 0D 'FileExtension' 0C 03 'htm'"
    " 0C 0D 'LocalFileName' 0C 05 'a.htm'"
    " 0C 0B 'ExemptDelta' 08 00 00 00 00"
    " 0C 09 'EntryType' 08 01 00 00 00"
    " 0C 0A 'URLInCache' 01"
    " 0C 07 'HitRate' 08 03 00 00 00"
    " 0C 0A 'ExpireTime' 11 00 00 00 00 20 F9 E5 40"  // 45001.0
    " 0C 10 'LastModifiedTime' 11 00 00 00 00 00 00 00 00"
    " 0C 0E 'LastAccessTime' 11 00 00 00 00 00 00 00 00"
    " 0C 08 'FileSize' 08 05 00 00 00"
    " 0C 0D 'SourceUrlName' 0C 0A 'http://h/a'"
    " 0C 08 'UseCount' 08 02 00 00 00";
// After the bag come six children in order: the empty before-request snapshot, the filled
// after-request one, the timing record, then the post data, send and receive streams. The response
// content is not among them.
const std::string kRequestRecord =
    "13 0C 19 'wINetTypes.TwiRequestImpl' 1E 00 00 00"  // untagged count: 30
    " 0C 0D 'Request_Stage' 06 04"
    " 0C 0C 'SR_ErrorCode' 08 00 00 00 00"
    " 0C 0F 'Socket_RecvSize' 08 29 00 00 00"
    " 0C 09 'SR_Result' 01"
    " 0C 0F 'Socket_SendSize' 08 28 00 00 00"
    " 0C 14 'RequestCameFromCache' 00"
    " 0C 11 'SR_OptionalLength' 08 03 00 00 00"
    " 0C 07 'Starred' 06 01"
    " 0C 07 'Version' 04 03 00 00 00"                // a stored 0 is written as 3
    " 0C 09 'TimeStart' 11 00 00 00 00 08 F9 E5 40"  // 45000.25
    " 0C 12 'ResponseRawHeaders' 0C 24 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n'"
    " 0C 07 'ObjGUID' 0C 26 '{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}'"
    " 0C 11 'RequestRawHeaders' 0C 1F 'POST /a?b=1 HTTP/1.1\r\nHost: h\r\n'"
    " 0C 15 'ResponseCameFromCache' 00"
    " 0C 0D 'OR_ObjectName' 0C 06 '/a?b=1'"
    " 0C 11 'Socket_RemoteAddr' 0C 08 '[::1]:80'"
    " 0C 07 'TimeEnd' 11 00 00 00 00 10 F9 E5 40"  // 45000.5
    " 0C 09 'PageTitle' 0C 00"
    " 0C 07 'OR_Verb' 0C 00"
    " 0C 1A 'ResponseContent_ReadLength' 05 00 00 00 00 01 00 00 00"
    " 0C 0B 'ProcessName' 0C 08 'curl[42]'"
    " 0C 0D 'ConnectHandle' 04 FE FF FF FF"
    " 0C 03 'URL' 0C 0E 'http://h/a?b=1'"
    " 0C 10 'Socket_LocalAddr' 0C 00"
    " 0C 0B 'RedirectURL' 0C 00"
    " 0C 0F 'SR_ErrorMessage' 0C 00"
    " 0C 09 'IE_PageID' 08 00 00 00 00"
    " 0C 0E 'IsAsyncConnect' 00"
    " 0C 0E 'OriginCallBack' 04 00 00 00 00"
    " 0C 0D 'RequestHandle' 04 11 00 00 00" +
    kEmptyCache + kFilledCache +
    " 13 0C 27 'wStdNotifyParams_dll.TwiTimingInfosImpl' 08 00 00 00"
    " 0C 0F 'RequestComplete' 08 00 02 00 00"
    " 0C 0F 'ReceiveLastByte' 08 00 00 00 00"
    " 0C 0D 'SendFirstByte' 08 00 00 00 00"
    " 0C 0E 'DNSLookUpStart' 08 00 00 00 00"
    " 0C 10 'ReceiveFirstByte' 08 00 00 00 00"
    " 0C 0C 'SendLastByte' 08 00 00 00 00"
    " 0C 09 'StartTick' 08 00 01 00 00"
    " 0C 0C 'ConnectStart' 08 00 00 00 00"
    " 13 0C 0C 'vx.MemStream' 03 'a=b' 00"  // post data
    " 13 0C 0C 'vx.MemStream' 02 'xy' 00"   // socket send stream
    " 13 0C 0C 'vx.MemStream' 00";          // socket receive stream: empty

// The record of the add-on edition (its requests keep the optional length they were given).
TEST(RequestRecord, GoldenBytes) {
  test::ScopedIsIEAddon addOn(true);
  // The add-on edition is set so the SR_OptionalLength of 3 is written.
  const std::string bytes = WriteRecord(FilledRequest().get());
  EXPECT_EQ(Hex(bytes), Hex(H(kRequestRecord)));
}

// A logged record reads back into one that writes the same bytes: the golden record (filled
// snapshots, post data, socket bytes), and a record whose snapshots are empty or a before-request
// miss and that has no post data, which a loaded record keeps without those objects.
TEST(RequestRecord, LoadedRecordsWriteTheirBytesAgainAndKeepEmptyPartsCompact) {
  test::ScopedIsIEAddon addOn(true);
  // The golden bytes read back into a request that writes exactly the same bytes.
  EXPECT_EQ(Hex(WriteRecord(ReadRecord(H(kRequestRecord)).get())), Hex(H(kRequestRecord)));

  // The second record is built the way capture builds one: headers parsed out of sent bytes, then
  // a cache lookup that misses.
  auto r = NewRequest(true);
  r->SetURL("http://h/a");
  r->AppendSocketSend("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  Query<IwiCaptureRecord>(r)->ReadSocketHeaders(/*response=*/false);
  Query<IwiCaptureRecord>(r)->LookupBeforeRequestCache("http://h/a");  // no cache here: a miss
  const std::string bytes = WriteRecord(r.get());
  std::vector<Ref<IwiRequest>> loaded;
  // A hundred copies make the heap growth from the getters below large enough to measure.
  for (int i = 0; i < 100; ++i) loaded.push_back(ReadRecord(bytes));
  for (const auto& back : loaded) EXPECT_EQ(WriteRecord(back.get()), bytes);
  // The baseline is taken after loading, so growth counts only members the getters made.
  const double before = vxtest::HeapBytes();
  for (const auto& back : loaded) {
    (void)back->GetBeforeRequestCacheInfo();
    (void)back->GetAfterRequestCacheInfo();
    (void)back->GetPostData();
  }
  // The heap check runs only where heap bytes are counted; the other checks run everywhere.
  if (vxtest::HeapBytesCounted()) {
    // Two snapshots and a memory stream each were made only now.
    EXPECT_GT(vxtest::HeapBytes() - before, 300.0 * static_cast<double>(loaded.size()));
  }
  // The miss still records the looked-up URL, marked as not in cache.
  EXPECT_EQ(loaded[0]->GetBeforeRequestCacheInfo()->GetSourceUrlName(), "http://h/a");
  EXPECT_FALSE(loaded[0]->GetBeforeRequestCacheInfo()->GetURLInCache());
  EXPECT_EQ(WriteRecord(loaded[0].get()), bytes);
  // The header block, read apart from the sent bytes it begins, keeps its text when they change.
  auto sent = loaded[1]->GetSocket_SendStream();
  sent->Clear();
  sent->WriteString("PUT /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(loaded[1]->GetRequestHeaders()->GetTextStr(), "GET /a HTTP/1.1\r\nHost: h\r\n");
}

// The post data, the bodies and the snapshots are made on first use: a record writes the same bytes
// before and after they were handed out, and hands out the same member each time.
TEST(RequestRecord, MembersMadeOnFirstUseWriteAsEmptyOnes) {
  auto r = NewRequest(false);
  const std::string untouched = WriteRecord(r.get());
  EXPECT_TRUE(SameIdentity(r->GetPostData(), r->GetPostData()));
  EXPECT_TRUE(SameIdentity(r->GetResponseContent(), r->GetResponseContent()));
  EXPECT_TRUE(SameIdentity(r->GetAfterRequestCacheInfo(), r->GetAfterRequestCacheInfo()));
  EXPECT_TRUE(SameIdentity(r->GetBeforeRequestCacheInfo(), r->GetBeforeRequestCacheInfo()));
  // The same bytes mean that a member made but left empty writes just as an absent one does.
  EXPECT_EQ(WriteRecord(r.get()), untouched);
}

TEST(RequestRecord, RoundTripOfEveryPersistedField) {
  // Needed so the SR_OptionalLength of 3 survives the round trip.
  test::ScopedIsIEAddon addOn(true);
  auto r = FilledRequest();
  r->SetOR_Verb("POST");
  r->SetSR_Result(false);
  r->SetSR_ErrorCode(12007);
  r->SetSR_ErrorMessage("name not resolved");
  r->SetRequestCameFromCache(true);
  r->SetResponseCameFromCache(true);
  r->SetIsAsyncConnect(true);
  r->SetRedirectURL("http://h/b");
  r->SetIE_PageID(9);
  r->SetPageTitle("Title");
  r->SetSocket_LocalAddr("127.0.0.1:5000");
  // Only a stored 0 is written as 3, so 7 comes back as 7.
  r->SetVersion(7);
  // Not persisted:
  r->SetSeqNO(5);
  r->SetSocketHandle(6);
  r->SetSocketFlags(kSocketFlagSecure);
  r->SetNonHTTPResponse(true);
  r->SetIntermediateResponse(true);
  r->GetResponseContent()->WriteString("raw");
  // The receive stream is persisted and comes back (checked below), while the response content
  // written above is not.
  r->AppendSocketRecv("HTTP/1.1 200 OK\r\n\r\nok");

  auto back = ReadRecord(WriteRecord(r.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetVersion(), 7);
  EXPECT_EQ(back->GetRequestHandle(), 0x11);
  EXPECT_EQ(back->GetConnectHandle(), -2);
  EXPECT_EQ(back->GetOR_ObjectName(), "/a?b=1");
  EXPECT_EQ(back->GetOR_Verb(), "POST");
  EXPECT_EQ(back->GetSR_OptionalLength(), 3u);
  EXPECT_FALSE(back->GetSR_Result());
  EXPECT_EQ(back->GetSR_ErrorCode(), 12007u);
  EXPECT_EQ(back->GetSR_ErrorMessage(), "name not resolved");
  EXPECT_EQ(back->GetRequestHeaders()->ToArray(), (test::Lines{"POST /a?b=1 HTTP/1.1", "Host: h"}));
  EXPECT_EQ(back->GetResponseHeaders()->ToArray(), (test::Lines{"HTTP/1.1 200 OK", "Content-Length: 2"}));
  EXPECT_TRUE(back->GetRequestCameFromCache());
  EXPECT_TRUE(back->GetResponseCameFromCache());
  EXPECT_TRUE(back->GetIsAsyncConnect());
  EXPECT_EQ(back->GetObjGUID(), kGuid);
  EXPECT_EQ(back->GetTimeStart(), DateTime{45000.25});
  EXPECT_EQ(back->GetTimeEnd(), DateTime{45000.5});
  EXPECT_EQ(back->GetURL(), "http://h/a?b=1");
  EXPECT_EQ(back->GetRedirectURL(), "http://h/b");
  EXPECT_EQ(back->GetRequest_Stage(), re_REQUEST_CLOSE);
  EXPECT_EQ(back->GetProcessName(), "curl[42]");
  EXPECT_EQ(back->GetIE_PageID(), 9u);
  EXPECT_EQ(back->GetPageTitle(), "Title");
  EXPECT_EQ(back->GetResponseContent_ReadLength(), 0x100000000LL);
  EXPECT_EQ(back->GetSocket_SendSize(), 40u);
  EXPECT_EQ(back->GetSocket_RecvSize(), 41u);
  EXPECT_EQ(back->GetSocket_RemoteAddr(), "[::1]:80");
  EXPECT_EQ(back->GetSocket_LocalAddr(), "127.0.0.1:5000");
  EXPECT_TRUE(back->GetStarred());
  auto after = back->GetAfterRequestCacheInfo();
  EXPECT_EQ(after->GetSourceUrlName(), "http://h/a");
  EXPECT_EQ(after->GetHeaderInfo(), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(after->GetExpireTime(), DateTime{45001.0});
  EXPECT_TRUE(after->GetURLInCache());
  // The before-request snapshot was never filled, so it reads back as not in cache.
  EXPECT_FALSE(back->GetBeforeRequestCacheInfo()->GetURLInCache());
  EXPECT_EQ(back->GetTimingInfos()->GetStartTick(), 0x100u);
  EXPECT_EQ(back->GetTimingInfos()->GetRequestComplete(), 0x200u);
  EXPECT_EQ(back->GetPostData()->AsString(), "a=b");
  EXPECT_EQ(back->GetSocket_SendStream()->AsString(), "xy");
  EXPECT_EQ(back->GetSocket_RecvStream()->AsString(), "HTTP/1.1 200 OK\r\n\r\nok");
  // What is not persisted comes back empty.
  EXPECT_EQ(back->GetResponseContent()->GetSize(), 0);
  EXPECT_EQ(back->GetSeqNO(), 0);
  EXPECT_EQ(back->GetSocketHandle(), 0u);
  EXPECT_EQ(back->GetSocketFlags(), 0u);
  // IsEncrypted is false after reading, as are the socket flags set above, which are not
  // persisted.
  EXPECT_FALSE(back->IsEncrypted());
  EXPECT_FALSE(back->GetNonHTTPResponse());
  EXPECT_FALSE(back->GetIntermediateResponse());
}

// Times left unset are written as the date-times of the timing record's ticks.
TEST(RequestRecord, UnsetTimesAreWrittenFromTheTicks) {
  auto r = NewRequest(true);
  // Only the start tick is set; TimeEnd, with no other tick set, stays the empty date-time.
  r->GetTimingInfos()->SetStartTick(1000);
  auto bag = BagOf(r.get());
  EXPECT_EQ(VarToDateTime(bag->GetValue("TimeStart")), TickCountToDateTime(1000));
  EXPECT_EQ(VarToDateTime(bag->GetValue("TimeEnd")), DateTime{});
}

// Reading from a bag: older logs lack the last three keys; every other key is required; Starred is
// true only for a stored 1; a stage beyond the known ones reads as closed.
TEST(RequestRecord, ReadingKeys) {
  auto bag = BagOf(FilledRequest().get());
  // Setting an empty variant removes the key from the bag, as the missing-URL case below shows.
  for (const char* key : {"Socket_RemoteAddr", "Socket_LocalAddr", "Starred"}) bag->SetValue(key, Variant());
  auto old = ReadRecord(RecordWithBag(bag.get()));
  EXPECT_EQ(old->GetSocket_RemoteAddr(), "");
  EXPECT_FALSE(old->GetStarred());
  EXPECT_EQ(old->GetURL(), "http://h/a?b=1");

  // Both an 8-bit 1 and a 32-bit 1 read as starred; 0, 2 and a text starting with "1" do not.
  for (const auto& [stored, starred] : std::vector<std::pair<Variant, bool>>{{Variant(uint8_t{1}), true},
                                                                             {Variant(uint8_t{0}), false},
                                                                             {Variant(uint8_t{2}), false},
                                                                             {Variant(int32_t{1}), true},
                                                                             {Variant("1x"), false}}) {
    bag->SetValue("Starred", stored);
    EXPECT_EQ(ReadRecord(RecordWithBag(bag.get()))->GetStarred(), starred) << VariantToDebugText(stored);
  }

  // Known stage numbers map to their stage; 6, 255 and -1 all read as closed.
  for (const auto& [stage, expected] : std::vector<std::pair<int32_t, TwiRequestEvent>>{{2, re_REQUEST_SENT},
                                                                                        {5, re_REQUEST_REDIRECT},
                                                                                        {6, re_REQUEST_CLOSE},
                                                                                        {255, re_REQUEST_CLOSE},
                                                                                        {-1, re_REQUEST_CLOSE}}) {
    bag->SetValue("Request_Stage", Variant(stage));
    EXPECT_EQ(ReadRecord(RecordWithBag(bag.get()))->GetRequest_Stage(), expected) << stage;
  }

  bag->SetValue("URL", Variant());
  try {
    ReadRecord(RecordWithBag(bag.get()));
    FAIL();
  } catch (const EvxValidation& e) {
    // The exact message names the missing key.
    EXPECT_EQ(e.Message(), "vxPropertyBag.TPropertyBag.GetValue: property not found: 'URL'");
  }
  bag->SetValue("URL", Variant("u"));
  bag->SetValue("SR_ErrorCode", Variant("not a number"));
  // A key that is present but cannot be converted raises a conversion error, not a
  // missing-property error.
  EXPECT_THROW(ReadRecord(RecordWithBag(bag.get())), EConvertError);
}

// Children read into the existing members; a slot that holds another class is refused before
// anything is made (a record cannot hold a record); truncated records raise.
TEST(RequestRecord, HostileChildrenAndTruncation) {
  auto bag = BagOf(FilledRequest().get());
  // The stream sits in the fourth of the six slots, which the golden record shows is the post
  // data; the other slots stay nil.
  auto r = ReadRecord(RecordWithBag(bag.get(), H("12 12 12 13 0C 0C 'vx.MemStream' 02 'pd' 00 12 12")));
  EXPECT_EQ(r->GetPostData()->AsString(), "pd");

  const std::string inner = WriteRecord(FilledRequest().get());
  for (int slot = 0; slot < 6; ++slot) {
    std::string children;
    for (int i = 0; i < 6; ++i) children += i == slot ? inner : H("12");
    // A whole request record in any of the six slots is refused with a typed-stream error.
    EXPECT_THROW(ReadRecord(RecordWithBag(bag.get(), children)), EvxTypedStream) << slot;
  }
  // A memory stream in the first slot, where the before-request snapshot belongs, is refused the
  // same way.
  EXPECT_THROW(ReadRecord(RecordWithBag(bag.get(), H("13 0C 0C 'vx.MemStream' 00 12 12 12 12 12"))), EvxTypedStream);

  const std::string whole = WriteRecord(FilledRequest().get());
  // Every seventh prefix length, starting with the empty string, must raise rather than yield a
  // request.
  for (size_t len = 0; len < whole.size(); len += 7) EXPECT_THROW(ReadRecord(whole.substr(0, len)), Exception) << len;
}

// Inside a list in one context (as a native log holds them) records keep their members' identity.
TEST(RequestRecord, InsideAnInterfaceListWithAContext) {
  auto list = NewIntfList(IwiRequest::IID);
  list->Add(FilledRequest());
  list->Add(NewRequest(true));
  auto mem = NewMemStream();
  // Goes through vx::WriteObject, the path a native log uses, rather than the bare record writer.
  vx::WriteObject(list.get(), mem.get());
  // Rewinds to the start before reading back what was just written.
  mem->SetPosition(0);
  auto back = Query<IIntfList>(vx::ReadObject(mem.get()));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetCount(), 2);
  auto first = Query<IwiRequest>(back->GetIntf(0));
  EXPECT_EQ(first->GetObjGUID(), kGuid);
  EXPECT_EQ(first->GetPostData()->AsString(), "a=b");
  // The second request's fresh GUID survives with its full 38 characters.
  EXPECT_EQ(Query<IwiRequest>(back->GetIntf(1))->GetObjGUID().size(), 38u);
}

TEST(RequestStage, TextsBothWays) {
  const std::pair<TwiRequestEvent, const char*> stages[] = {
      {re_REQUEST_OPEN, "REQUEST_OPEN"},   {re_REQUEST_SEND, "REQUEST_SEND"},
      {re_REQUEST_SENT, "REQUEST_SENT"},   {re_REQUEST_COMPLETE, "REQUEST_COMPLETE"},
      {re_REQUEST_CLOSE, "REQUEST_CLOSE"}, {re_REQUEST_REDIRECT, "REQUEST_REDIRECT"}};
  for (const auto& [stage, text] : stages) {
    EXPECT_EQ(RequestStageToStr(stage), text);
    EXPECT_EQ(StrToRequestStage(text), stage);
  }
  // A value outside the enumeration is shown as closed.
  EXPECT_EQ(RequestStageToStr(static_cast<TwiRequestEvent>(9)), "REQUEST_CLOSE");
  const std::pair<const char*, TwiRequestEvent> texts[] = {{"request_sent", re_REQUEST_SENT},  // letter case ignored
                                                           {"Request_Redirect", re_REQUEST_REDIRECT},
                                                           {"", re_REQUEST_CLOSE},  // unknown texts count as closed
                                                           {"REQUEST_SENT ", re_REQUEST_CLOSE},
                                                           {"whatever", re_REQUEST_CLOSE}};
  // Only an exact match, ignoring letter case, maps to a stage; a trailing blank or unknown text
  // gives closed.
  for (const auto& [text, stage] : texts) EXPECT_EQ(StrToRequestStage(text), stage) << text;
}

TEST(Request, SplitAddressPort) {
  struct Row {
    const char* addr;
    const char* host;
    int32_t port;
  };
  const Row rows[] = {
      {"10.0.0.1:8080", "10.0.0.1", 8080},
      {"host", "", -1},  // no colon: no host, no port
      {"", "", -1},
      {"h:", "h", 0},      // nothing to parse
      {"h:12x", "h", 12},  // digits before the first bad character
      {"h:x", "h", 0},
      {"h: 80", "h", 80},  // leading blanks
      {"h:$1F", "h", 31},  // hexadecimal prefixes
      {"h:0x10", "h", 16},
      {"h:-5", "h", -5},
      {"h:1:2", "h", 1},          // the first colon splits
      {"h:99999999999", "h", 0},  // an overflow counts as no number
      {"h:2147483647", "h", 2147483647},
      {"[::1]:8080", "::1", 8080},  // bracketed IPv6
      {"[fe80::1%eth0]:443", "fe80::1%eth0", 443},
      {"[::1]", "::1", -1},
      {"::1", "", 0},
  };
  for (const Row& row : rows) {
    // "::1" without brackets splits at its first colon: the host is empty, and ":1" starts with a
    // bad character, so the port is 0.
    const HostPort hp = SplitAddressPort(row.addr);
    EXPECT_EQ(hp.Host, row.host) << row.addr;
    EXPECT_EQ(hp.Port, row.port) << row.addr;
  }
}

TEST(Request, ComparerSortsBySequenceNumber) {
  auto list = NewIntfList(IwiRequest::IID);
  // Inserted as 3, 1, 2 so that a correct sort must move entries.
  for (int32_t seq : {3, 1, 2}) {
    auto r = NewRequest(true);
    r->SetSeqNO(seq);
    list->Add(r);
  }
  list->Sort(GetRequestComparer().get());
  std::vector<int32_t> order;
  for (int32_t i = 0; i < list->GetCount(); ++i) order.push_back(Query<IwiRequest>(list->GetIntf(i))->GetSeqNO());
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3}));
  auto a = NewRequest(false);
  // A request compares equal to itself.
  EXPECT_EQ(GetRequestComparer()->Compare(a.get(), a.get()), 0);
  // Comparing against an object that is not a request raises a validation error.
  EXPECT_THROW(GetRequestComparer()->Compare(a.get(), NewStringList().get()), EvxValidation);
}

// The intake thread appends to the streams and rewrites the header lists while the GUI thread reads
// every getter; under the request's lock the reader sees whole appends and whole header blocks.
TEST(Request, ConcurrentIntakeAndReader) {
  auto r = NewRequest(true);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      r->AppendSocketRecv("0123456789");
      r->AppendSocketSend("abcd");
      {
        // Both header edits happen in one update, so a locked reader sees either the old or the
        // new block, never half of it.
        RequestUpdate update(r.get());
        r->GetResponseHeaders()->SetTextStr("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n");
        r->GetRequestHeaders()->Add("X: " + std::to_string(i));
      }
      // These setters run outside the update and race with the reader's plain getters below.
      r->SetSocket_RecvSize(static_cast<uint32_t>(i));
      r->SetURL("http://h/" + std::to_string(i));
      r->SetRequest_Stage(i % 2 ? re_REQUEST_SENT : re_REQUEST_CLOSE);
    }
    done = true;
  });
  int rounds = 0;
  // Runs at least 10 rounds even if the writer has already finished.
  while (!done || rounds < 10) {
    ++rounds;
    {
      // The lock spans all three checks, so each sees only whole appends and whole header blocks.
      RequestLock lock(r.get());
      // Each receive append is 10 bytes, so a size that is not a multiple of 10 would mean the
      // reader saw part of an append.
      EXPECT_EQ(r->GetSocket_RecvStream()->GetSize() % 10, 0);
      // Likewise for the 4-byte send appends.
      EXPECT_EQ(r->GetSocket_SendStream()->AsString().size() % 4, 0u);
      const int32_t n = r->GetResponseHeaders()->GetCount();
      EXPECT_TRUE(n == 0 || n == 1 || n == 3) << n;  // 1: the pipeline's "Simple Response"
    }
    (void)r->GetURL();
    (void)r->GetSocket_RecvSize();
    (void)r->GetRequest_Stage();
    (void)r->IsFinished();
    (void)r->GetRevision();
    (void)r->GetStatusCode();
    (void)r->GetContentType();
    (void)r->GetCookie();
    r->PrepareContent();  // parses the received bytes while more arrive
    (void)r->GetDecompressContent()->GetSize();
    (void)r->GetReceivedSize();
    (void)WriteRecord(r.get());
  }
  writer.join();
  // 2000 appends of 10 bytes each.
  EXPECT_EQ(r->GetSocket_RecvStream()->GetSize(), 20000);
  // The request list is only ever added to, once per iteration; only the response headers are
  // rewritten.
  EXPECT_EQ(r->GetRequestHeaders()->GetCount(), 2000);
}

}  // namespace
