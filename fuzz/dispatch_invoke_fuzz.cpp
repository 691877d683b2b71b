// Late-bound calls with arbitrary arguments: any dispid, flags, count, named positions and tagged
// values (by value or by reference) reach a bound object; Invoke never throws or crashes, answers a
// result code, leaves no result after a failure, and a Boolean parameter given by reference in a
// Boolean variable leaves it Boolean.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "plat/automation/Binder.h"

namespace {

using namespace plat;

constexpr const char* kLibrary = R"({
  "name": "Fuzz", "libid": "{6A0E1F42-3B5C-4D79-8E91-0A2B3C4D5E6F}", "version": "1.0",
  "interfaces": [{"name": "IFuzz", "iid": "{6A0E1F42-3B5C-4D79-8E91-0A2B3C4D5E70}", "members": [
    {"name": "Ints", "dispid": 1, "kind": "method", "ret": "int",
     "params": [{"name": "A", "type": "int"}, {"name": "B", "type": "short", "default": 7},
                {"name": "C", "type": "unsigned", "flags": ["in", "optional"]}]},
    {"name": "Texts", "dispid": 2, "kind": "method", "ret": "bstr",
     "params": [{"name": "S", "type": "bstr"}, {"name": "D", "type": "double", "default": 1.5},
                {"name": "T", "type": "date", "flags": ["in", "optional"]}]},
    {"name": "Refs", "dispid": 3, "kind": "method",
     "params": [{"name": "Flag", "type": "bool", "flags": ["in", "out"]},
                {"name": "Text", "type": "bstr", "flags": ["in", "out"]},
                {"name": "Any", "type": "variant", "flags": ["in", "out"]}]},
    {"name": "Obj", "dispid": 4, "kind": "propget", "ret": "IFuzz"},
    {"name": "Obj", "dispid": 4, "kind": "propput", "params": [{"name": "Value", "type": "IFuzz"}]},
    {"name": "Money", "dispid": 5, "kind": "propget", "params": [{"name": "C", "type": "currency"}], "ret": "currency"},
    {"name": "Bytes", "dispid": 0, "kind": "method", "ret": "bytes", "params": [{"name": "V", "type": "variant"}]}
  ]}]})";

struct IFuzz : virtual IDispatch {
  static constexpr vx::Guid IID = vx::Guid::Parse("{6A0E1F42-3B5C-4D79-8E91-0A2B3C4D5E70}");
};

// The IDispatch methods are forwarded to d_. d_ resolves names and dispids through the type info
// and the binding table.
class FuzzObj final : public vx::TInterfacedObject, public IFuzz {
 public:
  explicit FuzzObj(vx::Ref<ITypeInfo> info) : d_(std::move(info), Table()) {}
  // Built once as a function-local static and shared by every FuzzObj. Each name must match a
  // member name in kLibrary.
  static const BindingTable& Table() {
    static const auto table = DispatchTable<FuzzObj>()
                                  .method("Ints", &FuzzObj::Ints)
                                  .method("Texts", &FuzzObj::Texts)
                                  .method("Refs", &FuzzObj::Refs)
                                  .propget("Obj", &FuzzObj::GetObj)
                                  .propput("Obj", &FuzzObj::SetObj)
                                  .propget("Money", &FuzzObj::Money)
                                  .method("Bytes", &FuzzObj::Bytes);
    return table;
  }
  HResult GetTypeInfoCount(uint32_t* n) override { return d_.GetTypeInfoCount(n); }
  HResult GetTypeInfo(uint32_t i, vx::Ref<ITypeInfo>* info) override { return d_.GetTypeInfo(i, info); }
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<DispId> ids) override {
    return d_.GetIDsOfNames(names, ids);
  }
  // Passing this lets the dispatcher call the bound members on this object.
  HResult Invoke(DispId id, uint16_t flags, const DispParams& p, vx::Variant* r, ExcepInfo* e, uint32_t* a) override {
    return d_.Invoke(this, id, flags, p, r, e, a);
  }

  HResult Ints(int32_t a, int16_t b, uint32_t c, int32_t* r) {
    // The sum is done in uint32_t so overflow wraps instead of being signed overflow. For example,
    // a = INT32_MAX, b = 1, c = 0 gives 0x80000000, which the cast turns into INT32_MIN.
    return SafeCall(IID, [&] { *r = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) + c); }, r);
  }
  HResult Texts(const vx::WideString& s, double d, vx::DateTime t, vx::WideString* r) {
    return SafeCall(
        IID,
        [&] {
          // Gives the fuzzer a reachable throwing member. "!abc" (size 4) throws, while "!ab" does
          // not.
          if (s.size() > 3 && s[0] == u'!') throw EOleError("bang", E_INVALIDARG);
          *r = s + vx::VarToWide(vx::Variant(d)) + vx::VarToWide(vx::Variant(t));
        },
        r);
  }
  // Writes all three by-reference parameters. For example, flag true and text "ab" become false
  // and "abx", and any becomes the int 3.
  HResult Refs(bool* flag, vx::WideString* text, vx::Variant* any) {
    return SafeCall(IID, [&] {
      *flag = !*flag;
      text->append(u"x");
      *any = vx::Variant(int32_t(text->size()));
    });
  }
  HResult GetObj(vx::Ref<IFuzz>* r) {
    return SafeCall(IID, [&] { *r = held_; }, r);
  }
  HResult SetObj(IFuzz* v) {
    return SafeCall(IID, [&] { held_ = v == this ? nullptr : v; });  // no cycle through itself
  }
  HResult Money(vx::Currency c, vx::Currency* r) {
    return SafeCall(IID, [&] { *r = c; }, r);
  }
  HResult Bytes(const vx::Variant& v, vx::Variant* r) {
    return SafeCall(IID, [&] { *r = MakeByteArray(ByteArrayData(v)); }, r);
  }

 private:
  Dispatcher d_;
  vx::Ref<IFuzz> held_;
};

// Reads the input byte by byte; zeros once it is used up.
struct Reader {
  const uint8_t* p;
  size_t n;
  // Returns 0 once the input is used up, so callers never read past the end.
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Reads big-endian. Bytes 01 02 03 04 give 0x01020304. With only AB CD left, the result is
  // 0xABCD0000.
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return static_cast<int32_t>(v);
  }
};

vx::Variant Value(Reader& r, IFuzz* self) {
  // Byte values 13 and above all reach the default case, which is Currency.
  switch (r.Byte() % 14) {
    case 0: return vx::Variant();
    case 1: return vx::Variant::Null();
    case 2: return vx::Variant(r.Int());
    // Keeps only the low 16 bits of the int.
    case 3: return vx::Variant(static_cast<int16_t>(r.Int()));
    case 4: return vx::Variant(r.Byte() & 1 ? true : false);
    case 5: {
      double d;
      // Two ints, high word first, form the raw bit pattern of the double, so NaNs and infinities
      // are reachable.
      uint64_t bits = (uint64_t(uint32_t(r.Int())) << 32) | uint32_t(r.Int());
      std::memcpy(&d, &bits, sizeof d);
      return vx::Variant(d);
    }
    case 6: {
      std::u16string s;
      // At most 11 UTF-16 units, each built from two bytes.
      for (uint8_t len = r.Byte() % 12; len > 0; --len) s.push_back(static_cast<char16_t>(r.Byte() | (r.Byte() << 8)));
      return vx::Variant(s);
    }
    case 7: return MissingArg();
    // A dispatch reference to the object under test. This lets the propput form of Obj receive the
    // object itself.
    case 8: return vx::Variant(vx::DispatchRef{vx::Ref<vx::IInterface>(self)});
    case 9: return vx::Variant(vx::Ref<vx::IInterface>());
    case 10: {
      // Zero to seven bytes, each 0x5A.
      std::vector<uint8_t> bytes(r.Byte() % 8, 0x5A);
      return MakeByteArray(bytes);
    }
    case 11: return vx::Variant(vx::ErrorCode{r.Int()});
    case 12: return vx::Variant(vx::DateTime{static_cast<double>(r.Int())});
    default: return vx::Variant(vx::Currency{int64_t(r.Int()) * 1000});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Loaded once per process and reused by every input's object.
  static vx::Ref<ITypeInfo> info = [] {
    vx::Ref<ITypeLib> lib;
    LoadTypeLibFromText(kLibrary, &lib);
    vx::Ref<ITypeInfo> i;
    lib->GetTypeInfoOfGuid(IFuzz::IID, &i);
    return i;
  }();
  // A fresh object per input, so held_ starts empty.
  auto obj = vx::MakeRef<FuzzObj>(info);
  Reader r{data, size};
  // A few calls per input, so state (the held object) carries from one to the next.
  for (int call = 0; call < 4 && r.n > 0; ++call) {
    // The int8_t remainder gives -7 to 7, so negative ids and ids 6 and 7 are sent too.
    DispId id = static_cast<int8_t>(r.Byte()) % 8;
    uint16_t flags = r.Byte() & 0x0F;
    size_t count = r.Byte() % 6;
    // Between zero and count arguments are named.
    size_t named = r.Byte() % (count + 1);
    std::vector<vx::Variant> vars(count);
    std::vector<DispArg> args(count);
    std::vector<uint16_t> byRefTypes(count, 0);
    for (size_t i = 0; i < count; ++i) {
      bool byRef = r.Byte() & 1;
      vars[i] = Value(r, obj.get());
      if (byRef) {
        args[i] = DispArg::ByRef(vars[i]);
        byRefTypes[i] = vars[i].Type();
      } else {
        args[i] = DispArg(vars[i]);
      }
    }
    std::vector<DispId> ids(named);
    // The signed byte mod 5 is -4 to 4, so after subtracting 1 the ids range from -5 to 3.
    for (DispId& n : ids) n = static_cast<int8_t>(r.Byte()) % 5 - 1;  // -1 .. 3, and -3 below
    // When bit 4 of flags is set and some argument is named, the last named id becomes
    // DISPID_PROPERTYPUT.
    if (named && (flags & 4)) ids.back() = DISPID_PROPERTYPUT;
    vx::Variant result = int32_t(12345);
    ExcepInfo excep;
    uint32_t argErr = 0;
    HResult hr = obj->Invoke(id, flags, DispParams{args, ids}, &result, &excep, &argErr);
    if (Failed(hr)) fuzz::Check(result.IsEmpty());
    if (hr == DISP_E_EXCEPTION) fuzz::Check(Failed(excep.Code));
    // argErr must name one of the arguments, or stay at 0 when count is 0.
    if (hr == DISP_E_TYPEMISMATCH) fuzz::Check(argErr < count + 1);
    // Refs' Boolean parameter, given by reference in a Boolean variable, leaves it Boolean.
    if (id == 3 && count > 0 && ids.empty() && byRefTypes[0] == vx::varBoolean)
      fuzz::Check(vars[0].Type() == vx::varBoolean);
    GetErrorInfo();
  }
  // Clears held_ before obj goes out of scope at the end of the input.
  obj->SetObj(nullptr);
  return 0;
}
