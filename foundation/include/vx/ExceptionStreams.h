// Exception streams: errors travel by name through typed streams and are rebuilt on the other side.
//
// The module's registry maps a streamer name (without regard to letter case) to a streamer that
// writes an exception's data and reads it back into a new exception. An exception is streamed by the
// streamer of its class, or else of its nearest ancestor that has one, so a class without a streamer
// arrives as that ancestor with its message. Only registered streamers rebuild exceptions: names met
// on the reading side never create anything else.
//
// At start-up the module registers streamers for the base class ("Exception"), for the host
// run-time's standard error classes (declared below under their names), for EvxValidation and for
// EParseCSV (message, line and position).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "vx/Exceptions.h"
#include "vx/GenUtil.h"
#include "vx/Persist.h"
#include "vx/TypedStreams.h"

namespace vx {

struct IExceptionStreamFact : virtual IInterface {
  VX_IID("{E81FEDA1-07D6-11D5-8640-005004E91334}");
  virtual std::string GetName() = 0;
  virtual void WriteException(ITypedOutputStream& stream, const Exception& e) = 0;
  // A new exception rebuilt from the streamer's data.
  virtual std::exception_ptr ReadException(ITypedInputStream& stream, std::string_view name) = 0;
};

using ExceptionWriteProc = std::function<void(ITypedOutputStream& stream, const Exception& e)>;
using ExceptionReadFunc = std::function<std::exception_ptr(ITypedInputStream& stream, std::string_view name)>;
// Makes a new exception from a message.
using ExceptionCreateFunc = std::function<std::exception_ptr(const std::string& message)>;

struct IExceptionStreamMgr : virtual IInterface {
  VX_IID("{E81FEDA0-07D6-11D5-8640-005004E91334}");
  // Under the factory's name; a name already registered (in any letter case) raises.
  virtual void RegisterException(const Ref<IExceptionStreamFact>& factory) = 0;
  virtual void RegisterExceptionProcs(std::string_view name, ExceptionWriteProc writeProc,
                                      ExceptionReadFunc readFunc) = 0;
  virtual void UnregisterException(std::string_view name) = 0;
  virtual void UnregisterFactory(const Ref<IExceptionStreamFact>& factory) = 0;
  // The streamer of that name, or empty.
  virtual Ref<IExceptionStreamFact> Lookup(std::string_view name) = 0;
  // The streamer of e's class or of its nearest ancestor that has one, or empty.
  virtual Ref<IExceptionStreamFact> LookupException(const Exception* e) = 0;
  // A simple streamer for the class: the message, rebuilt into the class (through createFunc when given).
  virtual void RegisterExceptionClass(const ExceptionClass* eClass) = 0;
  virtual void RegisterExceptionClassFunc(const ExceptionClass* eClass, ExceptionCreateFunc createFunc) = 0;
  virtual void UnregisterExceptionClass(const ExceptionClass* eClass) = 0;
};

// A simple streamer: named after the class; writes the message and rebuilds an exception of the class.
Ref<IExceptionStreamFact> NewSimpleExceptionStreamFact(const ExceptionClass* eClass, ExceptionCreateFunc createFunc = {});
// A streamer of its own name over a write procedure and a read function.
Ref<IExceptionStreamFact> NewEasyExceptionStreamFact(std::string_view name, ExceptionWriteProc writeProc,
                                                     ExceptionReadFunc readFunc);

// A new, empty registry (the module's own is ExceptionStreamMgr()).
Ref<IExceptionStreamMgr> NewExceptionStreamMgr();
// The module's registry, filled by the module start-up.
Ref<IExceptionStreamMgr> ExceptionStreamMgr();

// e as its streamer's name and the streamer's data in a typed stream (without a streamer: an empty
// name, then the message); and the exception read back. An unregistered name raises EvxValidation.
void WriteStreamedException(ITypedOutputStream& stream, const Exception* e);
std::exception_ptr ReadStreamedException(ITypedInputStream& stream);

// Calls f with the exception held by p: a library exception as it is, any other as a base exception
// carrying its text.
void WithException(const std::exception_ptr& p, const std::function<void(const Exception&)>& f);

// ---- The persistable exception holder -----------------------------------------------------------

struct IStreamableException : virtual IExceptionWrapper {
  VX_IID("{E950B17B-B68C-40EE-8AFC-AEFD6279EA0A}");
};

// An exception wrapper that persists as "vx.StreamableException": a Boolean (an exception is held),
// then the streamed exception.
class TStreamableException : public TExceptionWrapper,
                             public virtual IStreamableException,
                             public virtual IPersistObject {
 public:
  explicit TStreamableException(std::exception_ptr e = nullptr, bool ownsException = true);
  int64_t GetID() override { return id_; }
  void WriteObject(ITypedOutputStream& stream) override;
  void ReadObject(ITypedInputStream& stream) override;
  std::string_view GetPersistName() override { return "vx.StreamableException"; }

 private:
  int64_t id_;
};

// ---- The host run-time's standard error classes -------------------------------------------------
// Those the library raises itself are declared in vx/Exceptions.h; these exist for their names.

VX_DECLARE_EXCEPTION(EInOutError, Exception);
VX_DECLARE_EXCEPTION(EInvalidCast, Exception);
VX_DECLARE_EXCEPTION(EVariantError, Exception);
VX_DECLARE_EXCEPTION(EPropReadOnly, Exception);
VX_DECLARE_EXCEPTION(EPropWriteOnly, Exception);
VX_DECLARE_EXCEPTION(EAssertionFailed, Exception);
VX_DECLARE_EXCEPTION(EAbstractError, Exception);
VX_DECLARE_EXCEPTION(EIntfCastError, Exception);
VX_DECLARE_EXCEPTION(EInvalidContainer, Exception);
VX_DECLARE_EXCEPTION(EInvalidInsert, Exception);
VX_DECLARE_EXCEPTION(EPackageError, Exception);
VX_DECLARE_EXCEPTION(ESafecallException, Exception);
VX_DECLARE_EXCEPTION(EExternalException, Exception);
VX_DECLARE_EXCEPTION(EIntError, Exception);
VX_DECLARE_EXCEPTION(EDivByZero, Exception);
VX_DECLARE_EXCEPTION(EMathError, Exception);
VX_DECLARE_EXCEPTION(EInvalidOp, Exception);
VX_DECLARE_EXCEPTION(EZeroDivide, Exception);
VX_DECLARE_EXCEPTION(EOverflow, Exception);
VX_DECLARE_EXCEPTION(EUnderflow, Exception);
VX_DECLARE_EXCEPTION(EAccessViolation, Exception);
VX_DECLARE_EXCEPTION(EPrivilege, Exception);
VX_DECLARE_EXCEPTION(EStackOverflow, Exception);
VX_DECLARE_EXCEPTION(EControlC, Exception);
VX_DECLARE_EXCEPTION(EClassNotFound, Exception);
VX_DECLARE_EXCEPTION(EMethodNotFound, Exception);
VX_DECLARE_EXCEPTION(EInvalidImage, Exception);
VX_DECLARE_EXCEPTION(EResNotFound, Exception);
VX_DECLARE_EXCEPTION(EBitsError, Exception);
VX_DECLARE_EXCEPTION(EComponentError, Exception);
VX_DECLARE_EXCEPTION(EParserError, Exception);
VX_DECLARE_EXCEPTION(EOutOfResources, Exception);
VX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
VX_DECLARE_EXCEPTION(EThread, Exception);

}  // namespace vx
