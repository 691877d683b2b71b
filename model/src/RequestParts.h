// The compact forms of a request's header blocks and socket bytes. Most captured requests are never
// shown, so a request keeps each block as one text and each side's bytes as one exactly grown block,
// and makes the live member object (string list, memory stream) only when a caller asks for it; from
// then on that object holds the data and the compact form is empty.
//
// A header block read from its side's socket bytes, as sent (every line followed by CR LF, from byte
// 0), keeps no text of its own: it is the first bytes of that side. Only a length is kept, never a
// pointer; the bytes only grow at their end, and before they are emptied or handed out as a live
// stream (which a caller may change) the block takes a copy of its text (Detach).
//
// Neither class locks: the request's lock guards them. Views they hand out are valid until the next
// change of the same part.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vx/MemStreams.h"
#include "vx/StringList.h"

namespace wi {

class SocketBuffer;

// The value of the first of these lines named name (ignoring letter case), as HeaderLines::Value.
std::string HeaderLinesValue(std::span<const std::string_view> lines, std::string_view name);

// A header block: its lines joined as the list's text (every line followed by CR LF; no line holds a
// CR or LF), or the live list once made. Names are read as a list with separator ':' that ignores
// letter case reads them.
class HeaderLines {
 public:
  // The block read from these bytes; both live as long as each other (members of one record).
  explicit HeaderLines(SocketBuffer& source);
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;

  // The live list, made from the text on first use.
  const vx::Ref<vx::IStringList>& List();
  bool HasList() const noexcept { return list_ != nullptr; }

  int32_t Count() const;
  // The line of an index below Count().
  std::string Line(int32_t index) const;
  // The text after the first ':' of the first line with that name; '' when none.
  std::string Value(std::string_view name) const;
  bool HasName(std::string_view name) const;
  // Every line followed by CR LF.
  std::string Text() const;
  int64_t TextLength() const;

  // Gives the block these lines (without objects); false when it held exactly them already. Lines
  // read in place from the source's bytes, as sent from byte 0, are kept as those bytes.
  bool Assign(std::span<const std::string_view> lines);
  // Takes a copy of the text it shares with the source's bytes.
  void Detach();
  // Keeps only the length of a text that is the first bytes of the source (as a block read in place
  // from them): a record loaded from a log has its header texts and socket bytes read apart.
  void Share();
  // The lines of the text, split at CR, LF and CR LF (as the list's SetTextStr).
  void SetText(std::string_view text);
  // Drops a trailing empty line; true when there was one.
  bool DropTrailingEmptyLine();
  // The live list, or a new list of the lines (for writers that must not make the member).
  vx::Ref<vx::IStringList> Snapshot() const;

  // A new list with the separator ':' that ignores letter case, as every header list of a request.
  static vx::Ref<vx::IStringList> NewList();

 private:
  // The text while no list is made.
  std::string_view TextView() const;

  vx::Ref<vx::IStringList> list_;
  std::string text_;
  const SocketBuffer& source_;
  // The text is the first shared_ bytes of the source (0: the text is text_).
  uint32_t shared_ = 0;
};

// One side's socket bytes: an exactly grown block, or the live memory stream once made.
class SocketBuffer {
 public:
  SocketBuffer() = default;
  SocketBuffer(const SocketBuffer&) = delete;
  SocketBuffer& operator=(const SocketBuffer&) = delete;
  // The header block that may share these bytes; it is detached before they are emptied or made a
  // live stream.
  void SetDependent(HeaderLines* lines) noexcept { dependent_ = lines; }

  // The live stream, made from the bytes on first use (position 0).
  const vx::Ref<vx::IMemoryStream>& Stream();
  bool HasStream() const noexcept { return stream_ != nullptr; }

  std::string_view View() const;
  int64_t Size() const { return static_cast<int64_t>(View().size()); }
  // Appends at the end; a live stream keeps its position. Beyond 2 GiB - 1 bytes raises
  // vx::ERangeError "Range check error" and changes nothing, as the stream's write does.
  void Append(std::string_view bytes);
  // Empties the bytes (a live stream is cleared).
  void Clear();
  // Gives the block back its unused room.
  void Trim();
  // The live stream, or a stream over the bytes (for writers that must not make the member).
  vx::Ref<vx::IMemoryStream> Snapshot() const;

 private:
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  void Reserve(size_t capacity);

  vx::Ref<vx::IMemoryStream> stream_;
  HeaderLines* dependent_ = nullptr;
  std::unique_ptr<char, Free> data_;
  uint32_t size_ = 0, capacity_ = 0;
};

}  // namespace wi
