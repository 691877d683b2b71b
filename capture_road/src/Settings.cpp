#include "road/Settings.h"

#include <algorithm>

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
    else if (name == "queue")
      settings.QueueFolder = value;
  }
  return settings;
}

std::string FormatSettings(const TaplinSettings& settings) {
  std::string text = std::string("mode=") + (settings.Session ? kSessionMode : "process") + "\n";
  // A line break cannot be part of a value; the list never holds one, and a folder named with one is
  // not passed (another folder would arrive).
  auto lineBreak = [](char c) { return c == '\n' || c == '\r'; };
  std::string exclude = settings.Exclude;
  std::erase_if(exclude, lineBreak);
  if (!exclude.empty()) text += "exclude=" + exclude + "\n";
  if (settings.CaptureId != 0) text += "capture=" + FormatCaptureId(settings.CaptureId) + "\n";
  if (!settings.QueueFolder.empty() && std::ranges::none_of(settings.QueueFolder, lineBreak))
    text += "queue=" + settings.QueueFolder + "\n";
  return text;
}

}  // namespace road
