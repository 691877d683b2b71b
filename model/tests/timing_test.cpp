/*
 * Checks how the timing record turns eight raw tick stamps into its derived phases: DNS, connect,
 * send, wait, receive, blocked, time to first byte, network, received-to-complete and
 * begin-to-end. Make writes one stamp set into a new record. For each table row, Expect compares
 * every phase's enabled flag, and its start and duration when enabled. Two further tests check
 * that a phase getter keeps handing back one object that follows later stamp changes, and which
 * stamps Assign copies.
 */
#include <gtest/gtest.h>

#include "wi/TimingInfos.h"

using namespace wi;

namespace {

// The eight ticks in the order Make sets them; a zero is a stamp not taken, and the rows expect
// the phases that need it to be disabled.
struct Stamps {
  uint32_t start, dns, connect, sendFirst, sendLast, recvFirst, recvLast, complete;
};

Ref<IwiTimingInfos> Make(const Stamps& s) {
  auto t = NewTimingInfos();
  t->SetStartTick(s.start);
  t->SetDNSLookUpStart(s.dns);
  t->SetConnectStart(s.connect);
  t->SetSendFirstByte(s.sendFirst);
  t->SetSendLastByte(s.sendLast);
  t->SetReceiveFirstByte(s.recvFirst);
  t->SetReceiveLastByte(s.recvLast);
  t->SetRequestComplete(s.complete);
  return t;
}

// enabled, start, duration; start and duration are checked only for enabled phases.
struct P {
  bool on;
  int32_t start, duration;
};

// The phase name and row index go into each failure message so a mismatch points at one table
// cell; start and duration are compared only when both sides are enabled, so a wrong flag fails
// once, not three times.
void Expect(const Ref<IwiTimingInfo>& got, const P& want, const char* name, int row) {
  EXPECT_EQ(got->GetEnabled(), want.on) << name << " row " << row;
  if (want.on && got->GetEnabled()) {
    EXPECT_EQ(got->GetStart(), want.start) << name << " row " << row;
    EXPECT_EQ(got->GetDuration(), want.duration) << name << " row " << row;
  }
}

TEST(TimingPhases, Table) {
  // W is 2^32 - 16, so W + 20 wraps to 4; the rows expect offsets taken modulo 2^32, e.g. a
  // receive-first stamp of 10 gives a start of 10 - W = 26.
  const uint32_t W = 0xFFFFFFF0u;  // stamps that wrap past 2^32
  struct Row {
    Stamps s;
    P dns, connect, send, wait, receive, blocked, ttfb, network, receivedToComplete, beginToEnd;
  };
  // Row 2 worked: DNS starts at 1000 - 990 = 10 and lasts until the first send, 1040 - 1000 = 40;
  // blocked runs from the start tick to the look-up (10); time to first byte runs from the look-up
  // to 1100 (100). A duration of -1 is expected wherever the phase's end stamp is still zero.
  const Row rows[] = {
      // A new record.
      {{0, 0, 0, 0, 0, 0, 0, 0},
       {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {true, 0, -1}, {true, 0, -1}},
      // DNS without connect: the lookup ends at the first send.
      {{990, 1000, 0, 1040, 1050, 1100, 1200, 1210},
       {true, 10, 40}, {false, 0, 0}, {true, 50, 10}, {true, 60, 50}, {true, 110, 100}, {true, 0, 10},
       {true, 10, 100}, {true, 10, 200}, {true, 210, 10}, {true, 0, 220}},
      // Every stamp, request not complete.
      {{100, 110, 120, 130, 140, 150, 160, 0},
       {true, 10, 10}, {true, 20, 10}, {true, 30, 10}, {true, 40, 10}, {true, 50, 10}, {true, 0, 10},
       {true, 10, 40}, {true, 10, 50}, {true, 60, -1}, {true, 0, -1}},
      // Sent, nothing received yet.
      {{100, 0, 0, 105, 106, 0, 0, 0},
       {false, 0, 0}, {false, 0, 0}, {true, 5, 1}, {true, 6, -1}, {false, 0, 0}, {true, 0, 5},
       {true, 5, -1}, {true, 5, -1}, {false, 0, 0}, {true, 0, -1}},
      // Read from the cache: no network activity.
      {{500, 0, 0, 0, 0, 0, 0, 520},
       {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0},
       {false, 0, 0}, {false, 0, 0}, {true, 0, 20}, {true, 0, 20}},
      // Ticks across the 32-bit wrap.
      {{W, W + 5, W + 10, W + 20, W + 25, 10, 30, 40},
       {true, 5, 5}, {true, 10, 10}, {true, 20, 5}, {true, 25, 1}, {true, 26, 20}, {true, 0, 5},
       {true, 5, 21}, {true, 5, 41}, {true, 46, 10}, {true, 0, 56}},
      // A stamp below the start tick gives a negative start.
      {{1000, 0, 0, 990, 0, 0, 0, 0},
       {false, 0, 0}, {false, 0, 0}, {true, -10, -1}, {false, 0, 0}, {false, 0, 0}, {true, 0, -10},
       {true, -10, -1}, {true, -10, -1}, {false, 0, 0}, {true, 0, -1}},
  };
  int i = 0;
  for (const auto& r : rows) {
    auto t = Make(r.s);
    Expect(t->GetDNSLookUp(), r.dns, "dns", i);
    Expect(t->GetConnect(), r.connect, "connect", i);
    Expect(t->GetSend(), r.send, "send", i);
    Expect(t->GetWait(), r.wait, "wait", i);
    Expect(t->GetReceive(), r.receive, "receive", i);
    Expect(t->GetBlocked(), r.blocked, "blocked", i);
    Expect(t->GetTimeToFirstByte(), r.ttfb, "ttfb", i);
    Expect(t->GetNetWork(), r.network, "network", i);
    Expect(t->GetReceivedToComplete(), r.receivedToComplete, "receivedToComplete", i);
    Expect(t->GetBeginToEnd(), r.beginToEnd, "beginToEnd", i);
    ++i;
  }
}

// With send-last still zero the send duration is -1; after setting it to 150, the object fetched
// earlier reads 150 - 110 = 40, so a holder of a phase object sees later stamps.
TEST(TimingPhases, GetterReturnsTheSameObjectRecomputed) {
  auto t = Make({100, 0, 0, 110, 0, 0, 0, 0});
  auto first = t->GetSend();
  EXPECT_EQ(first->GetDuration(), -1);
  t->SetSendLastByte(150);
  auto second = t->GetSend();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->GetDuration(), 40);
}

// Assign takes the six activity stamps from the source but keeps the destination's own start tick
// and request-complete stamp.
TEST(TimingPhases, AssignCopiesActivityStampsOnly) {
  auto src = Make({1, 2, 3, 4, 5, 6, 7, 8});
  auto dst = Make({100, 0, 0, 0, 0, 0, 0, 200});
  dst->Assign(src.get());
  EXPECT_EQ(dst->GetStartTick(), 100u);
  EXPECT_EQ(dst->GetRequestComplete(), 200u);
  EXPECT_EQ(dst->GetDNSLookUpStart(), 2u);
  EXPECT_EQ(dst->GetConnectStart(), 3u);
  EXPECT_EQ(dst->GetSendFirstByte(), 4u);
  EXPECT_EQ(dst->GetSendLastByte(), 5u);
  EXPECT_EQ(dst->GetReceiveFirstByte(), 6u);
  EXPECT_EQ(dst->GetReceiveLastByte(), 7u);
}

}  // namespace
