// The typed-stream writer.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "FlagScope.h"
#include "TypedStreamsFormat.h"
#include "vx/ChunkedStreams.h"
#include "vx/ExceptionStreams.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"

namespace vx {
namespace {

using detail::FlagScope;
using namespace typed;

template <class T>
T ItemAs(const Variant& item, uint16_t type) {
  return item.Is<T>() ? item.Get<T>() : VarAsType(item, type).Get<T>();
}

// Reads until the source ends.
std::string ReadToEnd(IInputStream& in) {
  std::string s;
  char buf[65536];
  while (int32_t n = in.ReadBytes(buf, sizeof buf)) {
    if (n < 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

class TTypedOutputStream final : public TInterfacedObject, public virtual ITypedOutputStream {
 public:
  explicit TTypedOutputStream(const Ref<IOutputStream>& stream) {
    if (!stream) FailNil(kOut, "Create", "Stream");
    Attach(stream);
  }

  Ref<IOutputStream> GetOutputStream() override { return out_; }
  void SetOutputStream(const Ref<IOutputStream>& value) override {
    if (!value) FailNil(kOut, "SetOutputStream", "Value");
    Attach(value);
  }
  bool GetTagged() override { return tagged_; }
  void SetTagged(bool value) override { tagged_ = value; }

  void BeginContext() override {
    if (depth_++ > 0) return;
    if (!cache_) cache_ = MakeRef<TStringCacheEx>(kStringCacheBudget);
    objects_.clear();
    stringCount_ = 0;
  }
  void EndContext() override {
    if (depth_ == 0 || --depth_ > 0) return;
    cache_->Clear();
    objects_.clear();
    stringCount_ = 0;
  }
  bool InContext() override { return depth_ > 0; }
  void NeedContext() override {
    if (depth_ == 0) Fail(kNeedContext);
  }
  void DisableStringRefs() override { ++refBlocker_; }
  void EnableStringRefs() override { --refBlocker_; }

  void WriteStreamEnd() override { WriteTag(vtStreamEnd); }
  void WriteShortInt(int8_t v) override { WriteSimple(vtShort, v); }
  void WriteSmallInt(int16_t v) override { WriteSimple(vtSmall, v); }
  void WriteLongInt(int32_t v) override { WriteSimple(vtLongInt, v); }
  void WriteInt64(int64_t v) override { WriteSimple(vtInt64, v); }
  void WriteIntN(const void* buffer, int32_t size) override {
    CheckRawSize(size, "WriteIntN");
    Emit(buffer, static_cast<size_t>(size));
  }
  void WriteInt64N(int32_t size, int64_t value) override {
    CheckRawSize(size, "WriteInt64N");
    Emit(&value, static_cast<size_t>(size));
  }
  void WriteByte(uint8_t v) override { WriteSimple(vtByte, v); }
  void WriteWord(uint16_t v) override { WriteSimple(vtWord, v); }
  void WriteLongWord(uint32_t v) override { WriteSimple(vtLongWord, v); }
  void WriteChar(char v) override { WriteSimple(vtChar, v); }
  void WriteWideChar(char16_t v) override { WriteSimple(vtWideChar, v); }
  void WriteString(std::string_view s) override { WriteStringElement(s, /*isConstant=*/false); }
  void WriteWideString(std::u16string_view w) override;
  void WritePChar(const char* text) override {
    WriteStringElement(text ? std::string_view(text) : "", /*isConstant=*/false);
  }
  void WriteChars(const char* text, int32_t length) override {
    WriteStringElement(Bytes(text, length, "WriteChars", "Length"), /*isConstant=*/false);
  }
  void WriteBuffer(const void* buffer, int32_t count) override {
    WriteStringElement(Bytes(buffer, count, "WriteBuffer", "Count"), /*isConstant=*/false);
  }
  void WriteStreamAsString(IInputStream* stream, int64_t count) override;
  void WriteRaw(const void* buffer, int32_t count) override {
    std::string_view b = Bytes(buffer, count, "WriteRaw", "Count");
    Emit(b.data(), b.size());
  }
  void WriteAnsiString(std::string_view s) override { WriteStringElement(s, /*isConstant=*/false); }
  void WriteChunkedStream(IInputStream* stream) override;
  void WriteSingle(float v) override { WriteSimple(vtSingle, v); }
  void WriteDouble(double v) override { WriteSimple(vtDouble, v); }
  void WriteExtended(double v) override {
    uint8_t x[10];
    DoubleToExtended(v, x);
    WriteSimple(vtExtended, x);
  }
  void WriteCurrency(Currency v) override { WriteSimple(vtCurrency, v.Scaled); }
  void WriteDateTime(DateTime v) override { WriteSimple(vtDateTime, v.Days); }
  void WriteBool(bool v) override { WriteTag(v ? vtTrue : vtFalse); }
  void WriteVariant(const Variant& v) override;
  void WriteNil() override { WriteTag(vtNil); }
  void WriteVarError(const Variant& v) override {
    if (!v.Is<ErrorCode>())
      Fail("vxTypedStreams.TTypedOutputStream.WriteVarError: parameter \"Value\" is not an error code");
    WriteTag(vtVarError);
    const int32_t code = v.Get<ErrorCode>().Code;
    WriteBuffer(&code, 4);
  }
  void WriteObject(IPersistObject* obj) override;
  void WriteInterface(IInterface* obj) override { WriteObject(GetPersist(obj).get()); }

 private:
  void Attach(const Ref<IOutputStream>& stream) {
    out_ = stream;
    window_ = stream->WriteWindow();
  }

  // Every byte goes out to the inner stream: appended inline to its window when that has the room,
  // else through its write-everything operation (which grows the stream or raises its errors).
  void Emit(const void* p, size_t n) { EmitJoined(p, n, nullptr, 0); }
  void WriteTag(TValType tag) { Emit(&tag, 1); }

  static constexpr size_t kMaxJoined = 1 + 1 + 255;  // tag, length byte, short string

  // A head and a body as one write: the element's bytes reach the inner stream in one call, and the
  // inline copies need no joined buffer. A body beyond kMaxJoined goes in writes of its own.
  void EmitJoined(const void* head, size_t headSize, const void* body, size_t bodySize) {
    TStreamWindow* w = window_ ? *window_ : nullptr;
    if (char* p = w ? w->TryAppendRoom(headSize + bodySize) : nullptr) {
      if (headSize) std::memcpy(p, head, headSize);
      if (bodySize) std::memcpy(p + headSize, body, bodySize);
      return;
    }
    EmitThroughStream(head, headSize, body, bodySize);
  }
  // Kept out of line: its joining buffer would otherwise enlarge every caller's frame.
  [[gnu::noinline]] void EmitThroughStream(const void* head, size_t headSize, const void* body, size_t bodySize) {
    if (headSize + bodySize == 0) return;  // an empty write may mean something to the stream (a chunk end)
    if (headSize + bodySize <= kMaxJoined) {
      char buf[kMaxJoined];
      if (headSize) std::memcpy(buf, head, headSize);
      if (bodySize) std::memcpy(buf + headSize, body, bodySize);
      out_->WriteChecked(buf, static_cast<int32_t>(headSize + bodySize));
      return;
    }
    EmitLarge(head, headSize);
    EmitLarge(body, bodySize);
  }
  void EmitLarge(const void* p, size_t n) {
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
      const auto k = static_cast<int32_t>(std::min<size_t>(n, size_t{1} << 30));
      out_->WriteChecked(b, k);
      b += k;
      n -= static_cast<size_t>(k);
    }
  }

  // A simple value: its tag only in tagged mode, then the payload, in one write.
  template <class T>
  void WriteSimple(TValType tag, const T& payload) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 10);
    const uint8_t t = tag;
    if (tagged_)
      EmitJoined(&t, 1, &payload, sizeof(T));
    else
      Emit(&payload, sizeof(T));
  }

  static void CheckRawSize(int32_t size, std::string_view method) {
    if (size != 1 && size != 2 && size != 4 && size != 8)
      throw EvxValidation(fault::IsInvalid(Where(kOut, method), "Size"));
  }

  static std::string_view Bytes(const void* p, int32_t count, std::string_view method, std::string_view param) {
    if (count < 0) Fail(fault::IsNegative(Where(kOut, method), param));
    if (count == 0) return {};
    return {static_cast<const char*>(p), static_cast<size_t>(count)};
  }

  // Length (one byte up to 255, else four) after the short or long tag, then the bytes.
  void WriteCounted(std::string_view s, TValType shortTag, TValType longTag) {
    if (s.size() <= 255) {
      const uint8_t head[2] = {shortTag, static_cast<uint8_t>(s.size())};
      EmitJoined(head, 2, s.data(), s.size());
      return;
    }
    uint8_t head[5];
    head[0] = longTag;
    const auto n = static_cast<uint32_t>(s.size());
    std::memcpy(head + 1, &n, 4);
    EmitJoined(head, 5, s.data(), s.size());
  }

  static void CheckElementLength(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max())
      Fail("vxTypedStreams.TTypedOutputStream.WriteString: string too long for one element");
  }

  // Inside a context a non-empty string is looked up first (a hit becomes a back-reference), and is
  // counted whenever it is written in full, so the reader's numbering agrees.
  bool TryStringRef(TStringCacheEx::Key key, int32_t entrySize, bool isConstant, TValType ref8) {
    if (depth_ == 0 || key.Bytes.empty()) return false;
    if (refBlocker_ == 0) {
      int32_t index;
      if (cache_->FindKey(key, index)) {
        WriteRef(ref8, index);
        return true;
      }
      if (stringCount_ <= std::numeric_limits<int32_t>::max())
        cache_->AddKey(key, entrySize, static_cast<int32_t>(stringCount_), isConstant);
    }
    ++stringCount_;
    return false;
  }

  void WriteStringElement(std::string_view s, bool isConstant) {
    CheckElementLength(s.size());
    if (TryStringRef({s, false}, TStringCacheEx::EntrySize(s), isConstant, vtAnsiStrRef8)) return;
    WriteCounted(s, vtAnsiStr255, vtAnsiStr);
  }

  // A reference in the narrowest form: index < 256 one byte, > 65535 four bytes, else two.
  void WriteRef(TValType ref8, int64_t index) {
    if (index < 256)
      WriteRef8(ref8, static_cast<uint8_t>(index));
    else if (index > 65535)
      WriteRef32(static_cast<TValType>(ref8 + 2), static_cast<int32_t>(index));
    else
      WriteRef16(static_cast<TValType>(ref8 + 1), static_cast<uint16_t>(index));
  }
  template <class T>
  void EmitRef(TValType tag, T index) {
    const uint8_t t = tag;
    EmitJoined(&t, 1, &index, sizeof(T));
  }
  void WriteRef8(TValType tag, uint8_t index) {
    if (tag != vtObjRef8 && tag != vtAnsiStrRef8 && tag != vtWideStrRef8)
      Fail("vxTypedStreams.TTypedOutputStream.WriteRef8: invalid 8-bit tag");
    EmitRef(tag, index);
  }
  void WriteRef16(TValType tag, uint16_t index) {
    if (tag != vtObjRef16 && tag != vtAnsiStrRef16 && tag != vtWideStrRef16)
      Fail("vxTypedStreams.TTypedOutputStream.WriteRef16: invalid 16-bit tag");
    EmitRef(tag, index);
  }
  void WriteRef32(TValType tag, int32_t index) {
    if (tag != vtObjRef32 && tag != vtAnsiStrRef32 && tag != vtWideStrRef32)
      Fail("vxTypedStreams.TTypedOutputStream.WriteRef32: invalid 32-bit tag");
    EmitRef(tag, index);
  }

  void WriteVarArray(const VarArray& a);
  void WriteByteArray(const ByteArray& b);
  // An array's head: the tag, the element type, the dimension count and each dimension's bounds.
  void WriteArrayHead(uint16_t type, std::span<const VarBound> bounds) {
    WriteTag(vtVarArray);
    WriteSmallInt(static_cast<int16_t>(type));
    WriteByte(static_cast<uint8_t>(bounds.size()));
    for (const VarBound& b : bounds) {
      WriteLongInt(b.Low);
      WriteLongInt(b.High);
    }
  }

  Ref<IOutputStream> out_;
  StreamWindowSlot window_ = nullptr;
  bool tagged_ = true;
  int depth_ = 0;
  Ref<TStringCacheEx> cache_;
  std::unordered_map<int64_t, int32_t> objects_;  // object id -> index
  int64_t stringCount_ = 0;
  int refBlocker_ = 0;
  int nesting_ = 0;
};

void TTypedOutputStream::WriteWideString(std::u16string_view w) {
  if (WideFitsAnsi(w)) {
    WriteStringElement(WideToAnsi(w), /*isConstant=*/false);
    return;
  }
  const std::string u = WideToUtf8(w);
  CheckElementLength(u.size());
  if (TryStringRef({u, true}, TStringCacheEx::WideEntrySize(w.size()), /*isConstant=*/false, vtWideStrRef8)) return;
  WriteCounted(u, vtWideStr255, vtWideStr);
}

void TTypedOutputStream::WriteStreamAsString(IInputStream* stream, int64_t count) {
  if (!stream) FailNil(kOut, "WriteStreamAsString", "Stream");
  if (count < 0) Fail(fault::IsNegative(Where(kOut, "WriteStreamAsString"), "Count"));
  if (count == 0) {
    Ref<IRandomInputStream> random = Query<IRandomInputStream>(stream);
    if (!random) {
      // A source of unknown size is taken in whole first.
      WriteStringElement(ReadToEnd(*stream), /*isConstant=*/false);
      return;
    }
    count = std::max<int64_t>(0, random->GetSize() - random->GetPosition());
  }
  CheckElementLength(static_cast<uint64_t>(count));
  Ref<IFixedInputStream> fixed = Query<IFixedInputStream>(stream);
  WriteStringElement(StreamReadExactly(*stream, fixed.get(), static_cast<uint64_t>(count)), /*isConstant=*/false);
}

// The bytes in chunk framing right on the inner stream: a memory stream whole as one chunk, any other
// source chunk by chunk as its reads deliver. A source that fails to deliver has its error sent into
// the framing, so the reader raises it too, and then raised here.
void TTypedOutputStream::WriteChunkedStream(IInputStream* stream) {
  if (!stream) FailNil(kOut, "WriteChunkedStream", "Stream");
  if (tagged_) WriteTag(vtChunkedStream);
  Ref<IChunkedOutputStream> chunked = NewChunkedOutputStream(out_);
  auto fromSource = [&](auto read) {
    try {
      return read();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      try {
        WithException(failure, [&](const Exception& e) { chunked->SendException(&e); });
      } catch (...) {
        // The output failed as well; the source's error is the one to report.
      }
      std::rethrow_exception(failure);
    }
  };
  if (Ref<IMemoryStream> mem = Query<IMemoryStream>(stream)) {
    const int64_t size = fromSource([&] { return mem->GetSize(); });
    const void* data = fromSource([&] { return mem->GetMemory(); });
    if (size > 0) chunked->WriteChecked(data, static_cast<int32_t>(size));
  } else {
    std::vector<char> buf(kCopyStepSize);
    while (const int32_t n =
               fromSource([&] { return stream->ReadBytes(buf.data(), kCopyStepSize, /*readAll=*/false); })) {
      if (n < 0) break;
      chunked->WriteChecked(buf.data(), n);
    }
  }
  chunked->Finalize();
}

void TTypedOutputStream::WriteObject(IPersistObject* obj) {
  FlagScope untagged(tagged_, false);
  if (!obj) {
    WriteTag(vtNil);
    return;
  }
  if (depth_ > 0) {
    auto [it, isNew] = objects_.try_emplace(obj->GetID(), static_cast<int32_t>(objects_.size()));
    if (!isNew) {
      WriteRef(vtObjRef8, it->second);
      return;
    }
  }
  NestingScope nesting(nesting_, kOut, "WriteObject");
  WriteTag(vtInterface);
  WriteStringElement(obj->GetPersistName(), /*isConstant=*/true);
  obj->WriteObject(*this);
  // The object end is a simple element without payload: like every simple element it carries its
  // tag only in tagged mode, so it is written only when the record switched tagged mode on and left
  // it on. Records written untagged (the usual case) end without a marker; the reader knows where
  // they end because it reads them with the same code.
  if (tagged_) WriteTag(vtObjectEnd);
}

void TTypedOutputStream::WriteVariant(const Variant& v) {
  FlagScope tagged(tagged_, true);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, EmptyValue>)
          WriteTag(vtEmpty);
        else if constexpr (std::is_same_v<T, NullValue>)
          WriteTag(vtNull);
        else if constexpr (std::is_same_v<T, int16_t>)
          WriteSmallInt(x);
        else if constexpr (std::is_same_v<T, int32_t>)
          WriteLongInt(x);
        else if constexpr (std::is_same_v<T, float>)
          WriteSingle(x);
        else if constexpr (std::is_same_v<T, double>)
          WriteDouble(x);
        else if constexpr (std::is_same_v<T, Currency>)
          WriteCurrency(x);
        else if constexpr (std::is_same_v<T, DateTime>)
          WriteDateTime(x);
        else if constexpr (std::is_same_v<T, WideString>)
          WriteWideString(x);
        else if constexpr (std::is_same_v<T, DispatchRef>)
          WriteInterface(x.Intf.get());
        else if constexpr (std::is_same_v<T, ErrorCode>)
          WriteLongInt(x.Code);
        else if constexpr (std::is_same_v<T, bool>)
          WriteBool(x);
        else if constexpr (std::is_same_v<T, Ref<IInterface>>)
          WriteInterface(x.get());
        else if constexpr (std::is_same_v<T, int8_t>)
          WriteShortInt(x);
        else if constexpr (std::is_same_v<T, uint8_t>)
          WriteByte(x);
        else if constexpr (std::is_same_v<T, uint16_t>)
          WriteWord(x);
        else if constexpr (std::is_same_v<T, uint32_t>)
          WriteLongWord(x);
        else if constexpr (std::is_same_v<T, int64_t>)
          WriteInt64(x);
        else if constexpr (std::is_same_v<T, AnsiString>)
          WriteString(x);
        else if constexpr (std::is_same_v<T, std::shared_ptr<VarArray>>)
          WriteVarArray(*x);
        else if constexpr (std::is_same_v<T, std::shared_ptr<const detail::ByteArrayCell>>)
          WriteByteArray(x->Bytes);
        else
          static_assert(sizeof(T) == 0, "every stored type has its element");
      },
      v.storage());
}

void TTypedOutputStream::WriteVarArray(const VarArray& a) {
  const uint16_t type = a.ElemType & varTypeMask;
  CheckArrayElementType(type, kOut);
  if (a.Bounds.size() > 255) Fail(Format("%s.WriteVarArray: too many dimensions (%d)", kOut, a.Bounds.size()));
  const int64_t count = a.ElementCount();
  if (static_cast<int64_t>(a.Items.size()) != count)
    Fail(Format("%s.WriteVarArray: the array holds %d items for %d elements", kOut, a.Items.size(), count));
  const int size = FixedElementSize(type);
  std::string block;
  if (size) {
    CheckElementLength(static_cast<uint64_t>(count) * static_cast<uint64_t>(size));
    block.resize(static_cast<size_t>(count * size));
    char* p = block.data();
    for (const Variant& item : a.Items) {
      auto put = [&p](auto value) {
        std::memcpy(p, &value, sizeof value);
        p += sizeof value;
      };
      switch (type) {
        case varByte: put(ItemAs<uint8_t>(item, type)); break;
        case varSmallint: put(ItemAs<int16_t>(item, type)); break;
        case varBoolean: put(static_cast<int16_t>(ItemAs<bool>(item, type) ? -1 : 0)); break;
        case varInteger: put(ItemAs<int32_t>(item, type)); break;
        case varSingle: put(ItemAs<float>(item, type)); break;
        case varError: put(item.Is<ErrorCode>() ? item.Get<ErrorCode>().Code : VarToInt32(item)); break;
        case varDouble: put(ItemAs<double>(item, type)); break;
        case varCurrency: put(ItemAs<Currency>(item, type).Scaled); break;
        case varDate: put(ItemAs<DateTime>(item, type).Days); break;
        default: FailNoBlockForm(kOut, type);  // the type table gives a block size this switch lacks
      }
    }
  }
  NestingScope nesting(nesting_, kOut, "WriteVariant");
  WriteArrayHead(type, a.Bounds);
  if (size) {
    WriteStringElement(block, /*isConstant=*/false);
    return;
  }
  for (const Variant& item : a.Items) {
    switch (type) {
      case varOleStr: WriteWideString(ItemAs<WideString>(item, type)); break;
      case varDispatch:
      case varUnknown: WriteInterface(item.Intf().get()); break;
      default: WriteVariant(item); break;
    }
  }
}

// A byte array kept as bytes: the form of a one-dimensional array of bytes, its bytes written as the
// block straight from where they are kept (no item per byte).
void TTypedOutputStream::WriteByteArray(const ByteArray& b) {
  const std::string_view bytes(reinterpret_cast<const char*>(b.Data.data()), b.Data.size());
  CheckElementLength(bytes.size());
  NestingScope nesting(nesting_, kOut, "WriteVariant");
  const VarBound bound = b.Bound();
  WriteArrayHead(varByte, {&bound, 1});
  WriteStringElement(bytes, /*isConstant=*/false);
}

}  // namespace

Ref<ITypedOutputStream> NewTypedOutputStream(const Ref<IOutputStream>& stream) {
  return MakeRef<TTypedOutputStream>(stream);
}

}  // namespace vx
