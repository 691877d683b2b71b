/*
 * Turns exceptions into typed-stream records and back, through factories kept by name in a
 * process-wide manager. Each factory names one exception kind, writes an exception's data and
 * rebuilds one from what it wrote. The simple kind carries only the message and rebuilds through
 * an exception class; the easy kind calls a supplied write procedure and read function. Writers
 * pick a factory by walking the exception's class chain and readers by the name read from the
 * stream, so both sides need the same registrations. Module start-up registers the standard
 * classes, EvxValidation, EParseCSV and a persistable exception holder, and
 * UnregisterExceptionStreams removes them in reverse.
 */
#include "vx/ExceptionStreams.h"

#include <map>
#include <mutex>

#include "vx/CaseFold.h"
#include "vx/StringUtil.h"

namespace vx {

// Exception classes derived directly from Exception, defined here so they can be registered and
// streamed by name.
VX_DEFINE_EXCEPTION(EInOutError, Exception)
VX_DEFINE_EXCEPTION(EInvalidCast, Exception)
VX_DEFINE_EXCEPTION(EVariantError, Exception)
VX_DEFINE_EXCEPTION(EPropReadOnly, Exception)
VX_DEFINE_EXCEPTION(EPropWriteOnly, Exception)
VX_DEFINE_EXCEPTION(EAssertionFailed, Exception)
VX_DEFINE_EXCEPTION(EAbstractError, Exception)
VX_DEFINE_EXCEPTION(EIntfCastError, Exception)
VX_DEFINE_EXCEPTION(EInvalidContainer, Exception)
VX_DEFINE_EXCEPTION(EInvalidInsert, Exception)
VX_DEFINE_EXCEPTION(EPackageError, Exception)
VX_DEFINE_EXCEPTION(ESafecallException, Exception)
VX_DEFINE_EXCEPTION(EExternalException, Exception)
VX_DEFINE_EXCEPTION(EIntError, Exception)
VX_DEFINE_EXCEPTION(EDivByZero, Exception)
VX_DEFINE_EXCEPTION(EMathError, Exception)
VX_DEFINE_EXCEPTION(EInvalidOp, Exception)
VX_DEFINE_EXCEPTION(EZeroDivide, Exception)
VX_DEFINE_EXCEPTION(EOverflow, Exception)
VX_DEFINE_EXCEPTION(EUnderflow, Exception)
VX_DEFINE_EXCEPTION(EAccessViolation, Exception)
VX_DEFINE_EXCEPTION(EPrivilege, Exception)
VX_DEFINE_EXCEPTION(EStackOverflow, Exception)
VX_DEFINE_EXCEPTION(EControlC, Exception)
VX_DEFINE_EXCEPTION(EClassNotFound, Exception)
VX_DEFINE_EXCEPTION(EMethodNotFound, Exception)
VX_DEFINE_EXCEPTION(EInvalidImage, Exception)
VX_DEFINE_EXCEPTION(EResNotFound, Exception)
VX_DEFINE_EXCEPTION(EBitsError, Exception)
VX_DEFINE_EXCEPTION(EComponentError, Exception)
VX_DEFINE_EXCEPTION(EParserError, Exception)
VX_DEFINE_EXCEPTION(EOutOfResources, Exception)
VX_DEFINE_EXCEPTION(EInvalidOperation, Exception)
VX_DEFINE_EXCEPTION(EThread, Exception)

namespace {

constexpr const char* kMgr = "vxExceptionStreams.TExceptionStreamMgr";

// Builds a "class.method" location for the nil-argument faults.
std::string Where(const char* cls, const char* method) { return std::string(cls) + '.' + method; }

void CheckNotNil(const void* p, const char* where, const char* param) {
  if (!p) throw EvxValidation(fault::IsNil(where, param));
}

// The new exception that raise() throws.
template <class F>
std::exception_ptr Caught(F&& raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  // A raise that returns normally yields a null result, which the chunked reader's RaiseReceived
  // reports as a streamer that rebuilt nothing.
  return nullptr;
}

// Factory for one exception class: its name is the class name, and its data is only the message.
class TSimpleExceptionStreamFact : public TInterfacedObject, public virtual IExceptionStreamFact {
 public:
  TSimpleExceptionStreamFact(const ExceptionClass* eClass, ExceptionCreateFunc createFunc)
      : class_(eClass), create_(std::move(createFunc)) {
    // The class is checked after the members are set but before any use, so a null class fails
    // construction.
    CheckNotNil(eClass, "vxExceptionStreams.NewSimpleExceptionStreamFact", "EClass");
  }
  std::string GetName() override { return class_->Name; }
  void WriteException(ITypedOutputStream& stream, const Exception& e) override { stream.WriteString(e.Message()); }
  std::exception_ptr ReadException(ITypedInputStream& stream, std::string_view) override {
    const std::string message = stream.ReadString();
    // A create function, when given, takes precedence over raising a new instance of the class.
    if (create_) return create_(message);
    return Caught([&] { class_->RaiseNew(message); });
  }

 private:
  const ExceptionClass* class_;
  ExceptionCreateFunc create_;
};

// Factory with a caller-chosen name and caller-supplied write and read procedures. A blank name or
// a missing procedure fails construction.
class TEasyExceptionStreamFact : public TInterfacedObject, public virtual IExceptionStreamFact {
 public:
  TEasyExceptionStreamFact(std::string_view name, ExceptionWriteProc writeProc, ExceptionReadFunc readFunc)
      : name_(name), write_(std::move(writeProc)), read_(std::move(readFunc)) {
    constexpr const char* kCreate = "vxExceptionStreams.TEasyExceptionStreamFact.Create";
    if (name_.empty()) throw EvxValidation(fault::IsBlank(kCreate, "Name"));
    if (!write_) throw EvxValidation(fault::IsNil(kCreate, "WriteProc"));
    if (!read_) throw EvxValidation(fault::IsNil(kCreate, "ReadFunc"));
  }
  std::string GetName() override { return name_; }
  void WriteException(ITypedOutputStream& stream, const Exception& e) override { write_(stream, e); }
  std::exception_ptr ReadException(ITypedInputStream& stream, std::string_view name) override {
    return read_(stream, name);
  }

 private:
  std::string name_;
  ExceptionWriteProc write_;
  ExceptionReadFunc read_;
};

// Name-to-factory registry. Every method that touches map_ holds lock_, so one manager can be
// shared between threads.
class TExceptionStreamMgr : public TInterfacedObject, public virtual IExceptionStreamMgr {
 public:
  void RegisterException(const Ref<IExceptionStreamFact>& factory) override {
    CheckNotNil(factory.get(), Where(kMgr, "RegisterException").c_str(), "Factory");
    // The name is taken before locking, so a factory's GetName runs outside lock_.
    const std::string name = factory->GetName();
    std::lock_guard g(lock_);
    // A name already present throws and keeps the first factory; which names collide is decided by
    // the map's CaseLessLatin1 ordering.
    if (!map_.emplace(name, factory).second)
      throw EvxValidation(
          Format("%s.RegisterException: unable to register exception class \"%s\": Map does not "
                 "allow duplicates",
                 kMgr, name));
  }
  void RegisterExceptionProcs(std::string_view name, ExceptionWriteProc writeProc,
                              ExceptionReadFunc readFunc) override {
    RegisterException(NewEasyExceptionStreamFact(name, std::move(writeProc), std::move(readFunc)));
  }
  void UnregisterException(std::string_view name) override {
    std::lock_guard g(lock_);
    // Removing a name that is not registered throws rather than being ignored.
    auto it = map_.find(name);
    if (it == map_.end())
      throw EvxValidation(
          Format("%s.UnregisterException: exception class \"%s\" was not registered", kMgr, std::string(name)));
    map_.erase(it);
  }
  void UnregisterFactory(const Ref<IExceptionStreamFact>& factory) override {
    CheckNotNil(factory.get(), Where(kMgr, "UnregisterException").c_str(), "Factory");
    // Removes by the factory's name, so whatever factory is registered under that name goes, not
    // only this one.
    UnregisterException(factory->GetName());
  }
  Ref<IExceptionStreamFact> Lookup(std::string_view name) override {
    std::lock_guard g(lock_);
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second;
  }
  Ref<IExceptionStreamFact> LookupException(const Exception* e) override {
    CheckNotNil(e, Where(kMgr, "Lookup").c_str(), "E");
    std::lock_guard g(lock_);
    // Walks from e's own class up through its parents and returns the first match. A subclass
    // without a factory is therefore streamed under its nearest registered ancestor's name and
    // rebuilt as that ancestor.
    for (const ExceptionClass* c = &e->Class(); c; c = c->Parent) {
      auto it = map_.find(std::string_view(c->Name));
      if (it != map_.end()) return it->second;
    }
    return nullptr;
  }
  // With no create function, the simple factory rebuilds by raising a new instance of the class.
  void RegisterExceptionClass(const ExceptionClass* eClass) override { RegisterExceptionClassFunc(eClass, {}); }
  void RegisterExceptionClassFunc(const ExceptionClass* eClass, ExceptionCreateFunc createFunc) override {
    CheckNotNil(eClass, Where(kMgr, "RegisterException").c_str(), "EClass");
    RegisterException(NewSimpleExceptionStreamFact(eClass, std::move(createFunc)));
  }
  void UnregisterExceptionClass(const ExceptionClass* eClass) override {
    CheckNotNil(eClass, Where(kMgr, "UnregisterException").c_str(), "EClass");
    UnregisterException(eClass->Name);
  }

 private:
  std::mutex lock_;
  std::map<std::string, Ref<IExceptionStreamFact>, CaseLessLatin1> map_;
};

// The module's shared manager, created on first use and guarded by moduleMgrLock.
std::mutex moduleMgrLock;
Ref<IExceptionStreamMgr> moduleMgr;

// The host run-time's standard error classes, in the order of their registration.
const ExceptionClass* const kStandardClasses[] = {
    &EAbort::StaticClass(),           &EInOutError::StaticClass(),        &EInvalidCast::StaticClass(),
    &EConvertError::StaticClass(),    &EVariantError::StaticClass(),      &EPropReadOnly::StaticClass(),
    &EPropWriteOnly::StaticClass(),   &EAssertionFailed::StaticClass(),   &EAbstractError::StaticClass(),
    &EIntfCastError::StaticClass(),   &EInvalidContainer::StaticClass(),  &EInvalidInsert::StaticClass(),
    &EPackageError::StaticClass(),    &ESafecallException::StaticClass(), &EExternalException::StaticClass(),
    &EIntError::StaticClass(),        &EDivByZero::StaticClass(),         &ERangeError::StaticClass(),
    &EIntOverflow::StaticClass(),     &EMathError::StaticClass(),         &EInvalidOp::StaticClass(),
    &EZeroDivide::StaticClass(),      &EOverflow::StaticClass(),          &EUnderflow::StaticClass(),
    &EAccessViolation::StaticClass(), &EPrivilege::StaticClass(),         &EStackOverflow::StaticClass(),
    &EControlC::StaticClass(),        &EStreamError::StaticClass(),       &EFCreateError::StaticClass(),
    &EFOpenError::StaticClass(),      &EFilerError::StaticClass(),        &EReadError::StaticClass(),
    &EWriteError::StaticClass(),      &EClassNotFound::StaticClass(),     &EMethodNotFound::StaticClass(),
    &EInvalidImage::StaticClass(),    &EResNotFound::StaticClass(),       &EListError::StaticClass(),
    &EBitsError::StaticClass(),       &EStringListError::StaticClass(),   &EComponentError::StaticClass(),
    &EParserError::StaticClass(),     &EOutOfResources::StaticClass(),    &EInvalidOperation::StaticClass(),
    &EThread::StaticClass(),
};
// Pins the list at 46 entries; start-up walks it forward and shut-down walks it backward.
static_assert(std::size(kStandardClasses) == 46);

// Name under which the persist manager creates TStreamableException objects.
constexpr const char* kStreamableException = "vx.StreamableException";

}  // namespace

Ref<IExceptionStreamFact> NewSimpleExceptionStreamFact(const ExceptionClass* eClass, ExceptionCreateFunc createFunc) {
  return MakeRef<TSimpleExceptionStreamFact>(eClass, std::move(createFunc));
}

Ref<IExceptionStreamFact> NewEasyExceptionStreamFact(std::string_view name, ExceptionWriteProc writeProc,
                                                     ExceptionReadFunc readFunc) {
  return MakeRef<TEasyExceptionStreamFact>(name, std::move(writeProc), std::move(readFunc));
}

Ref<IExceptionStreamMgr> NewExceptionStreamMgr() { return MakeRef<TExceptionStreamMgr>(); }

Ref<IExceptionStreamMgr> ExceptionStreamMgr() {
  std::lock_guard g(moduleMgrLock);
  // Made here too when a module uses it before its start-up ran; then it simply knows no names.
  if (!moduleMgr) moduleMgr = NewExceptionStreamMgr();
  return moduleMgr;
}

// Hands f an Exception for any captured exception: the original if it derives from Exception,
// otherwise a new one whose message is what() or "unknown error".
void WithException(const std::exception_ptr& p, const std::function<void(const Exception&)>& f) {
  try {
    std::rethrow_exception(p);
  } catch (const Exception& e) {
    f(e);
  } catch (const std::exception& e) {
    f(Exception(e.what()));
  } catch (...) {
    f(Exception("unknown error"));
  }
}

void WriteStreamedException(ITypedOutputStream& stream, const Exception* e) {
  if (Ref<IExceptionStreamFact> f = ExceptionStreamMgr()->LookupException(e)) {
    stream.WriteString(f->GetName());
    f->WriteException(stream, *e);
    return;
  }
  // Unlike the chunked exception block, the fallback carries no class name, so these records are
  // read only by ReadStreamedException.
  stream.WriteString("");
  stream.WriteString(e->Message());
}

std::exception_ptr ReadStreamedException(ITypedInputStream& stream) {
  const std::string name = stream.ReadString();
  // An empty name means only a message follows, rebuilt as a plain Exception.
  if (name.empty()) return std::make_exception_ptr(Exception(stream.ReadString()));
  Ref<IExceptionStreamFact> f = ExceptionStreamMgr()->Lookup(name);
  // An unknown name cannot be skipped, because its data layout is known only to its factory, so
  // reading stops here.
  if (!f) throw EvxValidation(Format("vxExceptionStreams.ReadStreamedException: unregistered exception: \"%s\"", name));
  return f->ReadException(stream, name);
}

// ---- The persistable exception holder -----------------------------------------------------------

TStreamableException::TStreamableException(std::exception_ptr e, bool ownsException)
    : TExceptionWrapper(std::move(e), ownsException), id_(NextObjectID()) {}

// A presence flag comes first, so an empty holder is written as just that flag.
void TStreamableException::WriteObject(ITypedOutputStream& stream) {
  const std::exception_ptr e = GetException();
  stream.WriteBool(e != nullptr);
  if (e) WithException(e, [&](const Exception& x) { WriteStreamedException(stream, &x); });
}

void TStreamableException::ReadObject(ITypedInputStream& stream) {
  // A record without an exception empties the holder, so what was read is what was written.
  std::exception_ptr e;
  if (stream.ReadBool()) e = ReadStreamedException(stream);
  SetException(std::move(e));
  SetOwnsException(true);
}

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterExceptionStreams() {
  // Each standard class is first passed to vx::RegisterExceptionClass, then given a simple factory
  // below.
  for (const ExceptionClass* c : kStandardClasses) vx::RegisterExceptionClass(*c);
  Ref<IExceptionStreamMgr> m = ExceptionStreamMgr();
  // "Exception" gets procedures that carry only the message and rebuild a plain Exception.
  m->RegisterExceptionProcs(
      "Exception", [](ITypedOutputStream& s, const Exception& e) { s.WriteString(e.Message()); },
      [](ITypedInputStream& s, std::string_view) { return std::make_exception_ptr(Exception(s.ReadString())); });
  // The manager rejects duplicate names, so running this start-up twice without
  // UnregisterExceptionStreams in between throws.
  for (const ExceptionClass* c : kStandardClasses) m->RegisterExceptionClass(c);
  m->RegisterExceptionClass(&EvxValidation::StaticClass());
  m->RegisterExceptionProcs(
      "EParseCSV",
      [](ITypedOutputStream& s, const Exception& e) {
        // An exception that reaches this factory but is not an EParseCSV still gets a full record,
        // with an empty line and position 0.
        const auto* csv = dynamic_cast<const EParseCSV*>(&e);
        s.WriteString(e.Message());
        s.WriteString(csv ? csv->Line : std::string());
        // The position goes out as 4 bytes and is read back as signed, so it round-trips within
        // the int32_t range.
        s.WriteInt64N(4, csv ? csv->Position : 0);
      },
      [](ITypedInputStream& s, std::string_view) {
        std::string message = s.ReadString();
        std::string line = s.ReadString();
        const auto position = static_cast<int32_t>(s.ReadInt64N(4, /*isSigned=*/true));
        return std::make_exception_ptr(EParseCSV(std::move(message), std::move(line), position));
      });
  // The persist manager uses this procedure to create a TStreamableException when it reads an
  // object under kStreamableException.
  PersistManager()->RegisterObjectProc(kStreamableException,
                                       [] { return Ref<IPersistObject>(MakeRef<TStreamableException>()); });
  RegisterInterface<IExceptionStreamMgr>("IExceptionStreamMgr");
  RegisterInterface<IExceptionStreamFact>("IExceptionStreamFact");
  RegisterInterface<IStreamableException>("IStreamableException");
}

// Removes the start-up registrations in reverse order.
void UnregisterExceptionStreams() {
  PersistManager()->UnregisterObject(kStreamableException);
  Ref<IExceptionStreamMgr> m = ExceptionStreamMgr();
  // Each unregistration throws for a missing name, so this must follow a complete
  // RegisterExceptionStreams.
  m->UnregisterException("EParseCSV");
  m->UnregisterExceptionClass(&EvxValidation::StaticClass());
  for (auto it = std::rbegin(kStandardClasses); it != std::rend(kStandardClasses); ++it)
    m->UnregisterExceptionClass(*it);
  m->UnregisterException("Exception");
}

}  // namespace vx
