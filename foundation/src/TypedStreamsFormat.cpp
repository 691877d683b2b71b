/*
 * Shared helpers for typed streams: readable names for value tags, exceptions whose messages carry
 * a "Class.Method" prefix, and lookups in the variant type table that decide how array elements
 * are streamed. Element size and element-wise flags come from FindVarType, and
 * CheckArrayElementType combines them to either accept an element type or throw EvxTypedStream.
 */
#include "TypedStreamsFormat.h"

#include <bit>

#include "VarTypeTable.h"
#include "vx/Format.h"

namespace vx {

// Payloads and raw array blocks are the platform's little-endian memory layout.
static_assert(std::endian::native == std::endian::little, "typed streams need a little-endian platform");

namespace {

// Indexed directly by tag value, so the order must match the tag numbering and hold exactly
// kValTypeCount entries.
constexpr const char* kTagNames[kValTypeCount] = {
    "False",        "True",         "Short",         "Small",         "LongInt",  "Int64",      "Byte",
    "Word",         "LongWord",     "Char",          "WideChar",      "AnsiStr",  "AnsiStr255", "Single",
    "Double",       "Extended",     "Currency",      "DateTime",      "Nil",      "Interface",  "ObjectEnd",
    "Null",         "Empty",        "StreamEnd",     "ObjRef8",       "ObjRef16", "ObjRef32",   "AnsiStrRef8",
    "AnsiStrRef16", "AnsiStrRef32", "VarArray",      "VarError",      "WideStr",  "WideStr255", "WideStrRef8",
    "WideStrRef16", "WideStrRef32", "ChunkedStream", "CustomVariant",
};

}  // namespace

// Range check keeps out-of-range tags from indexing past the table; tag 99, for example, yields
// "[Invalid Tag #99]".
std::string ValTypeName(int tag) {
  if (tag >= 0 && tag < kValTypeCount) return kTagNames[tag];
  return Format("[Invalid Tag #%d]", tag);
}

namespace typed {

// Every failure helper here ends in this throw.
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

// Returns 0 both for unknown types and for types without a fixed block size; callers read 0 as "no
// block form".
int FixedElementSize(uint16_t type) {
  const detail::VarTypeInfo* t = detail::FindVarType(type);
  return t ? t->BlockSize : 0;
}

bool IsElementWiseType(uint16_t type) {
  const detail::VarTypeInfo* t = detail::FindVarType(type);
  return t && t->ElementWise;
}

void FailNoBlockForm(std::string_view cls, uint16_t type) {
  Fail(Format("%s: no block form for array element type %d", cls, type));
}

// Returns only when the type has a block size or streams element-wise; every other path throws.
void CheckArrayElementType(uint16_t type, const char* otherMessageClass) {
  if (FixedElementSize(type) || IsElementWiseType(type)) return;
  // The integer widths without a block form are refused with the reader's message on both sides.
  const detail::VarTypeInfo* t = detail::FindVarType(type);
  if (t && t->Kind == detail::VarKind::Integer)
    Fail(Format("vxTypedStreams.TTypedInputStream.ReadVariant: unable to stream variant (VarType=%d)", type));
  Fail(Format("%s.WriteVarArray: unable to stream variant (VarType=%d)", otherMessageClass, type));
}

}  // namespace typed
}  // namespace vx
