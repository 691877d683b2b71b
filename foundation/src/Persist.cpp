#include "vx/Persist.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ModuleRegistration.h"
#include "vx/CaseFold.h"
#include "vx/Lock.h"

namespace vx {

namespace {

constexpr const char* kManager = "vxTypedStreams.TPersistManager";

[[noreturn]] void Fail(std::string message) { throw EvxTypedStream(std::move(message)); }

std::string Where(const char* cls, const char* method) { return std::string(cls) + '.' + method; }

using CaseLess = CaseLessLatin1;

class TSimplePersistFactory : public TInterfacedObject, public virtual IPersistFactory {
 public:
  explicit TSimplePersistFactory(PersistProc proc) : proc_(std::move(proc)) {
    if (!proc_) Fail(fault::IsNil("vxTypedStreams.TSimplePersistFactory.Create", "Proc"));
  }
  Ref<IPersistObject> NewObject(std::string_view) override { return proc_(); }

 private:
  PersistProc proc_;
};

class TPersistNamedFactory : public TInterfacedObject, public virtual IPersistFactory {
 public:
  explicit TPersistNamedFactory(PersistNamedProc proc) : proc_(std::move(proc)) {
    if (!proc_) Fail(fault::IsNil("vxTypedStreams.TPersistNamedFactory.Create", "Proc"));
  }
  Ref<IPersistObject> NewObject(std::string_view objectName) override { return proc_(objectName); }

 private:
  PersistNamedProc proc_;
};

// Scoped holds of the registry's reentrant read-write lock.
class ReadLock {
 public:
  explicit ReadLock(const Ref<IReadWriteSync>& l) : l_(l) { l_->BeginRead(); }
  ~ReadLock() { l_->EndRead(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  const Ref<IReadWriteSync>& l_;
};

class WriteLock {
 public:
  explicit WriteLock(IPersistManager& m) : m_(m) { m_.BeginWrite(); }
  ~WriteLock() { m_.EndWrite(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  IPersistManager& m_;
};

// Exact spellings first: the names a reader meets are almost always the registered ones.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The registry. Its lock is reentrant, so a caller holding BeginRead/BeginWrite does not deadlock.
//
// Looking a name up (every object a reader makes) takes no lock while no writer holds it:
// - a lookup announces itself in fastLookups_, then checks writing_; when it is raised the lookup
//   withdraws and takes the read lock instead;
// - a writer, once it holds the lock, raises writing_ and waits for the announced lookups to end
//   before it changes anything, and lowers writing_ when its outermost hold ends.
// Both sides use sequentially consistent operations, so either the lookup sees writing_ or the
// writer sees the lookup. The lookup only copies the factory reference; factories run outside both
// lock and announcement, so a factory may use the registry again, registrations included.
class TPersistManager : public TInterfacedObject, public virtual IPersistManager {
 public:
  void BeginRead() override { lock_->BeginRead(); }
  void EndRead() override { lock_->EndRead(); }
  void BeginWrite() override {
    lock_->BeginWrite();
    // The lock is the writer's alone from here: writeDepth_ and writer_ are touched by it only.
    if (writeDepth_++ == 0) {
      writer_.store(CurrentThreadId(), std::memory_order_relaxed);
      writing_.store(true);
      while (fastLookups_.load() != 0) std::this_thread::yield();
    }
  }
  void EndWrite() override {
    // A thread that does not hold the lock leaves the writer's counts alone; the lock raises.
    if (writer_.load(std::memory_order_relaxed) == CurrentThreadId() && --writeDepth_ == 0) {
      writer_.store(0, std::memory_order_relaxed);
      writing_.store(false);
    }
    lock_->EndWrite();
  }

  void RegisterObject(std::string_view objectName, const Ref<IPersistFactory>& factory) override {
    if (objectName.empty()) Fail(fault::IsBlank(Where(kManager, "RegisterObject"), "ObjectName"));
    if (!factory) Fail(fault::IsNil(Where(kManager, "RegisterObject"), "Factory"));
    WriteLock g(*this);
    if (!factories_.emplace(std::string(objectName), factory).second)
      Fail(Format("%s.RegisterObject: object type already registered: \"%s\"", kManager, std::string(objectName)));
    exactFactories_.emplace(std::string(objectName), factory);
  }
  void RegisterObjectNamed(std::string_view objectName, PersistNamedProc proc) override {
    RegisterObject(objectName, NewPersistNamedFactory(std::move(proc)));
  }
  void RegisterObjectProc(std::string_view objectName, PersistProc proc) override {
    RegisterObject(objectName, NewSimplePersistFactory(std::move(proc)));
  }
  void UnregisterObject(std::string_view objectName) override {
    WriteLock g(*this);
    auto it = factories_.find(objectName);
    if (it == factories_.end())
      Fail(Format("%s.UnregisterObject: object type not registered: \"%s\"", kManager, std::string(objectName)));
    exactFactories_.erase(it->first);
    factories_.erase(it);
  }
  Ref<IPersistObject> NewObject(std::string_view objectName) override {
    const Ref<IPersistFactory> factory = FindFactory(objectName);
    Ref<IPersistObject> obj;
    if (factory) obj = factory->NewObject(objectName);
    if (!obj) Fail(Format("%s.NewObject: unknown object type: \"%s\"", kManager, std::string(objectName)));
    return obj;
  }

  void RegisterCustomVariant(const Ref<ICustomVariantStreamer>& streamer, uint16_t varType) override {
    if (!streamer) Fail(fault::IsNil(Where(kManager, "RegisterCustomVariant"), "Value"));
    WriteLock g(*this);
    streamersByName_[streamer->GetName()] = streamer;
    if (varType != 0) streamersByType_[varType] = streamer;
  }
  void UnregisterCustomVariant(const Ref<ICustomVariantStreamer>& streamer, uint16_t varType) override {
    if (!streamer) Fail(fault::IsNil(Where(kManager, "UnregisterCustomVariant"), "Value"));
    WriteLock g(*this);
    auto it = streamersByName_.find(streamer->GetName());
    if (it != streamersByName_.end()) streamersByName_.erase(it);
    if (varType != 0) streamersByType_.erase(varType);
  }
  void SaveCustomVariant(const Variant& v, Variant& converted, std::string& typeName) override {
    ReadLock g(lock_);
    auto it = streamersByType_.find(v.Type());
    if (it == streamersByType_.end())
      Fail(Format("%s.SaveCustomVariant: custom variant streamer not registered for VarType %d", kManager, v.Type()));
    converted = it->second->SaveVariant(v);
    typeName = it->second->GetName();
  }
  Variant LoadCustomVariant(std::string_view typeName, const Variant& converted) override {
    ReadLock g(lock_);
    auto it = streamersByName_.find(typeName);
    if (it == streamersByName_.end())
      Fail(Format("%s.LoadCustomVariant: custom variant streamer not registered for %s", kManager,
                  std::string(typeName)));
    return it->second->LoadVariant(converted);
  }

 private:
  Ref<IPersistFactory> FindFactory(std::string_view objectName) {
    fastLookups_.fetch_add(1);
    if (!writing_.load()) {
      Ref<IPersistFactory> factory = LookUp(objectName);
      fastLookups_.fetch_sub(1);
      return factory;
    }
    fastLookups_.fetch_sub(1);
    ReadLock g(lock_);
    return LookUp(objectName);
  }
  Ref<IPersistFactory> LookUp(std::string_view objectName) const noexcept {
    if (auto it = exactFactories_.find(objectName); it != exactFactories_.end()) return it->second;
    if (auto it = factories_.find(objectName); it != factories_.end()) return it->second;
    return nullptr;
  }

  Ref<IReadWriteSync> lock_ = NewReadWriteSync();
  int32_t writeDepth_ = 0;
  std::atomic<uint32_t> writer_{0};
  std::atomic<bool> writing_{false};
  std::atomic<int32_t> fastLookups_{0};
  std::map<std::string, Ref<IPersistFactory>, CaseLess> factories_;
  // The same factories under their registered spelling.
  std::unordered_map<std::string, Ref<IPersistFactory>, NameHash, std::equal_to<>> exactFactories_;
  std::map<std::string, Ref<ICustomVariantStreamer>, CaseLess> streamersByName_;
  std::map<uint16_t, Ref<ICustomVariantStreamer>> streamersByType_;
};

// The module's registry: made by the module start-up, released at its end.
std::mutex moduleManagerLock;
Ref<IPersistManager> moduleManager;

}  // namespace

bool SamePersistName(std::string_view a, std::string_view b) { return a == b || SameTextLatin1(a, b); }

Ref<IPersistFactory> NewSimplePersistFactory(PersistProc proc) {
  return MakeRef<TSimplePersistFactory>(std::move(proc));
}

Ref<IPersistFactory> NewPersistNamedFactory(PersistNamedProc proc) {
  return MakeRef<TPersistNamedFactory>(std::move(proc));
}

Ref<IPersistManager> NewPersistManager() { return MakeRef<TPersistManager>(); }

Ref<IPersistManager> PersistManager() {
  std::lock_guard g(moduleManagerLock);
  // Made here too when a module uses it before its start-up ran; then it simply knows no names.
  if (!moduleManager) moduleManager = NewPersistManager();
  return moduleManager;
}

Ref<IPersistObject> GetPersist(IInterface* obj) {
  if (!obj) return {};
  Ref<IPersistObject> p = Query<IPersistObject>(obj);
  if (!p) Fail("vxTypedStreams.GetPersist: object does not support IPersistObject");
  return p;
}

void WriteObject(IInterface* obj, IOutputStream* outStream) {
  if (!outStream) Fail(fault::IsNil("vxTypedStreams.WriteObject", "OutStream"));
  Ref<ITypedOutputStream> s = NewTypedOutputStream(Ref<IOutputStream>(outStream));
  ContextScope context(s.get());
  s->WriteInterface(obj);
}

Ref<IPersistObject> ReadObject(IInputStream* inStream) {
  if (!inStream) Fail(fault::IsNil("vxTypedStreams.ReadObject", "InStream"));
  Ref<ITypedInputStream> s = NewTypedInputStream(Ref<IInputStream>(inStream));
  ContextScope context(s.get());
  return s->ReadObject();
}

// ---- Module start-up ----------------------------------------------------------------------------

void RegisterPersist() {
  PersistManager();
  RegisterInterface<IStringCacheEx>("IStringCacheEx");
  RegisterInterface<ITypedOutputStream>("ITypedOutputStream");
  RegisterInterface<ITypedInputStream>("ITypedInputStream");
  RegisterInterface<IPersistObject>("IPersistObject");
  RegisterInterface<IPersistInPlace>("IPersistInPlace");
  RegisterInterface<IPersistFactory>("IPersistFactory");
  RegisterInterface<IPersistManager>("IPersistManager");
  RegisterInterface<ICustomVariantStreamer>("ICustomVariantStreamer");
}

void UnregisterPersist() {
  std::lock_guard g(moduleManagerLock);
  moduleManager = nullptr;
}

}  // namespace vx
