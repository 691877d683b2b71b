// HTTP start lines and the header blocks of captured bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx {
struct IStringList;
struct IMemoryStream;
}  // namespace vx

namespace wi {

// ---- HTTP start lines ---------------------------------------------------------------------------

// Line split at blanks (empty pieces dropped). A response line begins with "HTTP/" and has at least
// three pieces, or two when the second is a three-digit code (no reason phrase); a request line has
// exactly three and the third begins with "HTTP/".
bool IsHTTPStartLine(std::string_view line, bool isResponse);

struct StartLineParts {
  std::string Part1;
  std::string Part2;
  std::string Part3;
};
// The first three pieces of Line split at blanks (empty pieces dropped); later pieces are dropped,
// so a reason phrase keeps only its first word. Fewer than three pieces raise the string list's
// index error, vx::EStringListError "List index out of bounds (2)", naming the first missing index.
StartLineParts SplitStartLine(std::string_view line);

// ---- HTTP header blocks in captured bytes ---------------------------------------------------------

// Whether the first line of the stream (read from byte 0) is an HTTP start line (IsHTTPStartLine).
// The stream's position is kept. Any error (a null or closed stream) is traced and gives false.
bool IsHTTPProtocolStream(vx::IMemoryStream* stream, bool isResponse);

// Splits captured bytes into their header lines and the offset of the body, reading from byte 0
// and keeping the stream's position (also on error). Lines become the non-empty lines up to the
// first empty line (or the end of the stream); BodyStart the offset after that empty line. For a
// response, a block followed by another "HTTP/" start line (an interim response such as
// "100 Continue") is replaced by the next block, and so on; a final block that is empty or whose first
// line holds no "HTTP/" becomes the single line "HTTP/1.0 200 Simple Response". An empty stream
// changes neither Lines nor BodyStart. Null arguments raise vx::EvxValidation.
void ReadHttpHeaderLines(vx::IMemoryStream* stream, vx::IStringList* lines, bool isResponse, int32_t& bodyStart);
void ReadHttpHeaderLines(vx::IMemoryStream* stream, vx::IStringList* lines, bool isResponse);
// The same over bytes in memory: lines become views into data (or into a static text for the simple
// response); gives the offset of the body.
size_t ReadHttpHeaderLines(std::string_view data, bool isResponse, std::vector<std::string_view>& lines);

}  // namespace wi
