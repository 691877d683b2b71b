#include "LogStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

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

namespace {

// Syncs a written file to disk and closes it, before it is renamed over its target: renamed unsynced,
// the target could be found empty after a crash. A file system that cannot sync (EINVAL) is no failure.
void SyncAndClose(plat::UniqueFd fd, const std::string& shown) {
  const std::string error = Format("Cannot write file \"%s\"", shown);
  vx::CheckOSResult(::fsync(fd.Get()) == 0 || errno == EINVAL, error);
  vx::CheckOSResult(::close(fd.Release()) == 0, error);
}

}  // namespace

TempTargetFile::TempTargetFile(std::string target) : target_(std::move(target)), temp_(target_ + ".tmp") {
  // A leftover of an earlier crash goes first; then the file is ours alone (never a link).
  if (::unlink(temp_.c_str()) != 0 && errno != ENOENT)
    vx::CheckOSResult(false, Format("Cannot create file \"%s\"", temp_));
  fd_.Reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  vx::CheckOSResult(fd_.Valid(), Format("Cannot create file \"%s\"", temp_));
  stream_ = vx::MakeRef<TBufferedOutStream>(vx::NewHandleOutputStream(fd_.Get(), /*ownsHandle=*/false));
}

TempTargetFile::~TempTargetFile() {
  stream_ = nullptr;
  if (!committed_) ::unlink(temp_.c_str());
}

void TempTargetFile::Commit() {
  stream_->Flush();
  stream_ = nullptr;
  SyncAndClose(std::move(fd_), temp_);
  vx::CheckOSResult(::rename(temp_.c_str(), target_.c_str()) == 0,
                    Format("Cannot rename \"%s\" to \"%s\"", temp_, target_));
  committed_ = true;
}

namespace {

// Writes bytes as the file name in the folder dirFd: into a new temporary file of its own name
// (O_EXCL, mode 0600, never a link), synced and renamed over name once written. shown names the file
// in errors.
void ReplaceFileAt(int dirFd, const std::string& name, std::string_view bytes, const std::string& shown) {
  std::random_device random;
  std::string temp;
  plat::UniqueFd fd;
  for (int attempt = 0; !fd.Valid() && attempt < 16; ++attempt) {
    temp = Format(".~%08x%08x.tmp", random(), random());
    fd.Reset(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid() && errno != EEXIST) break;
  }
  vx::CheckOSResult(fd.Valid(), Format("Cannot create file \"%s\"", shown));
  bool renamed = false;
  struct TempRemover {
    int dirFd;
    const std::string& temp;
    const bool& renamed;
    ~TempRemover() {
      if (!renamed) ::unlinkat(dirFd, temp.c_str(), 0);
    }
  } remover{dirFd, temp, renamed};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.Get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    vx::CheckOSResult(n > 0, Format("Cannot write file \"%s\"", shown));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  SyncAndClose(std::move(fd), shown);
  vx::CheckOSResult(::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0,
                    Format("Cannot create file \"%s\"", shown));
  renamed = true;
}

}  // namespace

void WritePrivateFile(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    ReplaceFileAt(AT_FDCWD, path, bytes, path);
    return;
  }
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const plat::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  vx::CheckOSResult(dir.Valid(), Format("Cannot create file \"%s\"", path));
  ReplaceFileAt(dir.Get(), path.substr(slash + 1), bytes, path);
}

PrivateFolder::PrivateFolder(std::string path) : path_(std::move(path)) {
  const std::string error = Format("Cannot create folder \"%s\"", path_);
  // A trailing slash would make the system follow a link named by the last part.
  std::string bare = path_;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST) vx::RaiseLastOSError(error, errno);
  // Opened without following a link, then judged by what was opened.
  fd_.Reset(::open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_.Valid()) vx::RaiseLastOSError(error, errno);
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) vx::RaiseLastOSError(error, errno);
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) vx::RaiseLastOSError(error, EACCES);
}

void PrivateFolder::WriteFile(std::string_view name, std::string_view bytes) const {
  const std::string file(name);
  // One name in this folder, never a path out of it.
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos)
    vx::RaiseLastOSError(Format("Cannot create file \"%s\"", file), EINVAL);
  ReplaceFileAt(fd_.Get(), file, bytes, path_ + (!path_.empty() && path_.back() == '/' ? "" : "/") + file);
}

}  // namespace cv::detail
