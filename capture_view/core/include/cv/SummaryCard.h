// The summary card beside the detail view: the figures of the focused request's process (or web
// page, in the add-on) or of all captured requests, one row per status code and per error, and the
// rule for when the card is rebuilt. Every text of the card is made here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/Edition.h"

namespace wi {
struct IwiSummaryInfo;
}

namespace cv {

inline constexpr std::string_view kStatusCodeCaption = "Status code (double-click to apply filter)";  // verbatim
inline constexpr std::string_view kErrorsCaption = "Errors";                                          // verbatim
inline constexpr std::string_view kAllCapturedTab = "All Captured";                                   // verbatim
inline constexpr int kSummaryRefreshMs = 3000;

// "Current Webpage" (add-on) or "Current Process".
std::string_view SummaryFirstTabCaption(Edition edition);

enum class SummaryRowKind : uint8_t { Count, Title, Caption, Figure, StatusCode, Error };
struct SummaryRow {
  SummaryRowKind kind;
  std::string caption, value;
  bool operator==(const SummaryRow&) const = default;
};

// What the card shows.
struct SummaryCardInput {
  Edition edition = Edition::StandAlone;
  bool allCaptured = false;          // the "All Captured" tab is active
  wi::IwiSummaryInfo* summary = nullptr;  // the shown summary; null: no group, every value empty
  std::string groupName;             // the first tab's title (page title or process name)
  int32_t groupCount = 0;            // number of pages or processes ("All Captured")
};
// The visible rows in order: Count ("All Captured" only) or Title (first tab only), "Performance"
// and its seven figures, the status-code caption and one row per code (ascending), then, when there
// are errors, "Errors" and one row per error message.
std::vector<SummaryRow> BuildSummaryCard(const SummaryCardInput& in);

// The compression saving: empty when nothing was read (R = 0) or nothing decoded (D = 0), else the
// saved size and its share of the decoded size: "FormatSize(D - R) (xx.xx%)".
std::string CompressionText(uint32_t decompressed, uint32_t readLength);

// The card is rebuilt when another group is shown, the shown summary ended after the last build, or
// the number of groups it counts (on "All Captured") is not the one it shows.
bool NeedsRefresh(const void* shownGroup, const void* newGroup, uint32_t summaryTimeEnd, uint32_t recordedEndTick,
                  int32_t groupCount = 0, int32_t shownGroupCount = 0);

// The status text a double-clicked code row filters the request grid by: the caption less its
// leading blanks.
std::string FilterTextFromCaption(std::string_view caption);

}  // namespace cv
