#include "LogStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vx/FileStreams.h"
#include "vx/Format.h"
#include "vx/Validation.h"

namespace cv::detail {

using vx::Format;

// ---- Output -------------------------------------------------------------------------------------

TBufferedOutStream::TBufferedOutStream(vx::Ref<vx::IOutputStream> stream, int32_t bufSize)
    : TFilterOutStream(std::move(stream)), buffer_(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(bufSize))) {
  window_.Data = buffer_.get();
  window_.Capacity = bufSize;
}

void TBufferedOutStream::Drain() {
  if (window_.Size > 0) {
    const int32_t n = window_.Size;
    // Emptied first: a failing write must not leave the bytes to be written again.
    window_.Size = window_.Position = 0;
    TFilterOutStream::WriteChecked(buffer_.get(), n);
  }
}

void TBufferedOutStream::WriteChecked(const void* buffer, int32_t count) {
  if (!slot_) throw vx::Exception("Attempt to write to a closed stream");
  if (count <= 0) return;
  if (char* p = window_.TryAppendRoom(static_cast<size_t>(count))) {
    std::memcpy(p, buffer, static_cast<size_t>(count));
    return;
  }
  Drain();
  if (count >= window_.Capacity / 2) {
    TFilterOutStream::WriteChecked(buffer, count);
    return;
  }
  std::memcpy(window_.TryAppendRoom(static_cast<size_t>(count)), buffer, static_cast<size_t>(count));
}

void TBufferedOutStream::CloseLayer() {
  window_.Size = window_.Position = 0;
  slot_ = nullptr;
  TFilterOutStream::CloseLayer();
}

// ---- Input --------------------------------------------------------------------------------------

TBufferedInStream::TBufferedInStream(vx::Ref<vx::IInputStream> stream, int32_t bufSize)
    : TFilterInStream(std::move(stream)),
      buffer_(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(bufSize))),
      bufSize_(bufSize) {
  window_.Data = buffer_.get();
}

int32_t TBufferedInStream::ReadBytes(void* buffer, int32_t count, bool readAll) {
  if (!slot_ || count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t held = window_.Size - window_.Position;
    if (held > 0) {
      const int32_t n = std::min(held, count - done);
      std::memcpy(out + done, window_.Data + window_.Position, static_cast<size_t>(n));
      window_.Position += n;
      done += n;
      continue;
    }
    if (done > 0 && !readAll) break;
    const int32_t want = count - done;
    if (want >= bufSize_) {
      const int32_t n = TFilterInStream::ReadBytes(out + done, want, readAll);
      done += n;
      break;
    }
    window_.Position = 0;
    window_.Size = TFilterInStream::ReadBytes(buffer_.get(), bufSize_, false);
    if (window_.Size <= 0) {
      window_.Size = 0;
      break;
    }
  }
  return done;
}

void TBufferedInStream::CloseLayer() {
  window_.Size = window_.Position = 0;
  slot_ = nullptr;
  TFilterInStream::CloseLayer();
}

// ---- Target file --------------------------------------------------------------------------------

TempTargetFile::TempTargetFile(std::string target) : target_(std::move(target)), temp_(target_ + ".tmp") {
  // A leftover of an earlier crash goes first; then the file is ours alone (never a link).
  if (::unlink(temp_.c_str()) != 0 && errno != ENOENT)
    vx::CheckOSResult(false, Format("Cannot create file \"%s\"", temp_));
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  vx::CheckOSResult(fd_ >= 0, Format("Cannot create file \"%s\"", temp_));
  stream_ = vx::MakeRef<TBufferedOutStream>(vx::NewHandleOutputStream(fd_, /*ownsHandle=*/false));
}

TempTargetFile::~TempTargetFile() {
  stream_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void TempTargetFile::Commit() {
  // The handle stream's flush syncs the file to disk.
  stream_->Flush();
  stream_ = nullptr;
  const int fd = fd_;
  fd_ = -1;
  vx::CheckOSResult(::close(fd) == 0, Format("Cannot write file \"%s\"", temp_));
  vx::CheckOSResult(::rename(temp_.c_str(), target_.c_str()) == 0,
                    Format("Cannot rename \"%s\" to \"%s\"", temp_, target_));
  committed_ = true;
}

void WritePrivateFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  vx::CheckOSResult(fd >= 0, Format("Cannot create file \"%s\"", path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    vx::CheckOSResult(n > 0, Format("Cannot write file \"%s\"", path));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace cv::detail
