/*
 * Checks the text viewer's free helpers, each taking plain values so the tests call them directly.
 * They pick a viewer kind and Save As preset from a content type and split the dialog filter
 * string. They also keep the search history, validate a Go To line, decode body bytes in a chosen
 * charset and produce the bytes behind the hex view.
 */
#include <gtest/gtest.h>

#include "cv/TextViewer.h"

namespace cv {
namespace {

// Case and blanks around the parts are ignored, and a +xml suffix counts as XML. A text without a
// slash and the empty text give Text.
TEST(TextViewer, ViewerKindForContentType) {
  using K = ContentViewerKind;
  struct Case {
    const char* type;
    K kind;
  } cases[] = {
      {"text/html", K::Html},
      {"TEXT/CSS", K::Css},
      {"image/gif", K::Image},
      {"application/json", K::Other},
      {"application/soap+xml", K::Xml},
      {"video/mp4", K::Other},
      {"text/plain", K::Text},
      {"html", K::Text},  // no slash
      {" text / xml ", K::Xml},
      {"text/javascript", K::JavaScript},
      {"text/vbscript", K::VBScript},
      {"application/x-javascript", K::JavaScript},
      {"application/octet-stream", K::Text},
      {" Application/X-WWW-Form-Urlencoded", K::Text},
      {"", K::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewerKindForContentType(c.type), c.kind) << c.type;
  EXPECT_EQ(KindExtension(K::Xml), ".xml");
  // Kinds without a file type of their own save as .txt.
  EXPECT_EQ(KindExtension(K::VBScript), ".txt");
}

TEST(TextViewer, SaveAsPresetsAndFilters) {
  EXPECT_EQ(SaveAsPresetFor(ContentViewerKind::Css).filterIndex, 4);
  EXPECT_EQ(SaveAsPresetFor(ContentViewerKind::Css).fileName, "*.css");
  EXPECT_EQ(SaveAsPresetFor(ContentViewerKind::JavaScript).filterIndex, 2);
  // A kind without a preset file name gives nullopt.
  EXPECT_EQ(SaveAsPresetFor(ContentViewerKind::Xml).fileName, std::nullopt);
  const auto filters = FileDialogFilters(kSaveAsFilter);
  // The filter string yields seven captions, the last one matching any file.
  ASSERT_EQ(filters.size(), 7u);
  EXPECT_EQ(filters[0], "HTML files (*.html)");
  EXPECT_EQ(filters[5], "XML files (*.xml)");
  EXPECT_EQ(filters[6], "Any files (*)");
}

TEST(TextViewer, SearchHistoryKeepsTheLatestOnTopAndTen) {
  std::vector<std::string> items;
  // Pushing twelve items leaves the newest ten, newest first.
  for (int i = 0; i < 12; ++i) items = PushSearchHistory(items, "t" + std::to_string(i));
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front(), "t11");
  EXPECT_EQ(items.back(), "t2");
  items = PushSearchHistory(items, "t5");  // present: moved to the top
  EXPECT_EQ(items[0], "t5");
  EXPECT_EQ(items[1], "t11");
  EXPECT_EQ(std::count(items.begin(), items.end(), "t5"), 1);
  EXPECT_EQ(PushSearchHistory(items, ""), items);  // an empty text changes nothing
  EXPECT_EQ(JoinHistory({"a", "b"}), "a\r\nb");
  EXPECT_EQ(SplitHistory("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CollapseAfterMiss(3, 8, true), 3);
  EXPECT_EQ(CollapseAfterMiss(3, 8, false), 8);
}

TEST(TextViewer, GotoLineAnswers) {
  EXPECT_EQ(ValidateLineNumber("1", 5), (std::variant<int, std::string>(1)));
  EXPECT_EQ(ValidateLineNumber(" 5 ", 5), (std::variant<int, std::string>(5)));
  // Zero, values past the line count, text, empty input, decimals and negatives all give the same
  // message naming the line count. Blanks around a valid number are accepted.
  for (const char* bad : {"0", "6", "x", "", "2.5", "-1"})
    EXPECT_EQ(ValidateLineNumber(bad, 5), (std::variant<int, std::string>("Line number must be between 1 and 5.")))
        << bad;
}

TEST(TextViewer, CharsetsDecodeTheKeptBytes) {
  const auto& items = CharsetItems();
  ASSERT_EQ(items.size(), 21u);
  EXPECT_STREQ(items[1].caption, "Default");
  // This entry's tag is skipped in the loop below.
  EXPECT_EQ(items[6].tag, -1000);
  EXPECT_STREQ(items[20].caption, "Vietnamese");
  const std::string bytes = "caf\xc3\xa9";
  EXPECT_EQ(DecodeBytes(bytes, CodecForCharsetTag(kCharsetUtf8)), "caf\xc3\xa9");
  // The default charset maps each byte to one character, so each byte of the two-byte UTF-8 é is
  // re-encoded as UTF-8 on its own.
  EXPECT_EQ(DecodeBytes(bytes, CodecForCharsetTag(kCharsetDefault)), "caf\xc3\x83\xc2\xa9");  // a byte a character
  // Bytes that are not valid in the chosen codec yield nullopt, and the caller keeps the bytes as
  // they are.
  EXPECT_EQ(DecodeBytes("\xff\xfe", CodecForCharsetTag(kCharsetUtf8)), std::nullopt);  // not UTF-8: kept as it is
  EXPECT_EQ(DecodeBytes("\xcf\xf0\xe8", CodecForCharsetTag(204)), "\xd0\x9f\xd1\x80\xd0\xb8");  // Russian "При"
  EXPECT_EQ(DecodeBytes("\x82\xa0", CodecForCharsetTag(128)), "\xe3\x81\x82");                  // Shift-JIS "あ"
  for (const auto& item : items) {
    if (item.tag == -1000) continue;
    // Every listed tag but -1000 must map to a codec that decodes plain ASCII.
    EXPECT_TRUE(DecodeBytes("abc", CodecForCharsetTag(item.tag))) << item.caption;
  }
  EXPECT_EQ(DecodeBytes("abc", "NO-SUCH-CODEC"), std::nullopt);
}

TEST(TextViewer, HexViewBytesDropTheFinalLineBreak) {
  EXPECT_EQ(HexViewBytes({"one line"}), "one line");
  // Lines are joined with CRLF and no break follows the last one; a single empty line still gives
  // two bytes.
  EXPECT_EQ(HexViewBytes({"a", "b"}), "a\r\nb");
  EXPECT_EQ(HexViewBytes({""}), "\r\n");  // two bytes are kept
  EXPECT_EQ(HexViewBytes({}), "");
}

}  // namespace
}  // namespace cv
