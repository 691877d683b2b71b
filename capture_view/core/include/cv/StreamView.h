// The Stream tab's rules (the bytes a request sent and received, the lines stating their counts,
// encryption and peer) and the Status Code Definition tab's help text with its code -> line map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cv/Edition.h"
#include "vx/HashMap.h"

namespace wi {
struct IwiRequest;
}

namespace cv {

inline constexpr std::string_view kSentEncryptedFormat = "%d bytes(%d encrypted) sent to %s";              // verbatim
inline constexpr std::string_view kSentFormat = "%d bytes sent to %s";                                     // verbatim
inline constexpr std::string_view kReceivedEncryptedFormat = "%d bytes(%d encrypted) received by %s";      // verbatim
inline constexpr std::string_view kReceivedFormat = "%d bytes received by %s";                             // verbatim
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue";                                 // verbatim

struct StreamStatusTexts {
  std::string request, response;
};
// The two status lines. For a TLS connection the plaintext byte count comes first and the count on
// the wire in parentheses (when that is known).
StreamStatusTexts BuildStreamStatusTexts(wi::IwiRequest& request);

// How the two sides are filled.
enum class StreamFillMode : std::uint8_t {
  SocketStreams,       // the socket streams as captured (the stand-alone program)
  AddonSocketStreams,  // the add-on: the request rebuilt from header lines and post data, the receive stream
  Reconstructed,       // no socket streams: both sides rebuilt from the record
};
// The mode of a view built for the edition: the stand-alone program's views show the socket
// streams; the add-on's do where the process captures at socket level (wi::IsSocketCaptureAvailable).
StreamFillMode StreamFillModeFor(Edition edition);

// One side of the Stream tab: the text the text viewer shows and the bytes the hex view shows. A
// side taken from a socket stream shows the captured bytes in both; a rebuilt side shows its lines
// joined with CR LF, and the hex view those lines less the final line break.
struct StreamSide {
  std::string text;
  std::string hex;
  bool captured = false;  // the bytes are the socket stream as captured
};
struct StreamTexts {
  StreamSide request, response;
};
StreamTexts BuildStreamTexts(wi::IwiRequest& request, StreamFillMode mode);

// ---- Status code help ---------------------------------------------------------------------------

// The help text: the HTTP/1.1 status code definitions in our own words, one heading a code
// ("10.3.3 302 Moved Temporarily"), lines separated by LF.
std::string_view StatusHelpText();
// Status code text -> 1-based line of its heading in StatusHelpText; 37 codes (none for 306, 307,
// 416 and 417). Made on first use, read-only afterwards.
vx::Ref<vx::IMap> GetStatusCodeLineMap();
// The line the help shows at its top for a status code text: its heading, else line 1 (unknown codes
// and "-1", no status at all).
int StatusTopLine(std::string_view codeText);

}  // namespace cv
