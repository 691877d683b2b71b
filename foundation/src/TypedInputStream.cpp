// The typed-stream reader. Its input comes from outside: see vx/TypedStreams.h for the limits.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "FlagScope.h"
#include "TypedStreamsFormat.h"
#include "vx/ChunkedStreams.h"
#include "vx/MemStreams.h"
#include "vx/Persist.h"

namespace vx {
namespace {

// The memory stream grows once per chunk piece and the chunk's bytes are read straight into it, in
// place of a copy through a buffer with a growth step per few hundred bytes. A piece is at most 64 KB,
// so a declared chunk length never allocates much more than the data holds.
void ReadChunksInto(TChunkedInputStream& body, TMemStream& target) {
  constexpr uint64_t kMaxPiece = 64 * 1024;
  while (const uint64_t left = body.NextChunkBytes()) {
    const int64_t pos = target.GetPosition();
    const int64_t size = target.GetSize();
    const auto n = static_cast<int32_t>(std::min(left, kMaxPiece));
    target.SetSize(std::max(size, pos + n));
    try {
      body.ReadChecked(static_cast<char*>(target.GetMemory()) + pos, n);
    } catch (...) {
      target.SetSize(size);  // a piece that broke off adds nothing
      throw;
    }
    target.SetPosition(pos + n);
  }
}

// verbatim: the dot after the unit name is missing in this one message.
constexpr const char* kAnsiRefOutOfBounds =
    "vxTypedStreamsTTypedInputStream.ReadAnsiStrRef: string reference out of bounds";

using detail::FlagScope;
using namespace typed;

// The window slot of a stream that has none: the reader then always reads through the stream.
TStreamWindow* const kNoWindow = nullptr;

class TTypedInputStream final : public TInterfacedObject, public virtual ITypedInputStream {
 public:
  explicit TTypedInputStream(const Ref<IInputStream>& stream) {
    if (!stream) FailNil(kIn, "Create", "Stream");
    Attach(stream);
  }

  Ref<IInputStream> GetInputStream() override { return in_; }
  void SetInputStream(const Ref<IInputStream>& value) override {
    if (!value) FailNil(kIn, "SetInputStream", "Value");
    Attach(value);
  }
  bool GetTagged() override { return tagged_; }
  void SetTagged(bool value) override { tagged_ = value; }

  void BeginContext() override {
    if (depth_++ == 0) ClearContext();
  }
  void EndContext() override {
    if (depth_ > 0 && --depth_ == 0) ClearContext();
  }
  bool InContext() override { return depth_ > 0; }
  void NeedContext() override {
    if (depth_ == 0) Fail(kNeedContext);
  }

  void ReadStreamEnd() override {
    const uint8_t t = ReadTag();
    if (t != vtStreamEnd) TagError(vtStreamEnd, t);
  }
  int8_t ReadShortInt() override { return ReadSimple<int8_t>(vtShort); }
  int16_t ReadSmallInt() override { return ReadSimple<int16_t>(vtSmall); }
  int32_t ReadLongInt() override { return ReadSimple<int32_t>(vtLongInt); }
  int64_t ReadInt64() override { return ReadSimple<int64_t>(vtInt64); }
  void ReadIntN(void* buffer, int32_t size) override {
    if (size != 1 && size != 2 && size != 4 && size != 8)
      throw EvxValidation(fault::IsInvalid(Where(kIn, "ReadIntN"), "Size"));
    Raw(buffer, size);
  }
  int64_t ReadInt64N(int32_t size, bool isSigned) override;
  uint8_t ReadByte() override { return ReadSimple<uint8_t>(vtByte); }
  uint16_t ReadWord() override { return ReadSimple<uint16_t>(vtWord); }
  uint32_t ReadLongWord() override { return ReadSimple<uint32_t>(vtLongWord); }
  char ReadChar() override { return ReadSimple<char>(vtChar); }
  char16_t ReadWideChar() override { return ReadSimple<char16_t>(vtWideChar); }
  AnsiString ReadAnsiString() override {
    std::string_view text;
    if (TakeInlineAnsi(text)) return AnsiString(text);
    return AsAnsi(ReadStringElement(ReadAnsiTag()));
  }
  WideString ReadWideString() override;
  void ReadBuffer(void* buffer, int32_t count) override {
    if (count < 0) Fail(fault::IsNegative(Where(kIn, "ReadBuffer"), "Count"));
    const std::string s = ReadBufferElement(count);
    if (count > 0) std::memcpy(buffer, s.data(), s.size());
  }
  void ReadRaw(void* buffer, int32_t count) override {
    if (count < 0) Fail(fault::IsNegative(Where(kIn, "ReadRaw"), "Count"));
    Raw(buffer, count);
  }
  AnsiString ReadString() override {
    std::string_view text;
    if (TakeInlineAnsi(text)) return AnsiString(text);
    return ReadStringThroughStream();
  }
  void ReadChunkedStream(IOutputStream* target) override {
    if (!target) FailNil(kIn, "ReadChunkedStream", "Stream");
    Ref<IInputStream> body = OpenChunkedStream();
    auto* chunks = QueryPtr<TChunkedInputStream>(body.get());
    auto* mem = QueryPtr<TMemStream>(target);
    if (chunks && mem && mem->GetPosition() >= 0)
      ReadChunksInto(*chunks, *mem);
    else
      CopyStream(body.get(), target);
  }
  // A reader of the framed body that follows; released before the end of the body, it skips the rest.
  Ref<IInputStream> OpenChunkedStream() override {
    ExpectSimpleTag(vtChunkedStream);
    return NewChunkedInputStream(in_);
  }
  float ReadSingle() override { return ReadSimple<float>(vtSingle); }
  double ReadDouble() override { return ReadSimple<double>(vtDouble); }
  double ReadExtended() override {
    ExpectSimpleTag(vtExtended);
    return ReadExtendedPayload();
  }
  Currency ReadCurrency() override { return Currency{ReadSimple<int64_t>(vtCurrency)}; }
  DateTime ReadDateTime() override { return DateTime{ReadSimple<double>(vtDateTime)}; }
  bool ReadBool() override {
    if (TStreamWindow* w = Window(); w && w->Holds(1))
      if (const uint8_t t = *w->Next(); t == vtFalse || t == vtTrue) {
        w->Skip(1);
        return t == vtTrue;
      }
    return ReadBoolThroughStream();
  }
  Variant ReadVariant() override {
    // Scalars and 8-bit strings in one step, inline from the window.
    if (TStreamWindow* w = Window(); w && w->Holds(1)) {
      const uint8_t t = *w->Next();
      if (const int n = ScalarPayloadSize(t); n >= 0 && w->Holds(1 + n)) {
        const char* p = w->Next() + 1;
        w->Skip(1 + n);
        return ScalarVariant(t, p);
      }
      if (std::string_view text; TakeInlineAnsi(text)) return Variant(AnsiString(text));
    }
    return ReadVariantThroughStream();
  }
  bool TryReadVariant(Variant& value) override;
  Variant ReadVarError() override {
    const uint8_t t = ReadTag();
    if (t != vtVarError) TagError(vtVarError, t);
    return Variant(ErrorCode{ReadErrorCode()});
  }
  Ref<IPersistObject> ReadObject() override { return ReadObjectInto(nullptr); }
  Ref<IPersistObject> ReadObjectInto(IPersistObject* existing) override {
    Ref<IPersistObject> obj;
    if (!TryReadObject(existing, obj)) TagErrorFor("Interface (or nil)", vtStreamEnd);
    return obj;
  }
  bool TryReadObject(IPersistObject* existing, Ref<IPersistObject>& obj) override {
    return ReadObjectElement(existing, obj, nullptr);
  }
  Ref<IPersistObject> ReadObjectOf(std::span<const std::string_view> allowedNames) override;
  Ref<IPersistObject> ReadObjectIntoOf(IPersistObject* existing,
                                       std::span<const std::string_view> allowedNames) override;
  // An object element; its tag is read here, or was read by the caller (tag >= 0).
  bool ReadObjectElement(IPersistObject* existing, Ref<IPersistObject>& obj,
                         const std::span<const std::string_view>* allowedNames, int tag = -1);

 private:
  // A string element's text: 8-bit bytes, or the UTF-8 bytes of a wide text.
  struct Text {
    std::string Bytes;
    bool Wide = false;
  };
  struct ListedString {
    const std::string* Bytes;
    bool Wide;
  };

  void Attach(const Ref<IInputStream>& stream) {
    in_ = stream;
    fixed_ = Query<IFixedInputStream>(stream);
    window_ = stream->ReadWindow();
    if (!window_) window_ = &kNoWindow;
  }
  void ClearContext() {
    objects_.clear();
    strings_.clear();
    pool_.clear();
  }

  // The inner stream's window, when it has one and is open.
  TStreamWindow* Window() const { return *window_; }
  // Every byte comes from the inner stream: inline from its window when that holds them all, else
  // through its read-exactly operation (which raises the stream's errors).
  void Raw(void* p, int32_t n) {
    if (TStreamWindow* w = Window(); w && w->TryRead(p, static_cast<size_t>(n))) return;
    in_->ReadChecked(p, n);
  }
  std::string RawString(uint32_t n) {
    if (TStreamWindow* w = Window())
      if (const char* p = w->TryTake(n)) return std::string(p, n);
    return StreamReadExactly(*in_, fixed_.get(), n);
  }
  template <class T>
  T RawValue() {
    T v;
    Raw(&v, sizeof v);
    return v;
  }

  uint8_t ReadTag() { return RawValue<uint8_t>(); }

  [[noreturn]] static void TagError(int expected, int found) {
    Fail(Format("vxTypedStreams.TTypedInputStream.TagError: expected element of type %s, but found one of type %s",
                ValTypeName(expected), ValTypeName(found)));
  }
  [[noreturn]] static void TagErrorFor(const char* expected, int found) {
    Fail(Format("vxTypedStreams.TTypedInputStream.TagError: expected %s, but found a tag of type %s", expected,
                ValTypeName(found)));
  }

  void ExpectSimpleTag(TValType expected) {
    if (!tagged_) return;
    const uint8_t t = ReadTag();
    if (t != expected) TagError(expected, t);
  }
  template <class T>
  T ReadSimple(TValType tag) {
    // The common case in one step: tag and value inline from the window.
    if (TStreamWindow* w = tagged_ ? Window() : nullptr; w && w->Holds(1 + sizeof(T)))
      if (const char* p = w->Next(); static_cast<uint8_t>(*p) == tag) {
        T v;
        std::memcpy(&v, p + 1, sizeof v);
        w->Skip(1 + sizeof v);
        return v;
      }
    return ReadSimpleThroughStream<T>(tag);
  }
  // The general paths of the elements above, kept out of line so that their inline steps stay short.
  template <class T>
  [[gnu::noinline]] T ReadSimpleThroughStream(TValType tag) {
    ExpectSimpleTag(tag);
    return RawValue<T>();
  }
  [[gnu::noinline]] bool ReadBoolThroughStream() {
    const uint8_t t = ReadTag();
    if (t != vtFalse && t != vtTrue) TagError(vtTrue, t);
    return t == vtTrue;
  }
  [[gnu::noinline]] AnsiString ReadStringThroughStream() {
    const uint8_t t = ReadTag();
    if (t >= vtWideStr && t <= vtWideStrRef32)
      Fail("vxTypedStreams.TTypedInputStream.ReadString: expected AnsiString, but found WideString");
    return AsAnsi(ReadStringElement(CheckAnsiTag(t)));
  }
  [[gnu::noinline]] Variant ReadVariantThroughStream() {
    const uint8_t t = ReadTag();
    if (t == vtStreamEnd) TagErrorFor("a variant", t);
    return ReadVariantElement(t);
  }
  double ReadExtendedPayload() {
    uint8_t x[10];
    Raw(x, 10);
    return ExtendedToDouble(x);
  }
  int32_t ReadErrorCode() {
    int32_t code;
    ReadBuffer(&code, 4);
    return code;
  }

  // Variant elements of a fixed payload that read no nested element: the payload's size, else -1.
  static int ScalarPayloadSize(uint8_t t) {
    switch (t) {
      case vtFalse:
      case vtTrue:
      case vtNull:
      case vtEmpty: return 0;
      case vtShort:
      case vtByte:
      case vtChar: return 1;
      case vtSmall:
      case vtWord:
      case vtWideChar: return 2;
      case vtLongInt:
      case vtLongWord:
      case vtSingle: return 4;
      case vtInt64:
      case vtDouble:
      case vtCurrency:
      case vtDateTime: return 8;
      case vtExtended: return 10;
      default: return -1;
    }
  }
  static constexpr int kMaxScalarPayload = 10;
  // The value of such an element from its payload bytes.
  [[gnu::always_inline]] static Variant ScalarVariant(uint8_t t, const char* p) {
    auto take = [p](auto value) {
      std::memcpy(&value, p, sizeof value);
      return value;
    };
    switch (t) {
      case vtFalse: return Variant(false);
      case vtTrue: return Variant(true);
      case vtShort: return Variant(take(int8_t{}));
      case vtSmall: return Variant(take(int16_t{}));
      case vtLongInt: return Variant(take(int32_t{}));
      case vtInt64: return Variant(take(int64_t{}));
      case vtByte: return Variant(take(uint8_t{}));
      case vtWord: return Variant(take(uint16_t{}));
      case vtLongWord: return Variant(take(uint32_t{}));
      case vtChar: return Variant(AnsiString(1, *p));
      case vtWideChar: return Variant(take(uint16_t{}));
      case vtSingle: return Variant(static_cast<double>(take(float{})));
      case vtDouble: return Variant(take(double{}));
      case vtExtended: return Variant(ExtendedToDouble(reinterpret_cast<const uint8_t*>(p)));
      case vtCurrency: return Variant(Currency{take(int64_t{})});
      case vtDateTime: return Variant(DateTime{take(double{})});
      case vtNull: return Variant::Null();
      default: return Variant();  // vtEmpty
    }
  }

  static bool IsAnsiForm(uint8_t t) { return t == vtAnsiStr || t == vtAnsiStr255 || IsAnsiRef(t); }
  static bool IsAnsiRef(uint8_t t) { return t >= vtAnsiStrRef8 && t <= vtAnsiStrRef32; }
  static bool IsWideRef(uint8_t t) { return t >= vtWideStrRef8 && t <= vtWideStrRef32; }
  static bool IsWideForm(uint8_t t) { return t >= vtWideStr && t <= vtWideStrRef32; }

  uint8_t ReadAnsiTag() { return CheckAnsiTag(ReadTag()); }
  static uint8_t CheckAnsiTag(uint8_t t) {
    if (!IsAnsiForm(t)) TagError(vtAnsiStr, t);
    return t;
  }

  // The declared length of a string element written in full.
  uint32_t ReadLength(uint8_t tag) {
    if (tag == vtAnsiStr255 || tag == vtWideStr255) return RawValue<uint8_t>();
    return RawValue<uint32_t>();
  }

  // The text of a string element written in full; inside a context a non-empty one is listed.
  Text ReadCounted(uint8_t tag, uint32_t length) {
    Text t{RawString(length), tag == vtWideStr || tag == vtWideStr255};
    List(t.Bytes, t.Wide);
    return t;
  }
  void List(std::string_view bytes, bool wide) {
    if (depth_ > 0 && !bytes.empty()) ListInContext(bytes, wide);
  }
  void ListInContext(std::string_view bytes, bool wide) {
    auto it = pool_.emplace(bytes).first;
    strings_.push_back(ListedString{&*it, wide});
  }
  // An 8-bit string element written in full, taken inline from the window when it holds the whole
  // element: its text (valid until the stream next changes) and true. Otherwise nothing is taken and
  // the general path reads the element (and raises its errors).
  bool TakeInlineAnsi(std::string_view& text) {
    TStreamWindow* w = Window();
    if (!w || !w->Holds(2)) return false;
    const char* p = w->Next();
    size_t head;
    size_t length;
    if (*p == vtAnsiStr255) {
      head = 2;
      length = static_cast<uint8_t>(p[1]);
    } else if (*p == vtAnsiStr && w->Holds(5)) {
      uint32_t n;
      std::memcpy(&n, p + 1, sizeof n);
      head = 5;
      length = n;
    } else {
      return false;
    }
    if (!w->Holds(head + length)) return false;
    w->Skip(head + length);
    text = {p + head, length};
    List(text, false);
    return true;
  }

  Text ReadStringElement(uint8_t tag) {
    if (IsAnsiRef(tag)) return ReadAnsiStrRef(tag);
    if (IsWideRef(tag)) return ReadWideStrRef(tag);
    return ReadCounted(tag, ReadLength(tag));
  }

  Text ReadAnsiStrRef(uint8_t tag) {
    if (!IsAnsiRef(tag)) Fail("vxTypedStreams.TTypedInputStream.ReadAnsiStrRef: invalid string reference");
    return ListedText(tag - vtAnsiStrRef8, kAnsiRefOutOfBounds);
  }
  Text ReadWideStrRef(uint8_t tag) {
    if (!IsWideRef(tag)) Fail("vxTypedStreams.TTypedInputStream.ReadWideStrRef: invalid wide string reference");
    return ListedText(tag - vtWideStrRef8,
                      "vxTypedStreams.TTypedInputStream.ReadWideStrRef: wide string reference out of bounds");
  }
  Text ListedText(int width, const char* outOfBounds) {
    NeedContext();
    const int64_t index = ReadIndex(width);
    if (index < 0 || index >= static_cast<int64_t>(strings_.size())) Fail(outOfBounds);
    const ListedString& s = strings_[static_cast<size_t>(index)];
    return Text{*s.Bytes, s.Wide};
  }

  // A reference index of width 0 (one byte, unsigned), 1 (two bytes, unsigned) or 2 (four, signed).
  int64_t ReadIndex(int width) {
    if (width == 0) return RawValue<uint8_t>();
    if (width == 1) return RawValue<uint16_t>();
    return RawValue<int32_t>();
  }

  static AnsiString AsAnsi(Text t) { return t.Wide ? WideToAnsi(Utf8ToWide(t.Bytes)) : std::move(t.Bytes); }
  static WideString AsWide(const Text& t) { return t.Wide ? Utf8ToWide(t.Bytes) : AnsiToWide(t.Bytes); }

  // One 8-bit string element of exactly count bytes; the length is checked before the bytes are read.
  std::string ReadBufferElement(int64_t count) {
    const uint8_t tag = ReadAnsiTag();
    if (IsAnsiRef(tag)) {
      std::string s = AsAnsi(ReadAnsiStrRef(tag));
      CheckBufferSize(count, static_cast<int64_t>(s.size()));
      return s;
    }
    const uint32_t length = ReadLength(tag);
    CheckBufferSize(count, length);
    return ReadCounted(tag, length).Bytes;
  }
  static void CheckBufferSize(int64_t expected, int64_t found) {
    if (expected != found)
      Fail(Format("vxTypedStreams.TTypedInputStream.ReadBuffer: expected element of size %d, but found one of size %d",
                  expected, found));
  }

  Variant ReadVariantElement(uint8_t tag);
  Variant ReadVarArray();

  Ref<IInputStream> in_;
  Ref<IFixedInputStream> fixed_;          // set when the source knows its size
  StreamWindowSlot window_ = &kNoWindow;  // never null: streams without a window point at kNoWindow
  bool tagged_ = true;
  int depth_ = 0;
  std::vector<Ref<IPersistObject>> objects_;
  Ref<IPersistManager> persist_;
  std::vector<ListedString> strings_;
  std::unordered_set<std::string> pool_;  // one copy of each distinct string of the context
  int nesting_ = 0;
};

int64_t TTypedInputStream::ReadInt64N(int32_t size, bool isSigned) {
  switch (size) {
    case 1: return isSigned ? int64_t{RawValue<int8_t>()} : int64_t{RawValue<uint8_t>()};
    case 2: return isSigned ? int64_t{RawValue<int16_t>()} : int64_t{RawValue<uint16_t>()};
    case 4: return isSigned ? int64_t{RawValue<int32_t>()} : int64_t{RawValue<uint32_t>()};
    case 8:
      if (!isSigned)
        throw EvxValidation(
            "vxTypedStreams.TTypedInputStream.ReadInt64N: parameters \"Size\" and \"Signed\" are incompatible");
      return RawValue<int64_t>();
    default: throw EvxValidation(fault::IsInvalid(Where(kIn, "ReadInt64N"), "Size"));
  }
}

WideString TTypedInputStream::ReadWideString() {
  const uint8_t t = ReadTag();
  if (!IsAnsiForm(t) && !IsWideForm(t)) TagError(vtAnsiStr, t);
  return AsWide(ReadStringElement(t));
}

bool TTypedInputStream::TryReadVariant(Variant& value) {
  const uint8_t t = ReadTag();
  if (t == vtStreamEnd) {
    value = Variant();
    return false;
  }
  value = ReadVariantElement(t);
  return true;
}

// Each value is made where the caller receives it. Strings and scalars read no nested element;
// the rest reads nested elements in tagged mode.
Variant TTypedInputStream::ReadVariantElement(uint8_t t) {
  if (const int n = ScalarPayloadSize(t); n >= 0) {
    char payload[kMaxScalarPayload];
    if (n > 0) Raw(payload, n);
    return ScalarVariant(t, payload);
  }
  switch (t) {
    case vtAnsiStr:
    case vtAnsiStr255:
    case vtAnsiStrRef8:
    case vtAnsiStrRef16:
    case vtAnsiStrRef32: return Variant(AsAnsi(ReadStringElement(t)));
    case vtWideStr:
    case vtWideStr255:
    case vtWideStrRef8:
    case vtWideStrRef16:
    case vtWideStrRef32: return Variant(AsWide(ReadStringElement(t)));
    default: break;
  }
  FlagScope tagged(tagged_, true);
  switch (t) {
    case vtNil:
    case vtInterface:
    case vtObjRef8:
    case vtObjRef16:
    case vtObjRef32: {
      Ref<IPersistObject> obj;
      ReadObjectElement(nullptr, obj, nullptr, t);
      return Variant(Ref<IInterface>(obj.get()));
    }
    case vtVarArray: return ReadVarArray();
    case vtVarError: return Variant(ErrorCode{ReadErrorCode()});
    case vtCustomVariant: {
      NestingScope nesting(nesting_, kIn, "ReadVariant");
      const std::string typeName = ReadAnsiString();
      const Variant converted = ReadVariant();
      return PersistManager()->LoadCustomVariant(typeName, converted);
    }
    default: TagErrorFor("a variant", t);
  }
}

Variant TTypedInputStream::ReadVarArray() {
  NestingScope nesting(nesting_, kIn, "ReadVariant");
  const auto type = static_cast<uint16_t>(ReadSmallInt());
  const int dims = ReadByte();
  VarArray a;
  a.ElemType = type;
  int64_t count = 1;
  for (int i = 0; i < dims; ++i) {
    VarBound b;
    b.Low = ReadLongInt();
    b.High = ReadLongInt();
    a.Bounds.push_back(b);
    count = b.Count() < 0 ? -1 : count * b.Count();
    if (count < 0 || count > std::numeric_limits<int32_t>::max())
      Fail("vxTypedStreams.TTypedInputStream.ReadVariant: invalid array bounds");
  }
  if (dims == 0) count = 0;
  CheckArrayElementType(type, kReaderArrayTypeClass);
  if (const int size = FixedElementSize(type)) {
    const std::string block = ReadBufferElement(count * size);
    a.Items.reserve(static_cast<size_t>(count));
    const char* p = block.data();
    auto take = [&p](auto value) {
      std::memcpy(&value, p, sizeof value);
      p += sizeof value;
      return value;
    };
    for (int64_t i = 0; i < count; ++i) {
      switch (type) {
        case varByte: a.Items.emplace_back(take(uint8_t{})); break;
        case varSmallint: a.Items.emplace_back(take(int16_t{})); break;
        case varBoolean: a.Items.emplace_back(take(int16_t{}) != 0); break;
        case varInteger: a.Items.emplace_back(take(int32_t{})); break;
        case varSingle: a.Items.emplace_back(take(float{})); break;
        case varError: a.Items.emplace_back(ErrorCode{take(int32_t{})}); break;
        case varDouble: a.Items.emplace_back(take(double{})); break;
        case varCurrency: a.Items.emplace_back(Currency{take(int64_t{})}); break;
        case varDate: a.Items.emplace_back(DateTime{take(double{})}); break;
        default: FailNoBlockForm(kIn, type);  // the type table gives a block size this switch lacks
      }
    }
  } else {
    // Items are added as they arrive, so memory follows the bytes actually present.
    for (int64_t i = 0; i < count; ++i) {
      switch (type) {
        case varOleStr: a.Items.emplace_back(ReadWideString()); break;
        case varDispatch: a.Items.emplace_back(DispatchRef{Ref<IInterface>(ReadObject().get())}); break;
        case varUnknown: a.Items.emplace_back(Ref<IInterface>(ReadObject().get())); break;
        default: a.Items.push_back(ReadVariant()); break;
      }
    }
  }
  return Variant(std::move(a));
}

Ref<IPersistObject> TTypedInputStream::ReadObjectOf(std::span<const std::string_view> allowedNames) {
  Ref<IPersistObject> obj;
  if (!ReadObjectElement(nullptr, obj, &allowedNames)) TagErrorFor("Interface (or nil)", vtStreamEnd);
  return obj;
}

Ref<IPersistObject> TTypedInputStream::ReadObjectIntoOf(IPersistObject* existing,
                                                        std::span<const std::string_view> allowedNames) {
  Ref<IPersistObject> obj;
  if (!ReadObjectElement(existing, obj, &allowedNames)) TagErrorFor("Interface (or nil)", vtStreamEnd);
  return obj;
}

bool TTypedInputStream::ReadObjectElement(IPersistObject* existing, Ref<IPersistObject>& obj,
                                          const std::span<const std::string_view>* allowedNames, int tag) {
  FlagScope untagged(tagged_, false);
  obj = nullptr;
  const uint8_t t = tag >= 0 ? static_cast<uint8_t>(tag) : ReadTag();
  switch (t) {
    case vtNil: return true;
    case vtStreamEnd: return false;
    case vtObjRef8:
    case vtObjRef16:
    case vtObjRef32: {
      NeedContext();
      const int64_t index = ReadIndex(t - vtObjRef8);
      if (index < 0 || index >= static_cast<int64_t>(objects_.size()))
        Fail("vxTypedStreams.TTypedInputStream.ReadObject: object reference out of bounds");
      obj = objects_[static_cast<size_t>(index)];
      return true;
    }
    case vtInterface: break;
    default: TagErrorFor("Interface (or nil)", t);
  }
  NestingScope nesting(nesting_, kIn, "ReadObject");
  const std::string name = ReadAnsiString();
  if (allowedNames && std::none_of(allowedNames->begin(), allowedNames->end(),
                                   [&](std::string_view n) { return SamePersistName(n, name); }))
    Fail(Format("vxTypedStreams.TTypedInputStream.ReadObject: unexpected object type: \"%s\"", name));
  Ref<IPersistObject> o;
  if (existing) {
    Ref<IPersistInPlace> inPlace = Query<IPersistInPlace>(existing);
    if ((!inPlace || inPlace->CanReadInPlace()) && SamePersistName(existing->GetPersistName(), name)) o = existing;
  }
  if (!o) {
    // The registry is fetched once per stream: its accessor takes a lock.
    if (!persist_) persist_ = PersistManager();
    o = persist_->NewObject(name);
  }
  // Listed before its record, so references from inside the record resolve to it.
  if (depth_ > 0) objects_.push_back(o);
  o->ReadObject(*this);
  // The writer puts the object-end tag after the record only when the record left the stream in
  // tagged mode (an element without payload carries its tag only then); the same test here keeps
  // both sides in step, and a missing end tag means the record read fewer elements than were written.
  if (tagged_) {
    const uint8_t end = ReadTag();
    if (end != vtObjectEnd) TagError(vtObjectEnd, end);
  }
  obj = std::move(o);
  return true;
}

}  // namespace

Ref<ITypedInputStream> NewTypedInputStream(const Ref<IInputStream>& stream) {
  return MakeRef<TTypedInputStream>(stream);
}

}  // namespace vx
