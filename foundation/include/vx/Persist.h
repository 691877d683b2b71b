// Object persistence: persistable objects, the module's registry of their factories, and the
// module routines that write and read one object graph.
//
// A persistable object writes its own record into a typed stream after its persist name; the reader
// looks the name up in the registry (persist names are case-insensitive) and asks the factory for a
// new empty object, which then reads its record. Each module (program or library) has its own
// registry: modules exchange objects only as bytes, so each registers the classes it can read, from
// its RegisterXxx() function at module start, and removes them at module end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vx/GenUtil.h"
#include "vx/Interface.h"
#include "vx/Streams.h"
#include "vx/TypedStreams.h"
#include "vx/Variant.h"

namespace vx {

struct IPersistObject : virtual IIdentity {
  VX_IID("{469B6D4A-6647-11D5-8640-005004E91334}");
  // Writes the object's own record; the stream is untagged while it runs.
  virtual void WriteObject(ITypedOutputStream& stream) = 0;
  // Reads the record back in the same order.
  virtual void ReadObject(ITypedInputStream& stream) = 0;
  // The registered name of the class: literal text of the program (it stays in the writer's string
  // cache for the whole context).
  virtual std::string_view GetPersistName() = 0;
};

// Whether the typed-stream reader may read stored data into an existing object.
struct IPersistInPlace : virtual IInterface {
  VX_IID("{BEA29B83-7063-4B1B-9949-44B805E20BBD}");
  virtual bool CanReadInPlace() = 0;
};

struct IPersistFactory : virtual IInterface {
  VX_IID("{469B6D4D-6647-11D5-8640-005004E91334}");
  virtual Ref<IPersistObject> NewObject(std::string_view objectName) = 0;
};

// Converts values of a foreign type to and from a value the typed stream can carry.
struct ICustomVariantStreamer : virtual IInterface {
  VX_IID("{C094137E-650A-4DDC-A28F-E57F0A3136E8}");
  virtual std::string GetName() = 0;
  virtual Variant SaveVariant(const Variant& v) = 0;
  virtual Variant LoadVariant(const Variant& converted) = 0;
};

// Procedures that yield a new empty object (the named form also receives the persist name).
using PersistProc = std::function<Ref<IPersistObject>()>;
using PersistNamedProc = std::function<Ref<IPersistObject>(std::string_view objectName)>;

struct IPersistManager : virtual IInterface {
  VX_IID("{469B6D4C-6647-11D5-8640-005004E91334}");
  // The registry's lock, for callers that need several operations as one. It is reentrant for the
  // thread that holds it.
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  virtual void RegisterObject(std::string_view objectName, const Ref<IPersistFactory>& factory) = 0;
  virtual void RegisterObjectNamed(std::string_view objectName, PersistNamedProc proc) = 0;
  virtual void RegisterObjectProc(std::string_view objectName, PersistProc proc) = 0;
  virtual void UnregisterObject(std::string_view objectName) = 0;
  virtual Ref<IPersistObject> NewObject(std::string_view objectName) = 0;
  virtual void RegisterCustomVariant(const Ref<ICustomVariantStreamer>& streamer, uint16_t varType) = 0;
  virtual void UnregisterCustomVariant(const Ref<ICustomVariantStreamer>& streamer, uint16_t varType) = 0;
  virtual void SaveCustomVariant(const Variant& v, Variant& converted, std::string& typeName) = 0;
  virtual Variant LoadCustomVariant(std::string_view typeName, const Variant& converted) = 0;
};

// Factories over procedures; an empty procedure raises the "parameter \"Proc\" is nil" error.
Ref<IPersistFactory> NewSimplePersistFactory(PersistProc proc);
Ref<IPersistFactory> NewPersistNamedFactory(PersistNamedProc proc);

// A new, empty registry (the module's own is PersistManager()).
Ref<IPersistManager> NewPersistManager();
// The module's registry, made by the module start-up.
Ref<IPersistManager> PersistManager();

// Persist names compare without regard to letter case (ISO-8859-1 letters).
bool SamePersistName(std::string_view a, std::string_view b);

// The object's IPersistObject; empty for an empty obj; an object without it raises EvxTypedStream.
Ref<IPersistObject> GetPersist(IInterface* obj);

// Writes one object (with back-references for shared and cyclic parts) as a typed stream over the
// byte stream, and reads one back.
void WriteObject(IInterface* obj, IOutputStream* outStream);
Ref<IPersistObject> ReadObject(IInputStream* inStream);

}  // namespace vx
