// Two parsers of HTTP/1.1 framing: a block of header lines (read up to the empty line that ends it,
// repeated names merged) and the reader that removes the chunked transfer coding from a body.
//
// Both read captured traffic: every length and number is checked, and the work stays linear in the
// size of the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vx/GenUtil.h"
#include "vx/Streams.h"

namespace vx {
struct IStringList;
}

namespace wi {

using vx::Ref;

// A header block: one item per name in a string list (separator '=', names without letter case),
// written back as "Name: value" lines.
struct IHttpHeader : virtual vx::IInterface {
  VX_IID("{73763ED5-93CE-11D5-ABD7-00A0CCE1F096}");
  // The item list itself.
  virtual Ref<vx::IStringList> GetValues() = 0;
  // Uses the list itself (shared, not copied); an empty list raises EvxValidation.
  virtual void SetValues(const Ref<vx::IStringList>& value) = 0;
  virtual std::string GetText() = 0;
  virtual void SetText(std::string_view text) = 0;
  // Each item as "Name: value" CR LF, then CR LF (an empty block gives CR LF alone).
  virtual std::string GetHeaderText() = 0;
  // Replaces the items by those read from the text (a missing final empty line is supplied).
  virtual void SetHeaderText(std::string_view text) = 0;
  virtual void Clear() = 0;
  virtual void Write(vx::IOutputStream* stream) = 0;
  // Clears, then reads one block. A line without ':' raises EvxValidation
  // "vxWebUtil.TBaseHttpHeader.ReadHeaderValues: Invalid HTTP header line [<line>]"; the items read
  // before it stay. A repeated name's value becomes "old, new"; an empty value removes a new name.
  virtual void Read(vx::IBufInStream* stream) = 0;
};

Ref<IHttpHeader> NewHttpHeader();
// One block from the stream; empty at the end of the stream and when the block had no lines.
Ref<IHttpHeader> ReadHttpHeader(vx::IBufInStream* stream);
// "" and CR LF stay; any other text gets CR LF appended until it ends with CR LF CR LF.
std::string EnsureHeaderTerminator(std::string_view text);

// Reads a chunked body from a line-reading source and yields the plain body bytes.
//
// The end of the data where a chunk size line was due raises vx::EvxReadChunkHeader
// "vxWebUtil.THttpChunkedInStream.ReadChunkHeader: connection closed unexpectedly" (a truncated
// capture); corrupt framing raises EvxValidation (no empty line after a chunk's data) or
// EConvertError (a size that is not hexadecimal or does not fit 63 bits). Data that ends inside a
// chunk ends the body without an error. Closing the reader leaves the source open.
struct IHttpChunkedInStream : virtual vx::IBufInStream {
  VX_IID("{8F33D970-15B5-464F-B3F4-4A8ED9246B6A}");
  // The trailer block after the last chunk; empty before the end and when it had no lines.
  virtual Ref<IHttpHeader> GetTrailer() = 0;
  // Reads and discards the rest of the body (the last chunk header and the trailer included); it
  // raises what reading raises. Releasing a reader runs it too, but only traces its errors.
  virtual void Finish() = 0;
};

Ref<IHttpChunkedInStream> NewHttpChunkedInStream(const Ref<vx::IBufInStream>& source);

// "type; params": split at the first ';' (or, without one, the first ','), both parts trimmed;
// without either, the media type is the value unchanged and the parameters are empty.
std::pair<std::string, std::string> SplitContentType(std::string_view value);

// Blanks and control characters removed from both ends.
std::string TrimText(std::string_view text);

}  // namespace wi
