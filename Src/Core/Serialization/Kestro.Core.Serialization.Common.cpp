/*
 * Implements the base behaviour of serializable objects and the process-wide registry that turns
 * stored names back into classes. Registrations fill a set of hash tables under an exclusive lock,
 * and look-ups read them under a shared one, with names lower-cased on both sides so that letter
 * case does not matter. A class look-up that misses releases the lock, asks the missing-class
 * handler and tries once more. Objects keep their ID and a weak link to their root under their own
 * monitor, while ID resets travel down the tree through GetChildren. The helpers at the end give
 * writers an object's serialize name, sorted properties and file encoding.
 */
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

#include <algorithm>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassResolver.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

std::string FileEncoding = "UTF-16";
TClassNotFoundProc ClassNotFoundProc;

// ---------------------------------------------------------------------------
// TSerializableObject
// ---------------------------------------------------------------------------

KS_BEGIN_CLASS(TSerializableObject, TWeakReferencedObject)
  c.Interfaces<ISerializable>();
KS_END_CLASS

TSerializableObject::TSerializableObject() : FIdGuid(TGUID::NewIdentity()) {}

TSerializableObject::~TSerializableObject() = default;

void TSerializableObject::AfterCreate(const TRef<IInterface>& /*parent*/, const std::string& originalClass) {
  FOriginalClass = originalClass;
}

// Reports no children, so the ID methods below, which recurse through this call, stop here unless
// a descendant overrides it.
void TSerializableObject::GetChildren(const TSerializeChildProc&) {}

namespace {
// One counter per thread, so a before-and-after comparison is not disturbed by objects being read
// on other threads. It only grows; the difference matters, not the value.
thread_local uint64_t RefusedChildCount = 0;
}  // namespace

void TSerializableObject::AddChildObject(const TRef<ISerializable>& child) {
  // A null child is not counted as refused.
  if (child) ++RefusedChildCount;
}

uint64_t RefusedChildObjects() { return RefusedChildCount; }

IInterface* TSerializableObject::GetImplementation() { return static_cast<ISerializable*>(this); }

TRef<ISerializable> TSerializableObject::GetRootObject() {
  MonitorEnter();
  // Only the reference is copied under the monitor, so a concurrent SetRootObject cannot swap it
  // during the copy. It is resolved afterwards and gives null when no root was set.
  TRef<IWeakReference<ISerializable>> weak = FRootObject;
  MonitorExit();
  return weak ? weak->Data() : nullptr;
}

// Hands out the target's own FWeakSelf where possible, so many objects under one root share a
// single weak reference instead of allocating one each. An ISerializable that is not a
// TSerializableObject has no such field and gets a separate reference per call.
TRef<IWeakReference<ISerializable>> TSerializableObject::WeakReferenceTo(const TRef<ISerializable>& root) {
  auto* target = dynamic_cast<TSerializableObject*>(root.Get());
  if (!target) return MakeObject<TWeakReference<ISerializable>>(root);
  return target->SharedWeakReference(target->FWeakSelf, root.Get());
}

void TSerializableObject::SetRootObject(const TRef<ISerializable>& root) {
  TRef<IWeakReference<ISerializable>> weak;
  // Built before the monitor is entered, so this object's monitor is not held while the root's
  // shared reference is fetched. A null root leaves it empty, which clears the link.
  if (root) weak = WeakReferenceTo(root);
  MonitorEnter();
  // The swap moves the previous reference into the local, so it is released on return, after the
  // monitor has been left.
  std::swap(FRootObject, weak);
  MonitorExit();
}

namespace {
// Whether `text` is a GUID as TGUID::ToString spells it (braces, upper-case
// digits), so that keeping its value and spelling it again gives the same
// text.
bool IsGuidInStoredSpelling(std::string_view text) {
  // 38 characters are two braces around 32 digits and 4 dashes.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const char c = text[i];
    // With the opening brace at index 0, the first 8 digits fill 1 to 8 and a dash sits at 9;
    // three groups of 4 put the next dashes at 14, 19 and 24, and the last 12 digits end at 36.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::string TSerializableObject::GetObjectID() {
  MonitorEnter();
  std::string id = FIdIsGuid ? FIdGuid.ToString() : FIdText;
  MonitorExit();
  return id;
}

// Text that would not come back identical from TGUID::ToString, such as a GUID in lower-case
// digits or without braces, is kept as text, so GetObjectID returns exactly what was set. Parsing
// is done before the monitor is entered.
void TSerializableObject::SetObjectID(const std::string& id) {
  TGUID guid;
  const bool isGuid = IsGuidInStoredSpelling(id) && TGUID::TryFromString(id, guid);
  MonitorEnter();
  // The flag and the value it selects change under one monitor section; otherwise GetObjectID
  // could pair the new flag with the old value.
  FIdIsGuid = isGuid;
  if (isGuid) {
    FIdGuid = guid;
    // Swapping with a temporary gives the old text's buffer back, which clear() need not do.
    std::string().swap(FIdText);
  } else {
    FIdText = id;
  }
  MonitorExit();
}

// Replaces the whole set in one atomic store; states set earlier are not merged in.
void TSerializableObject::SetObjectStates(TObjectStates states) { FObjectStates.store(states.Bits()); }

TObjectStates TSerializableObject::GetObjectStates() { return TObjectStates::FromBits(FObjectStates.load()); }

void TSerializableObject::Loaded() {}

// Gives this object a new GUID, then passes the call to its children. The ID goes through the
// virtual SetObjectID, so an override there sees it too.
void TSerializableObject::ResetID() {
  SetObjectID(TGUID::NewIdentity().ToString());
  GetChildren([](const TRef<ISerializable>& child) {
    if (child) child->ResetID();
  });
}

void TSerializableObject::ResetAllIDs() {
  SetObjectID(TGUID::NewIdentity().ToString());
  GetChildren([](const TRef<ISerializable>& child) {
    if (child) child->ResetAllIDs();
  });
}

// Leaves this object's own ID alone and only passes the call on, so a descendant with something to
// restore must override it and still reach its children.
void TSerializableObject::RestoreID() {
  GetChildren([](const TRef<ISerializable>& child) {
    if (child) child->RestoreID();
  });
}

std::string TSerializableObject::GetRenamedProperty(const std::string& name) { return name; }

// ---------------------------------------------------------------------------
// TSerializationRegistry
// ---------------------------------------------------------------------------

namespace {
struct TRegistryTables {
  std::shared_mutex Lock;  // guards every table below
  // Keyed by the address of the class information; holds the lower-cased name that writers get
  // from FindSerializeName.
  std::unordered_map<const TClassInfo*, std::string> SerializeNames;
  std::unordered_map<std::string, const TClassInfo*> ClassesByName;
  std::unordered_map<std::string, TSerializationInfo> SerializeInfos;
  // Maps a lower-cased old class name to a current class name rather than to a pointer, so an
  // alias may be registered before its class.
  std::unordered_map<std::string, std::string> ClassAliases;
  std::unordered_map<const TTypeInfo*, std::unordered_map<std::string, std::string>> EnumAliases;
  std::unordered_map<std::string, TValueConverter> Converters;
};
TRegistryTables& Tables() {
  // Never destroyed: readers may run during static destruction of plug-ins.
  static auto* tables = new TRegistryTables();
  return *tables;
}

// Takes no lock itself: the caller must hold the tables' lock exclusively. A later alias for the
// same old name replaces the earlier one.
void SetClassAlias(TRegistryTables& t, const TClassInfo& cls, const std::string& oldClassName) {
  t.ClassAliases[LowerCaseAZ(oldClassName)] = cls.Name();
}
}  // namespace

// The name is chosen in order: the argument, the SerializeAs attribute, then the class name. For
// example, TShape with SerializeAs("Shape") is stored as "shape" in SerializeNames and
// SerializeInfos, and as "tshape" in ClassesByName.
void TSerializationRegistry::RegisterClass(const TClassInfo& cls, const std::string& serializeName) {
  auto& t = Tables();
  std::unique_lock guard(t.Lock);
  // Done before the name is chosen, so the class alias is recorded even when the class is then
  // turned away below.
  if (const auto* alias = cls.Attribute<SerializeClassAlias>()) SetClassAlias(t, cls, alias->Name());

  std::string name = serializeName;
  if (name.empty()) {
    if (const auto* as = cls.Attribute<SerializeAs>()) {
      name = as->Name();
    } else {
      // Without an explicit name or a SerializeAs attribute, only these classes are accepted;
      // others return without an entry in the name tables.
      bool registrable = &cls == &TSerializableObject::StaticClassInfo() || cls.Name() == "TQXAction" ||
                         cls.Implements<ISerializeAs>();
      if (!registrable) return;
    }
  }
  // Also reached when the SerializeAs attribute itself carries an empty name.
  if (name.empty()) name = cls.Name();
  name = LowerCaseAZ(name);

  t.SerializeNames[&cls] = name;
  t.ClassesByName[LowerCaseAZ(cls.Name())] = &cls;
  // A taken name keeps its first class, and the SerializeAsAlias names are then not added either.
  // The two tables above have already been updated for this class.
  if (t.SerializeInfos.contains(name)) return;
  t.SerializeInfos[name] = TSerializationInfo{&cls, {}};
  // Aliases are looked up by their lower-cased name like any serialize name.
  for (const auto* alias : cls.AttributesOf<SerializeAsAlias>())
    t.SerializeInfos[LowerCaseAZ(alias->Name())] = TSerializationInfo{&cls, {}};
}

// Null entries are skipped. Each class takes the lock on its own, so other threads may see the
// list partly registered.
void TSerializationRegistry::RegisterClasses(std::initializer_list<const TClassInfo*> classes) {
  for (const TClassInfo* c : classes)
    if (c) RegisterClass(*c);
}

void TSerializationRegistry::RegisterClassAlias(const TClassInfo& cls, const std::string& oldClassName) {
  auto& t = Tables();
  std::unique_lock guard(t.Lock);
  SetClassAlias(t, cls, oldClassName);
}

void TSerializationRegistry::RegisterEnumValueAlias(const TTypeInfo& enumType, const std::string& oldValueName,
                                                    const std::string& newValueName) {
  auto& t = Tables();
  std::unique_lock guard(t.Lock);
  // Only the old name is lower-cased; the new one keeps its spelling because it is returned as it
  // stands.
  t.EnumAliases[&enumType][LowerCaseAZ(oldValueName)] = newValueName;
}

void TSerializationRegistry::RegisterTypeConversion(const std::string& oldTypeName, const std::string& newTypeName,
                                                    TValueConverter converter) {
  auto& t = Tables();
  std::unique_lock guard(t.Lock);
  // The pair forms one key: "Integer" and "String" give "integer_string". Registering the pair
  // again replaces the converter.
  t.Converters[LowerCaseAZ(oldTypeName + "_" + newTypeName)] = std::move(converter);
}

// Enters only SerializeInfos, so a proxy is found by serialize name but not by
// FindClassByClassName or FindSerializeName. The ID lets several names share one proxy class and
// still be told apart by FindClass.
void TSerializationRegistry::RegisterProxy(const TClassInfo& proxyClass, const std::string& serializeName,
                                           const std::string& id) {
  auto& t = Tables();
  std::string key = LowerCaseAZ(serializeName);
  std::unique_lock guard(t.Lock);
  if (t.SerializeInfos.contains(key))
    throw ESerializationRegistryError("Serialization type name : " + serializeName + " is already registered!");
  t.SerializeInfos[key] = TSerializationInfo{&proxyClass, id};
}

namespace {

std::mutex& MissingClassLock() {
  static std::mutex lock;
  return lock;
}

// Held by shared pointer so that a handler replaced during its own call stays alive until that
// call returns.
std::shared_ptr<const TMissingClassHandler>& MissingClassHandler() {
  static std::shared_ptr<const TMissingClassHandler> handler;
  return handler;
}

// True when the handler registered classes for `name`: look again.
bool ResolveMissingClass(const std::string& name) {
  // Per thread: it stops a look-up made inside the handler from calling the handler again, while
  // other threads can still ask.
  thread_local bool resolving = false;
  if (resolving) return false;
  std::shared_ptr<const TMissingClassHandler> handler;
  {
    // Covers only the copy of the pointer. The handler runs without this lock, so it may itself
    // call SetMissingClassHandler.
    std::lock_guard<std::mutex> guard(MissingClassLock());
    handler = MissingClassHandler();
  }
  if (!handler || !*handler) return false;
  resolving = true;
  // The destructor resets the flag even when the handler throws; otherwise this thread would not
  // ask a handler again.
  struct TDone {
    ~TDone() { resolving = false; }
  } done;
  return (*handler)(name);
}

}  // namespace

void SetMissingClassHandler(TMissingClassHandler handler) {
  auto next = handler ? std::make_shared<const TMissingClassHandler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> guard(MissingClassLock());
  MissingClassHandler() = std::move(next);
}

// On success `id` receives the proxy's ID, which is empty for classes from RegisterClass; on
// failure it is cleared.
const TClassInfo* TSerializationRegistry::FindClass(const std::string& serializeName, std::string& id) {
  auto& t = Tables();
  std::string key = LowerCaseAZ(serializeName);
  // At most two passes: a miss at attempt 0 asks the handler, and if that returns true attempt 1
  // looks again; a second miss ends the loop.
  for (int attempt = 0;; ++attempt) {
    {
      // The inner block ends the shared lock before the handler is asked. The handler registers
      // classes under the exclusive lock and would deadlock if this one were still held.
      std::shared_lock guard(t.Lock);
      auto it = t.SerializeInfos.find(key);
      if (it != t.SerializeInfos.end()) {
        id = it->second.ID;
        return it->second.ClassType;
      }
    }
    if (attempt > 0 || !ResolveMissingClass(serializeName)) break;
  }
  id.clear();
  return nullptr;
}

std::vector<std::pair<std::string, const TClassInfo*>> TSerializationRegistry::RegisteredClasses() {
  auto& t = Tables();
  std::vector<std::pair<std::string, const TClassInfo*>> result;
  {
    std::shared_lock guard(t.Lock);
    // Lists one entry per class, under its latest serialize name; proxies and alias names are not
    // in this table.
    for (const auto& [cls, name] : t.SerializeNames) result.emplace_back(name, cls);
  }
  std::sort(result.begin(), result.end());
  return result;
}

const TClassInfo* TSerializationRegistry::FindClass(const std::string& serializeName) {
  std::string id;
  return FindClass(serializeName, id);
}

const TClassInfo* TSerializationRegistry::FindClassByClassName(const std::string& className) {
  auto& t = Tables();
  for (int attempt = 0;; ++attempt) {
    {
      std::shared_lock guard(t.Lock);
      // Rebuilt on each attempt, since the handler may have added an alias as well as a class.
      std::string key = LowerCaseAZ(className);
      auto alias = t.ClassAliases.find(key);
      // The alias wins over a class registered under the same name, and is followed one step only:
      // with "TOldShape" aliased to "TShape", the search continues with "tshape".
      if (alias != t.ClassAliases.end()) key = LowerCaseAZ(alias->second);
      auto it = t.ClassesByName.find(key);
      if (it != t.ClassesByName.end()) return it->second;
    }
    if (attempt > 0 || !ResolveMissingClass(className)) return nullptr;
  }
}

std::string TSerializationRegistry::FindSerializeName(const TClassInfo& cls) {
  auto& t = Tables();
  std::shared_lock guard(t.Lock);
  auto it = t.SerializeNames.find(&cls);
  return it == t.SerializeNames.end() ? std::string() : it->second;
}

std::string TSerializationRegistry::GetClassAlias(const std::string& className) {
  auto& t = Tables();
  std::shared_lock guard(t.Lock);
  auto it = t.ClassAliases.find(LowerCaseAZ(className));
  // Without an alias the caller gets its own text back, in its original letter case.
  return it == t.ClassAliases.end() ? className : it->second;
}

std::string TSerializationRegistry::GetEnumValueAlias(const TTypeInfo& enumType, const std::string& oldValueName) {
  auto& t = Tables();
  std::shared_lock guard(t.Lock);
  auto list = t.EnumAliases.find(&enumType);
  if (list == t.EnumAliases.end()) return oldValueName;
  auto it = list->second.find(LowerCaseAZ(oldValueName));
  // An alias registered with an empty new name counts as none.
  if (it == list->second.end() || it->second.empty()) return oldValueName;
  return it->second;
}

TValueConverter TSerializationRegistry::GetTypeConvertor(const std::string& oldTypeName,
                                                         const std::string& newTypeName) {
  auto& t = Tables();
  std::shared_lock guard(t.Lock);
  auto it = t.Converters.find(LowerCaseAZ(oldTypeName + "_" + newTypeName));
  // Returns a copy, so the caller runs the converter after the lock is released.
  return it == t.Converters.end() ? TValueConverter() : it->second;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

std::string GetSerializeName(IInterface* obj) {
  if (!obj) return {};
  // The instance's own name wins over the registry and is returned as given, not lower-cased. A
  // class that is not registered yields an empty string.
  if (auto* as = dynamic_cast<ISerializeAs*>(obj)) return as->GetSerializeAs();
  const TClassInfo* cls = TClassInfo::Of(obj);
  return cls ? TSerializationRegistry::FindSerializeName(*cls) : std::string();
}

TRttiCacheItem GetObjectTypeInfo(IInterface* obj) {
  const TClassInfo* cls = TClassInfo::Of(obj);
  if (!cls)
    throw EArgumentException(obj ? "No type information for class " + std::string(typeid(*obj).name())
                                 : std::string("No object"));
  // The sorted list is computed once per class (not per serialize name, which
  // classes without a name, or sharing one, would have in common).
  return TRttiCacheItem{cls, &cls->SortedProperties(), GetSerializeName(obj)};
}

const TEncoding* GetDefaultFileEncoding() {
  // The comparison is case-sensitive, so "utf-8" selects UTF-16.
  return FileEncoding == "UTF-8" ? TEncoding::UTF8() : TEncoding::Unicode();
}

}  // namespace Kestro::Core
