/*
 * Gathers general helpers: object ids, validation and fault messages, OS error text, re-raising
 * with a rewritten message, reporting of errors from destructors, and a debug trace. It also
 * registers the built-in exception classes and interfaces at start-up. Re-raising and the
 * exception wrapper rethrow inside a thread-local silent scope that RaisingSilently reports. The
 * trace sink and destructor hook are atomics swapped by their setters, and the trace sink is
 * chosen from the environment on first use.
 */
#include "vx/GenUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ObjectIdCounter.h"

namespace vx {

// ---- Object ids ---------------------------------------------------------------------------------

int64_t NextObjectID() {
  static std::atomic<uint64_t>* const counter = vx_module_object_id_counter();
  // The first id after storing last is last + 1. Relaxed ordering suffices because each fetch_add
  // still returns a distinct value.
  return static_cast<int64_t>(counter->fetch_add(1, std::memory_order_relaxed) + 1);
}

void SetObjectIDCounterForTest(uint64_t last) { vx_module_object_id_counter()->store(last); }

bool ObjectsEqual(IInterface* a, IInterface* b) {
  // Identical pointers, two nulls included, are equal. Otherwise both must support IHashable, and
  // a's Equals decides.
  if (a == b) return true;
  if (!a || !b) return false;
  auto ha = Query<IHashable>(a);
  return ha && Supports<IHashable>(b) && ha->Equals(b);
}

// ---- Validation ---------------------------------------------------------------------------------

void Validate(bool condition, std::string_view msg) {
  if (!condition) throw EvxValidation(std::string(msg));
}

namespace fault {
namespace {
std::string Param(std::string_view where, std::string_view param, std::string_view tail) {
  std::string s;
  s.reserve(where.size() + param.size() + tail.size() + 16);
  // Example: where X.Create, param Count and tail "is negative" give X.Create: parameter "Count"
  // is negative.
  s.append(where).append(": parameter \"").append(param).append("\" ").append(tail);
  return s;
}
}  // namespace
std::string IsNil(std::string_view w, std::string_view p) { return Param(w, p, "is nil"); }
std::string IsBlank(std::string_view w, std::string_view p) { return Param(w, p, "is blank"); }
std::string IsNegative(std::string_view w, std::string_view p) { return Param(w, p, "is negative"); }
std::string CannotBeNegative(std::string_view w, std::string_view p) { return Param(w, p, "cannot be negative"); }
std::string MustBePositive(std::string_view w, std::string_view p) { return Param(w, p, "must be positive"); }
std::string IsNotPositive(std::string_view w, std::string_view p) { return Param(w, p, "is not positive"); }
std::string IsInvalid(std::string_view w, std::string_view p) { return Param(w, p, "is invalid"); }
std::string OutOfBounds(std::string_view w, std::string_view p, int64_t index, int64_t high) {
  return Param(w, p, Format("is out of bounds (%d is not in 0..%d)", index, high));
}
std::string IsExhausted(std::string_view w, std::string_view p) { return Param(w, p, "is exhausted"); }
std::string SameObject(std::string_view w, std::string_view p1, std::string_view p2) {
  return std::string(w) + ": parameters \"" + std::string(p1) + "\" and \"" + std::string(p2) +
         "\" are the same object";
}
std::string SameAsOther(std::string_view w, std::string_view p, std::string_view other) {
  return Param(w, p, "is the same object as \"" + std::string(other) + "\"");
}
std::string IsEmptyArray(std::string_view w, std::string_view p) { return Param(w, p, "is an empty array"); }
std::string UnsupportedType(std::string_view w, std::string_view p, int typeCode) {
  return Param(w, p, Format("is of an unsupported type (type code %d)", typeCode));
}
std::string IteratorAtEof(std::string_view w) { return std::string(w) + ": iterator is already at EOF"; }
}  // namespace fault

// ---- OS errors ----------------------------------------------------------------------------------

std::string SysErrorMessage(int code) {
  // The system's own English text: strerror would translate it by the process locale.
  const char* m = strerrordesc_np(code);
  return m ? std::string(m) : Format("Unknown error %d", code);
}

void RaiseLastOSError(std::string_view text, int code) {
  std::string msg = SysErrorMessage(code);
  if (!text.empty()) msg = std::string(text) + ": " + msg;
  throw EOSError(std::move(msg), code);
}

void CheckOSResult(bool condition, std::string_view text) {
  if (!condition) RaiseLastOSError(text, errno);
}

// ---- Re-raising ---------------------------------------------------------------------------------

namespace {
thread_local int silentDepth = 0;
struct SilentScope {
  SilentScope() { ++silentDepth; }
  ~SilentScope() { --silentDepth; }
};
}  // namespace

bool RaisingSilently() { return silentDepth > 0; }

std::string ReplaceMessageMarker(std::string_view text, std::string_view message) {
  static constexpr std::string_view marker = "[e.message]";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool hit = text.size() - i >= marker.size();
    for (size_t k = 0; hit && k < marker.size(); ++k)
      hit = std::tolower(static_cast<unsigned char>(text[i + k])) == marker[k];
    if (hit) {
      out.append(message);
      i += marker.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

void ReRaiseWithMessage(std::string_view text) {
  std::exception_ptr p = std::current_exception();
  if (!p)
    throw EvxValidation("vxGenUtil.ReRaiseWithMessage: this routine must be called from within an exception handler");
  // RaisingSilently answers true while the rethrown exception travels out of this call.
  SilentScope silent;
  try {
    std::rethrow_exception(p);
  } catch (Exception& e) {
    e.SetMessage(ReplaceMessageMarker(text, e.Message()));
    // The same object is rethrown with its new message, so its class is kept; any other exception
    // becomes a plain Exception.
    throw;
  } catch (std::exception& e) {
    throw Exception(ReplaceMessageMarker(text, e.what()));
  } catch (...) {
    throw Exception(ReplaceMessageMarker(text, "unknown error"));
  }
}

void HandleDestructorError() {
  std::string m = CurrentExceptionMessage();
  // When the prefix is already present, the message is kept as it was, so repeated destructor
  // failures do not stack the prefix.
  if (m.find(kDestructorErrorPrefix) != std::string::npos)
    ReRaiseWithMessage("[E.Message]");
  ReRaiseWithMessage(std::string(kDestructorErrorPrefix) + "[E.Message]");
}

std::string CurrentExceptionMessage() {
  std::exception_ptr p = std::current_exception();
  if (!p) return {};
  try {
    std::rethrow_exception(p);
  } catch (std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string CurrentExceptionClassName() {
  std::exception_ptr p = std::current_exception();
  if (!p) return {};
  try {
    std::rethrow_exception(p);
  } catch (Exception& e) {
    return e.ClassName();
  } catch (std::exception&) {
    return "Exception";
  } catch (...) {
    return "Exception";
  }
}

namespace {
void DefaultDestructorErrorHook(const std::string& message) { Trace(message); }
std::atomic<DestructorErrorHook> destructorHook{&DefaultDestructorErrorHook};
}  // namespace

DestructorErrorHook SetDestructorErrorHook(DestructorErrorHook hook) {
  // A null hook restores the default, which traces the message; the previous hook is returned.
  return destructorHook.exchange(hook ? hook : &DefaultDestructorErrorHook);
}

// Everything is caught because this runs from destructors, where an escaping exception would end
// the program.
void ReportDestructorError() noexcept {
  try {
    std::string m = CurrentExceptionMessage();
    if (m.find(kDestructorErrorPrefix) == std::string::npos) m = std::string(kDestructorErrorPrefix) + m;
    destructorHook.load()(m);
  } catch (...) {
  }
}

// ---- Debug trace --------------------------------------------------------------------------------

namespace {
std::mutex traceLock;
FILE* traceFile = nullptr;

void StderrSink(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}
void FileSink(std::string_view line) {
  std::lock_guard g(traceLock);
  if (traceFile) {
    std::fprintf(traceFile, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(traceFile);
  }
}
// Opens the trace file for appending: never through a link, never a FIFO or device (opening one could
// block the host), and a missing file is created (mode 0600) only in a folder of this user that
// nobody else may write to. Nothing when any of that fails.
FILE* OpenTraceFile(const char* path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the flag is cleared again once the file
  // proves regular.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    // Example: trace.log checks ., /trace.log checks /, and /tmp/a/t.log checks /tmp/a.
    const std::string folder = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return nullptr;
    // O_EXCL with O_NOFOLLOW makes creation fail if anything, a link included, appeared at the
    // path after the folder check.
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  FILE* file = nullptr;
  // Non-regular files are refused, and F_SETFL replaces the status flags, dropping O_NONBLOCK
  // before writing starts.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) == 0)
    file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

TraceSink InitialSink() {
  // A set-user-id (secure-execution) process takes nothing from an environment its caller chose.
  const char* v = ::secure_getenv("OMBRIX_TRACE");
  // Unset, empty or 0 turns tracing off; 1 or stderr writes to standard error; any other value is
  // taken as a file path.
  if (!v || !*v || std::strcmp(v, "0") == 0) return nullptr;
  if (std::strcmp(v, "1") == 0 || std::strcmp(v, "stderr") == 0) return &StderrSink;
  traceFile = OpenTraceFile(v);
  return traceFile ? &FileSink : nullptr;
}
std::atomic<TraceSink>& Sink() {
  // The environment is read on first use only; later changes go through SetTraceSink.
  static std::atomic<TraceSink> sink{InitialSink()};
  return sink;
}
}  // namespace

TraceSink SetTraceSink(TraceSink sink) { return Sink().exchange(sink); }
bool TraceEnabled() { return Sink().load() != nullptr; }
int TraceDescriptor() {
  const TraceSink sink = Sink().load();
  if (sink == &StderrSink) return STDERR_FILENO;
  // Only the two built-in sinks have a known descriptor; a sink set by a caller gives -1.
  if (sink != &FileSink) return -1;
  std::lock_guard g(traceLock);
  return traceFile ? ::fileno(traceFile) : -1;
}
void Trace(std::string_view line) {
  if (TraceSink s = Sink().load()) {
    // errno is saved so tracing between a failing call and its error check leaves the reported
    // code intact.
    int saved = errno;
    s(line);
    errno = saved;
  }
}

void TraceException(std::string_view routine) noexcept {
  try {
    if (!TraceEnabled()) return;
    Trace(std::string(routine) + " Raised. " + CurrentExceptionClassName() + ": " + CurrentExceptionMessage());
  } catch (...) {
  }
}

// ---- Exception wrapper --------------------------------------------------------------------------

void TExceptionWrapper::RaiseException() {
  if (!e_) return;
  // Clearing e_ before rethrowing makes a second RaiseException do nothing.
  std::exception_ptr e = std::exchange(e_, nullptr);
  if (silent_) {
    SilentScope silent;
    std::rethrow_exception(e);
  }
  std::rethrow_exception(e);
}

namespace {
const ExceptionClass* const kBuiltinClasses[] = {
    &Exception::StaticClass(),     &EvxValidation::StaticClass(), &EvxTypedStream::StaticClass(),
    &EvxReadChunkHeader::StaticClass(), &EvxSilentException::StaticClass(), &EAbort::StaticClass(),
    &EConvertError::StaticClass(), &ERangeError::StaticClass(),   &EIntOverflow::StaticClass(),
    &EOutOfMemory::StaticClass(),  &EStreamError::StaticClass(),  &EFilerError::StaticClass(),
    &EReadError::StaticClass(),    &EWriteError::StaticClass(),   &EFCreateError::StaticClass(),
    &EFOpenError::StaticClass(),   &EOSError::StaticClass(),     &EListError::StaticClass(),
};
}  // namespace

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterGenUtil() {
  // Registering by name lets FindExceptionClass find these classes and raise them through their
  // throwers.
  for (auto* c : kBuiltinClasses) RegisterExceptionClass(*c);
  RegisterInterface<IIdentity>("IIdentity");
  RegisterInterface<IVector>("IVector");
  RegisterInterface<IAssociation>("IAssociation");
  RegisterInterface<IIterator>("IIterator");
  RegisterInterface<IIntfIterator>("IIntfIterator");
  RegisterInterface<IHashable>("IHashable");
  RegisterInterface<IExceptionWrapper>("IExceptionWrapper");
}

}  // namespace vx
