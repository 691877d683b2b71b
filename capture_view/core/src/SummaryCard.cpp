/*
 * Builds the rows of a capture summary card from an IwiSummaryInfo: a title or count row, a
 * Performance caption with figure rows, then status-code and error count rows sorted by key. Each
 * row carries a SummaryRowKind, a caption and a text value. With no summary, every value is empty
 * and the card stops after the status-code caption. The helpers format the compression saving,
 * name the first tab by edition, decide when a shown card needs rebuilding, and turn an indented
 * caption back into filter text.
 */
#include "cv/SummaryCard.h"

#include <algorithm>
#include <cstdio>

#include "vx/HashMap.h"
#include "vx/IntfList.h"
#include "wi/Summary.h"
#include "wi/ValueTexts.h"

namespace cv {

namespace {

// The rows of a count map (status codes or errors), by key ascending: "  key" and the count.
void AddCountRows(vx::IIntfMap& map, SummaryRowKind kind, std::vector<SummaryRow>& rows) {
  // GetKeysAndValues fills values in the same order as the returned keys, so index i pairs a key
  // with its result. A missing list, or an entry that is not a summary result, counts as 0.
  vx::Ref<vx::IIntfList> values;
  const auto keys = map.GetKeysAndValues(values);
  std::vector<std::pair<std::string, int32_t>> items;
  for (size_t i = 0; i < keys.size(); ++i) {
    auto result = values ? vx::Query<wi::IwiSummaryResult>(values->GetIntf(static_cast<int32_t>(i))) : nullptr;
    items.emplace_back(vx::VarToAnsi(keys[i]), result ? result->GetCount() : 0);
  }
  // Pairs sort by key text first, so keys are ordered as strings, for example "404" before "500".
  std::sort(items.begin(), items.end());
  for (const auto& [key, count] : items) rows.push_back({kind, "  " + key, std::to_string(count)});
}

}  // namespace

std::string_view SummaryFirstTabCaption(Edition edition) {
  return edition == Edition::AddOn ? "Current Webpage" : "Current Process";  // verbatim
}

std::string CompressionText(uint32_t decompressed, uint32_t readLength) {
  // Nothing decoded (or less than was read) leaves the text empty rather than a negative or a
  // division by zero.
  if (readLength == 0 || decompressed == 0 || decompressed < readLength) return "";
  // Example: 1000 bytes decoded from 400 read saves 600, shown as FormatSize(600) followed by "
  // (60.00%)".
  const uint32_t saved = decompressed - readLength;
  char share[32];
  std::snprintf(share, sizeof share, "%.2f", static_cast<double>(saved) / decompressed * 100.0);
  return wi::FormatSize(saved) + " (" + share + "%)";
}

std::vector<SummaryRow> BuildSummaryCard(const SummaryCardInput& in) {
  std::vector<SummaryRow> rows;
  wi::IwiSummaryInfo* s = in.summary;
  // Every figure goes through value, so a null summary yields empty texts without calling into it.
  auto value = [s](auto f) { return s ? f(*s) : std::string(); };
  if (in.allCaptured)
    rows.push_back({SummaryRowKind::Count, in.edition == Edition::AddOn ? "Page Count" : "Process Count",
                    s ? std::to_string(in.groupCount) : ""});
  else
    rows.push_back({SummaryRowKind::Title, "Title", s ? in.groupName : ""});
  rows.push_back({SummaryRowKind::Caption, "Performance", ""});
  rows.push_back({SummaryRowKind::Figure, "  Elapsed Time",
                  value([](wi::IwiSummaryInfo& x) { return wi::FormatElapsedTime(x.GetElapsed(), true); })});
  rows.push_back({SummaryRowKind::Figure, "  Round Trips",
                  value([](wi::IwiSummaryInfo& x) { return std::to_string(x.GetRoundTrips()); })});
  rows.push_back({SummaryRowKind::Figure, "  Bytes Received",
                  value([](wi::IwiSummaryInfo& x) { return wi::FormatSize(x.GetBytesReceived()); })});
  rows.push_back({SummaryRowKind::Figure, "  Bytes Sent",
                  value([](wi::IwiSummaryInfo& x) { return wi::FormatSize(x.GetBytesSent()); })});
  rows.push_back({SummaryRowKind::Figure, "  Compression Saving", value([](wi::IwiSummaryInfo& x) {
                    return CompressionText(x.GetDecompressSize(), x.GetContentReadLength());
                  })});
  rows.push_back({SummaryRowKind::Figure, "  DNS Lookups",
                  value([](wi::IwiSummaryInfo& x) { return std::to_string(x.GetDNSLookups()); })});
  rows.push_back({SummaryRowKind::Figure, "  TCP Connects",
                  value([](wi::IwiSummaryInfo& x) { return std::to_string(x.GetTCPConnects()); })});
  rows.push_back({SummaryRowKind::Caption, std::string(kStatusCodeCaption), ""});
  // With no summary the card ends at the status-code caption, because the count rows need the
  // summary's maps.
  if (!s) return rows;
  AddCountRows(*s->GetStatusCodes(), SummaryRowKind::StatusCode, rows);
  auto errors = s->GetErrors();
  // The errors caption appears only when at least one error is counted.
  if (errors && errors->GetCount() > 0) {
    rows.push_back({SummaryRowKind::Caption, std::string(kErrorsCaption), ""});
    AddCountRows(*errors, SummaryRowKind::Error, rows);
  }
  return rows;
}

// A refresh is due when another group is shown, when the summary has ended later than the recorded
// tick, or when the group count has changed.
bool NeedsRefresh(const void* shownGroup, const void* newGroup, uint32_t summaryTimeEnd, uint32_t recordedEndTick,
                  int32_t groupCount, int32_t shownGroupCount) {
  return shownGroup != newGroup || summaryTimeEnd > recordedEndTick || groupCount != shownGroupCount;
}

std::string FilterTextFromCaption(std::string_view caption) {
  // Drops only leading spaces, which undoes the two-space indent of figure and count rows: "  404"
  // gives "404", and an all-space caption gives an empty string.
  const size_t first = caption.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(caption.substr(first));
}

}  // namespace cv
