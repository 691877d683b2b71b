// What the typed-stream writer and reader share: the message locations, the nesting cap and how
// an array's element type is streamed. The tags themselves are public (vx/TypedStreams.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vx/TypedStreams.h"

namespace vx::typed {

inline constexpr const char* kOut = "vxTypedStreams.TTypedOutputStream";
inline constexpr const char* kIn = "vxTypedStreams.TTypedInputStream";
// verbatim: the reader names the writer's class, without the dot, when it meets an array element
// type that has no stream form; stored logs and their readers compare the text.
inline constexpr const char* kReaderArrayTypeClass = "vxTypedStreamsTTypedOutputStream";
inline constexpr const char* kNeedContext =
    "vxTypedStreams.TTypedStreamBase.NeedContext: the typed stream does not have an active context";

[[noreturn]] void Fail(std::string message);
std::string Where(std::string_view cls, std::string_view method);
[[noreturn]] void FailNil(std::string_view cls, std::string_view method, std::string_view param);

// Counts nesting of objects and arrays and refuses to go deeper than kMaxNestingDepth.
class NestingScope {
 public:
  NestingScope(int& depth, std::string_view cls, std::string_view method) : depth_(depth) {
    if (depth_ >= kMaxNestingDepth) FailTooDeep(cls, method);
    ++depth_;
  }
  ~NestingScope() { --depth_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  [[noreturn]] static void FailTooDeep(std::string_view cls, std::string_view method);
  int& depth_;
};

// Byte size of an array element type that is streamed as one block, or 0.
int FixedElementSize(uint16_t type);

// Element types streamed one by one.
bool IsElementWiseType(uint16_t type);

// An array element type with a block size but no block conversion: a fault of this library.
[[noreturn]] void FailNoBlockForm(std::string_view cls, uint16_t type);

// Array element types that have neither form; each side raises its own message for them.
void CheckArrayElementType(uint16_t type, const char* otherMessageClass);

}  // namespace vx::typed
