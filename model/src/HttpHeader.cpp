#include "wi/HttpHeader.h"

#include <limits>
#include <unordered_map>
#include <vector>

#include "vx/CaseFold.h"
#include "vx/FilterStreams.h"
#include "vx/MemStreams.h"
#include "vx/StringList.h"

namespace wi {

using namespace vx;

std::string TrimText(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::pair<std::string, std::string> SplitContentType(std::string_view value) {
  size_t sep = value.find(';');
  if (sep == std::string_view::npos) sep = value.find(',');
  if (sep == std::string_view::npos) return {std::string(value), {}};
  return {TrimText(value.substr(0, sep)), TrimText(value.substr(sep + 1))};
}

std::string EnsureHeaderTerminator(std::string_view text) {
  std::string out(text);
  if (out.empty() || out == "\r\n") return out;
  while (out.size() < 4 || out.compare(out.size() - 4, 4, "\r\n\r\n") != 0) out += "\r\n";
  return out;
}

namespace {

// Reads header lines up to the empty line (or the end) into the empty list. Merging keeps the
// values beside a name index while the block is read, so repeated and distinct names both cost
// linear time; the list gets its items at the end (and before an error, so the items read before a
// bad line stay).
void ReadHeaderValues(IBufInStream* stream, IStringList* values) {
  ValidateNotNil(stream, "vxWebUtil.TBaseHttpHeader.ReadHeaderValues", "Stream");
  struct Item {
    std::string Name, Value;
  };
  std::vector<Item> items;
  std::unordered_map<std::string, size_t> index;  // name folded by ASCII letter case
  auto flush = [&] {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const Item& item : items) lines.push_back(item.Name + "=" + item.Value);
    values->AssignArray(lines);
  };
  for (;;) {
    const std::string line = stream->ReadLine();
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      flush();
      throw EvxValidation(Format("vxWebUtil.TBaseHttpHeader.ReadHeaderValues: Invalid HTTP header line [%s]", line));
    }
    std::string name = TrimText(std::string_view(line).substr(0, colon));
    std::string value = TrimText(std::string_view(line).substr(colon + 1));
    std::string key = name;
    for (char& c : key) c = FoldAscii(c);
    auto it = index.find(key);
    if (it != index.end()) {
      // A name already present has a non-empty value (an empty one is never stored): "old, new",
      // under the spelling of this line.
      Item& item = items[it->second];
      item.Value.append(", ").append(value);
      item.Name = std::move(name);
    } else if (!value.empty()) {
      index.emplace(std::move(key), items.size());
      items.push_back({std::move(name), std::move(value)});
    }
  }
  flush();
}

class THttpHeader : public TInterfacedObject, public virtual IHttpHeader {
 public:
  THttpHeader() : values_(NewStringList()) {}

  Ref<IStringList> GetValues() override { return values_; }
  void SetValues(const Ref<IStringList>& value) override {
    ValidateNotNil(value, "vxWebUtil.TBaseHttpHeader.SetValues", "Value");
    values_ = value;
  }
  std::string GetText() override { return GetHeaderText(); }
  void SetText(std::string_view text) override { SetHeaderText(text); }
  std::string GetHeaderText() override {
    std::string out;
    const int32_t n = values_->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      std::string item = values_->Get(i);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) item.replace(eq, 1, ": ");
      out += item;
      out += "\r\n";
    }
    out += "\r\n";
    return out;
  }
  void SetHeaderText(std::string_view text) override {
    Clear();
    if (text.empty()) return;
    auto mem = NewMemStream();
    mem->WriteString(EnsureHeaderTerminator(text));
    mem->SetPosition(0);
    ReadHeaderValues(mem->AsBufInStream().get(), values_.get());
  }
  void Clear() override { values_->Clear(); }
  void Write(IOutputStream* stream) override {
    ValidateNotNil(stream, "vxWebUtil.THttpHeader.Write", "Stream");
    stream->WriteString(GetHeaderText());
  }
  void Read(IBufInStream* stream) override {
    ValidateNotNil(stream, "vxWebUtil.THttpHeader.Read", "Stream");
    if (stream->Eof()) throw EvxValidation(fault::IsExhausted("vxWebUtil.THttpHeader.Read", "Stream"));
    Clear();
    ReadHeaderValues(stream, values_.get());
  }

 private:
  Ref<IStringList> values_;
};

// ---- Chunked body reader ------------------------------------------------------------------------

// Invariants: source_ is empty once the body has ended (after the last chunk and its trailer, or
// when the data ended where a size line was due); chunkLeft_ counts the bytes of the current chunk
// not yet delivered and is 0 between chunks; both change only in ReadBytes and ReadChunkHeader.
class THttpChunkedInStream : public TFilterInStream, public virtual IHttpChunkedInStream {
 public:
  explicit THttpChunkedInStream(const Ref<IBufInStream>& source) : TFilterInStream(source), source_(source) {}

  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override {
    auto* out = static_cast<char*>(buffer);
    int32_t total = 0;
    while (source_ && count > 0) {
      if (chunkLeft_ == 0) {
        ReadChunkHeader();
        if (chunkLeft_ == 0) break;
      }
      const auto want = static_cast<int32_t>(std::min<int64_t>(chunkLeft_, count));
      const int32_t got = source_->ReadBytes(out, want, /*readAll=*/false);
      if (got <= 0) break;  // the data ended inside a chunk
      chunkLeft_ -= got;
      if (chunkLeft_ == 0 && source_) {
        // The line break after the chunk's data; the end of the data counts as one.
        if (!source_->ReadLine().empty())
          throw EvxValidation("vxWebUtil.THttpChunkedInStream.FillBuffer: invalid HTTP chunked input stream format");
      }
      out += got;
      total += got;
      count -= got;
      if (!readAll) break;
    }
    return total;
  }
  int64_t Skip(int64_t count) override {
    char buf[8192];
    int64_t skipped = 0;
    while (count > 0) {
      const int32_t n = ReadBytes(buf, static_cast<int32_t>(std::min<int64_t>(count, sizeof buf)), /*readAll=*/true);
      if (n <= 0) break;
      skipped += n;
      count -= n;
    }
    return skipped;
  }

  int64_t GetAvailable() override {
    if (source_ && chunkLeft_ == 0) ReadChunkHeader();
    if (!source_) return 0;
    return std::min(source_->GetAvailable(), chunkLeft_);
  }
  bool Eof() override { return GetAvailable() == 0; }
  bool Peek(uint8_t& ch) override { return GetAvailable() > 0 && source_->Peek(ch); }
  std::string ReadUntil(const ByteSet& delimiters) override { return StreamReadUntil(this, delimiters); }
  std::string ReadLine() override { return ReadLineBuf(this); }
  bool DataAvailable() override { return !source_ || source_->DataAvailable(); }
  // The source belongs to its owner: closing the reader closes this layer only.
  void Close() override { CloseLayer(); }

  Ref<IHttpHeader> GetTrailer() override { return trailer_; }
  void Finish() override {
    char buf[8192];
    while (ReadBytes(buf, sizeof buf, /*readAll=*/true) > 0) {
    }
  }

 protected:
  void BeforeDestruction() override {
    DestructorGuard([&] { Finish(); });
    TFilterInStream::BeforeDestruction();
  }

 private:
  void ReadChunkHeader() {
    std::string line = source_->ReadLine();
    if (const size_t semi = line.find(';'); semi != std::string::npos) line = TrimText(line.substr(0, semi));
    if (line.empty()) {
      source_ = nullptr;
      throw EvxReadChunkHeader("vxWebUtil.THttpChunkedInStream.ReadChunkHeader: connection closed unexpectedly");
    }
    chunkLeft_ = ParseChunkSize(line);
    if (chunkLeft_ == 0) {
      trailer_ = ReadHttpHeader(source_.get());
      source_ = nullptr;
    }
  }

  // A hexadecimal size in either letter case; anything else, or a size beyond 63 bits, is a
  // conversion error (never a negative count).
  static int64_t ParseChunkSize(const std::string& line) {
    const std::string text = TrimText(line);
    uint64_t value = 0;
    bool ok = !text.empty();
    for (char c : text) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else {
        ok = false;
        break;
      }
      if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) {
        ok = false;
        break;
      }
      value = value * 16 + static_cast<uint64_t>(d);
    }
    if (!ok) throw EConvertError(Format("'%s' is not a valid integer value", text));
    return static_cast<int64_t>(value);
  }

  Ref<IBufInStream> source_;
  int64_t chunkLeft_ = 0;
  Ref<IHttpHeader> trailer_;
};

}  // namespace

Ref<IHttpHeader> NewHttpHeader() { return MakeRef<THttpHeader>(); }

Ref<IHttpHeader> ReadHttpHeader(IBufInStream* stream) {
  ValidateNotNil(stream, "vxWebUtil.ReadHttpHeader", "Stream");
  if (stream->Eof()) return {};
  auto header = NewHttpHeader();
  header->Read(stream);
  if (header->GetValues()->GetCount() == 0) return {};
  return header;
}

Ref<IHttpChunkedInStream> NewHttpChunkedInStream(const Ref<IBufInStream>& source) {
  ValidateNotNil(source, "vxWebUtil.NewHttpChunkedInStream", "Source");
  return MakeRef<THttpChunkedInStream>(source);
}

void RegisterHttpHeader() {
  RegisterInterface<IHttpHeader>("IHttpHeader");
  RegisterInterface<IHttpChunkedInStream>("IHttpChunkedInStream");
}

}  // namespace wi
