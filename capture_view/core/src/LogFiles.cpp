#include "cv/LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "LogStreams.h"
#include "plat/UrlCache.h"
#include "vx/Exceptions.h"
#include "vx/FileStreams.h"
#include "vx/Format.h"
#include "vx/IntfList.h"
#include "vx/MemStreams.h"
#include "vx/PropertyBag.h"
#include "vx/Trace.h"
#include "vx/TypedStreams.h"
#include "vx/Validation.h"
#include "wi/Request.h"
#include "wi/XMLLog.h"

namespace cv {

using vx::Format;
using vx::Ref;

namespace {

constexpr std::string_view kListPersistName = "vx.IntfList";
constexpr std::string_view kUnsupportedLogFile = "Unsupported log file \"%s\"";  // verbatim
constexpr std::string_view kExportContentRaised = "ExportLogContentToDir Raised.";  // verbatim
// Progress is reported after this many requests (and at the end).
constexpr int64_t kProgressStep = 256;

// Thrown out of a progress callback to end the work; never leaves this unit.
struct Cancelled {};

// Asks the progress callback every kProgressStep requests and at the end; throws Cancelled on a no.
class ProgressTicker {
 public:
  ProgressTicker(const LogProgress& progress, int64_t total) : progress_(progress), total_(total) {}
  void Step(int64_t done) const {
    if (progress_ && (done % kProgressStep == 0 || done == total_) && !progress_(done, total_)) throw Cancelled{};
  }

 private:
  const LogProgress& progress_;
  int64_t total_;
};

// The XML log's callbacks over ours: the question as given, progress that can stop the work.
wi::XMLLogCallbacks XMLCallbacks(const LogCallbacks& callbacks) {
  wi::XMLLogCallbacks c;
  c.Ask = callbacks.Ask;
  if (callbacks.Progress)
    c.Progress = [&progress = callbacks.Progress](int64_t done, int64_t total) {
      if ((done % kProgressStep == 0 || done == total) && !progress(done, total)) throw Cancelled{};
    };
  return c;
}

Ref<wi::IwiRequest> RequestAt(vx::IIntfList* list, int32_t i) {
  Ref<wi::IwiRequest> r = vx::Query<wi::IwiRequest>(list->GetIntf(i).get());
  if (!r) throw vx::EvxValidation(Format("cv.LogFiles: list element %d is not a request", i));
  return r;
}

// The list record's bytes up to its count: the object tag, the persist name and the element GUID of
// a list typed by IwiRequest, exactly as the list writes them (taken from the list itself, once).
const std::string& ListFramePrefix() {
  static const std::string prefix = [] {
    auto mem = vx::NewStrStream();
    auto ts = vx::NewTypedOutputStream(Ref<vx::IOutputStream>(mem.get()));
    ts->SetTagged(true);
    ts->WriteInterface(vx::NewIntfList(wi::IwiRequest::IID).get());
    std::string bytes = mem->GetDataString();
    bytes.resize(bytes.size() - 4);  // the empty list's count
    return bytes;
  }();
  return prefix;
}

// Restores a typed stream's tagged mode at the end of a scope.
template <class S>
class TaggedScope {
 public:
  TaggedScope(S& s, bool tagged) : s_(s), old_(s.GetTagged()) { s_.SetTagged(tagged); }
  ~TaggedScope() { s_.SetTagged(old_); }
  TaggedScope(const TaggedScope&) = delete;
  TaggedScope& operator=(const TaggedScope&) = delete;

 private:
  S& s_;
  bool old_;
};

void WriteNativeLogBody(vx::IIntfList* requests, vx::ITypedOutputStream& ts, const LogCallbacks& callbacks) {
  ts.SetTagged(true);
  auto header = vx::NewPropertyBag();
  header->SetValue("version", vx::Variant(kNativeLogVersion));
  header->SetValue("homepage", vx::Variant(std::string(wi::kXMLLogHomePage)));
  header->SetValue("product", vx::Variant(std::string(kNativeLogProduct)));
  header->WriteTo(ts);
  // The list as WriteObject writes it, element by element, so long saves report progress.
  const std::string& prefix = ListFramePrefix();
  ts.WriteRaw(prefix.data(), static_cast<int32_t>(prefix.size()));
  const int32_t n = requests->GetCount();
  TaggedScope untagged(ts, false);
  ts.WriteLongInt(n);
  const ProgressTicker ticker(callbacks.Progress, n);
  for (int32_t i = 0; i < n; ++i) {
    ts.WriteInterface(RequestAt(requests, i).get());
    ticker.Step(i + 1);
  }
}

int32_t ReadNativeLogBody(vx::IIntfList* requests, vx::ITypedInputStream& ts, const LogCallbacks& callbacks) {
  ts.SetTagged(true);
  const vx::PropertyRecord header = vx::PropertyRecord::Read(ts);
  const int32_t version = vx::VarToInt32(header.Get("version"));
  (void)header.Get("homepage");
  (void)header.Get("product");

  TaggedScope untagged(ts, false);
  uint8_t tag = 0;
  ts.ReadRaw(&tag, 1);
  if (tag != vx::vtInterface)
    throw vx::EvxTypedStream(Format("cv.ReadNativeLog: expected the request list, but found %s", vx::ValTypeName(tag)));
  const std::string name = ts.ReadAnsiString();
  if (!vx::SamePersistName(name, kListPersistName))
    throw vx::EvxTypedStream(Format("cv.ReadNativeLog: unexpected object type: \"%s\"", name));
  std::array<uint8_t, 16> guid{};
  ts.ReadBuffer(guid.data(), static_cast<int32_t>(guid.size()));
  const int32_t n = ts.ReadLongInt();
  if (n < 0) throw vx::EvxTypedStream("cv.ReadNativeLog: count is negative");
  requests->Clear();
  // Only request records are made; a count the file cannot back ends at the file's end.
  static constexpr std::string_view kAllowed[] = {wi::kRequestPersistName};
  const ProgressTicker ticker(callbacks.Progress, n);
  for (int32_t i = 0; i < n; ++i) {
    Ref<vx::IPersistObject> obj = ts.ReadObjectOf(kAllowed);
    Ref<wi::IwiRequest> request = vx::Query<wi::IwiRequest>(obj.get());
    if (!request) throw vx::EvxTypedStream(Format("cv.ReadNativeLog: element %d is not a request", i));
    requests->Add(request);
    ticker.Step(i + 1);
  }
  return version;
}

std::string OpenError(const std::string& fileName, int code) {
  return Format("Cannot open file \"%s\". %s", fileName, vx::SysErrorMessage(code));
}

// The first bytes of an opened log file; nothing when it is not a regular file (a folder, FIFO or
// device is no log).
std::string ReadHead(const wi::TLogFile& file, size_t count) {
  if (!file.IsRegular()) return {};
  std::string head(count, '\0');
  size_t have = 0;
  while (have < count) {
    const ssize_t n = ::pread(file.Fd(), head.data() + have, count - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  head.resize(have);
  return head;
}

// Raises when the log file could not be opened.
void CheckOpened(const wi::TLogFile& file, const std::string& fileName) {
  if (file.Fd() < 0 || file.Error() != 0) throw wi::EWiNetException(OpenError(fileName, file.Error()));
}

// A native log from an opened regular file, read from its start.
std::optional<int32_t> ReadNativeLogFile(vx::IIntfList* requests, const wi::TLogFile& file,
                                         const LogCallbacks& callbacks) {
  Ref<vx::IInputStream> in(vx::NewHandleInputStream(file.Fd(), /*ownsHandle=*/false).get());
  return ReadNativeLogFrom(requests, vx::MakeRef<detail::TBufferedInStream>(in), callbacks);
}

// Letters, digits and the usual punctuation survive; control characters (and NUL) go.
std::string WithoutControls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

// Reads a cache file the cache vouches for: a regular file, never through a link.
std::optional<std::string> ReadCacheFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    vx::CheckOSResult(n >= 0, Format("Cannot read file \"%s\"", path));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// The live cache file of a response served from the cache, when the current cache keeps it.
std::optional<std::string> LiveCacheFile(wi::IwiRequest& request) {
  if (!request.GetResponseCameFromCache()) return std::nullopt;
  Ref<wi::IwiCacheInfo> snapshot = request.GetAfterRequestCacheInfo();
  if (!snapshot) return std::nullopt;
  const std::string local = snapshot->GetLocalFileName();
  // A snapshot restored from a log names any path its author chose: only a file the cache of this
  // run still keeps as its own is ever opened.
  if (local.empty() || !plat::CurrentUrlCache()->LocalFileExists(local)) return std::nullopt;
  return local;
}

void ExportOneContent(wi::IwiRequest& request, int32_t n, const detail::PrivateFolder& folder) {
  if (const auto local = LiveCacheFile(request)) {
    if (const auto data = ReadCacheFile(*local)) {
      std::string base = WithoutControls(LogDisplayName(*local));
      if (base.empty() || base == "." || base == "..") base = "content";
      folder.WriteFile(std::to_string(n) + "_" + base, *data);
      return;
    }
  }
  const std::string name = ContentFileName(n, &request);
  request.PrepareContent();
  std::string bytes;
  {
    wi::RequestLock lock(&request);
    Ref<vx::IMemoryStream> decoded = request.GetDecompressContent();
    if (decoded && decoded->GetSize() > 0)
      bytes = decoded->AsString();
    else if (Ref<vx::IMemoryStream> raw = request.GetResponseContent())
      bytes = raw->AsString();
  }
  folder.WriteFile(name, bytes);
}

}  // namespace

// ---- Native log ---------------------------------------------------------------------------------

bool WriteNativeLogTo(vx::IIntfList* requests, const Ref<vx::IOutputStream>& stream, const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.WriteNativeLog", "Requests");
  try {
    auto ts = vx::NewTypedOutputStream(stream);
    WriteNativeLogBody(requests, *ts, callbacks);
    return true;
  } catch (const Cancelled&) {
    return false;
  }
}

bool WriteNativeLog(vx::IIntfList* requests, const std::string& fileName, const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.WriteNativeLog", "Requests");
  detail::TempTargetFile file(fileName);
  if (!WriteNativeLogTo(requests, file.Stream(), callbacks)) return false;
  file.Commit();
  return true;
}

std::optional<int32_t> ReadNativeLogFrom(vx::IIntfList* requests, const Ref<vx::IInputStream>& stream,
                                         const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.ReadNativeLog", "Requests");
  try {
    auto ts = vx::NewTypedInputStream(stream);
    return ReadNativeLogBody(requests, *ts, callbacks);
  } catch (const Cancelled&) {
    return std::nullopt;
  }
}

std::optional<int32_t> ReadNativeLog(vx::IIntfList* requests, const std::string& fileName,
                                     const LogCallbacks& callbacks) {
  const wi::TLogFile file(fileName);
  CheckOpened(file, fileName);
  if (!file.IsRegular())
    throw wi::EWiNetException(Format("Cannot load \"%s\": not a regular file", LogDisplayName(fileName)));
  return ReadNativeLogFile(requests, file, callbacks);
}

// ---- Any log ------------------------------------------------------------------------------------

LogFileKind SniffLogFile(std::string_view head) {
  if (head.empty()) return LogFileKind::Unknown;
  // The header bag's count is a tagged integer element.
  switch (static_cast<uint8_t>(head[0])) {
    case vx::vtShort:
    case vx::vtSmall:
    case vx::vtLongInt:
    case vx::vtInt64:
    case vx::vtByte:
    case vx::vtWord:
    case vx::vtLongWord:
      return LogFileKind::Native;
    default:
      break;
  }
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head[0] == ' ' || head[0] == '\t' || head[0] == '\r' || head[0] == '\n'))
    head.remove_prefix(1);
  return head.starts_with('<') ? LogFileKind::XML : LogFileKind::Unknown;
}

std::optional<LogFileInfo> ReadLogFile(vx::IIntfList* requests, const std::string& fileName,
                                       const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.ReadLogFile", "Requests");
  LogFileInfo info;
  // One descriptor for the look at the first bytes and the read: what is read is what was looked at.
  const wi::TLogFile file(fileName);
  CheckOpened(file, fileName);
  switch (SniffLogFile(ReadHead(file, 64))) {
    case LogFileKind::Native: {
      const auto version = ReadNativeLogFile(requests, file, callbacks);
      if (!version) return std::nullopt;
      info.Version = *version;
      break;
    }
    case LogFileKind::XML: {
      auto loaded = vx::NewIntfList(wi::IwiRequest::IID);
      try {
        // Without an error box the loader raises its errors (a foreign or malformed document).
        const auto version = wi::LoadRequestsFromXMLLog(loaded.get(), file, fileName, XMLCallbacks(callbacks));
        info.Version = version.value_or(0);
      } catch (const Cancelled&) {
        return std::nullopt;
      }
      requests->Clear();
      requests->AddItems(loaded);
      break;
    }
    case LogFileKind::Unknown:
      throw wi::EWiNetException(Format(kUnsupportedLogFile, LogDisplayName(fileName)));
  }
  if (requests->GetCount() > 0)
    if (Ref<wi::IwiRequest> first = vx::Query<wi::IwiRequest>(requests->GetIntf(0).get()))
      info.IsAddonLog = first->GetIE_PageID() != 0;
  return info;
}

// ---- Exports ------------------------------------------------------------------------------------

bool ExportRequests(vx::IIntfList* requests, uint8_t format, const std::string& fileName,
                    const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.ExportRequests", "Requests");
  switch (format) {
    case lfNativeLog:
      return WriteNativeLog(requests, fileName, callbacks);
    case lfFullXMLLog:
    case lfCompactXMLLog:
      try {
        return wi::SaveRequestsToXMLLog(requests, fileName, format == lfCompactXMLLog, XMLCallbacks(callbacks));
      } catch (const Cancelled&) {
        return false;
      }
    case lfURLList:
      return ExportURLList(requests, fileName, callbacks);
    case lfContentToDir:
      return ExportLogContentToDir(requests, fileName, callbacks);
    default:
      return true;
  }
}

bool ExportURLList(vx::IIntfList* requests, const std::string& fileName, const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.ExportURLList", "Requests");
  const int32_t n = requests->GetCount();
  std::string text;
  try {
    const ProgressTicker ticker(callbacks.Progress, n);
    for (int32_t i = 0; i < n; ++i) {
      text += RequestAt(requests, i)->GetURL();
      text += "\r\n";
      ticker.Step(i + 1);
    }
  } catch (const Cancelled&) {
    return false;
  }
  detail::TempTargetFile file(fileName);
  file.Stream()->WriteString(text);
  file.Commit();
  return true;
}

bool ExportLogContentToDir(vx::IIntfList* requests, const std::string& folder, const LogCallbacks& callbacks) {
  vx::ValidateNotNil(requests, "cv.ExportLogContentToDir", "Requests");
  const detail::PrivateFolder target(folder);
  const int32_t n = requests->GetCount();
  try {
    const ProgressTicker ticker(callbacks.Progress, n);
    for (int32_t i = 0; i < n; ++i) {
      try {
        ExportOneContent(*RequestAt(requests, i), i + 1, target);
      } catch (const vx::Exception& e) {
        vx::Trace(std::string(kExportContentRaised) + e.ClassName() + ":" + e.Message());
      } catch (const std::exception& e) {
        vx::Trace(std::string(kExportContentRaised) + "std::exception:" + e.what());
      }
      ticker.Step(i + 1);
    }
  } catch (const Cancelled&) {
    return false;
  }
  return true;
}

std::string ShortenContentName(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (stem.size() <= 35) return std::string(name);
  return std::string(stem.substr(0, 31)) + std::string(ext);
}

std::string ContentFileName(int32_t n, wi::IwiRequest* request) {
  return std::to_string(n) + "_" + ShortenContentName(WithoutControls(wi::GetRequestFileName(request)));
}

std::string ContentFolderStamp(const std::tm& t) {
  return Format("%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
}

std::string LogDisplayName(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  return std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

}  // namespace cv
