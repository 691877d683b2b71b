/*
 * Wraps POSIX file descriptors as streams. OpenFileHandle turns a mode word into open flags and
 * rejects directories. THandleStream and TFileStream read, write and seek a descriptor directly.
 * TSafeHandleStream adds end-of-input tracking for pipes, sockets and terminals, closed-handle
 * checks and count validation. The factory functions hand these out as reference-counted
 * interfaces. System failures become EOSError, and open failures become EFCreateError or
 * EFOpenError naming the expanded path.
 */
#include "vx/FileStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vx {

// ---- Files and errors ---------------------------------------------------------------------------

std::string ExpandFileName(const std::string& fileName) {
  if (fileName.empty()) return fileName;
  std::filesystem::path p(fileName);
  if (p.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the working folder cannot be read, the relative path is kept as given and only lexically
    // normalised.
    if (!ec) p = cwd / p;
  }
  return p.lexically_normal().string();
}

void RaiseOSError(int code) {
  // Code 0 has no system text, so a generic message is used; the code itself still travels on the
  // EOSError.
  std::string text = code ? SysErrorMessage(code) : std::string("A call to an OS function failed");
  throw EOSError(Format("System Error.  Code: %d.\n%s", code, text), code);
}

namespace {

[[noreturn]] void RaiseOpenError(const std::string& fileName, uint16_t mode, int code) {
  std::string name = ExpandFileName(fileName);
  if (mode == fmCreate) throw EFCreateError(Format("Cannot create file \"%s\". %s", name, SysErrorMessage(code)));
  throw EFOpenError(Format("Cannot open file \"%s\". %s", name, SysErrorMessage(code)));
}

int SeekWhence(int origin) {
  switch (origin) {
    case soBeginning: return SEEK_SET;
    case soCurrent: return SEEK_CUR;
    case soEnd: return SEEK_END;
    default: return -1;
  }
}

int64_t SeekHandle(int fd, int64_t offset, int origin) {
  int whence = SeekWhence(origin);
  if (whence < 0) RaiseOSError(EINVAL);
  off_t r = lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) RaiseOSError(errno);
  return static_cast<int64_t>(r);
}

// read() with interrupted calls retried; -1 with errno on failure.
ssize_t ReadHandle(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = read(fd, buffer, count);
    // Only a call interrupted by a signal is retried. Any other failure, or any byte count
    // including 0 at end of file, goes back to the caller.
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Writes all bytes (a terminal or pipe may take them in parts); the bytes written, short only when
// the descriptor takes no more. Failure raises EOSError.
size_t WriteHandle(int fd, const void* buffer, size_t count) {
  auto* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError(errno);
    }
    // A write that accepts nothing would loop forever, so it ends the loop and the caller sees a
    // short count.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void CloseHandle(int fd) {
  if (fd >= 0) close(fd);  // the descriptor is gone whatever close reports
}

}  // namespace

int OpenFileHandle(const std::string& fileName, uint16_t mode) {
  int fd;
  if (mode == fmCreate) {
    // An existing file is truncated, and a new one is readable and writable by its owner only.
    // Close-on-exec keeps the descriptor out of child processes.
    fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else {
    static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
    // The low two bits index kAccess: 0 read, 1 write, 2 both. A value of 3, or share bits above
    // fmShareDenyNone, is refused with EINVAL; the share bits never reach open.
    unsigned access = mode & 3u;
    if (access == 3 || (mode & 0xF0u) > fmShareDenyNone) RaiseOpenError(fileName, mode, EINVAL);
    fd = open(fileName.c_str(), kAccess[access] | O_CLOEXEC);
  }
  if (fd < 0) RaiseOpenError(fileName, mode, errno);
  struct stat st;
  // Opening a directory read-only succeeds, so it is checked afterwards and reported as EISDIR,
  // closing the descriptor first so it does not leak.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    CloseHandle(fd);
    RaiseOpenError(fileName, mode, EISDIR);
  }
  return fd;
}

// ---- Platform streams ---------------------------------------------------------------------------

int32_t THandleStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  ssize_t n = ReadHandle(handle_, buffer, static_cast<size_t>(count));
  if (n < 0) RaiseOSError(errno);
  return static_cast<int32_t>(n);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(WriteHandle(handle_, buffer, static_cast<size_t>(count)));
}

int64_t THandleStream::Seek(int64_t offset, int origin) { return SeekHandle(handle_, offset, origin); }

void THandleStream::SetSize(int64_t newSize) {
  Seek(newSize, soBeginning);
  if (ftruncate(handle_, static_cast<off_t>(newSize)) != 0) RaiseOSError(errno);
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(OpenFileHandle(fileName, mode)) {}

TFileStream::~TFileStream() { CloseHandle(handle_); }

// Setting handle_ to -1 makes the destructor's CloseHandle a no-op, and the caller becomes the
// owner of the descriptor.
int TFileStream::ReleaseHandle() { return std::exchange(handle_, -1); }

// ---- Handle streams -----------------------------------------------------------------------------

namespace {
constexpr const char* kWhere = "vxStreams.TSafeHandleStream";
std::string Where(const char* op) { return std::string(kWhere) + "." + op; }
}  // namespace

TSafeHandleStream::TSafeHandleStream(int handle, bool ownsHandle) : handle_(handle), ownsHandle_(ownsHandle) {
  Classify();
  // Terminals get the hang-up and byte-26 end handling in DoReadBytes, and they refuse Seek and
  // SetSize.
  isConsole_ = handle_ >= 0 && isatty(handle_) == 1;
}

TSafeHandleStream::TSafeHandleStream(const std::string& fileName, uint16_t mode)
    : handle_(TFileStream(fileName, mode).ReleaseHandle()), ownsHandle_(true), seekable_(true) {
  Classify();
}

TSafeHandleStream::~TSafeHandleStream() {
  if (ownsHandle_) CloseHandle(handle_);
}

void TSafeHandleStream::Classify() {
  struct stat st;
  isPipe_ = handle_ >= 0 && fstat(handle_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

int32_t TSafeHandleStream::DoReadBytes(void* buffer, int32_t count, bool readAll) {
  if (count < 0) Validate(false, fault::CannotBeNegative(Where("ReadBytes"), "Count"));
  if (atEnd_ || count == 0 || handle_ < 0) return 0;
  auto* p = static_cast<char*>(buffer);
  int32_t total = 0;
  for (;;) {
    ssize_t n = ReadHandle(handle_, p + total, static_cast<size_t>(count - total));
    if (n < 0) {
      int code = errno;
      // The other end of a pipe or socket has gone, or the terminal hung up: the end of the
      // input, not an error.
      if (code == EPIPE || code == ECONNRESET || (isConsole_ && code == EIO)) {
        atEnd_ = true;
        break;
      }
      // A failure after some bytes arrived is held back so those bytes are not lost.
      if (total == 0) RaiseOSError(code);
      break;  // the bytes that came are returned; the next read meets the error again
    }
    if (n == 0) {
      // For a pipe or socket, 0 ends input for good. A regular file may still grow, so atEnd_
      // stays clear and a later read tries again.
      if (isPipe_) atEnd_ = true;  // every writer has closed the pipe
      break;
    }
    total += static_cast<int32_t>(n);
    // Without readAll one successful read is enough; with it, reading goes on until count bytes
    // arrive or input ends.
    if (!readAll || total >= count) break;
  }
  if (isConsole_) {
    if (total == 0) {
      atEnd_ = true;
    } else if (const void* eof = std::memchr(p, 26, static_cast<size_t>(total))) {
      total = static_cast<int32_t>(static_cast<const char*>(eof) - p);
      atEnd_ = true;
    }
  }
  return total;
}

void TSafeHandleStream::DoReadChecked(void* buffer, int32_t count) {
  if (count <= 0) return;
  if (DoReadBytes(buffer, count, /*readAll=*/true) < count) throw EReadError("Stream read error");
}

int64_t TSafeHandleStream::DoSkip(int64_t count) {
  if (count < 0) Validate(false, fault::IsNegative(Where("Skip"), "Count"));
  if (count == 0 || handle_ < 0) return 0;
  if (seekable_) {
    int64_t pos = DoSeek(0, soCurrent);
    // Never backwards: a position past the end skips nothing.
    int64_t n = std::clamp<int64_t>(DoGetSize() - pos, 0, count);
    DoSeek(n, soCurrent);
    return n;
  }
  // A stream that cannot seek has its skipped bytes read into a stack buffer and discarded, at
  // most kCopyStepSize per read.
  char scratch[kCopyStepSize];
  int64_t total = 0;
  while (total < count) {
    int32_t n =
        DoReadBytes(scratch, static_cast<int32_t>(std::min<int64_t>(kCopyStepSize, count - total)), /*readAll=*/false);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::string TSafeHandleStream::DoReadString(int32_t count) {
  if (count < 0) Validate(false, fault::IsNegative(Where("ReadString"), "Count"));
  std::string s(static_cast<size_t>(count), '\0');
  DoReadChecked(s.data(), count);
  return s;
}

void TSafeHandleStream::DoCloseLayer() {
  if (!ownsHandle_) RaiseCannotClose();
  CloseHandle(std::exchange(handle_, -1));
}

int64_t TSafeHandleStream::DoSeek(int64_t offset, int origin) {
  if (handle_ < 0) RaiseStreamClosed();
  if (isConsole_) Validate(false, Where("Seek") + ": cannot seek on the console");
  return SeekHandle(handle_, offset, origin);
}

int64_t TSafeHandleStream::DoGetSize() {
  int64_t pos = DoSeek(0, soCurrent);
  int64_t size = DoSeek(0, soEnd);
  // The size comes from seeking to the end, so the old position is restored and the caller sees no
  // move.
  DoSeek(pos, soBeginning);
  return size;
}

void TSafeHandleStream::WriteChecked(const void* buffer, int32_t count) {
  if (count < 0) Validate(false, fault::IsNegative(Where("WriteChecked"), "Count"));
  if (count == 0) return;
  if (handle_ < 0) RaiseStreamClosed();
  if (WriteHandle(handle_, buffer, static_cast<size_t>(count)) < static_cast<size_t>(count))
    throw EWriteError("Stream write error");
}

void TSafeHandleStream::FlushLayer() {
  // Terminals and pipes have nothing on disk to sync, so flushing them does nothing.
  if (handle_ < 0 || isConsole_ || isPipe_) return;
  // Devices that cannot be synced (EINVAL, EROFS) have nothing to push to disk.
  if (fsync(handle_) != 0 && errno != EINVAL && errno != EROFS) RaiseOSError(errno);
}

void TSafeHandleStream::SetSize(int64_t value) {
  if (handle_ < 0) RaiseStreamClosed();
  if (isConsole_) Validate(false, Where("SetSize") + ": cannot set the size of the console");
  int64_t old = DoSeek(0, soCurrent);
  DoSeek(value, soBeginning);
  if (ftruncate(handle_, static_cast<off_t>(value)) != 0) {
    int code = errno;
    // errno is saved before lseek can change it, and the position goes back to where it was before
    // the error is raised.
    lseek(handle_, static_cast<off_t>(old), SEEK_SET);
    RaiseOSError(code);
  }
}

TSafeHandleStream_O::TSafeHandleStream_O(const std::string& fileName, bool append, uint16_t mode)
    : TSafeHandleStream(fileName, mode) {
  // Appending is only a seek to the end at open time; the descriptor itself is not opened with
  // O_APPEND.
  if (append) DoSeek(0, soEnd);
}

int64_t TSafeHandleStream_O::CopyFrom(IInputStream* source, int64_t count) {
  return CopyStream(source, static_cast<IOutputStream*>(this), count);
}

void TSafeHandleStream_O::WriteString(std::string_view s) {
  if (!s.empty()) WriteChecked(s.data(), static_cast<int32_t>(s.size()));
}

Ref<IRandomInputStream> NewFileInputStream(const std::string& fileName, uint16_t mode) {
  return MakeRef<TSafeHandleStream_RI>(fileName, mode);
}

Ref<IOutputStream> NewFileOutputStream(const std::string& fileName, uint16_t mode) {
  return MakeRef<TSafeHandleStream_O>(fileName, /*append=*/false, mode);
}

Ref<IHandleInStream> NewHandleInputStream(int handle, bool ownsHandle) {
  return MakeRef<TSafeHandleStream_I>(handle, ownsHandle);
}

Ref<IHandleOutStream> NewHandleOutputStream(int handle, bool ownsHandle) {
  return MakeRef<TSafeHandleStream_O>(handle, ownsHandle);
}

void RegisterFileStreams() {
  RegisterInterface<IHandleInStream>("IHandleInStream");
  RegisterInterface<IHandleRandomInStream>("IHandleRandomInStream");
  RegisterInterface<IHandleOutStream>("IHandleOutStream");
}

}  // namespace vx
