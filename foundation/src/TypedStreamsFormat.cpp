#include "TypedStreamsFormat.h"

#include <bit>

#include "vx/Format.h"

namespace vx {

// Payloads and raw array blocks are the platform's little-endian memory layout.
static_assert(std::endian::native == std::endian::little, "typed streams need a little-endian platform");

namespace {

constexpr const char* kTagNames[kValTypeCount] = {
    "False",        "True",         "Short",         "Small",         "LongInt",  "Int64",      "Byte",
    "Word",         "LongWord",     "Char",          "WideChar",      "AnsiStr",  "AnsiStr255", "Single",
    "Double",       "Extended",     "Currency",      "DateTime",      "Nil",      "Interface",  "ObjectEnd",
    "Null",         "Empty",        "StreamEnd",     "ObjRef8",       "ObjRef16", "ObjRef32",   "AnsiStrRef8",
    "AnsiStrRef16", "AnsiStrRef32", "VarArray",      "VarError",      "WideStr",  "WideStr255", "WideStrRef8",
    "WideStrRef16", "WideStrRef32", "ChunkedStream", "CustomVariant",
};

}  // namespace

std::string ValTypeName(int tag) {
  if (tag >= 0 && tag < kValTypeCount) return kTagNames[tag];
  return Format("[Invalid Tag #%d]", tag);
}

namespace typed {

void Fail(std::string message) { throw EvxTypedStream(std::move(message)); }

std::string Where(std::string_view cls, std::string_view method) {
  std::string s(cls);
  s += '.';
  s += method;
  return s;
}

void FailNil(std::string_view cls, std::string_view method, std::string_view param) {
  Fail(fault::IsNil(Where(cls, method), param));
}

void NestingScope::FailTooDeep(std::string_view cls, std::string_view method) {
  Fail(Format("%s: nesting deeper than %d levels", Where(cls, method), kMaxNestingDepth));
}

int FixedElementSize(uint16_t type) {
  switch (type) {
    case varByte:
      return 1;
    case varSmallint:
    case varBoolean:
      return 2;
    case varInteger:
    case varSingle:
    case varError:
      return 4;
    case varDouble:
    case varCurrency:
    case varDate:
      return 8;
    default:
      return 0;
  }
}

bool IsElementWiseType(uint16_t type) {
  return type == varOleStr || type == varDispatch || type == varUnknown || type == varVariant;
}

void CheckArrayElementType(uint16_t type, const char* otherMessageClass) {
  if (FixedElementSize(type) || IsElementWiseType(type)) return;
  if (type == varShortInt || type == varWord || type == varLongWord || type == varInt64)
    Fail(Format("vxTypedStreams.TTypedInputStream.ReadVariant: unable to stream variant (VarType=%d)", type));
  Fail(Format("%s.WriteVarArray: unable to stream variant (VarType=%d)", otherMessageClass, type));
}

}  // namespace typed
}  // namespace vx
