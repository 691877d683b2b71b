#include "wi/Summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScopedEdition.h"
#include "vx/HashMap.h"
#include "vx/MemStreams.h"
#include "vx/ZLibStreams.h"
#include "vxtest/Deflate.h"
#include "wi/OmbrixType.h"
#include "wi/Request.h"

using namespace vx;
using namespace wi;

namespace {

using vxtest::Gzip;

using test::ScopedIsIEAddon;

Ref<IwiRequest> Finished(const std::string& received) {
  auto r = NewRequest(true);
  r->AppendSocketRecv(received);
  r->SetRequest_Stage(re_REQUEST_CLOSE);
  return r;
}

Ref<IwiSummaryInfo> NewSummary() { return NewSummaryInfo(NewIntfHashMap(dupIgnore, tsThreadSafe)); }

int32_t CountOf(IIntfMap* rows, const std::string& key) {
  auto row = Query<IwiSummaryResult>(rows->Lookup(Variant(key)));
  return row ? row->GetCount() : 0;
}

TEST(Summary, ElapsedAndTicks) {
  auto s = NewSummary();
  s->SetTimeStart(500);
  EXPECT_EQ(s->GetElapsed(), 0u);  // no end yet, whatever the start
  s->SetTimeEnd(1700);
  EXPECT_EQ(s->GetElapsed(), 1200u);
  s->SetTimeStart(0xFFFFFF00u);  // the ticks wrapped between start and end
  s->SetTimeEnd(0x100);
  EXPECT_EQ(s->GetElapsed(), 0x200u);
  s->Clear();
  EXPECT_EQ(s->GetTimeStart(), 0u);
  EXPECT_EQ(s->GetTimeEnd(), 0u);
}

TEST(Summary, ErrorsAndStatusCodes) {
  auto s = NewSummary();
  for (uint32_t code : {12007u, 12029u}) {
    auto r = NewRequest(true);
    r->SetSR_Result(false);
    r->SetSR_ErrorCode(code);
    r->SetSR_ErrorMessage("name not resolved");
    s->Add(r);
  }
  auto ok = NewRequest(true);
  ok->SetResponseRawHeaders("HTTP/1.1 200 OK\r\n");
  s->Add(ok);
  auto ok2 = NewRequest(true);
  ok2->SetResponseRawHeaders("HTTP/1.1 200 OK\r\n");
  s->Add(ok2);
  auto noCode = NewRequest(true);
  noCode->SetResponseRawHeaders("HTTP/1.1 Unknown\r\n");  // no status code: counted under its text
  s->Add(noCode);

  auto errors = s->GetErrors();
  ASSERT_EQ(errors->GetCount(), 1);
  auto row = Query<IwiSummaryResult>(errors->Lookup(Variant("name not resolved")));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->GetCount(), 2);
  EXPECT_EQ(row->GetDescription(), "name not resolved");
  EXPECT_TRUE(row->GetKey() == "12007" || row->GetKey() == "12029");  // the first one met

  auto codes = s->GetStatusCodes();
  EXPECT_EQ(codes->GetCount(), 2);
  EXPECT_EQ(CountOf(codes.get(), "200"), 2);
  EXPECT_EQ(Query<IwiSummaryResult>(codes->Lookup(Variant("200")))->GetDescription(), "200 OK");
  EXPECT_EQ(Query<IwiSummaryResult>(codes->Lookup(Variant("200")))->GetKey(), "200");
  EXPECT_EQ(CountOf(codes.get(), "Unknown"), 1);
}

TEST(Summary, SizesAndCounts) {
  ScopedIsIEAddon standAlone(false);
  auto s = NewSummary();
  const std::string page(1000, 'x');
  auto gz = Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Gzip(page));
  gz->PrepareContent();
  gz->GetDecompressContent()->Clear();  // not decoded yet: the summary decodes it
  gz->GetTimingInfos()->SetDNSLookUpStart(5);
  gz->GetTimingInfos()->SetConnectStart(6);
  gz->GetTimingInfos()->SetSendFirstByte(7);
  gz->GetTimingInfos()->SetReceiveFirstByte(8);
  s->Add(gz);
  auto broken = Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
  broken->SetResponseContent_ReadLength(40);  // nothing to decode: the read length stands in
  s->Add(broken);
  auto cached = Finished("HTTP/1.1 200 OK\r\n\r\ncached body");
  cached->PrepareContent();
  cached->SetResponseCameFromCache(true);
  s->Add(cached);
  s->Add(gz);  // the same key again replaces

  EXPECT_EQ(s->GetRequests()->GetCount(), 3);
  EXPECT_EQ(s->GetDecompressSize(), 1000u + 40u);
  EXPECT_TRUE(s->GetSizeEstimated());
  EXPECT_EQ(gz->GetDecompressContent()->GetSize(), 1000);
  EXPECT_EQ(s->GetContentReadLength(), static_cast<uint32_t>(gz->GetResponseContent_ReadLength() + 40));
  EXPECT_EQ(s->GetDNSLookups(), 1);
  EXPECT_EQ(s->GetTCPConnects(), 1);
  EXPECT_EQ(s->GetRoundTrips(), 1);
  EXPECT_EQ(s->GetBytesReceived(),
            static_cast<uint32_t>(gz->GetReceivedSize() + broken->GetReceivedSize() + cached->GetReceivedSize()));
  s->Remove(broken);
  EXPECT_EQ(s->GetDecompressSize(), 1000u);
  EXPECT_FALSE(s->GetSizeEstimated());

  // Sums wrap at 32 bits.
  auto big = NewRequest(true);
  big->SetSocket_RecvSize(0xFFFFFFFFu);
  auto one = NewRequest(true);
  one->SetSocket_RecvSize(2);
  auto w = NewSummary();
  w->Add(big);
  w->Add(one);
  EXPECT_EQ(w->GetBytesReceived(), 1u);
}

// Bodies the summary decodes are kept up to one body's decode cap in all; the rest are counted and
// let go, and counted again from their remembered size without being decoded again.
TEST(Summary, DecodedBodiesKeptWithinABudget) {
  ScopedIsIEAddon standAlone(false);
  const int64_t oldCap = GetMaxInflatedSize();
  SetMaxInflatedSize(300'000);
  auto s = NewSummary();
  std::vector<Ref<IwiRequest>> gz;
  for (int i = 0; i < 3; ++i) {
    gz.push_back(Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Gzip(std::string(200'000, 'a' + i))));
    gz.back()->PrepareContent();
    gz.back()->GetDecompressContent()->Clear();  // not decoded yet: the summary decodes it
    s->Add(gz.back());
  }
  EXPECT_EQ(s->GetDecompressSize(), 600'000u);
  EXPECT_FALSE(s->GetSizeEstimated());
  int64_t kept = 0;
  for (const auto& r : gz) kept += r->GetDecompressContent()->GetSize();
  EXPECT_EQ(kept, 200'000);
  EXPECT_EQ(s->GetDecompressSize(), 600'000u);
  kept = 0;
  for (const auto& r : gz) kept += r->GetDecompressContent()->GetSize();
  EXPECT_EQ(kept, 200'000) << "sizes remembered, bodies not decoded again";
  SetMaxInflatedSize(oldCap);
}

// A sum past 32 bits stays at the top and is marked estimated instead of wrapping.
TEST(Summary, DecompressSizeDoesNotWrap) {
  auto s = NewSummary();
  for (int i = 0; i < 2; ++i) {
    auto r = Finished("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
    r->SetResponseContent_ReadLength(int64_t{3'000'000'000});
    s->Add(r);
  }
  EXPECT_EQ(s->GetDecompressSize(), UINT32_MAX);
  EXPECT_TRUE(s->GetSizeEstimated());
}

// A request with a connect stamp and no look-up stamp: one TCP connect, no DNS look-up.
TEST(Summary, ConnectOnlyCountsNoLookup) {
  auto s = NewSummary();
  auto r = NewRequest(true);
  r->GetTimingInfos()->SetConnectStart(6);
  s->Add(r);
  EXPECT_EQ(s->GetTCPConnects(), 1);
  EXPECT_EQ(s->GetDNSLookups(), 0);
}

TEST(Summary, AllRequestsSummarySharesTheStoreMap) {
  auto store = NewMemoryRequestMgr();
  auto all = NewAllRequestsSummary(*store);
  EXPECT_TRUE(SameIdentity(all->GetRequests(), store->GetMap()));
  store->Add(NewRequest(true));
  EXPECT_EQ(all->GetRequests()->GetCount(), 1);
  all->Clear();
  EXPECT_EQ(store->GetMap()->GetCount(), 0);
}

}  // namespace
