#include "RequestParts.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vx/CaseFold.h"
#include "vx/Exceptions.h"

namespace wi {

using namespace vx;

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Calls f(line) for each line of a block's text (every line followed by CR LF) until it returns true;
// true when it did.
template <class F>
bool AnyLine(std::string_view text, F&& f) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find('\r', pos), text.size());
    if (f(text.substr(pos, end - pos))) return true;
    pos = end + kLineBreak.size();
  }
  return false;
}

// The value of a line whose name (the text before its first ':') is name, ignoring letter case.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view name) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || CompareAnsi(line.substr(0, colon), name, /*ignoreAsciiCase=*/true) != 0)
    return std::nullopt;
  return line.substr(colon + 1);
}

}  // namespace

std::string HeaderLinesValue(std::span<const std::string_view> lines, std::string_view name) {
  for (std::string_view line : lines)
    if (const auto value = ValueOf(line, name)) return std::string(*value);
  return {};
}

// ---- Header lines ---------------------------------------------------------------------------------

HeaderLines::HeaderLines(SocketBuffer& source) : source_(source) { source.SetDependent(this); }

std::string_view HeaderLines::TextView() const {
  if (shared_ == 0) return text_;
  return source_.View().substr(0, shared_);
}

void HeaderLines::Detach() {
  if (shared_ == 0) return;
  text_.assign(TextView());
  shared_ = 0;
}

void HeaderLines::Share() {
  if (list_ || shared_ != 0 || text_.empty() || source_.HasStream()) return;
  if (text_.size() > std::numeric_limits<uint32_t>::max() || !source_.View().starts_with(text_)) return;
  shared_ = static_cast<uint32_t>(text_.size());
  std::string().swap(text_);
}

Ref<IStringList> HeaderLines::NewList() {
  auto list = NewStringList();
  list->SetNameValueSeparator(':');
  list->SetCaseSensitive(false);
  return list;
}

const Ref<IStringList>& HeaderLines::List() {
  if (!list_) {
    list_ = Snapshot();
    std::string().swap(text_);
    shared_ = 0;
  }
  return list_;
}

int32_t HeaderLines::Count() const {
  if (list_) return list_->GetCount();
  const std::string_view text = TextView();
  return static_cast<int32_t>(std::count(text.begin(), text.end(), '\r'));
}

std::string HeaderLines::Line(int32_t index) const {
  if (list_) return list_->Get(index);
  std::string_view found;
  AnyLine(TextView(), [&](std::string_view line) {
    found = line;
    return index-- == 0;
  });
  return std::string(found);
}

std::string HeaderLines::Value(std::string_view name) const {
  if (list_) return list_->GetValue(name);
  std::string_view found;
  AnyLine(TextView(), [&](std::string_view line) {
    const auto value = ValueOf(line, name);
    if (value) found = *value;
    return value.has_value();
  });
  return std::string(found);
}

bool HeaderLines::HasName(std::string_view name) const {
  if (list_) return list_->IndexOfName(name) >= 0;
  return AnyLine(TextView(), [&](std::string_view line) { return ValueOf(line, name).has_value(); });
}

std::string HeaderLines::Text() const { return list_ ? list_->GetTextStr() : std::string(TextView()); }

int64_t HeaderLines::TextLength() const {
  if (!list_) return static_cast<int64_t>(TextView().size());
  int64_t n = 0;
  for (const TStringList::Item& line : list_->GetStrings().Items())
    n += static_cast<int64_t>(line.Text.size() + kLineBreak.size());
  return n;
}

bool HeaderLines::Assign(std::span<const std::string_view> lines) {
  if (list_) {
    const auto& items = list_->GetStrings().Items();
    const auto same = [](const TStringList::Item& item, std::string_view line) {
      return item.Object == nullptr && item.Text == line;
    };
    if (std::equal(items.begin(), items.end(), lines.begin(), lines.end(), same)) return false;
    list_->Clear();
    list_->SetCapacity(static_cast<int32_t>(lines.size()));
    for (std::string_view line : lines) list_->Add(line);
    return true;
  }
  size_t size = 0;
  for (std::string_view line : lines) size += line.size() + kLineBreak.size();
  // Compared in place first: a capture that only added body bytes changes nothing.
  const std::string_view current = TextView();
  if (size == current.size()) {
    size_t pos = 0;
    const bool same = std::all_of(lines.begin(), lines.end(), [&](std::string_view line) {
      const bool equal = current.substr(pos, line.size()) == line &&
                         current.substr(pos + line.size(), kLineBreak.size()) == kLineBreak;
      pos += line.size() + kLineBreak.size();
      return equal;
    });
    if (same) return false;
  }
  // Lines that lie one after another from the first byte of the source, each followed by CR LF,
  // are those bytes: only their length is kept.
  if (!source_.HasStream()) {
    const std::string_view bytes = source_.View();
    size_t pos = 0;
    const bool inPlace = size <= bytes.size() && std::all_of(lines.begin(), lines.end(), [&](std::string_view line) {
                           const bool here = line.data() == bytes.data() + pos &&
                                             bytes.substr(pos + line.size(), kLineBreak.size()) == kLineBreak;
                           pos += line.size() + kLineBreak.size();
                           return here;
                         });
    if (inPlace && !lines.empty()) {
      std::string().swap(text_);
      shared_ = static_cast<uint32_t>(size);
      return true;
    }
  }
  shared_ = 0;
  std::string text;
  text.reserve(size);
  for (std::string_view line : lines) {
    // A line never holds a line break here: the header reader splits at every CR and LF.
    text.append(line).append(kLineBreak);
  }
  text_ = std::move(text);
  Share();
  return true;
}

void HeaderLines::SetText(std::string_view text) {
  if (list_) {
    list_->SetTextStr(text);
    return;
  }
  shared_ = 0;
  // The list's own split, so the lines are those SetTextStr would make.
  TStringList lines;
  lines.SetTextStr(text);
  std::string joined = lines.GetTextStr();
  joined.shrink_to_fit();
  text_ = std::move(joined);
}

bool HeaderLines::DropTrailingEmptyLine() {
  if (list_) {
    const int32_t n = list_->GetCount();
    if (n == 0 || !list_->GetStrings().Get(n - 1).empty()) return false;
    list_->Delete(n - 1);
    return true;
  }
  // The last line is empty when the text is one line break or ends with two.
  const std::string_view text = TextView();
  if (text != kLineBreak && !text.ends_with("\r\n\r\n")) return false;
  Detach();
  text_.resize(text_.size() - kLineBreak.size());
  return true;
}

Ref<IStringList> HeaderLines::Snapshot() const {
  if (list_) return list_;
  auto list = NewList();
  TStringList& lines = list->GetStrings();
  lines.SetCapacity(Count());
  AnyLine(TextView(), [&](std::string_view line) {
    lines.Add(line);
    return false;
  });
  return list;
}

// ---- Socket bytes ---------------------------------------------------------------------------------

const Ref<IMemoryStream>& SocketBuffer::Stream() {
  if (!stream_) {
    if (dependent_) dependent_->Detach();
    auto stream = NewMemStream();
    if (size_ > 0) {
      stream->WriteChecked(data_.get(), static_cast<int32_t>(size_));
      stream->SetPosition(0);
    }
    stream_ = std::move(stream);
    data_.reset();
    size_ = capacity_ = 0;
  }
  return stream_;
}

std::string_view SocketBuffer::View() const {
  if (!stream_) return {data_.get(), size_};
  const int64_t size = stream_->GetSize();
  if (size <= 0) return {};
  return {static_cast<const char*>(stream_->GetMemory()), static_cast<size_t>(size)};
}

void SocketBuffer::Reserve(size_t capacity) {
  void* p = std::realloc(data_.get(), capacity);
  if (!p) throw EStreamError("Out of memory while expanding memory stream");
  (void)data_.release();
  data_.reset(static_cast<char*>(p));
  capacity_ = static_cast<uint32_t>(capacity);
}

void SocketBuffer::Append(std::string_view bytes) {
  if (stream_) {
    const int64_t position = stream_->GetPosition();
    stream_->SetPosition(stream_->GetSize());
    stream_->WriteString(bytes);
    stream_->SetPosition(position);
    return;
  }
  if (bytes.empty()) return;
  constexpr size_t kMax = std::numeric_limits<int32_t>::max();
  if (bytes.size() > kMax - size_) throw ERangeError("Range check error");
  const size_t needed = size_ + bytes.size();
  // The first bytes get exactly their room; later growth is by half at least, so a long body is
  // copied a bounded number of times, and most responses (one or two reads) end with no slack.
  if (needed > capacity_) Reserve(std::max(needed, std::min<size_t>(capacity_ + capacity_ / 2, kMax)));
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ = static_cast<uint32_t>(needed);
}

void SocketBuffer::Clear() {
  if (dependent_) dependent_->Detach();
  if (stream_) {
    stream_->Clear();
    return;
  }
  data_.reset();
  size_ = capacity_ = 0;
}

void SocketBuffer::Trim() {
  if (stream_ || size_ == capacity_) return;
  if (size_ == 0) {
    Clear();
    return;
  }
  Reserve(size_);
}

Ref<IMemoryStream> SocketBuffer::Snapshot() const {
  if (stream_) return stream_;
  return NewRawMemoryStream(data_.get(), static_cast<int32_t>(size_));
}

}  // namespace wi
