/*
 * Frames an output stream's writes as length-prefixed chunks and reads them back, so a body's end,
 * an abort, an error text or a streamed exception can travel in-band after the data.
 * TChunkedOutputStream turns each non-empty write into one chunk and ends the body with a single
 * end marker. SendAbort, SendErrorMessage and the Send*Exception calls end the body with their own
 * marker instead. TChunkedInputStream parses headers on demand inside ReadBytes, NextChunkBytes
 * and SkipToEnd; a received error text or exception block ends the body and is raised to the
 * reader. On both sides an exception block's body is a chunked body nested inside the chunks of
 * the outer one.
 */
#include "vx/ChunkedStreams.h"

#include <algorithm>
#include <cstring>

#include "FlagScope.h"
#include "vx/ExceptionStreams.h"
#include "vx/TypedStreams.h"

namespace vx {

namespace {

// Header byte codes. Values 1 to kMaxShort are a chunk length on their own; 241 to 249 and 252 are
// never written, and ReadHeader rejects them.
constexpr uint8_t kEnd = 0;
constexpr uint8_t kMaxShort = 239;
constexpr uint8_t kByteLength = 240;
constexpr uint8_t kWordLength = 250;
constexpr uint8_t kLongLength = 251;
constexpr uint8_t kExceptionBlock = 253;
constexpr uint8_t kErrorMessage = 254;
constexpr uint8_t kAbort = 255;

// Chunks up to this size go out with their header in one write of the inner stream.
constexpr int32_t kOneWriteLimit = 4096;
// Leaves room for the 5 bytes of marker and length, so the whole error block's size still fits the
// int32_t count of one write.
constexpr size_t kMaxMessageSize = 0x7FFFFFFF - 5;

// The header of a chunk of count (> 0) bytes in its shortest form; returns its length.
size_t ChunkHeader(uint32_t count, uint8_t out[5]) {
  if (count <= kMaxShort) {
    out[0] = static_cast<uint8_t>(count);
    return 1;
  }
  // Lengths from 240 to 495 store count - 240 in the second byte: 300 gives {240, 60}.
  if (count <= kByteLength + 255u) {
    out[0] = kByteLength;
    out[1] = static_cast<uint8_t>(count - kByteLength);
    return 2;
  }
  // Word and long lengths are copied in host byte order, the order ReadValue reads them back in.
  // For example, 1000 takes 3 bytes and 70000 takes 5.
  if (count <= 0xFFFF) {
    out[0] = kWordLength;
    const auto n = static_cast<uint16_t>(count);
    std::memcpy(out + 1, &n, 2);
    return 3;
  }
  out[0] = kLongLength;
  std::memcpy(out + 1, &count, 4);
  return 5;
}

template <class T>
T ReadValue(IInputStream& in) {
  T v;
  in.ReadChecked(&v, sizeof v);
  return v;
}

}  // namespace

// ---- Writer -------------------------------------------------------------------------------------

TChunkedOutputStream::TChunkedOutputStream(Ref<IOutputStream> stream) : TFilterOutStream(std::move(stream)) {}

// Any write or send after the body was ended by Finalize or a Send* call throws, naming the
// calling method.
void TChunkedOutputStream::CheckOpen(const char* method) const {
  if (finalized_)
    throw EvxValidation(
        Format("vxChunkedStreams.TChunkedOutputStream.%s: chunked output stream has already been finalized", method));
}

void TChunkedOutputStream::WriteChecked(const void* buffer, int32_t count) {
  CheckOpen("WriteChecked");
  // Zero or negative counts write nothing, because a zero-length header would be the end marker
  // kEnd.
  if (count <= 0) return;
  uint8_t header[5];
  const size_t n = ChunkHeader(static_cast<uint32_t>(count), header);
  // Large chunks skip the copy into scratch_ and go out as two writes, header then data.
  if (count > kOneWriteLimit) {
    Wrapped().WriteChecked(header, static_cast<int32_t>(n));
    Wrapped().WriteChecked(buffer, count);
    return;
  }
  // One write per chunk, so a framed body nested in another becomes one outer chunk per chunk.
  scratch_.assign(reinterpret_cast<const char*>(header), n);
  scratch_.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
  Wrapped().WriteChecked(scratch_.data(), static_cast<int32_t>(scratch_.size()));
}

// Closing an open stream writes the end marker first. Finalize ignores a body already ended by a
// Send* call, so no second marker follows it.
void TChunkedOutputStream::CloseLayer() {
  if (!IsClosed()) Finalize();
  TFilterOutStream::CloseLayer();
}

void TChunkedOutputStream::Finalize() {
  if (finalized_) return;
  Wrapped().WriteChecked(&kEnd, 1);
  finalized_ = true;
}

// Ends the body with kAbort instead of kEnd; the reader throws EAbort when it reaches it.
void TChunkedOutputStream::SendAbort() {
  CheckOpen("SendAbort");
  Wrapped().WriteChecked(&kAbort, 1);
  finalized_ = true;
}

void TChunkedOutputStream::SendErrorMessage(std::string_view msg) {
  CheckOpen("SendErrorMessage");
  // The marker and the text go out in one write, whose count is 32-bit signed.
  if (msg.size() > kMaxMessageSize) msg = msg.substr(0, kMaxMessageSize);
  std::string block(5, '\0');
  block[0] = static_cast<char>(kErrorMessage);
  // The 4-byte length follows the marker in host byte order, as ReceiveErrorMessage reads it.
  const auto n = static_cast<uint32_t>(msg.size());
  std::memcpy(block.data() + 1, &n, 4);
  block.append(msg);
  Wrapped().WriteChecked(block.data(), static_cast<int32_t>(block.size()));
  // The error text ends the body, so no end marker is written after it.
  finalized_ = true;
}

void TChunkedOutputStream::SendException(const Exception* e) {
  CheckOpen("SendException");
  SendBlock(e, /*failureAsMessage=*/false);
}

void TChunkedOutputStream::SendExceptionOrMessage(const Exception* e) {
  CheckOpen("SendExceptionOrMessage");
  SendBlock(e, /*failureAsMessage=*/true);
}

void TChunkedOutputStream::SendBlock(const Exception* e, bool failureAsMessage) {
  // The block marker goes straight to the inner stream, outside any chunk, where the reader
  // expects a header.
  Wrapped().WriteChecked(&kExceptionBlock, 1);
  // The nested body travels in chunks of this body.
  Ref<TChunkedOutputStream> nested = MakeRef<TChunkedOutputStream>(Ref<IOutputStream>(this));
  try {
    Ref<ITypedOutputStream> s = NewTypedOutputStream(nested);
    s->SetTagged(false);
    ContextScope<ITypedOutputStream> context(s.get());
    // A null e is reported by throwing here, so it reaches the receiver as the streamed failure.
    if (!e) throw EvxValidation(fault::IsNil("vxChunkedStreams.TChunkedOutputStream.SendException", "E"));
    // The factory found for e's class, or for the nearest parent that has one, decides the name
    // and the data written.
    if (Ref<IExceptionStreamFact> f = ExceptionStreamMgr()->LookupException(e)) {
      s->WriteString(f->GetName());
      f->WriteException(*s, *e);
    } else {
      // An empty name tells the reader that a class name and a message follow.
      s->WriteString("");
      s->WriteString(e->ClassName());
      s->WriteString(e->Message());
    }
    s->WriteStreamEnd();
  } catch (...) {
    // The block carries the failure X instead, which the reader raises in place of e. X keeps its
    // class (Raise throws a copy of its own class); with e given its message names both.
    WithException(std::current_exception(), [&](const Exception& x) {
      try {
        x.Raise();
      } catch (Exception& failure) {
        if (e)
          failure.SetMessage(
              Format("Unable to stream exception: original exception (%s: %s), nested exception (%s: %s)",
                     e->ClassName(), e->Message(), x.ClassName(), x.Message()));
        // With failureAsMessage false, the retry through SendExceptionOrMessage streams the
        // failure as a block once more. If that fails too, it falls back to plain text, which ends
        // the recursion.
        if (failureAsMessage)
          nested->SendErrorMessage(failure.Message());
        else
          nested->SendExceptionOrMessage(&failure);
      }
    });
  }
  // Writes the nested end marker unless the failure path already ended the nested body with its
  // own marker. The outer body gets no end marker, because the block ends it.
  nested->Finalize();
  finalized_ = true;
}

// ---- Reader -------------------------------------------------------------------------------------

TChunkedInputStream::TChunkedInputStream(Ref<IInputStream> stream) : TFilterInStream(std::move(stream)) {
  // A body framed inside an exception block's body counts that block's nesting.
  if (auto* outer = QueryPtr<TChunkedInputStream>(&Wrapped())) blockDepth_ = outer->blockDepth_;
}

// A body abandoned part way is drained to its end, and any error text or exception met in the rest
// is raised.
void TChunkedInputStream::BeforeDestruction() {
  if (!atEnd_ && !IsClosed()) SkipToEnd(/*raiseErrors=*/true);
  TFilterInStream::BeforeDestruction();
}

// After this, ReadBytes returns only what it has already delivered, and NextChunkBytes returns 0.
void TChunkedInputStream::EndBody() {
  atEnd_ = true;
  bytesLeft_ = 0;
}

void TChunkedInputStream::CloseLayer() {
  EndBody();
  TFilterInStream::CloseLayer();
}

int32_t TChunkedInputStream::ReadBytes(void* buffer, int32_t count, bool readAll) {
  if (IsClosed() || count <= 0) return 0;
  auto* dest = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  while (delivered < count) {
    // Headers are read only when the current chunk is used up. A control code here may end the
    // body or throw.
    if (bytesLeft_ == 0) {
      if (atEnd_) break;
      ReadHeader();
      continue;
    }
    // Never reads past the current chunk: with 300 bytes left in it and 1000 requested, 300 are
    // read and the next header comes on the next pass.
    const auto want = static_cast<int32_t>(std::min<uint64_t>(bytesLeft_, static_cast<uint64_t>(count - delivered)));
    const int32_t n = Wrapped().ReadBytes(dest + delivered, want, readAll);
    // A source that ends inside a chunk is a read error, not an end of body.
    if (n <= 0) throw EReadError("Stream read error");
    bytesLeft_ -= static_cast<uint64_t>(n);
    delivered += n;
    // Without readAll, one inner read is enough, so fewer than count bytes may be returned. At the
    // end of the body, the count delivered so far is returned.
    if (!readAll) break;
  }
  return delivered;
}

// Consumes control headers until a data chunk or the end, then returns the unread bytes of the
// current chunk, or 0 at the end.
uint64_t TChunkedInputStream::NextChunkBytes() {
  while (bytesLeft_ == 0 && !atEnd_ && !IsClosed()) ReadHeader();
  return IsClosed() ? 0 : bytesLeft_;
}

void TChunkedInputStream::SkipToEnd(bool raiseErrors) {
  // quiet_ makes ReadHeader consume error texts and exception blocks without raising them.
  detail::FlagScope quiet(quiet_, !raiseErrors);
  while (!atEnd_ && !IsClosed()) {
    if (bytesLeft_ == 0) {
      ReadHeader();
      continue;
    }
    const int64_t n = Wrapped().Skip(static_cast<int64_t>(bytesLeft_));
    if (n <= 0) throw EReadError("Stream read error");
    bytesLeft_ -= static_cast<uint64_t>(n);
  }
}

void TChunkedInputStream::ReadHeader() {
  const auto code = ReadValue<uint8_t>(Wrapped());
  if (code == kEnd) {
    EndBody();
  } else if (code <= kMaxShort) {
    bytesLeft_ = code;
  } else if (code == kByteLength) {
    // kByteLength adds the following byte to 240: {240, 60} is 300 bytes, the inverse of
    // ChunkHeader.
    bytesLeft_ = kByteLength + ReadValue<uint8_t>(Wrapped());
  } else if (code == kWordLength) {
    bytesLeft_ = ReadValue<uint16_t>(Wrapped());
  } else if (code == kLongLength) {
    bytesLeft_ = ReadValue<uint32_t>(Wrapped());
  } else if (code == kExceptionBlock) {
    ReceiveException();
  } else if (code == kErrorMessage) {
    ReceiveErrorMessage();
  } else if (code == kAbort) {
    // The body is marked ended before EAbort is thrown, so no further header is read after it.
    EndBody();
    throw EAbort("Operation aborted");
  } else {
    throw EvxValidation("vxChunkedStreams.TChunkedInputStream.ReadPacketHeader: invalid header code");
  }
}

void TChunkedInputStream::ReceiveErrorMessage() {
  // The body counts as ended before the text is read, so a failure while reading it leaves no
  // half-read body to resume.
  EndBody();
  const auto length = ReadValue<uint32_t>(Wrapped());
  Ref<IFixedInputStream> fixed = Query<IFixedInputStream>(&Wrapped());
  std::string text = StreamReadExactly(Wrapped(), fixed.get(), length);
  if (quiet_) return;
  RaiseReceived(std::make_exception_ptr(Exception(std::move(text))));
}

void TChunkedInputStream::ReceiveException() {
  if (blockDepth_ >= kMaxExceptionBlockNesting) {
    // Nothing after this marker is read: the block would have ended the body anyway.
    EndBody();
    throw EvxValidation(
        Format("vxChunkedStreams.TChunkedInputStream.ReadException: exception blocks nested deeper "
               "than %d levels",
               kMaxExceptionBlockNesting));
  }
  // The nested body continues in the chunks of this body.
  Ref<TChunkedInputStream> nested = MakeRef<TChunkedInputStream>(Ref<IInputStream>(this));
  // Overrides the depth copied in the constructor, which equals this stream's own, so each nested
  // level counts one more.
  nested->blockDepth_ = blockDepth_ + 1;
  std::exception_ptr e;
  try {
    if (quiet_) {
      nested->SkipToEnd(/*raiseErrors=*/false);
    } else {
      e = ReadExceptionBlock(*nested);
      // Reading on to the nested end with raiseErrors set raises any error text or block that
      // follows the streamed data.
      nested->SkipToEnd(/*raiseErrors=*/true);
    }
  } catch (...) {
    // The block ends this body whatever it held: leave the stream after it. When that fails too (the
    // source broke off), the first error is the one that counts.
    if (nested->errorReceived_) errorReceived_ = true;
    try {
      nested->SkipToEnd(/*raiseErrors=*/false);
    } catch (...) {
      nested->EndBody();
    }
    EndBody();
    throw;
  }
  // e is raised only after this body is ended, so the stream is left positioned after the block.
  EndBody();
  if (!quiet_) RaiseReceived(e);
}

std::exception_ptr TChunkedInputStream::ReadExceptionBlock(IInputStream& nested) {
  Ref<ITypedInputStream> s = NewTypedInputStream(Ref<IInputStream>(&nested));
  s->SetTagged(false);
  ContextScope<ITypedInputStream> context(s.get());
  std::exception_ptr e;
  // Mirrors SendBlock: a factory name and its data, or an empty name, a class name and a message.
  const std::string name = s->ReadString();
  if (!name.empty()) {
    Ref<IExceptionStreamFact> f = ExceptionStreamMgr()->Lookup(name);
    if (!f) {
      // Set before throwing, so this stream records an error as received even though none could be
      // rebuilt.
      errorReceived_ = true;
      throw EvxValidation(
          Format("vxChunkedStreams.TChunkedInputStream.ReadException: unregistered exception: \"%s\"", name));
    }
    e = f->ReadException(*s, name);
  } else {
    const std::string className = s->ReadString();
    const std::string message = s->ReadString();
    // With no factory, the receiver gets a plain Exception; for example, class EFoo with message
    // bad gives "Exception of class EFoo occurred (bad)".
    e = std::make_exception_ptr(Exception(Format("Exception of class %s occurred (%s)", className, message)));
  }
  s->ReadStreamEnd();
  return e;
}

void TChunkedInputStream::RaiseReceived(std::exception_ptr e) {
  errorReceived_ = true;
  Ref<TExceptionWrapper> w = MakeRef<TExceptionWrapper>(std::move(e));
  // When showErrors_ is false, the wrapper is marked silent before it throws the received
  // exception.
  w->SetSilent(!showErrors_);
  w->RaiseException();
  // Only a streamer that rebuilt nothing gets here.
  throw EvxValidation(
      "vxChunkedStreams.TChunkedInputStream.ReadException: the exception streamer returned no exception");
}

Ref<IChunkedOutputStream> NewChunkedOutputStream(Ref<IOutputStream> stream) {
  return MakeRef<TChunkedOutputStream>(std::move(stream));
}

Ref<IChunkedInputStream> NewChunkedInputStream(Ref<IInputStream> stream) {
  return MakeRef<TChunkedInputStream>(std::move(stream));
}

void RegisterChunkedStreams() {
  RegisterInterface<IChunkedOutputStream>("IChunkedOutputStream");
  RegisterInterface<IChunkedInputStream>("IChunkedInputStream");
}

}  // namespace vx
