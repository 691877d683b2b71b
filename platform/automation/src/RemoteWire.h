// The automation transport's wire format (internal): frames and tagged values.
//
// A frame is a 4-byte little-endian length followed by that many bytes of UTF-8 JSON (one object).
// A length above kMaxFrame is a protocol violation: the connection is dropped, nothing is allocated.
//
// Messages (both ends may send requests; "id" present means an answer is wanted):
//   {"id":n,"op":"create","clsid":"{…}"}                      -> {"re":n,"value":<object>}
//   {"id":n,"op":"names","obj":h,"names":["Add","a"]}          -> {"re":n,"ids":[1,0]}
//   {"id":n,"op":"invoke","obj":h,"dispid":d,"flags":f,"args":[…],"named":[…]}
//                                                              -> {"re":n,"value":v,"refs":[[i,v],…]}
//   {"id":n,"op":"query","obj":h,"iid":"{…}"}                  -> {"re":n,"ok":true}
//   {"id":n,"op":"describe","obj":h[,"iid":"{…}"]}             -> {"re":n,"iid":…,"members":[…],"events":[…]}
//   {"id":n,"op":"advise","obj":h,"iid":"{…}","sink":<object>} -> {"re":n,"cookie":c}
//   {"id":n,"op":"unadvise","obj":h,"iid":"{…}","cookie":c}    -> {"re":n}
//   {"op":"release","obj":h,"count":k}                          (no answer)
// A failure answers {"re":n,"error":{"hr":…,"scode":…,"description":…,"source":…,"guid":…,"argerr":…}}.
// A request may carry "fresh":true: its sender made it outside any call of the receiver (not from a
// handler of the receiver's event). A receiver waiting for an answer from that peer serves it only
// once that wait is over, never inside it: a long request (one that waits for the receiver's own
// caller) served inside an event delivery would wait for ever. A request without it is served
// inside the wait (a handler calling back).
//
// Values: null = empty; true/false = Boolean; a string = wide string; an integer = 32-bit integer;
// another number = double. Every other type is tagged {"vt":code,"v":…}: 16-bit (2), single (4),
// currency (6, v = amount * 10000), date (7, days since 1899-12-30), error (10), 8- to 64-bit
// integers (16..20), null (1, no v), 8-bit text (256, "b64"), a double that JSON cannot hold (5,
// v "NaN"/"Infinity"/"-Infinity"). Arrays {"vt":0x2000|elem,"bounds":[[lo,hi],…],"items":[…]}; a
// one-dimensional byte array {"vt":8209,"lo":lo,"b64":"…"}. Objects {"vt":9 or 13,"obj":h} (an
// object of the sender: the receiver makes a proxy) or {"vt":9 or 13,"yours":h} (an object the
// receiver exported earlier: it resolves to the real object); a nil interface has neither.
// A by-reference argument is {"ref":<value>}; the callee's final value comes back in "refs".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "plat/automation/Com.h"

namespace plat::remote {

using Json = nlohmann::json;

inline constexpr size_t kMaxFrame = size_t{64} << 20;
// Arrays and nested values deeper than this are refused (outside input).
inline constexpr int kMaxValueDepth = 32;
// What one frame's JSON may build, checked on its text before anything is parsed: parsing makes a
// node of some 16 bytes (plus its container's) for every value, so a frame of 64 MiB of "[" or of
// "0," would take gigabytes. Containers nest no deeper than the deepest message (a value of
// kMaxValueDepth nested arrays, each an object with an item list, inside a request); the count
// leaves room for large arrays of values while byte data travels as one Base64 text.
inline constexpr int kMaxJsonDepth = 2 * kMaxValueDepth + 8;
inline constexpr size_t kMaxJsonValues = size_t{1} << 20;

// Collects bytes read from a stream and cuts them into frames.
class FrameReader {
 public:
  void Append(std::span<const uint8_t> bytes) { buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
  // The next whole frame's payload, or nothing. error is set (message_size) when the next frame
  // announces more than kMaxFrame bytes; the reader is then useless.
  std::optional<std::string> Next(std::error_code& error);
  size_t Buffered() const { return buffer_.size() - start_; }
  // How many more bytes a reader should take now: up to the end of the next frame when its length
  // is known (0 once it is whole, or when it announces more than kMaxFrame), else the rest of its
  // length prefix. A reader that never appends more keeps the buffer below 4 + kMaxFrame bytes
  // beyond what the frames it was given hold, whatever the peer sends.
  size_t Room() const;

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// The frame of a message: its length then its JSON text.
std::string EncodeFrame(const Json& message);
// Whether the receiver takes the frame: its text is at most kMaxFrame bytes and ParseFrame's limits
// hold. A sender checks before sending: the receiver drops a connection that sends more.
bool Receivable(std::string_view frame);
// The message of a frame: a JSON object, or nothing when the text is not one or would build more
// than kMaxJsonDepth levels or kMaxJsonValues values.
std::optional<Json> ParseFrame(std::string_view frame);

// How values name objects: the channel's handle tables.
class ObjectTable {
 public:
  virtual ~ObjectTable() = default;
  // {"obj":h} (exported, counted once more) or {"yours":h} (a proxy of the receiver's object).
  virtual void PutObject(vx::IInterface* object, Json& into) = 0;
  // The object a value names; raises EOleError(E_INVALIDARG) for an unknown "yours" handle.
  virtual vx::Ref<vx::IInterface> GetObject(const Json& value) = 0;
};

Json EncodeValue(const vx::Variant& value, ObjectTable& objects);
// Raises EOleError(DISP_E_BADVARTYPE) for values of unknown shape or type, nesting deeper than
// kMaxValueDepth, malformed Base64 or array bounds that do not match the items.
vx::Variant DecodeValue(const Json& value, ObjectTable& objects, int depth = 0);

// Field access that raises EOleError(E_INVALIDARG) "Malformed message: …" instead of JSON errors.
const Json& Field(const Json& message, const char* name);
int64_t IntField(const Json& message, const char* name);
std::string TextField(const Json& message, const char* name);
vx::Guid GuidField(const Json& message, const char* name);

}  // namespace plat::remote
