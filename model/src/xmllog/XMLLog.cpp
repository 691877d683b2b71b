// The XML log file: the document's bytes, the atomic save, and the load with its checks.
//
// The document is built with pugixml one entry at a time and written by the emitter below, which fixes
// the bytes the log promises: the declaration, CR LF line ends, two blanks of indent per level, and
// text kept exact through any XML reader (CR and LF in values as character references, characters
// XML cannot carry left out). Memory stays bounded by one entry however long the log.
#include "wi/XMLLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <pugixml.hpp>
#include <span>
#include <vector>

#include "vx/CaseFold.h"
#include "vx/Exceptions.h"
#include "vx/Format.h"
#include "vx/IntfList.h"
#include "vx/StringUtil.h"
#include "vx/Validation.h"
#include "wi/RequestXML.h"

namespace wi {

VX_DEFINE_EXCEPTION(EXMLDocInValid, EWiNetException);

using vx::Format;

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";
// Verbatim: the user sees these prompts and messages.
constexpr std::string_view kWriteError = "Write Error:";
constexpr std::string_view kReadError = "Read Error:";
constexpr std::string_view kContinue = "Continue?";
constexpr const char* kInvalidFile = "Error: Cannot load \"%s\", This file is invalid.";

std::atomic<uint64_t> maxFileSize{uint64_t{2} << 30};
std::atomic<uint64_t> maxLoadMemory{uint64_t{4} << 30};

// What loading costs besides the document's bytes: a node of the parsed tree (element, text or
// attribute; the XML library's are 40 to 64 bytes) and a request read from an entry.
constexpr uint64_t kNodeCost = 64;
constexpr uint64_t kRequestCost = 1024;

// ---- Emitter ------------------------------------------------------------------------------------

// What a byte needs in a text value: 0 as it is, 1 left out (XML 1.0 cannot carry it), 2 escaped.
constexpr std::array<uint8_t, 256> MakeTextClasses(bool attribute) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['\r'] = t['\n'] = 2;
  // A tab stays in text; in an attribute a reader would turn it into a blank.
  t['\t'] = attribute ? 2 : 0;
  t['&'] = t['<'] = t['>'] = 2;
  if (attribute) t['"'] = 2;
  return t;
}
constexpr auto kTextClasses = MakeTextClasses(false);
constexpr auto kAttributeClasses = MakeTextClasses(true);

void AppendEscaped(std::string& out, std::string_view s, const std::array<uint8_t, 256>& classes) {
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (classes[c] == 0) continue;
    out.append(s, run, i - run);
    run = i + 1;
    if (classes[c] == 1) continue;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
    }
  }
  out.append(s, run, s.size() - run);
}

// A character-data section; characters XML cannot carry are left out, and a "]]>" in what is
// written is split over two sections. The split follows the bytes written, not the value: a left-out
// character between "]]" and ">" would otherwise write a bare "]]>" that ends the section early.
void AppendCData(std::string& out, std::string_view s) {
  out += "<![CDATA[";
  size_t run = 0;       // start of the bytes not yet appended
  size_t brackets = 0;  // the "]" written last, in a row
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
      out.append(s, run, i - run);
      run = i + 1;
      continue;
    }
    if (c == '>' && brackets >= 2) {
      out.append(s, run, i - run);
      out += "]]><![CDATA[";
      run = i;
    }
    brackets = c == ']' ? brackets + 1 : 0;
  }
  out.append(s, run, s.size() - run);
  out += "]]>";
}

void AppendIndent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void AppendStartTag(std::string& out, pugi::xml_node node, int depth) {
  AppendIndent(out, depth);
  out += '<';
  out += node.name();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscaped(out, a.value(), kAttributeClasses);
    out += '"';
  }
}

// A deferred value: its bytes as Base64 in one character-data section, encoded a slice at a time
// and handed to flush after each, so a large body is never held encoded whole.
template <class Flush>
void AppendBase64CData(std::string& out, std::string_view bytes, Flush& flush) {
  constexpr size_t kSlice = 3 * 65536;  // a multiple of 3: the slices' Base64 joins into the whole's
  out += "<![CDATA[";
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    out += vx::Base64Encode(bytes.substr(at, kSlice));
    flush(out);
  }
  out += "]]>";
}

// One element per line; an element that holds only text keeps it on its line.
template <class Flush>
void AppendElement(std::string& out, pugi::xml_node node, int depth, std::span<const TXMLDeferredBytes> deferred,
                   Flush& flush) {
  AppendStartTag(out, node, depth);
  pugi::xml_node first = node.first_child();
  if (!first) {
    out += "/>\r\n";
    return;
  }
  bool textOnly = true;
  for (pugi::xml_node n = first; n && textOnly; n = n.next_sibling()) textOnly = n.type() != pugi::node_element;
  if (textOnly) {
    out += '>';
    for (pugi::xml_node n = first; n; n = n.next_sibling()) {
      if (n.type() == pugi::node_pcdata) {
        AppendEscaped(out, n.value(), kTextClasses);
      } else if (n.type() == pugi::node_cdata) {
        const auto d =
            std::find_if(deferred.begin(), deferred.end(), [&](const TXMLDeferredBytes& v) { return v.Node == n; });
        if (d != deferred.end())
          AppendBase64CData(out, d->Bytes, flush);
        else
          AppendCData(out, n.value());
      }
    }
  } else {
    out += ">\r\n";
    for (pugi::xml_node n = first; n; n = n.next_sibling())
      if (n.type() == pugi::node_element) AppendElement(out, n, depth + 1, deferred, flush);
    AppendIndent(out, depth);
  }
  out += "</";
  out += node.name();
  out += ">\r\n";
}

// ---- The document -------------------------------------------------------------------------------

bool Ask(const XMLLogCallbacks& callbacks, std::string_view prefix, const std::string& message) {
  if (!callbacks.Ask) return false;
  std::string text(prefix);
  text += message;
  text += "\r\n";
  text += kContinue;
  return callbacks.Ask(text);
}

// Writes the document into out, handing it to flush after each entry (flush takes what it wants and
// leaves the rest). False when an entry failed and the answer was No.
template <class Flush>
bool WriteDocument(vx::IIntfList* requests, bool compact, const XMLLogCallbacks& callbacks, std::string& out,
                   Flush&& flush) {
  vx::ValidateNotNil(requests, "wINetTypes.SaveRequestsToXMLLog", "Requests");
  // The list may change while it is saved (the capture goes on): the entries are those of this moment.
  std::vector<Ref<vx::IInterface>> items;
  items.reserve(static_cast<size_t>(requests->GetCount()));
  for (int32_t i = 0; i < requests->GetCount(); ++i) items.push_back(requests->GetIntf(i));

  pugi::xml_document root;
  pugi::xml_node log = root.append_child("log");
  log.append_attribute("homepage").set_value(kXMLLogHomePage.data(), kXMLLogHomePage.size());
  log.append_attribute("product").set_value(kXMLLogProduct.data(), kXMLLogProduct.size());
  log.append_attribute("version").set_value(kXMLLogVersion.data(), kXMLLogVersion.size());

  out += kDeclaration;
  AppendStartTag(out, log, 0);
  if (items.empty()) {
    out += "/>\r\n";
    return true;
  }
  out += ">\r\n";
  const auto total = static_cast<int64_t>(items.size());
  for (int64_t i = 0; i < total; ++i) {
    pugi::xml_document entryDoc;
    pugi::xml_node entry = entryDoc.append_child("entry");
    std::vector<TXMLDeferredBytes> deferred;
    // The request is locked while its entry is read, never while the user is asked or the progress
    // is shown (a GUI processes its events there): the capture files its notifications under the
    // same lock. The large values are encoded straight from the request's bytes, so a copy never
    // doubles a large body in memory; only an entry that failed keeps a copy of them while the
    // user is asked.
    std::vector<std::string> failedBytes;
    std::optional<std::string> failure;
    if (auto request = vx::Query<IwiRequest>(items[static_cast<size_t>(i)])) {
      RequestLock lock(request.get());
      TRequestXMLWriter writer(request.get(), entry);
      writer.Deferred = &deferred;
      try {
        writer.Write(compact);
      } catch (const vx::Exception& e) {
        failure = e.Message();
      }
      if (!failure) {
        AppendElement(out, entry, 1, deferred, flush);
      } else {
        failedBytes.reserve(deferred.size());
        for (TXMLDeferredBytes& d : deferred) d.Bytes = failedBytes.emplace_back(d.Bytes);
      }
    } else {
      failure = Format("The list item %d is not a request", i);
    }
    if (failure) {
      // Yes keeps what was written of the entry.
      if (!Ask(callbacks, kWriteError, *failure)) return false;
      AppendElement(out, entry, 1, deferred, flush);
    }
    flush(out);
    if (callbacks.Progress) callbacks.Progress(i + 1, total);
  }
  out += "</log>\r\n";
  return true;
}

// ---- Atomic file --------------------------------------------------------------------------------

// "<target>.tmp" beside the target, renamed over it by Commit; removed when not committed.
class TempLogFile {
 public:
  explicit TempLogFile(const std::string& target) : target_(target), temp_(target + ".tmp") {
    // A leftover of an earlier crash goes first; then the file is ours alone (never a link).
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT)
      vx::CheckOSResult(false, Format("Cannot create file \"%s\"", temp_));
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    vx::CheckOSResult(fd_ >= 0, Format("Cannot create file \"%s\"", temp_));
  }
  ~TempLogFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }
  TempLogFile(const TempLogFile&) = delete;
  TempLogFile& operator=(const TempLogFile&) = delete;

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      vx::CheckOSResult(n > 0, Format("Cannot write file \"%s\"", temp_));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Commit() {
    vx::CheckOSResult(::fsync(fd_) == 0, Format("Cannot write file \"%s\"", temp_));
    const int fd = fd_;
    fd_ = -1;
    vx::CheckOSResult(::close(fd) == 0, Format("Cannot write file \"%s\"", temp_));
    vx::CheckOSResult(::rename(temp_.c_str(), target_.c_str()) == 0,
                      Format("Cannot rename \"%s\" to \"%s\"", temp_, target_));
    committed_ = true;
    // The new name reaches the disk too; a failure here loses nothing that was asked for.
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// ---- Loading ------------------------------------------------------------------------------------

std::string BareName(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

template <class E>
void Report(const XMLLogCallbacks& callbacks, const std::string& message) {
  if (!callbacks.ShowError) throw E(message);
  callbacks.ShowError(message);
}

pugi::xml_attribute FindAttribute(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (vx::SameTextAscii(a.name(), name)) return a;
  return {};
}

std::optional<int32_t> ParseVersion(std::string_view text) {
  int32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The parse options: element and text structure only. Line ends inside values stay as written (the
// cached header text is character data with CR LF); whitespace-only text is kept where it is the
// whole value of an element. No DTD is read and no entity but the predefined ones is known.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

// At least as many nodes as the parser makes of the bytes: each element, each run of text, each
// character-data section and each attribute, counted before the parser allocates any of them. A run
// of blanks counts where the parser keeps it: as the whole value of an element.
uint64_t CountNodes(std::string_view data) {
  uint64_t nodes = 1;  // the document
  const size_t n = data.size();
  bool text = false, blank = true;  // bytes since the last tag, all of them blanks
  bool afterStartTag = false;
  size_t i = 0;
  while (i < n) {
    const char c = data[i];
    if (c != '<') {
      text = true;
      blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
      ++i;
      continue;
    }
    const bool endTag = i + 1 < n && data[i + 1] == '/';
    nodes += text && (!blank || (afterStartTag && endTag));
    text = false;
    blank = true;
    afterStartTag = false;
    if (data.compare(i, 9, "<![CDATA[") == 0) {
      ++nodes;
      const size_t end = data.find("]]>", i + 9);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (data.compare(i, 4, "<!--") == 0) {
      const size_t end = data.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    // A tag: an element unless it ends one; its attributes by their '=' outside quoted values.
    nodes += !endTag;
    char quote = 0;
    const size_t start = i;
    for (++i; i < n; ++i) {
      const char t = data[i];
      if (quote) {
        if (t == quote) quote = 0;
      } else if (t == '"' || t == '\'') {
        quote = t;
      } else if (t == '=') {
        ++nodes;
      } else if (t == '>') {
        afterStartTag = !endTag && data[i - 1] != '/' && data[start + 1] != '?' && data[start + 1] != '!';
        ++i;
        break;
      }
    }
  }
  return nodes + (text && !blank);
}

// What parsing and reading the document would take, against the budget; false after reporting.
bool WithinLoadBudget(uint64_t cost, std::string_view name, const XMLLogCallbacks& callbacks) {
  const uint64_t budget = GetXMLLogMaxLoadMemory();
  if (cost <= budget) return true;
  Report<EWiNetException>(callbacks, Format("Cannot load \"%s\": loading it would take more than %llu bytes of memory",
                                            std::string(name), static_cast<unsigned long long>(budget)));
  return false;
}

std::optional<int32_t> LoadDocument(vx::IIntfList* requests, const pugi::xml_document& doc,
                                    const pugi::xml_parse_result& parsed, uint64_t nodeCost,
                                    std::string_view displayName, const XMLLogCallbacks& callbacks) {
  const std::string name = BareName(displayName);
  if (!parsed) {
    Report<EWiNetException>(callbacks,
                            Format("Cannot load \"%s\": %s at byte %lld", name, parsed.description(), parsed.offset));
    return std::nullopt;
  }
  if (!IsValidXMLLog(doc)) {
    Report<EXMLDocInValid>(callbacks, Format(kInvalidFile, name));
    return std::nullopt;
  }
  pugi::xml_node log = doc.document_element();
  const std::string versionText = FindAttribute(log, "version").value();
  const std::optional<int32_t> version = ParseVersion(versionText);
  if (!version) {
    Report<EWiNetException>(
        callbacks, Format("Cannot load \"%s\": '%s' is not a valid integer value (version)", name, versionText));
    return std::nullopt;
  }
  int64_t total = 0;
  for (pugi::xml_node n = log.first_child(); n; n = n.next_sibling()) total += n.type() == pugi::node_element;
  // Every entry becomes a request: counted before any is made.
  if (!WithinLoadBudget(nodeCost + static_cast<uint64_t>(total) * kRequestCost, name, callbacks)) return std::nullopt;
  int64_t done = 0;
  for (pugi::xml_node n = log.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    auto request = NewRequest(/*assignGuid=*/true);
    bool keep = true;
    try {
      TRequestXMLReader(request.get(), n).Read();
    } catch (const vx::Exception& e) {
      keep = false;
      if (!Ask(callbacks, kReadError, e.Message())) break;
    }
    if (callbacks.Progress) callbacks.Progress(++done, total);
    if (keep) requests->Add(request);
  }
  return version;
}

// Parses the bytes (in place when they are writable) once their nodes fit the budget.
template <class Parse>
std::optional<int32_t> ParseAndLoad(vx::IIntfList* requests, std::string_view data, std::string_view displayName,
                                    const XMLLogCallbacks& callbacks, Parse&& parse) {
  const uint64_t nodeCost = CountNodes(data) * kNodeCost;
  if (!WithinLoadBudget(nodeCost, BareName(displayName), callbacks)) return std::nullopt;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = parse(doc);
  return LoadDocument(requests, doc, parsed, nodeCost, displayName, callbacks);
}

}  // namespace

// ---- Public -------------------------------------------------------------------------------------

bool IsValidXMLLog(const pugi::xml_document& document) {
  pugi::xml_node root = document.document_element();
  return root && vx::SameTextAscii(root.name(), "log") &&
         vx::SameTextAscii(FindAttribute(root, "homepage").value(), kXMLLogHomePage) &&
         vx::SameTextAscii(FindAttribute(root, "product").value(), kXMLLogProduct);
}

bool SaveRequestsToXMLLog(vx::IIntfList* requests, const std::string& fileName, bool compact,
                          const XMLLogCallbacks& callbacks) {
  constexpr size_t kFlushAt = size_t{1} << 20;
  TempLogFile file(fileName);
  std::string out;
  auto flush = [&](std::string& buffer) {
    if (buffer.size() < kFlushAt) return;
    file.Write(buffer);
    buffer.clear();
  };
  if (!WriteDocument(requests, compact, callbacks, out, flush)) return false;  // the temporary file goes
  file.Write(out);
  file.Commit();
  return true;
}

std::optional<std::string> SaveRequestsToXMLString(vx::IIntfList* requests, bool compact,
                                                   const XMLLogCallbacks& callbacks) {
  std::string out;
  if (!WriteDocument(requests, compact, callbacks, out, [](std::string&) {})) return std::nullopt;
  return out;
}

TLogFile::TLogFile(const std::string& fileName)
    : fd_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY)) {
  if (!fd_.Valid()) {
    error_ = errno;
    return;
  }
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) {
    error_ = errno;
    return;
  }
  regular_ = S_ISREG(st.st_mode);
  size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
}

std::optional<int32_t> LoadRequestsFromXMLLog(vx::IIntfList* requests, const std::string& fileName,
                                              const XMLLogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "wINetTypes.LoadRequestsFromXMLLog", "Requests");
  TLogFile file(fileName);
  return LoadRequestsFromXMLLog(requests, file, fileName, callbacks);
}

std::optional<int32_t> LoadRequestsFromXMLLog(vx::IIntfList* requests, const TLogFile& file,
                                              const std::string& fileName, const XMLLogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "wINetTypes.LoadRequestsFromXMLLog", "Requests");
  if (file.Fd() < 0 || file.Error() != 0) {
    Report<EWiNetException>(callbacks,
                            Format("Cannot open file \"%s\". %s", fileName, vx::SysErrorMessage(file.Error())));
    return std::nullopt;
  }
  if (!file.IsRegular()) {
    Report<EWiNetException>(callbacks, Format("Cannot load \"%s\": not a regular file", BareName(fileName)));
    return std::nullopt;
  }
  const uint64_t cap = GetXMLLogMaxFileSize();
  if (file.Size() > cap) {
    Report<EWiNetException>(callbacks, Format("Cannot load \"%s\": the file is larger than %llu bytes",
                                              BareName(fileName), static_cast<unsigned long long>(cap)));
    return std::nullopt;
  }
  // Read in place: the document's texts point into this buffer, which lives as long as it. The
  // buffer is not cleared first: every byte of it is read.
  const auto size = static_cast<size_t>(file.Size());
  const auto data = std::make_unique_for_overwrite<char[]>(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = ::pread(file.Fd(), data.get() + have, size - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Report<EWiNetException>(
          callbacks, Format("Cannot read file \"%s\". %s", fileName, vx::SysErrorMessage(n < 0 ? errno : EIO)));
      return std::nullopt;
    }
    have += static_cast<size_t>(n);
  }
  // encoding_utf8 passes the bytes through: the log's 8-bit text stays as it was written.
  return ParseAndLoad(requests, std::string_view(data.get(), size), fileName, callbacks, [&](pugi::xml_document& doc) {
    return doc.load_buffer_inplace(data.get(), size, kParseOptions, pugi::encoding_utf8);
  });
}

std::optional<int32_t> LoadRequestsFromXMLBuffer(vx::IIntfList* requests, std::string_view data,
                                                 std::string_view displayName, const XMLLogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "wINetTypes.LoadRequestsFromXMLLog", "Requests");
  return ParseAndLoad(requests, data, displayName, callbacks, [&](pugi::xml_document& doc) {
    return doc.load_buffer(data.data(), data.size(), kParseOptions, pugi::encoding_utf8);
  });
}

uint64_t GetXMLLogMaxFileSize() { return maxFileSize.load(); }
void SetXMLLogMaxFileSize(uint64_t bytes) { maxFileSize.store(bytes); }
uint64_t GetXMLLogMaxLoadMemory() { return maxLoadMemory.load(); }
void SetXMLLogMaxLoadMemory(uint64_t bytes) { maxLoadMemory.store(bytes); }

void RegisterXMLLog() { vx::RegisterExceptionClass(EXMLDocInValid::StaticClass()); }

}  // namespace wi
