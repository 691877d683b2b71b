// The XML log: the readable session file. One document with the root "log" and one "entry" per
// captured request, written in full (decoded response bodies and socket bytes as Base64) or compact
// (without them), and read back into new requests.
//
// Built in the target model_xmllog (the model plus pugixml), so that the hook library, which links
// the model, never loads the XML library.
//
// The user is reached only through XMLLogCallbacks: console mode, scripts and tests run headless,
// and the model never touches a GUI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plat/UnixSocket.h"
#include "wi/Request.h"

namespace pugi {
class xml_document;
}
namespace vx {
struct IIntfList;
}

namespace wi {

// A document that is not one of our XML logs (IsValidXMLLog failed).
VX_DECLARE_EXCEPTION(EXMLDocInValid, EWiNetException);

// The root's "homepage" and "product" values: written into every log and required on loading.
inline constexpr std::string_view kXMLLogHomePage = "https://kestrova.example/ombrix";
inline constexpr std::string_view kXMLLogProduct = "Ombrix";
inline constexpr std::string_view kXMLLogVersion = "3";

// What saving and loading ask of the user. Every member may be left empty.
struct XMLLogCallbacks {
  // A Yes/No question (an entry failed: "Write Error:"/"Read Error:" + message + CR LF +
  // "Continue?"); true is Yes. Empty: No.
  std::function<bool(const std::string& text)> Ask;
  // An error box with an OK button (a file that cannot be loaded). Empty: the error is raised
  // instead (EXMLDocInValid for a foreign document, EWiNetException otherwise).
  std::function<void(const std::string& text)> ShowError;
  // Called after each entry with the entries done and their total, so long work shows progress and
  // a GUI can process its events there.
  std::function<void(int64_t done, int64_t total)> Progress;
};

// Writes the requests (IwiRequest elements of the list, in list order) as an XML log. The file is
// first written as "<fileName>.tmp" in the same folder (mode 0600), flushed to disk and then renamed
// over fileName, so an existing log is never left truncated. An entry that fails asks whether to go
// on: Yes keeps what was written of it and goes on with the next request; No stops, writes nothing
// and leaves fileName untouched (the result is then false). A file that cannot be written raises
// vx::EOSError and leaves no temporary file behind. True when the log was written.
bool SaveRequestsToXMLLog(vx::IIntfList* requests, const std::string& fileName, bool compact,
                          const XMLLogCallbacks& callbacks = {});
// The same document as bytes; nothing when an entry failed and the answer was No.
std::optional<std::string> SaveRequestsToXMLString(vx::IIntfList* requests, bool compact,
                                                   const XMLLogCallbacks& callbacks = {});

// Reads an XML log and appends one new request (with a new ObjGUID) per element under the root, in
// document order, and gives the log's version. A file that cannot be read, is larger than
// GetXMLLogMaxFileSize(), does not parse, is not one of our logs (the message "Error: Cannot load
// "<file name without folder>", This file is invalid.") or has a version that is not an integer is
// reported through ShowError and adds nothing; the result is then empty. An entry that fails asks
// whether to go on: Yes skips it, No stops with the entries read so far kept.
//
// The file is outside input: no DTD is read, no entity is expanded and nothing is fetched (the XML
// library knows only the predefined entities and character references).
//
// The file is opened once, never through a link and without waiting, and what was opened must be a
// regular file (a FIFO or device put in its place is refused, never waited on). Before the document
// is parsed, and again before its entries become requests, what that would take in memory is
// weighed against GetXMLLogMaxLoadMemory(): a log past it is refused the same way.
std::optional<int32_t> LoadRequestsFromXMLLog(vx::IIntfList* requests, const std::string& fileName,
                                              const XMLLogCallbacks& callbacks = {});

// A log file opened to read: O_NOFOLLOW and O_NONBLOCK, then checked through the descriptor itself,
// so what is read is what was checked. Read it with pread (the offset stays at 0 for the next reader).
class TLogFile {
 public:
  explicit TLogFile(const std::string& fileName);

  // -1 when the file could not be opened; Error() then gives the errno (also of a failed fstat).
  int Fd() const noexcept { return fd_.Get(); }
  int Error() const noexcept { return error_; }
  bool IsRegular() const noexcept { return regular_; }
  uint64_t Size() const noexcept { return size_; }

 private:
  plat::UniqueFd fd_;
  int error_ = 0;
  bool regular_ = false;
  uint64_t size_ = 0;
};

// The same over an opened file; fileName names it in messages.
std::optional<int32_t> LoadRequestsFromXMLLog(vx::IIntfList* requests, const TLogFile& file,
                                              const std::string& fileName, const XMLLogCallbacks& callbacks = {});
// The same over bytes in memory; displayName stands for the file name in messages.
std::optional<int32_t> LoadRequestsFromXMLBuffer(vx::IIntfList* requests, std::string_view data,
                                                 std::string_view displayName, const XMLLogCallbacks& callbacks = {});

// The root is named "log" and has "homepage" and "product" equal to ours (all without letter case).
bool IsValidXMLLog(const pugi::xml_document& document);

// The largest file LoadRequestsFromXMLLog reads (the whole document is held in memory). Default
// 2 GiB. Thread-safe.
uint64_t GetXMLLogMaxFileSize();
void SetXMLLogMaxFileSize(uint64_t bytes);

// The most memory loading may take besides the file's bytes, as estimated before anything is made:
// 64 bytes for each element, text and attribute of the document and 1 KiB for each entry's
// request. A document of many small empty elements takes many times its size. Default 4 GiB.
// Thread-safe.
uint64_t GetXMLLogMaxLoadMemory();
void SetXMLLogMaxLoadMemory(uint64_t bytes);

// Registers the unit's error class; call once after InitModel in each deliverable that links
// model_xmllog. Idempotent.
void RegisterXMLLog();

}  // namespace wi
