// The serialization core: serializable objects, the registry through which
// readers create objects again from the names stored in files, the
// attributes that steer serializers, and the shared helpers of every
// serializer (type information of an object, file encoding).
//
// A serializable class descends from TSerializableObject, declares its
// published properties with the reflection macros (see
// Kestro.Core.Serialization.Reflection.h) and is registered once:
//
//   KS_BEGIN_CLASS(TMyObject, TSerializableObject)
//     c.Attribute(SerializeAs("myobject"));
//     c.Property("Name", &TMyObject::FName, &TMyObject::FName);
//   KS_END_CLASS
//   ...
//   TSerializationRegistry::RegisterClass(TMyObject::StaticClassInfo());
//
// A class that implements ISerializeAs must list it with
// `c.Interfaces<ISerializeAs>()`: registration reads its interfaces from
// its class information.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

// What is being done to an object right now.
KS_ENUM(TObjectState, osReading, osWriting, osDestroying)
KS_SET(TObjectStates, TObjectState)

// The kind of one custom (non-published) property; the name is stored.
KS_ENUM(TCustomPropType, ptString, ptInteger, ptBoolean, ptDouble, ptDateTime, ptStrings)

class ISerializable;

// Receives each child of an object, in order.
using TSerializeChildProc = std::function<void(const TRef<ISerializable>& child)>;
// Asked by readers when a stored class name is not registered; setting
// `raiseException` makes the reader raise ESerializableClassNotFound.
using TClassNotFoundProc = std::function<void(const std::string& AClassName, bool& raiseException)>;

// What a serialize name stands for.
struct TSerializationInfo {
  const TClassInfo* ClassType = nullptr;
  std::string ID;
};

// The encoding named in serialized files ("UTF-16" from library load on).
// Set it at start-up, not while serializers run.
extern std::string FileEncoding;
// Unassigned by default; a host may assign it.
extern TClassNotFoundProc ClassNotFoundProc;

class ISerializable : public virtual IInterface {
 public:
  KS_INTERFACE(ISerializable, "{8BEAA198-A97D-45BB-8E3C-FE8B2DB00BDB}")
  virtual void GetChildren(const TSerializeChildProc& proc) = 0;
  virtual void AddChildObject(const TRef<ISerializable>& child) = 0;
  // The object itself (its class is the one serializers record).
  virtual IInterface* GetImplementation() = 0;
  virtual TRef<ISerializable> GetRootObject() = 0;
  virtual void SetRootObject(const TRef<ISerializable>& root) = 0;
  virtual std::string GetObjectID() = 0;
  virtual void SetObjectID(const std::string& id) = 0;
  virtual void SetObjectStates(TObjectStates states) = 0;
  virtual TObjectStates GetObjectStates() = 0;
  virtual void Loaded() = 0;
  virtual void ResetID() = 0;
  virtual void RestoreID() = 0;
  virtual void ResetAllIDs() = 0;
  // The current name of a property stored under an older name.
  virtual std::string GetRenamedProperty(const std::string& name) = 0;
};

// Gives an object one state (reading, writing) for a scope and clears its
// states at the scope's end, also when the scope is left by an exception.
class TObjectStateScope {
 public:
  TObjectStateScope(const TRef<ISerializable>& obj, TObjectState state) : FObj(obj) {
    FObj->SetObjectStates(TObjectStates{state});
  }
  ~TObjectStateScope() { FObj->SetObjectStates(TObjectStates()); }
  TObjectStateScope(const TObjectStateScope&) = delete;
  TObjectStateScope& operator=(const TObjectStateScope&) = delete;

 private:
  TRef<ISerializable> FObj;
};

// For objects whose serialize name depends on the instance.
class ISerializeAs : public virtual IInterface {
 public:
  KS_INTERFACE(ISerializeAs, "{5E0C43F1-8A1B-4D7C-9C35-2F6B8E1A7D42}")
  virtual std::string GetSerializeAs() = 0;
};

// Implemented by writers: receives one custom property.
class ICustomPropertyWriter : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomPropertyWriter, "{00131901-0EC2-4EAE-A5D7-5353A5033DC0}")
  virtual void WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) = 0;
};

// Implemented by objects that carry properties that are not published.
class ICustomPropertyObject : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomPropertyObject, "{A5988986-651E-4ABB-95BB-90F5E1BBC3DA}")
  virtual void UpdateProperty(const std::string& name, const std::string& value) = 0;
  virtual bool HasProperty(const std::string& name) = 0;
  virtual void WriteProperties(const TRef<ICustomPropertyWriter>& writer) = 0;
};

// --- attributes -------------------------------------------------------------

// Base of the attributes below that carry a name.
class TNamedSerializeAttribute : public TCustomAttribute {
 public:
  explicit TNamedSerializeAttribute(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const noexcept { return FName; }

 private:
  std::string FName;
};

// On a class: its serialize name (without it the class name is used).
class SerializeAs : public TNamedSerializeAttribute {
 public:
  using TNamedSerializeAttribute::TNamedSerializeAttribute;
};
// On a class, any number: further serialize names that find the class.
class SerializeAsAlias : public TNamedSerializeAttribute {
 public:
  using TNamedSerializeAttribute::TNamedSerializeAttribute;
};
// On a class (the first counts): an old class name that loads this class.
class SerializeClassAlias : public TNamedSerializeAttribute {
 public:
  using TNamedSerializeAttribute::TNamedSerializeAttribute;
};
// On a property: a marker no serializer consults.
class NoSerialize : public TCustomAttribute {};
// On a property: written even when not stored or equal to its default.
class SerializeIfForced : public TCustomAttribute {};
// On a string property: the project formats store it enciphered, with this
// password as key (the default key when empty).
class SerializeEncrypted : public TCustomAttribute {
 public:
  explicit SerializeEncrypted(std::string password = {}) : FPassword(std::move(password)) {}
  const std::string& Password() const noexcept { return FPassword; }

 private:
  std::string FPassword;
};

// --- the base class -----------------------------------------------------------

class TSerializableObject : public TWeakReferencedObject, public virtual ISerializable {
  KS_REFLECT(TSerializableObject)

 public:
  // A new object ID and no states.
  TSerializableObject();
  ~TSerializableObject() override;

  // The reader's creation step, run after construction with the parent
  // object and the class name found in the file; descendants that need the
  // parent override it and call the inherited step.
  virtual void AfterCreate(const TRef<IInterface>& parent, const std::string& originalClass);
  // The class name the reader found in the file for this object.
  const std::string& GetOriginalClass() const noexcept { return FOriginalClass; }

  void GetChildren(const TSerializeChildProc& proc) override;
  // Takes no child: a class reaches this for a child it does not take (and
  // only then), which counts it in RefusedChildObjects.
  void AddChildObject(const TRef<ISerializable>& child) override;
  IInterface* GetImplementation() override;
  TRef<ISerializable> GetRootObject() override;
  void SetRootObject(const TRef<ISerializable>& root) override;
  std::string GetObjectID() override;
  void SetObjectID(const std::string& id) override;
  void SetObjectStates(TObjectStates states) override;
  TObjectStates GetObjectStates() override;
  void Loaded() override;
  void ResetID() override;
  void RestoreID() override;
  void ResetAllIDs() override;
  std::string GetRenamedProperty(const std::string& name) override;

 private:
  // A weak reference to `root`: the one it shares when it is a serializable
  // object, else a new one.
  static TRef<IWeakReference<ISerializable>> WeakReferenceTo(const TRef<ISerializable>& root);

  // The one weak reference to this object that the objects under it share
  // as their link to their root (made with the first of them).
  TRef<IWeakReference<ISerializable>> FWeakSelf;
  TRef<IWeakReference<ISerializable>> FRootObject;
  // The object ID. A GUID in its stored spelling is kept as its 16 bytes and
  // spelled out only when asked for (a new object's ID, and every ID read
  // from a project file); any other text is kept as it is.
  std::string FIdText;
  TGUID FIdGuid;
  std::atomic<uint32_t> FObjectStates{0};
  bool FIdIsGuid = true;
  std::string FOriginalClass;
};

// How many child objects the objects of this thread have refused so far
// (see TSerializableObject::AddChildObject): a reader compares the count
// before and after it hands a child to its parent.
uint64_t RefusedChildObjects();

// --- the registry -------------------------------------------------------------

// A stored class name that no registration knows, when a reader's hook asks
// for an error.
class ESerializableClassNotFound : public Exception {
 public:
  ESerializableClassNotFound(std::string className, std::string message)
      : Exception(std::move(message)), FClassType(std::move(className)) {}
  const char* ClassName() const noexcept override { return "ESerializableClassNotFound"; }
  const std::string& ClassType() const noexcept { return FClassType; }

 private:
  std::string FClassType;
};

// Raised when a serialize name is registered twice as a proxy.
KS_DECLARE_EXCEPTION(ESerializationRegistryError, Exception);

using TValueConverter = std::function<std::string(const std::string& value)>;

// The process-wide tables that map serialize names, class names, aliases
// and converters. Safe to use from several threads; registrations normally
// happen at start-up and while plug-ins load.
class TSerializationRegistry {
 public:
  TSerializationRegistry() = delete;

  // Registers `cls` under `serializeName`, its SerializeAs name or its class
  // name; see the rules in the source. The first registration of a name keeps
  // it.
  static void RegisterClass(const TClassInfo& cls, const std::string& serializeName = {});
  static void RegisterClasses(std::initializer_list<const TClassInfo*> classes);
  // Files naming `oldClassName` load `cls`.
  static void RegisterClassAlias(const TClassInfo& cls, const std::string& oldClassName);
  static void RegisterEnumValueAlias(const TTypeInfo& enumType, const std::string& oldValueName,
                                     const std::string& newValueName);
  static void RegisterTypeConversion(const std::string& oldTypeName, const std::string& newTypeName,
                                     TValueConverter converter);
  // Raises ESerializationRegistryError "Serialization type name : <name> is
  // already registered!" when the name is taken.
  static void RegisterProxy(const TClassInfo& proxyClass, const std::string& serializeName,
                            const std::string& id);

  static const TClassInfo* FindClass(const std::string& serializeName, std::string& id);
  static const TClassInfo* FindClass(const std::string& serializeName);
  static const TClassInfo* FindClassByClassName(const std::string& className);
  static std::string FindSerializeName(const TClassInfo& cls);
  // Every registered class with its serialize name, ordered by name.
  static std::vector<std::pair<std::string, const TClassInfo*>> RegisteredClasses();
  static std::string GetClassAlias(const std::string& className);
  static std::string GetEnumValueAlias(const TTypeInfo& enumType, const std::string& oldValueName);
  // The registered converter, or an empty function.
  static TValueConverter GetTypeConvertor(const std::string& oldTypeName, const std::string& newTypeName);
};

// The serialize name of an object: its ISerializeAs name, else its class's.
std::string GetSerializeName(IInterface* obj);

// The class of an object with its properties in the order writers use:
// every property once (a redeclared one as its most derived declaration),
// sorted by name without regard to letter case.
struct TRttiCacheItem {
  const TClassInfo* Type = nullptr;
  const std::vector<const TPropInfo*>* Properties = nullptr;
  std::string SerializeName;
};
// Raises EArgumentException for an object whose class declares no
// information.
TRttiCacheItem GetObjectTypeInfo(IInterface* obj);

// UTF-8 when FileEncoding is exactly "UTF-8", else UTF-16 little-endian.
const TEncoding* GetDefaultFileEncoding();

}  // namespace Kestro::Core
