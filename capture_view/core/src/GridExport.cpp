/*
 * Writes a grid's columns and rows as aligned or separated plain text, HTML, XML or an xlsx
 * spreadsheet, either into a string or into a file that replaces its target only once it is
 * complete. A source (IGridExportSource) supplies the column captions and pushes each row, group
 * or data, to a callback through VisitRows, and every renderer works inside that callback. File
 * exports go through ExportFile and Output, which hands rendered text to the file in chunks of
 * about a megabyte. The two sources here feed rows either from a GridEngine's group tree or record
 * list, or from a stored table.
 */
#include "cv/GridExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "cv/GridEngine.h"
#include "vx/Exceptions.h"
#include "wi/Request.h"

namespace cv {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// The most characters a spreadsheet cell holds.
constexpr size_t kMaxCellChars = 32767;
// Outline levels a spreadsheet row can have.
constexpr int32_t kMaxOutlineLevel = 7;

// Appends the text as UTF-8.
void AppendUtf8(std::string& out, std::string_view text, bool utf8) {
  // Text that is not UTF-8 is taken as one byte per character, each byte becoming the code point
  // of the same value; for example 0xE9 becomes the two bytes 0xC3 0xA9.
  if (utf8) {
    out.append(text);
    return;
  }
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Characters in the text (code points of UTF-8, bytes of 8-bit text).
size_t CharCount(std::string_view text, bool utf8) {
  // In UTF-8 only bytes of the form 10xxxxxx continue a character, so counting every other byte
  // counts characters.
  if (!utf8) return text.size();
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Appends the text as UTF-8 with the characters of markup escaped. XML 1.0 cannot carry most control
// characters at all (not even as references): they become U+FFFD there.
void AppendEscaped(std::string& out, std::string_view text, bool utf8, bool xml) {
  std::string converted;
  if (!utf8) {
    AppendUtf8(converted, text, false);
    text = converted;
  }
  // After conversion every byte of 0x80 and above passes through unchanged, so multi-byte
  // sequences stay whole.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    // Outside XML (HTML) only NUL is replaced; in XML every control below 0x20 except tab, LF and
    // CR is.
    if (c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r' && (xml || c == 0))
      out += kReplacement;
    else
      out.push_back(ch);
  }
}

// The file an export is written to: "<target>.tmp" beside the target, created afresh with mode 0600
// (never through a link), renamed over the target by Commit and removed when not committed.
class ExportFile {
 public:
  explicit ExportFile(const std::string& target) : target_(target), temp_(target + ".tmp") {
    if (target.empty()) throw vx::EFCreateError("Cannot create an export file without a name");
    // A leftover temporary from an earlier run is removed first, since O_EXCL below refuses an
    // existing name.
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) Fail<vx::EFCreateError>("Cannot create file \"%s\": %s", temp_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) Fail<vx::EFCreateError>("Cannot create file \"%s\": %s", temp_);
  }
  // An export that threw before Commit leaves the target untouched and its temporary file removed.
  ~ExportFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // A name that opens this very file (for writers that open files by name).
  std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Loops over partial writes, retries on EINTR and treats a zero-byte write as a failure.
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail<vx::EWriteError>("Cannot write file \"%s\": %s", target_);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The data is synced before the rename, so the target name never refers to a partly written
  // file. fd_ is cleared before close so the destructor cannot close it a second time, even when
  // close fails. When the rename fails, committed_ stays false and the destructor removes the
  // temporary file.
  void Commit() {
    if (::fsync(fd_) != 0) Fail<vx::EWriteError>("Cannot write file \"%s\": %s", target_);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) Fail<vx::EWriteError>("Cannot write file \"%s\": %s", target_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail<vx::EWriteError>("Cannot write file \"%s\": %s", target_);
    committed_ = true;
  }

 private:
  template <class E>
  [[noreturn]] static void Fail(const char* format, const std::string& name) {
    // errno is read before snprintf and strerror can change it; a message longer than the buffer
    // is cut.
    const int error = errno;
    char message[1024];
    std::snprintf(message, sizeof message, format, name.c_str(), std::strerror(error));
    throw E(message);
  }

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// A negative level indents like level zero.
size_t Indent(int32_t level) { return static_cast<size_t>(std::max(level, 0)); }

// A text that reads wholly as a plain decimal number (no sign other than a leading minus, no
// exponent-only forms a reader would not call a number).
std::optional<double> PlainNumber(std::string_view text) {
  // Accepted: "-3.5" gives -3.5. Rejected: "1e5" and "+2" by the character check, "1-2" because
  // from_chars stops after "1", and "." because from_chars fails.
  if (text.empty() || text.size() > 40) return std::nullopt;
  for (const char c : text)
    if (!(c >= '0' && c <= '9') && c != '.' && c != '-') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// ---- Spreadsheet ----

struct WorkbookCloser {
  // Used when WriteSpreadsheet throws; in an export the ExportFile then removes what was written.
  void operator()(lxw_workbook* w) const noexcept {
    if (w) workbook_close(w);
  }
};

void CheckXlsx(lxw_error error, const std::string& fileName) {
  if (error != LXW_NO_ERROR)
    throw vx::EWriteError("Cannot write spreadsheet \"" + fileName + "\": " + lxw_strerror(error));
}

// The text as UTF-8, cut to what a cell holds.
std::string CellText(std::string_view text, bool utf8) {
  // Cuts at the lead byte of character 32768, so the text always ends on a character boundary.
  std::string out;
  AppendUtf8(out, text, utf8);
  size_t chars = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    if (++chars > kMaxCellChars) {
      out.resize(i);
      break;
    }
  }
  return out;
}

void WriteSpreadsheet(IGridExportSource& source, const std::string& path, const std::string& fileName,
                      const GridExportOptions& options) {
  lxw_workbook_options wbOptions{};
  wbOptions.constant_memory = LXW_TRUE;  // rows go to a private unlinked temporary file as written
  // The path is ExportFile::ProcPath, so the workbook is written into the export's temporary file.
  std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new_opt(path.c_str(), &wbOptions));
  if (!book) throw vx::EFCreateError("Cannot create spreadsheet \"" + fileName + "\"");
  lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
  lxw_format* bold = workbook_add_format(book.get());
  if (!sheet || !bold) throw vx::EFCreateError("Cannot create spreadsheet \"" + fileName + "\"");
  format_set_bold(bold);
  // A group row sits above its rows, so the outline's buttons go there.
  worksheet_outline_settings(sheet, LXW_TRUE, LXW_FALSE, LXW_TRUE, LXW_FALSE);

  // Header captions are always taken as UTF-8; only row texts follow TextsAreUtf8. widths holds
  // characters, not bytes.
  const auto& columns = source.Columns();
  const bool utf8 = source.TextsAreUtf8();
  std::vector<size_t> widths(columns.size(), 0);
  lxw_row_t row = 0;
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string text = CellText(columns[c].caption, true);
    widths[c] = CharCount(text, true);
    CheckXlsx(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), text.c_str(), bold), fileName);
  }
  ++row;
  bool full = false;
  // Rows are counted from the header at row 0. Once the worksheet's row limit is reached the
  // remaining rows are skipped, and the export fails only after VisitRows returns.
  source.VisitRows([&](const ExportRow& r) {
    if (full) return;
    if (row >= LXW_ROW_MAX) {
      full = true;
      return;
    }
    lxw_row_col_options rowOptions{};
    // Outline levels are clamped to 0–7, so deeper groups share level 7.
    rowOptions.level = static_cast<uint8_t>(std::clamp(r.level, 0, kMaxOutlineLevel));
    CheckXlsx(worksheet_set_row_opt(sheet, row, LXW_DEF_ROW_HEIGHT, r.isGroup ? bold : nullptr, &rowOptions),
              fileName);
    // A group row puts its text in the first column, and the row's own format is bold as well.
    if (r.isGroup) {
      const std::string text = CellText(r.groupText, utf8);
      CheckXlsx(worksheet_write_string(sheet, row, 0, text.c_str(), bold), fileName);
    } else {
      for (size_t c = 0; c < r.cells.size() && c < columns.size(); ++c) {
        const std::string_view cell = r.cells[c];
        if (cell.empty()) continue;
        const auto col = static_cast<lxw_col_t>(c);
        if (options.nativeFormat && columns[c].numeric) {
          // Only when native format is asked for, the column is numeric and the text is a plain
          // number does the cell become a number; anything else falls through to a string cell.
          if (auto v = PlainNumber(cell)) {
            CheckXlsx(worksheet_write_number(sheet, row, col, *v, nullptr), fileName);
            // A plain number is ASCII only, so its byte count equals its character count.
            widths[c] = std::max(widths[c], cell.size());
            continue;
          }
        }
        // Always a string cell: a text starting with "=" stays text.
        const std::string text = CellText(cell, utf8);
        widths[c] = std::max(widths[c], CharCount(text, true));
        CheckXlsx(worksheet_write_string(sheet, row, col, text.c_str(), nullptr), fileName);
      }
    }
    ++row;
  });
  if (full) throw vx::EWriteError("Cannot write spreadsheet \"" + fileName + "\": more rows than a worksheet holds");
  for (size_t c = 0; c < columns.size(); ++c) {
    // Two characters of margin, kept between 6 and 80: a widest text of 10 characters gives 12, of
    // 2 gives 6, of 200 gives 80.
    const double width = static_cast<double>(std::clamp<size_t>(widths[c] + 2, 6, 80));
    CheckXlsx(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr),
              fileName);
  }
  // The pointer is released first so the deleter does not close the workbook again, and the
  // closing result is checked because close writes the file.
  CheckXlsx(workbook_close(book.release()), fileName);
}

}  // namespace

// ---- Renderers ----

namespace {

// Where a renderer writes: a string, or a file in pieces of about a megabyte, so that a file export
// never holds its whole output.
class Output {
 public:
  // Without a file Flush does nothing, so the string renderers keep their whole output in text.
  explicit Output(ExportFile* file = nullptr) : file_(file) {}
  bool ToFile() const noexcept { return file_ != nullptr; }
  // Called at the end of each row.
  void RowDone() {
    // A renderer must call Flush after its last row, or the final part never reaches the file.
    if (file_ && text.size() >= kChunk) Flush();
  }
  void Flush() {
    if (!file_) return;
    file_->Write(text);
    text.clear();
  }

  std::string text;

 private:
  static constexpr size_t kChunk = size_t{1} << 20;
  ExportFile* file_;
};

// UTF-8 bytes of the text beyond its characters (padding counts characters; the buffer holds bytes).
size_t ExtraBytes(std::string_view text, bool utf8) {
  // For 8-bit text each byte of 0x80 or above becomes two UTF-8 bytes, one extra: "é" gives 1
  // either way.
  if (utf8) return text.size() - CharCount(text, true);
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }));
}

void RenderText(IGridExportSource& source, const GridExportOptions& options, Output& out) {
  const auto& columns = source.Columns();
  const bool utf8 = source.TextsAreUtf8();
  const bool aligned = options.separator.empty();
  std::vector<size_t> widths(columns.size(), 0);
  // A first pass for aligned columns (their widths) and for a string (its size, so it is made once
  // and never grows by copying).
  if (aligned || !out.ToFile()) {
    size_t bytes = 0, dataRows = 0;
    // Each width starts at its caption's character count when a header is written, so no cell is
    // narrower than the caption above it.
    for (size_t c = 0; c < columns.size(); ++c) widths[c] = options.header ? CharCount(columns[c].caption, true) : 0;
    source.VisitRows([&](const ExportRow& r) {
      if (r.isGroup) {
        bytes += 2 * Indent(r.level) + r.groupText.size() + ExtraBytes(r.groupText, utf8) + 1;
        return;
      }
      ++dataRows;
      for (size_t c = 0; c < r.cells.size() && c < widths.size(); ++c) {
        const size_t extra = ExtraBytes(r.cells[c], utf8);
        // A padded cell takes its column's width plus its bytes beyond characters; others their bytes.
        bytes += aligned && c + 1 < r.cells.size() ? extra : r.cells[c].size() + extra;
        // The first column holds the row's indent too.
        if (aligned)
          widths[c] = std::max(widths[c], CharCount(r.cells[c], utf8) + (c == 0 ? 2 * Indent(r.level) : 0));
      }
    });
    size_t line = 1;  // the line end, the separators and the padded widths
    // For example three aligned columns of widths 5, 3 and 7 give 1 + 2×2 + 5 + 3 = 13 bytes per
    // line, before the last cell's bytes and the extra UTF-8 bytes.
    if (!columns.empty()) line += (columns.size() - 1) * (aligned ? 2 : options.separator.size());
    if (aligned)
      for (size_t c = 0; c + 1 < widths.size(); ++c) line += widths[c];
    bytes += (dataRows + (options.header ? 1 : 0)) * line;
    if (options.header)
      for (const auto& c : columns) bytes += c.caption.size();
    // The sum can exceed what is written, because trailing blanks are dropped later.
    if (!out.ToFile()) out.text.reserve(bytes);
  }
  std::string& text = out.text;
  // The reference stays valid across Flush, which only clears the string.
  const auto appendCells = [&](std::span<const std::string_view> cells, bool cellsUtf8, int32_t level) {
    const size_t start = text.size();
    // Separated text has no indent; in aligned text the indent counts toward the first column's
    // width.
    const size_t indent = aligned ? 2 * Indent(level) : 0;
    text.append(indent, ' ');
    // Aligned columns: each cell but the last padded to its column's width; trailing blanks dropped.
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) text += aligned ? std::string_view("  ") : std::string_view(options.separator);
      AppendUtf8(text, cells[c], cellsUtf8);
      if (aligned && c + 1 < cells.size()) {
        // For example at level 1 (indent 2), a first cell "ab" in a column 6 wide counts as 4
        // characters and gets 2 spaces.
        const size_t chars = CharCount(cells[c], cellsUtf8) + (c == 0 ? indent : 0);
        if (chars < widths[c]) text.append(widths[c] - chars, ' ');
      }
    }
    if (aligned) {
      // The trim stops at the row's start, so it never reaches earlier lines.
      size_t end = text.size();
      while (end > start && text[end - 1] == ' ') --end;
      text.resize(end);
    }
    text += '\n';
    out.RowDone();
  };
  if (options.header) {
    std::vector<std::string_view> captions;
    captions.reserve(columns.size());
    for (const auto& c : columns) captions.emplace_back(c.caption);
    appendCells(captions, true, 0);
  }
  source.VisitRows([&](const ExportRow& r) {
    // Group rows ignore the columns: just the indented text on its own line.
    if (r.isGroup) {
      if (aligned) text.append(2 * Indent(r.level), ' ');
      AppendUtf8(text, r.groupText, utf8);
      text += '\n';
      out.RowDone();
      return;
    }
    appendCells(r.cells, utf8, r.level);
  });
  out.Flush();
}

void RenderHtml(IGridExportSource& source, Output& output) {
  const auto& columns = source.Columns();
  const bool utf8 = source.TextsAreUtf8();
  std::string& out = output.text;
  out +=
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Grid</title>\n<style>\n"
      "table { border-collapse: collapse; font-family: sans-serif; font-size: 10pt; }\n"
      "th, td { border: 1px solid #c0c0c0; padding: 2px 4px; white-space: nowrap; }\n"
      "th { background: #e8e8e8; }\n"
      "tr.group td { background: #f0f0f0; font-weight: bold; }\n"
      "</style>\n</head>\n<body>\n<table>\n<tr>";
  for (const auto& c : columns) {
    out += "<th>";
    AppendEscaped(out, c.caption, true, false);
    out += "</th>";
  }
  out += "</tr>\n";
  // The colspan is at least 1 even with no columns.
  const std::string span = std::to_string(std::max<size_t>(columns.size(), 1));
  source.VisitRows([&](const ExportRow& r) {
    if (r.isGroup) {
      out += "<tr class=\"group\"><td colspan=\"" + span + "\" style=\"padding-left: " +
             std::to_string(4 + 16 * std::max(r.level, 0)) + "px\">";
      AppendEscaped(out, r.groupText, utf8, false);
      out += "</td></tr>\n";
      output.RowDone();
      return;
    }
    out += "<tr>";
    // Cells are written as given, without checking them against the number of columns.
    for (const auto cell : r.cells) {
      out += "<td>";
      AppendEscaped(out, cell, utf8, false);
      out += "</td>";
    }
    out += "</tr>\n";
    output.RowDone();
  });
  out += "</table>\n</body>\n</html>\n";
  output.Flush();
}

void RenderXml(IGridExportSource& source, Output& output) {
  const auto& columns = source.Columns();
  const bool utf8 = source.TextsAreUtf8();
  std::string& out = output.text;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<grid>\n  <columns>\n";
  for (const auto& c : columns) {
    out += "    <column caption=\"";
    AppendEscaped(out, c.caption, true, true);
    out += c.numeric ? "\" type=\"number\"/>\n" : "\" type=\"text\"/>\n";
  }
  out += "  </columns>\n";
  // Groups nest by level: a new group first closes every open group of the same or a deeper level.
  // For example levels 0, 1, 1 close the first level-1 group before the second opens; a later
  // level 0 closes both.
  std::vector<int32_t> open;  // levels of the groups still open
  // Rows and tags inside a group get two more spaces for each group still open.
  const auto indent = [&] { out.append(2 + 2 * open.size(), ' '); };
  source.VisitRows([&](const ExportRow& r) {
    if (r.isGroup) {
      while (!open.empty() && open.back() >= r.level) {
        open.pop_back();
        indent();
        out += "</group>\n";
      }
      indent();
      out += "<group level=\"" + std::to_string(r.level) + "\" text=\"";
      AppendEscaped(out, r.groupText, utf8, true);
      out += "\">\n";
      open.push_back(r.level);
      output.RowDone();
      return;
    }
    indent();
    out += "<row>";
    for (size_t c = 0; c < r.cells.size(); ++c) {
      out += "<cell>";
      AppendEscaped(out, r.cells[c], utf8, true);
      out += "</cell>";
    }
    out += "</row>\n";
    output.RowDone();
  });
  // Groups still open when the rows end are closed before the root element.
  while (!open.empty()) {
    open.pop_back();
    indent();
    out += "</group>\n";
  }
  out += "</grid>\n";
  output.Flush();
}

}  // namespace

std::string RenderGridText(IGridExportSource& source, const GridExportOptions& options) {
  Output out;
  RenderText(source, options, out);
  return std::move(out.text);
}

std::string RenderGridHtml(IGridExportSource& source) {
  Output out;
  RenderHtml(source, out);
  return std::move(out.text);
}

std::string RenderGridXml(IGridExportSource& source) {
  Output out;
  RenderXml(source, out);
  return std::move(out.text);
}

void ExportGrid(IGridExportSource& source, GridExportFormat format, const std::string& fileName,
                const GridExportOptions& options) {
  // The file is created before any rendering, so a name that cannot be opened fails at once.
  ExportFile file(fileName);
  Output out(&file);
  switch (format) {
    case GridExportFormat::Text:
      RenderText(source, options, out);
      break;
    case GridExportFormat::Html:
      RenderHtml(source, out);
      break;
    case GridExportFormat::Xml:
      RenderXml(source, out);
      break;
    case GridExportFormat::Spreadsheet:
      // The spreadsheet writer gets the temporary file's path, while fileName is kept for error
      // messages.
      WriteSpreadsheet(source, file.ProcPath(), fileName, options);
      break;
  }
  // Reached only when rendering did not throw; otherwise the target stays as it was.
  file.Commit();
}

// ---- Sources ----

std::vector<GridColumn> DefaultExportColumns(const GridEngine& engine) {
  const GridTextContext context = engine.TextContext();
  std::vector<GridColumn> out;
  for (const GridColumn c : DefaultColumnOrder())
    if (c != GridColumn::TimeLine && ColumnShown(c, context.isAddon) && !engine.IsGroupedBy(c)) out.push_back(c);
  return out;
}

GridEngineExportSource::GridEngineExportSource(const GridEngine& engine, std::span<const GridColumn> columns,
                                               std::optional<std::vector<int32_t>> records)
    : engine_(engine), records_(std::move(records)) {
  for (const GridColumn c : columns) {
    // TimeLine is skipped here as well, so gridColumns_ and columns_ stay index-aligned.
    if (c == GridColumn::TimeLine) continue;
    gridColumns_.push_back(c);
    const ValueType type = ColumnInfoOf(c).type;
    columns_.push_back({std::string(ColumnInfoOf(c).caption),
                        type == ValueType::Integer || type == ValueType::Int64 || type == ValueType::Float});
  }
  // One text and one view per column, reused for every record.
  texts_.resize(gridColumns_.size());
  views_.resize(gridColumns_.size());
}

void GridEngineExportSource::VisitRecord(int32_t record, int32_t level,
                                         const std::function<void(const ExportRow&)>& visit) {
  const Ref<wi::IwiRequest> request = engine_.RequestAt(record);
  // A record without a request is skipped and yields no row.
  if (!request) return;
  const GridTextContext context = engine_.TextContext();
  for (size_t c = 0; c < gridColumns_.size(); ++c) {
    const GridColumn column = gridColumns_[c];
    if (column == GridColumn::Starred)
      texts_[c] = request->GetStarred() ? "*" : "";
    else
      texts_[c] = CellDisplayText(*request, column, engine_.Value(record, column), context);
    views_[c] = texts_[c];
  }
  ExportRow row;
  row.level = level;
  // The cells view texts_, which the next record overwrites, so a visitor must not keep them after
  // it returns.
  row.cells = views_;
  visit(row);
}

void GridEngineExportSource::VisitRows(const std::function<void(const ExportRow&)>& visit) {
  // A record list gives a flat export: every record at level 0 and no group rows.
  if (records_) {
    for (const int32_t r : *records_) VisitRecord(r, 0, visit);
    return;
  }
  // Depth first through the tree, every group expanded.
  struct Frame {
    const GridGroup* group;
    size_t next;
  };
  // The root itself gets no group row, only its descendants.
  std::vector<Frame> stack{{&engine_.Root(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GridGroup& g = *f.group;
    if (g.leaf) {
      // Records sit one level below the leaf group that holds them.
      for (const int32_t r : g.records) VisitRecord(r, g.level + 1, visit);
      stack.pop_back();
      continue;
    }
    if (f.next >= g.groups.size()) {
      stack.pop_back();
      continue;
    }
    // next is advanced before push_back, which may reallocate the stack and leave f dangling.
    const GridGroup& child = *g.groups[f.next++];
    // The text is held in a local so the row's groupText view stays valid while visit runs.
    const std::string text = engine_.GroupText(child);
    ExportRow row;
    row.isGroup = true;
    row.level = child.level;
    row.groupText = text;
    visit(row);
    stack.push_back({&child, 0});
  }
}

void TableExportSource::VisitRows(const std::function<void(const ExportRow&)>& visit) {
  std::vector<std::string_view> views;
  for (const auto& r : rows_) {
    ExportRow row;
    row.isGroup = r.isGroup;
    row.level = r.level;
    if (r.isGroup) {
      // A group row uses its first text, or an empty one when it has none.
      row.groupText = r.texts.empty() ? std::string_view() : std::string_view(r.texts.front());
    } else {
      // The view buffer is reused for each row, so cells are valid only during visit.
      views.assign(r.texts.begin(), r.texts.end());
      row.cells = views;
    }
    visit(row);
  }
}

}  // namespace cv
