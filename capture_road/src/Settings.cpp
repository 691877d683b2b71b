#include "road/Settings.h"

#include "road/Startup.h"

namespace road {

TaplinSettings ParseSettings(std::string_view text) {
  TaplinSettings settings;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "mode")
      settings.Session = value == kSessionMode;
    else if (name == "exclude")
      settings.Exclude = value;
    else if (name == "capture")
      settings.CaptureId = ParseCaptureId(value);
  }
  return settings;
}

std::string FormatSettings(const TaplinSettings& settings) {
  std::string text = std::string("mode=") + (settings.Session ? kSessionMode : "process") + "\n";
  // A line break cannot be part of a value; the list never holds one.
  std::string exclude = settings.Exclude;
  std::erase_if(exclude, [](char c) { return c == '\n' || c == '\r'; });
  if (!exclude.empty()) text += "exclude=" + exclude + "\n";
  if (settings.CaptureId != 0) text += "capture=" + FormatCaptureId(settings.CaptureId) + "\n";
  return text;
}

}  // namespace road
