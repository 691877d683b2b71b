/*
 * Gives each exception type a static ExceptionClass descriptor holding its name, its parent
 * descriptor and a function that throws that type with a message. It also keeps a process-wide
 * registry that maps a name, compared without regard to case, to the descriptor most recently
 * registered under it.
 */
#include "vx/Exceptions.h"

#include <map>
#include <mutex>
#include <strings.h>

namespace vx {

// Walks up through Parent links starting at this descriptor, so a class counts as inheriting from
// itself.
bool ExceptionClass::InheritsFrom(const ExceptionClass& other) const {
  for (const ExceptionClass* c = this; c; c = c->Parent)
    if (c == &other) return true;
  return false;
}

const ExceptionClass& Exception::StaticClass() {
  static const ExceptionClass c{"Exception", nullptr, [](const std::string& m) { throw Exception(m); }};
  return c;
}

VX_DEFINE_EXCEPTION(EvxValidation, Exception)
VX_DEFINE_EXCEPTION(EvxTypedStream, EvxValidation)
VX_DEFINE_EXCEPTION(EvxReadChunkHeader, EvxValidation)
VX_DEFINE_EXCEPTION(EvxSilentException, Exception)
VX_DEFINE_EXCEPTION(EAbort, Exception)
VX_DEFINE_EXCEPTION(EConvertError, Exception)
VX_DEFINE_EXCEPTION(ERangeError, Exception)
VX_DEFINE_EXCEPTION(EIntOverflow, Exception)
VX_DEFINE_EXCEPTION(EOutOfMemory, Exception)
VX_DEFINE_EXCEPTION(EStreamError, Exception)
VX_DEFINE_EXCEPTION(EFilerError, EStreamError)
VX_DEFINE_EXCEPTION(EReadError, EFilerError)
VX_DEFINE_EXCEPTION(EWriteError, EFilerError)
VX_DEFINE_EXCEPTION(EFCreateError, EStreamError)
VX_DEFINE_EXCEPTION(EFOpenError, EStreamError)
VX_DEFINE_EXCEPTION(EListError, Exception)
VX_DEFINE_EXCEPTION(EStringListError, Exception)

const ExceptionClass& EOSError::StaticClass() {
  static const ExceptionClass c{"EOSError", &Exception::StaticClass(),
                                [](const std::string& m) { throw EOSError(m); }};
  return c;
}

namespace {
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
struct ClassRegistry {
  std::mutex lock;
  std::map<std::string, const ExceptionClass*, CaseLess> byName;
};
ClassRegistry& Classes() {
  // Allocated once and never deleted, so the registry stays valid for calls made while static
  // objects are being destroyed.
  static ClassRegistry* r = new ClassRegistry;
  return *r;
}
}  // namespace

void RegisterExceptionClass(const ExceptionClass& c) {
  auto& r = Classes();
  std::lock_guard g(r.lock);
  // A later registration under the same name, in any letter case, replaces the earlier entry.
  r.byName[c.Name] = &c;
}

void UnregisterExceptionClass(const ExceptionClass& c) {
  auto& r = Classes();
  std::lock_guard g(r.lock);
  auto it = r.byName.find(c.Name);
  // Erases only while the entry still points at this descriptor, so removing a replaced class
  // leaves the newer one registered.
  if (it != r.byName.end() && it->second == &c) r.byName.erase(it);
}

const ExceptionClass* FindExceptionClass(const std::string& name) {
  auto& r = Classes();
  std::lock_guard g(r.lock);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

}  // namespace vx
