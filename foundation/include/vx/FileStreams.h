// Streams over file descriptors: the platform handle and file streams, and the library's handle
// streams (made from an open descriptor, which they may own, or from a file name and an open mode).
//
// Terminals get the console rules: they cannot be positioned or resized, their output is never
// synced to disk, a read of 0 bytes or a byte 26 (Ctrl-Z) ends the input. A pipe or socket whose
// writer has gone ends the input too (never an error), and the end is sticky.
#pragma once

#include <cstdint>
#include <string>

#include "vx/Streams.h"

namespace vx {

// ---- Open modes ---------------------------------------------------------------------------------

// fmCreate creates or truncates a file for reading and writing. Any other mode opens an existing file:
// the access is mode & 3 (read, write, read and write; 3 fails), the sharing mode & 0xF0 (values
// above 0x40 fail). Files are created with permission 0600: they may hold captured traffic.
// Sharing is checked but not enforced: this platform has no mandatory sharing modes.
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// Opens the file by the mode rules above and returns its descriptor (close-on-exec). Failure raises
// EFCreateError "Cannot create file \"%s\". %s" (fmCreate) or EFOpenError "Cannot open file \"%s\". %s"
// with the absolute file name and the system's message.
int OpenFileHandle(const std::string& fileName, uint16_t mode);

// The absolute, normalised form of a file name (relative names are taken from the working folder).
std::string ExpandFileName(const std::string& fileName);

// EOSError "System Error.  Code: %d." + line break + the system's message for the code ("A call to
// an OS function failed" for code 0).
[[noreturn]] void RaiseOSError(int code);

// ---- Platform streams ---------------------------------------------------------------------------

// The platform stream over a descriptor it does not own. Read and Write retry interrupted calls and
// raise EOSError on failure; Seek moves the file offset; SetSize moves to the new size and ends the
// file there.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : handle_(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  void SetSize(int64_t newSize) override;
  StreamKind Kind() const override { return StreamKind::Handle; }
  int Handle() const { return handle_; }

 protected:
  int handle_;
};

// The platform file stream: opens the file by name and mode (see OpenFileHandle) and closes it when
// destroyed, unless the descriptor was taken over with ReleaseHandle.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  // Hands the descriptor over to the caller; the stream is left without one.
  int ReleaseHandle();
};

// ---- Interfaces ---------------------------------------------------------------------------------

struct IHandleInStream : virtual IInputStream {
  VX_IID("{3EBF826C-F783-4D6D-86E4-C4A70558E5F9}");
  virtual int GetHandle() = 0;
  virtual bool GetOwnsHandle() = 0;
  virtual void SetOwnsHandle(bool value) = 0;
};

struct IHandleRandomInStream : virtual IRandomInputStream {
  VX_IID("{339CC082-1C5E-414C-ACDC-27E2469C80CB}");
  virtual int GetHandle() = 0;
  virtual bool GetOwnsHandle() = 0;
  virtual void SetOwnsHandle(bool value) = 0;
  virtual Ref<IHandleInStream> AsHandleInStream() = 0;
};

struct IHandleOutStream : virtual IOutputStream {
  VX_IID("{4C4A9F9C-36E0-4A44-A147-B417630BC041}");
  virtual int GetHandle() = 0;
  virtual bool GetOwnsHandle() = 0;
  virtual void SetOwnsHandle(bool value) = 0;
};

// ---- Handle streams -----------------------------------------------------------------------------

// The shared state and rules of the three handle streams. A negative handle means closed.
class TSafeHandleStream : public TInterfacedObject {
 public:
  // Takes over an open descriptor; a terminal gets the console rules.
  TSafeHandleStream(int handle, bool ownsHandle);
  // Opens the file by name (see OpenFileHandle); owns the descriptor and skips by seeking.
  TSafeHandleStream(const std::string& fileName, uint16_t mode);
  ~TSafeHandleStream() override;
  TSafeHandleStream(const TSafeHandleStream&) = delete;
  TSafeHandleStream& operator=(const TSafeHandleStream&) = delete;

  int Handle() const { return handle_; }
  bool OwnsHandle() const { return ownsHandle_; }
  bool Seekable() const { return seekable_; }
  bool IsConsole() const { return isConsole_; }
  bool AtEnd() const { return atEnd_; }

  virtual void WriteChecked(const void* buffer, int32_t count);
  virtual void Flush() { FlushLayer(); }
  // Syncs a file to disk; nothing for terminals, pipes and sockets.
  virtual void FlushLayer();
  // Moves to the new size and ends the file there; on failure moves back and raises EOSError.
  virtual void SetSize(int64_t value);

 protected:
  int32_t DoReadBytes(void* buffer, int32_t count, bool readAll);
  void DoReadChecked(void* buffer, int32_t count);
  int64_t DoSkip(int64_t count);
  std::string DoReadString(int32_t count);
  void DoCloseLayer();
  int64_t DoSeek(int64_t offset, int origin);
  int64_t DoGetSize();
  int DoGetHandle() const { return handle_; }
  bool DoGetOwnsHandle() const { return ownsHandle_; }
  void DoSetOwnsHandle(bool value) { ownsHandle_ = value; }

 private:
  void Classify();
  int handle_;
  bool ownsHandle_;
  bool seekable_ = false;
  bool isConsole_ = false;
  bool isPipe_ = false;  // a pipe or socket: a read of 0 bytes means the writer has gone
  bool atEnd_ = false;
};

class TSafeHandleStream_I : public TSafeHandleStream, public virtual IHandleInStream {
 public:
  using TSafeHandleStream::TSafeHandleStream;
  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override {
    return DoReadBytes(buffer, count, readAll);
  }
  void ReadChecked(void* buffer, int32_t count) override { DoReadChecked(buffer, count); }
  int64_t Skip(int64_t count) override { return DoSkip(count); }
  std::string ReadString(int32_t count) override { return DoReadString(count); }
  bool IsClosed() override { return Handle() < 0; }
  void Close() override { DoCloseLayer(); }
  void CloseLayer() override { DoCloseLayer(); }
  // A read of a descriptor may block: true only once closed.
  bool DataAvailable() override { return IsClosed(); }
  IInputStreamArray GetWrappedInputStreams() override { return {}; }
  int GetHandle() override { return DoGetHandle(); }
  bool GetOwnsHandle() override { return DoGetOwnsHandle(); }
  void SetOwnsHandle(bool value) override { DoSetOwnsHandle(value); }
};

class TSafeHandleStream_RI : public TSafeHandleStream_I, public virtual IHandleRandomInStream {
 public:
  using TSafeHandleStream_I::TSafeHandleStream_I;
  int GetHandle() override { return DoGetHandle(); }
  bool GetOwnsHandle() override { return DoGetOwnsHandle(); }
  void SetOwnsHandle(bool value) override { DoSetOwnsHandle(value); }
  Ref<IHandleInStream> AsHandleInStream() override { return Ref<IHandleInStream>(this); }
  int64_t GetSize() override { return DoGetSize(); }
  int64_t GetPosition() override { return DoSeek(0, soCurrent); }
  void SetPosition(int64_t value) override { DoSeek(value, soBeginning); }
  int64_t Seek(int64_t offset, int origin) override { return DoSeek(offset, origin); }
};

class TSafeHandleStream_O : public TSafeHandleStream, public virtual IHandleOutStream {
 public:
  using TSafeHandleStream::TSafeHandleStream;
  // Opens by name; with append the stream starts at the end of the file.
  TSafeHandleStream_O(const std::string& fileName, bool append, uint16_t mode);
  void WriteChecked(const void* buffer, int32_t count) override { TSafeHandleStream::WriteChecked(buffer, count); }
  void Flush() override { TSafeHandleStream::Flush(); }
  void FlushLayer() override { TSafeHandleStream::FlushLayer(); }
  int64_t CopyFrom(IInputStream* source, int64_t count) override;
  void WriteString(std::string_view s) override;
  bool IsClosed() override { return Handle() < 0; }
  void Close() override { DoCloseLayer(); }
  void CloseLayer() override { DoCloseLayer(); }
  IOutputStreamArray GetWrappedOutputStreams() override { return {}; }
  int GetHandle() override { return DoGetHandle(); }
  bool GetOwnsHandle() override { return DoGetOwnsHandle(); }
  void SetOwnsHandle(bool value) override { DoSetOwnsHandle(value); }
};

// Factories.
Ref<IRandomInputStream> NewFileInputStream(const std::string& fileName, uint16_t mode);
Ref<IOutputStream> NewFileOutputStream(const std::string& fileName, uint16_t mode);
Ref<IHandleInStream> NewHandleInputStream(int handle, bool ownsHandle);
Ref<IHandleOutStream> NewHandleOutputStream(int handle, bool ownsHandle);

}  // namespace vx
