// Buffered file streams and the atomic target file of the log writers.
//
// The typed streams write and read many small elements; over a plain file stream each one would be
// a system call. These layers keep a large buffer and show it to the typed stream as its window, so
// small elements move inline and the file sees one call per buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plat/UnixSocket.h"
#include "vx/FilterStreams.h"

namespace cv::detail {

inline constexpr int32_t kLogBufferSize = 1 << 20;

// Output through a buffer shown as the write window. Flush writes what the buffer holds; closing
// or releasing the layer without a Flush drops it (the writers flush before they commit).
class TBufferedOutStream final : public vx::TFilterOutStream {
 public:
  explicit TBufferedOutStream(vx::Ref<vx::IOutputStream> stream, int32_t bufSize = kLogBufferSize);

  void WriteChecked(const void* buffer, int32_t count) override;
  void FlushLayer() override { Drain(); }
  void CloseLayer() override;
  vx::StreamWindowSlot WriteWindow() override { return &slot_; }

 private:
  void Drain();

  std::unique_ptr<char[]> buffer_;
  vx::TStreamWindow window_;
  vx::TStreamWindow* slot_ = &window_;  // null once closed
};

// Input through a buffer shown as the read window; reads of a buffer's size or more bypass it.
class TBufferedInStream final : public vx::TFilterInStream {
 public:
  explicit TBufferedInStream(vx::Ref<vx::IInputStream> stream, int32_t bufSize = kLogBufferSize);

  int32_t ReadBytes(void* buffer, int32_t count, bool readAll = false) override;
  void CloseLayer() override;
  bool DataAvailable() override { return window_.Position < window_.Size || vx::TFilterInStream::DataAvailable(); }
  vx::StreamWindowSlot ReadWindow() override { return &slot_; }

 private:
  std::unique_ptr<char[]> buffer_;
  int32_t bufSize_;
  vx::TStreamWindow window_;
  vx::TStreamWindow* slot_ = &window_;
};

// "<target>.tmp" beside the target (mode 0600, never through a link), renamed over the target by
// Commit; removed when not committed.
class TempTargetFile {
 public:
  explicit TempTargetFile(std::string target);
  ~TempTargetFile();
  TempTargetFile(const TempTargetFile&) = delete;
  TempTargetFile& operator=(const TempTargetFile&) = delete;

  // The buffered stream over the temporary file.
  const vx::Ref<vx::IOutputStream>& Stream() const { return stream_; }
  // Flushes the stream, syncs, closes and renames over the target.
  void Commit();

 private:
  std::string target_;
  std::string temp_;
  plat::UniqueFd fd_;
  vx::Ref<vx::IOutputStream> stream_;
  bool committed_ = false;
};

// Writes bytes as the file path: a new file (mode 0600) made beside it and renamed over it, so a
// file already there, whoever made it, is replaced and never written through.
void WritePrivateFile(const std::string& path, std::string_view bytes);

// A folder the user's files are written into. A missing one is made (mode 0700); an existing one
// must be a folder, not a link, owned by this user and writable by no one else: in a folder another
// user owns or may write to, that user could read the files or swap them for their own. A refused
// or unusable folder raises EOSError "Cannot create folder \"<path>\"" with the reason.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::string path);

  // Writes bytes as the file name (no slash) in the folder, as WritePrivateFile does.
  void WriteFile(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
  plat::UniqueFd fd_;
};

}  // namespace cv::detail
