#include "wi/Notify.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "typed_test_util.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/TypedStreams.h"
#include "wi/CaptureMessage.h"
#include "wi/DLLNotifyParams.h"
#include "wi/Model.h"

using namespace vx;
using namespace wi;

namespace {

using vxtest::H;
using vxtest::Hex;

const std::string kGuid = "{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}";

Ref<IwiNotify> SampleNotify() {
  auto n = NewNotify();
  n->SetProcessName("app[1234]");
  n->SetTimeStamp(0x01020304);
  n->SetCurrentThreadID(7);
  n->SetNotifyType(ntRequestNotify);
  n->SetRequestGUID(kGuid);
  return n;
}

// The nine pairs in the order the bag enumerates them (bucket order of its 31-bucket map, worked out
// by tests/data/bag_order.py), each name a string element and each value a tagged variant.
const std::string kNotifyPairs =
    "04 09 00 00 00"
    " 0C 0B 'RequestGUID' 0C 26 '{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}'"
    " 0C 09 'ApiParams' 0C 00"
    " 0C 07 'ApiName' 0C 00"
    " 0C 09 'TimeStamp' 08 04 03 02 01"
    " 0C 0B 'ProcessName' 0C 09 'app[1234]'"
    " 0C 0D 'ConnectHandle' 08 00 00 00 00"
    " 0C 0F 'CurrentThreadID' 08 07 00 00 00"
    " 0C 09 'ApiResult' 0C 00"
    " 0C 0A 'NotifyType' 06 02";

TEST(CaptureMessage, GoldenBytesWithoutChild) {
  EXPECT_EQ(Hex(WriteCaptureMessage(SampleNotify().get())), Hex(H(kNotifyPairs + " 12")));
}

TEST(CaptureMessage, GoldenBytesWithSocketChild) {
  auto n = SampleNotify();
  auto p = NewDLLNotifyParams();
  p->SetSocketHandle(0x10);
  p->SetDLLNotifyEvent(dne_RECEIVE);
  p->SetSocketIsSecure(true);
  p->SetSocketDataSize(3);
  p->GetTimingInfos()->SetStartTick(0);
  p->GetTimingInfos()->SetReceiveFirstByte(0x64);
  auto data = NewMemStream();
  data->WriteString("abc");
  p->SetData(data);
  n->SetNotifyParams(p);
  const std::string child =
      " 13 0C 2B 'wStdNotifyParams_dll.TwiDLLNotifyParamsImpl'"
      " 06 00 00 00"  // untagged count
      " 0C 0D 'RemoteAddress' 0C 00"
      " 0C 0C 'SocketHandle' 08 10 00 00 00"
      " 0C 0C 'LocalAddress' 0C 00"
      " 0C 0E 'DLLNotifyEvent' 02 01"
      " 0C 0F 'Socket_IsSecure' 01"
      " 0C 0F 'Socket_DataSize' 08 03 00 00 00"
      " 13 0C 27 'wStdNotifyParams_dll.TwiTimingInfosImpl' 08 00 00 00"
      " 0C 0F 'RequestComplete' 08 00 00 00 00"
      " 0C 0F 'ReceiveLastByte' 08 00 00 00 00"
      " 0C 0D 'SendFirstByte' 08 00 00 00 00"
      " 0C 0E 'DNSLookUpStart' 08 00 00 00 00"
      " 0C 10 'ReceiveFirstByte' 08 64 00 00 00"
      " 0C 0C 'SendLastByte' 08 00 00 00 00"
      " 0C 09 'StartTick' 08 00 00 00 00"
      " 0C 0C 'ConnectStart' 08 00 00 00 00"
      " 13 0C 0C 'vx.MemStream' 03 'abc' 00";
  const std::string message = WriteCaptureMessage(n.get());
  EXPECT_EQ(Hex(message), Hex(H(kNotifyPairs + child)));

  auto back = ReadCaptureMessage(message);
  auto bp = Query<IwiDLLNotifyParams>(back->GetNotifyParams());
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->GetSocketHandle(), 0x10u);
  EXPECT_EQ(bp->GetDLLNotifyEvent(), dne_RECEIVE);
  EXPECT_TRUE(bp->GetSocketIsSecure());
  EXPECT_EQ(bp->GetSocketDataSize(), 3u);
  EXPECT_EQ(bp->GetTimingInfos()->GetReceiveFirstByte(), 0x64u);
  ASSERT_TRUE(bp->GetData());
  EXPECT_EQ(bp->GetData()->AsString(), "abc");
}

TEST(CaptureMessage, RoundTripOfEveryField) {
  auto n = NewNotify();
  n->SetProcessName(std::string(300, 'p'));  // a long string element
  n->SetApiName("re_REQUEST_SEND");
  n->SetApiParams("params");
  n->SetApiResult("result");
  n->SetConnectHandle(0xFFFFFFFF);
  n->SetTimeStamp(123);
  n->SetCurrentThreadID(0x80000000);
  n->SetNotifyType(ntApiCall);
  n->SetRequestGUID(kGuid);
  auto p = NewDLLNotifyParams();
  p->SetLocalAddress("127.0.0.1:5000");
  p->SetRemoteAddress("[::1]:443");
  p->SetData(NewMemStream());  // zero bytes
  n->SetNotifyParams(p);
  auto back = ReadCaptureMessage(WriteCaptureMessage(n.get()));
  EXPECT_EQ(back->GetProcessName(), std::string(300, 'p'));
  EXPECT_EQ(back->GetApiName(), "re_REQUEST_SEND");
  EXPECT_EQ(back->GetApiParams(), "params");
  EXPECT_EQ(back->GetApiResult(), "result");
  EXPECT_EQ(back->GetConnectHandle(), 0xFFFFFFFFu);
  EXPECT_EQ(back->GetTimeStamp(), 123u);
  EXPECT_EQ(back->GetCurrentThreadID(), 0x80000000u);
  EXPECT_EQ(back->GetNotifyType(), ntApiCall);
  EXPECT_EQ(back->GetRequestGUID(), kGuid);
  auto bp = Query<IwiDLLNotifyParams>(back->GetNotifyParams());
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->GetLocalAddress(), "127.0.0.1:5000");
  EXPECT_EQ(bp->GetRemoteAddress(), "[::1]:443");
  ASSERT_TRUE(bp->GetData());  // an empty stream, not an empty reference
  EXPECT_EQ(bp->GetData()->GetSize(), 0);

  auto noData = NewDLLNotifyParams();
  n->SetNotifyParams(noData);
  auto back2 = ReadCaptureMessage(WriteCaptureMessage(n.get()));
  EXPECT_FALSE(Query<IwiDLLNotifyParams>(back2->GetNotifyParams())->GetData());
  EXPECT_FALSE(ReadCaptureMessage(WriteCaptureMessage(SampleNotify().get()))->GetNotifyParams());
}

// A socket child whose timing record is nil reads back with an empty timing record, never a null one.
TEST(CaptureMessage, NilTimingRecordReadsAsEmpty) {
  const std::string child =
      " 13 0C 2B 'wStdNotifyParams_dll.TwiDLLNotifyParamsImpl'"
      " 06 00 00 00"
      " 0C 0D 'RemoteAddress' 0C 00"
      " 0C 0C 'SocketHandle' 08 10 00 00 00"
      " 0C 0C 'LocalAddress' 0C 00"
      " 0C 0E 'DLLNotifyEvent' 02 01"
      " 0C 0F 'Socket_IsSecure' 01"
      " 0C 0F 'Socket_DataSize' 08 00 00 00 00"
      " 12"   // the timing record: nil
      " 12";  // no data
  auto back = ReadCaptureMessage(H(kNotifyPairs + child));
  auto bp = Query<IwiDLLNotifyParams>(back->GetNotifyParams());
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->GetSocketHandle(), 0x10u);
  ASSERT_TRUE(bp->GetTimingInfos());
  EXPECT_EQ(bp->GetTimingInfos()->GetStartTick(), 0u);
  EXPECT_EQ(bp->GetTimingInfos()->GetReceiveFirstByte(), 0u);
  EXPECT_FALSE(bp->GetData());
}

// The lost count travels only when there is one: the exact bytes of every other message stay.
TEST(CaptureMessage, LostCountIsAnExtraKeyOnlyWhenNotZero) {
  auto n = SampleNotify();
  const std::string plain = WriteCaptureMessage(n.get());
  SetNotifyLost(n.get(), 0);
  EXPECT_EQ(WriteCaptureMessage(n.get()), plain);
  EXPECT_EQ(GetNotifyLost(ReadCaptureMessage(plain).get()), 0u);
  SetNotifyLost(n.get(), 4242);
  const std::string withLost = WriteCaptureMessage(n.get());
  EXPECT_NE(withLost.find("Lost"), std::string::npos);
  auto back = ReadCaptureMessage(withLost);
  EXPECT_EQ(GetNotifyLost(back.get()), 4242u);
  EXPECT_EQ(back->GetRequestGUID(), n->GetRequestGUID());
}

// A message whose pairs come in another order reads the same; a missing key names itself.
TEST(CaptureMessage, PairsAreLookedUpByName) {
  const std::string reordered =
      H("04 09 00 00 00"
        " 0C 0A 'NotifyType' 06 02"
        " 0C 0B 'ProcessName' 0C 04 'x[1]'"
        " 0C 07 'ApiName' 0C 00 0C 09 'ApiParams' 0C 00 0C 09 'ApiResult' 0C 00"
        " 0C 09 'TimeStamp' 08 05 00 00 00 0C 0F 'CurrentThreadID' 08 06 00 00 00"
        " 0C 0B 'RequestGUID' 0C 00 0C 0D 'ConnectHandle' 08 09 00 00 00 12");
  auto n = ReadCaptureMessage(reordered);
  EXPECT_EQ(n->GetProcessName(), "x[1]");
  EXPECT_EQ(n->GetTimeStamp(), 5u);
  EXPECT_EQ(n->GetConnectHandle(), 9u);

  std::string missing =
      H("04 08 00 00 00 0C 0A 'NotifyType' 06 02 0C 0B 'ProcessName' 0C 00"
        " 0C 07 'ApiName' 0C 00 0C 09 'ApiParams' 0C 00 0C 09 'ApiResult' 0C 00"
        " 0C 09 'TimeStamp' 08 05 00 00 00 0C 0F 'CurrentThreadID' 08 06 00 00 00"
        " 0C 0B 'RequestGUID' 0C 00 12");
  try {
    ReadCaptureMessage(missing);
    FAIL();
  } catch (const EvxValidation& e) {
    EXPECT_EQ(e.Message(), "vxPropertyBag.TPropertyBag.GetValue: property not found: 'ConnectHandle'");
  }
}

// Messages come from other processes: a child of any other class is refused before it is made, and
// every truncation raises a catchable error.
TEST(CaptureMessage, HostileMessagesRaise) {
  auto n = SampleNotify();
  n->SetNotifyParams(NewPropertyBag());
  const std::string wrongChild = WriteCaptureMessage(n.get());
  EXPECT_THROW(ReadCaptureMessage(wrongChild), EvxTypedStream);

  auto p = NewDLLNotifyParams();
  auto data = NewMemStream();
  data->WriteString("GET / HTTP/1.1\r\n\r\n");
  p->SetData(data);
  n->SetNotifyParams(p);
  const std::string message = WriteCaptureMessage(n.get());
  for (size_t len = 0; len < message.size(); ++len)
    EXPECT_THROW(ReadCaptureMessage(std::string_view(message).substr(0, len)), Exception) << len;
}

}  // namespace

namespace wi {
void RegisterTimingInfos();
void RegisterDLLNotifyParams();
void RegisterNotify();
void RegisterRequest();
void RegisterRequestGroups();
}  // namespace wi

namespace {
// Puts the model's records back in TearDown for the tests that run after this one in the same
// process, even when an assertion failed.
class ModelModule : public ::testing::Test {
 protected:
  void TearDown() override {
    wi::RegisterTimingInfos();
    wi::RegisterDLLNotifyParams();
    wi::RegisterNotify();
    wi::RegisterRequest();
    wi::RegisterRequestGroups();
    EXPECT_TRUE(vx::PersistManager()->NewObject(wi::kNotifyPersistName));
  }
};

// At module end the records leave the registry; a second removal is traced, never raised.
TEST_F(ModelModule, DoneRemovesThePersistClassesQuietly) {
  wi::DoneModel();
  EXPECT_THROW(vx::PersistManager()->NewObject(wi::kNotifyPersistName), vx::EvxTypedStream);
  EXPECT_NO_THROW(wi::DoneModel());
}
}  // namespace

namespace {

// A message with a lost count, a text over 255 bytes and 300 bytes of data (a two-byte chunk
// header), written by hand: the field-by-field encoder writes it and reads it back.
TEST(CaptureMessage, GoldenBytesWithLostCountLongTextAndData) {
  const std::string longName(300, 'p');
  const std::string pairs =
      "04 0A 00 00 00"
      " 0C 0B 'RequestGUID' 0C 26 '{6FA4E6CA-C8B3-4FA2-A8CE-774723B4F6B3}'"
      " 0C 09 'ApiParams' 0C 00"
      " 0C 07 'ApiName' 0C 00"
      " 0C 04 'Lost' 08 05 00 00 00"
      " 0C 09 'TimeStamp' 08 04 03 02 01"
      " 0C 0B 'ProcessName' 0B 2C 01 00 00 '" +
      longName +
      "'"
      " 0C 0D 'ConnectHandle' 08 00 00 00 00"
      " 0C 0F 'CurrentThreadID' 08 07 00 00 00"
      " 0C 09 'ApiResult' 0C 00"
      " 0C 0A 'NotifyType' 06 02"
      " 13 0C 2B 'wStdNotifyParams_dll.TwiDLLNotifyParamsImpl' 06 00 00 00"
      " 0C 0D 'RemoteAddress' 0C 0C '127.0.0.1:80'"
      " 0C 0C 'SocketHandle' 08 10 00 00 00"
      " 0C 0C 'LocalAddress' 0C 0F '127.0.0.1:40000'"
      " 0C 0E 'DLLNotifyEvent' 02 00"
      " 0C 0F 'Socket_IsSecure' 00"
      " 0C 0F 'Socket_DataSize' 08 2C 01 00 00"
      " 13 0C 27 'wStdNotifyParams_dll.TwiTimingInfosImpl' 08 00 00 00"
      " 0C 0F 'RequestComplete' 08 00 00 00 00"
      " 0C 0F 'ReceiveLastByte' 08 00 00 00 00"
      " 0C 0D 'SendFirstByte' 08 03 00 00 00"
      " 0C 0E 'DNSLookUpStart' 08 01 00 00 00"
      " 0C 10 'ReceiveFirstByte' 08 00 00 00 00"
      " 0C 0C 'SendLastByte' 08 04 00 00 00"
      " 0C 09 'StartTick' 08 00 00 00 00"
      " 0C 0C 'ConnectStart' 08 02 00 00 00"
      " 13 0C 0C 'vx.MemStream' F0 3C '" +
      std::string(300, 'd') + "' 00";
  const std::string want = H(pairs);
  const std::string data(300, 'd');
  TCaptureFields f;
  f.ProcessName = longName;
  f.RequestGUID = kGuid;
  f.TimeStamp = 0x01020304;
  f.CurrentThreadID = 7;
  f.Lost = 5;
  f.NotifyType = ntRequestNotify;
  f.HasParams = true;
  f.SocketHandle = 0x10;
  f.DLLNotifyEvent = dne_SEND;
  f.LocalAddress = "127.0.0.1:40000";
  f.RemoteAddress = "127.0.0.1:80";
  f.SocketDataSize = 300;
  f.DNSLookUpStart = 1;
  f.ConnectStart = 2;
  f.SendFirstByte = 3;
  f.SendLastByte = 4;
  f.HasData = true;
  f.Data = data;
  ASSERT_EQ(CaptureMessageSize(f), want.size());
  std::string out(want.size(), '\0');
  ASSERT_EQ(EncodeCaptureMessage(f, out.data(), out.size()), want.size());
  EXPECT_EQ(Hex(out), Hex(want));
  EXPECT_EQ(EncodeCaptureMessage(f, out.data(), out.size() - 1), 0u) << "a block one byte short";
  for (size_t capacity = 0; capacity < want.size(); ++capacity) {  // nothing lands past a short block
    std::string block(want.size(), '?');
    ASSERT_EQ(EncodeCaptureMessage(f, block.data(), capacity), 0u) << capacity;
    ASSERT_EQ(block.find_first_not_of('?', capacity), std::string::npos) << capacity;
  }

  auto back = ReadCaptureMessage(want);
  EXPECT_EQ(back->GetProcessName(), longName);
  EXPECT_EQ(GetNotifyLost(back.get()), 5u);
  auto bp = Query<IwiDLLNotifyParams>(back->GetNotifyParams());
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->GetLocalAddress(), "127.0.0.1:40000");
  EXPECT_EQ(bp->GetTimingInfos()->GetConnectStart(), 2u);
  EXPECT_EQ(bp->GetTimingInfos()->GetSendLastByte(), 4u);
  EXPECT_EQ(bp->GetData()->AsString(), data);
  EXPECT_EQ(bp->GetData()->GetPosition(), 0);
}

// The field-by-field encoder and decoder against the records' own typed-stream writer and reader:
// the same bytes for every shape of message (lost count or not, no child, no data, empty data, each
// chunk header form, texts either side of 255 bytes), and the same record read back.
TEST(CaptureMessage, FieldByFieldFormIsTheTypedStreamForm) {
  const auto typedBytes = [](IwiNotify* n) {
    auto mem = NewMemStream();
    auto typed = NewTypedOutputStream(Ref<IOutputStream>(mem->AsOutputStream()));
    GetPersist(n)->WriteObject(*typed);
    return mem->AsString();
  };
  const auto typedRead = [](const std::string& m) {
    auto n = NewNotify();
    auto typed = NewTypedInputStream(NewRawMemoryStream(const_cast<char*>(m.data()), static_cast<int32_t>(m.size())));
    GetPersist(n.get())->ReadObject(*typed);
    return n;
  };
  for (const uint32_t lost : {0u, 9u})
    for (const int child : {0, 1, 2})  // none, without data, with data
      for (const size_t length :
           {size_t(0), size_t(1), size_t(239), size_t(240), size_t(495), size_t(496), size_t(65535), size_t(65536)})
        for (const size_t text : {size_t(5), size_t(255), size_t(256)}) {
          if (child != 2 && length != 0) continue;
          auto n = SampleNotify();
          n->SetProcessName(std::string(text, 'n'));
          n->SetApiName("a");
          n->SetConnectHandle(0xFEDCBA98);
          SetNotifyLost(n.get(), lost);
          if (child != 0) {
            auto p = NewDLLNotifyParams();
            p->SetSocketHandle(3);
            p->SetDLLNotifyEvent(dne_RECEIVE);
            p->SetSocketIsSecure(true);
            p->SetSocketDataSize(static_cast<uint32_t>(length) + 11);
            p->SetRemoteAddress(std::string(text, 'r'));
            p->GetTimingInfos()->SetReceiveLastByte(77);
            p->GetTimingInfos()->SetRequestComplete(78);
            if (child == 2) {
              auto data = NewMemStream();
              std::string bytes(length, 'x');
              if (length) bytes[length - 1] = 'y';
              data->WriteString(bytes);
              p->SetData(data);
            }
            n->SetNotifyParams(p);
          }
          const std::string want = typedBytes(n.get());
          const std::string got = WriteCaptureMessage(n.get());
          ASSERT_TRUE(got == want) << lost << " " << child << " " << length << " " << text;
          TCaptureFields f;
          ASSERT_TRUE(DecodeCaptureMessage(want, f)) << lost << " " << child << " " << length << " " << text;
          std::string again(CaptureMessageSize(f), '\0');
          ASSERT_EQ(EncodeCaptureMessage(f, again.data(), again.size()), again.size());
          EXPECT_TRUE(again == want);
          // Read by the field-by-field decoder, written by the typed-stream writer: the same bytes.
          EXPECT_TRUE(typedBytes(ReadCaptureMessage(want).get()) == want);
          EXPECT_TRUE(typedBytes(typedRead(want).get()) == want);
        }
}

// A message the field-by-field decoder does not take (reordered pairs, a nil timing record, extra
// bytes) goes to the typed-stream reader, which decides.
TEST(CaptureMessage, OtherFormsGoToTheTypedStreamReader) {
  TCaptureFields f;
  const std::string plain = WriteCaptureMessage(SampleNotify().get());
  EXPECT_TRUE(DecodeCaptureMessage(plain, f));
  EXPECT_FALSE(DecodeCaptureMessage(plain + "x", f));
  EXPECT_FALSE(DecodeCaptureMessage(plain.substr(0, plain.size() - 1), f));
}

// A text longer than the long string form carries (4 GiB) or data longer than one chunk carries is
// refused: no length, and the encoder answers 0 even into a block with room. Each view covers
// reserved address space that is never read; the block is reserved too, and only its first pages are
// written before the refusal.
TEST(CaptureMessage, PiecesLongerThanTheFormatCarriesAreRefused) {
  constexpr size_t kLongestText = 0xFFFFFFFF, kLongestData = 0x7FFFFFFA;
  const size_t span = kLongestText + 1;
  void* far = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* room = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (far == MAP_FAILED || room == MAP_FAILED) {
    if (far != MAP_FAILED) munmap(far, span);
    if (room != MAP_FAILED) munmap(room, span);
    GTEST_SKIP() << "no 4 GiB of address space to reserve";
  }
  struct Row {
    std::string_view TCaptureFields::*piece;
    size_t longest;
  };
  const Row rows[] = {{&TCaptureFields::ProcessName, kLongestText},   {&TCaptureFields::RequestGUID, kLongestText},
                      {&TCaptureFields::ApiName, kLongestText},       {&TCaptureFields::ApiParams, kLongestText},
                      {&TCaptureFields::ApiResult, kLongestText},     {&TCaptureFields::LocalAddress, kLongestText},
                      {&TCaptureFields::RemoteAddress, kLongestText}, {&TCaptureFields::Data, kLongestData}};
  for (const Row& r : rows) {
    TCaptureFields f;
    f.HasParams = f.HasData = true;
    f.*r.piece = {static_cast<const char*>(far), r.longest};
    EXPECT_GT(CaptureMessageSize(f), r.longest) << r.longest;
    f.*r.piece = {static_cast<const char*>(far), r.longest + 1};
    EXPECT_EQ(CaptureMessageSize(f), 0u) << r.longest;
    EXPECT_EQ(EncodeCaptureMessage(f, static_cast<char*>(room), span), 0u) << r.longest;
  }
  munmap(far, span);
  munmap(room, span);
}

}  // namespace
