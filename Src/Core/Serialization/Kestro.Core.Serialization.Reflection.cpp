/*
 * Holds the process-wide registry of class descriptions, the lookups along the parent chain and
 * the errors for property access that does not fit. Register puts a TClassInfo into an owning
 * store and two indexes, which Of and FindByName read under a shared lock. A property call goes
 * from TPropInfo to its TPropAccessor, whose base operations all raise. The merged property lists
 * are built on first request and then kept, so a class and its ancestors must be fully described
 * before anyone asks for them.
 */
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// Property access errors
// ---------------------------------------------------------------------------

namespace detail {

namespace {
std::string PropName(const TPropInfo* p) {
  // An accessor's Owner starts as null, and "?" lets the message be built even then. Otherwise the
  // text reads like "TMyAction.Caption".
  return p ? p->DeclaringClass().Name() + "." + p->Name() : std::string("?");
}
[[noreturn]] void ThrowWrongKind(const TPropInfo* p) {
  throw EPropertyError("Invalid property type for " + PropName(p));
}
}  // namespace

void ThrowPropertyMismatch(const std::string& cls, const std::string& prop) {
  throw EPropertyError("Property " + cls + "." + prop + ": the C++ type does not fit the declared type");
}
void ThrowWrongInstance(const TPropInfo* p) {
  throw EPropertyError("Invalid instance or value for property " + PropName(p));
}
void ThrowNotReadable(const TPropInfo* p) { throw EPropertyError("Property " + PropName(p) + " is write-only"); }
void ThrowReadOnly(const TPropInfo* p) { throw EPropertyError("Property " + PropName(p) + " is read-only"); }

bool KindAccepts(TTypeKind kind, TValueClass vc) noexcept {
  // Integers, characters, enumerations and sets all travel as one int64_t, so they are settled
  // together before the switch. What reaches the default branch, such as classes and interfaces,
  // takes an object.
  if (IsOrdinalKind(kind)) return vc == TValueClass::Ord;
  switch (kind) {
    case TTypeKind::tkFloat:
    case TTypeKind::tkDateTime:
      return vc == TValueClass::Float;
    case TTypeKind::tkString:
      return vc == TValueClass::Str;
    case TTypeKind::tkStringList:
      return vc == TValueClass::List;
    case TTypeKind::tkVariant:
      return vc == TValueClass::Var;
    default:
      return vc == TValueClass::Obj;
  }
}

// An accessor overrides the operations that suit its kind; any other call lands in these bodies
// and raises EPropertyError. Nothing is converted, so GetStr does not give the text of an integer
// property.
int64_t TPropAccessor::GetOrd(IInterface*) const { ThrowWrongKind(Owner); }
void TPropAccessor::SetOrd(IInterface*, int64_t) const { ThrowWrongKind(Owner); }
double TPropAccessor::GetFloat(IInterface*) const { ThrowWrongKind(Owner); }
void TPropAccessor::SetFloat(IInterface*, double) const { ThrowWrongKind(Owner); }
std::string TPropAccessor::GetStr(IInterface*) const { ThrowWrongKind(Owner); }
void TPropAccessor::SetStr(IInterface*, const std::string&) const { ThrowWrongKind(Owner); }
Variant TPropAccessor::GetVariant(IInterface*) const { ThrowWrongKind(Owner); }
void TPropAccessor::SetVariant(IInterface*, const Variant&) const { ThrowWrongKind(Owner); }
TRef<IInterface> TPropAccessor::GetObject(IInterface*) const { ThrowWrongKind(Owner); }
void TPropAccessor::SetObject(IInterface*, const TRef<IInterface>&) const { ThrowWrongKind(Owner); }
TStringList TPropAccessor::GetStrings(IInterface*) const { ThrowWrongKind(Owner); }
void TPropAccessor::SetStrings(IInterface*, const TStringList&) const { ThrowWrongKind(Owner); }

char16_t FirstUtf16Unit(const std::string& s) { return Utf16CharAt(s, 1); }
std::string Utf16UnitToString(char16_t c) {
  // Mirrors FirstUtf16Unit, where an empty text stands for 0; without this test the result would
  // be a string holding one NUL character.
  if (c == 0) return {};
  return Utf16ToUtf8(std::u16string_view(&c, 1));
}

std::string StripNamespace(std::string_view name) {
  // Searching from the end drops nested namespaces in one step: "Kestro::Core::TMyMode" becomes
  // "TMyMode". A name without "::" is kept whole, apart from leading spaces.
  size_t p = name.rfind("::");
  if (p != std::string_view::npos) name.remove_prefix(p + 2);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  return std::string(name);
}

void ThrowCannotCreate(const std::string& className) {
  throw EInvalidOperation("Cannot create an instance of the abstract class " + className);
}

}  // namespace detail

TValue TPropInfo::GetValue(IInterface* instance) const {
  TValue v;
  // The type is set whatever the kind, so a property holding a null object still gives a value
  // that is not IsEmpty().
  v.TypeInfo = FType;
  const TTypeKind kind = FType->Kind();
  if (IsOrdinalKind(kind)) {
    v.Data = Variant(GetOrd(instance));
  } else if (kind == TTypeKind::tkFloat) {
    v.Data = Variant(GetFloat(instance));
  } else if (kind == TTypeKind::tkDateTime) {
    // Date-times are read as a double like floats, but stored as a date so that the Variant keeps
    // the distinction.
    v.Data = Variant::FromDate(GetFloat(instance));
  } else if (kind == TTypeKind::tkString) {
    v.Data = Variant(GetStr(instance));
  } else if (kind == TTypeKind::tkStringList) {
    v.Data = Variant(GetStrings(instance).Text());
  } else if (kind == TTypeKind::tkVariant) {
    v.Data = GetVariant(instance);
  } else {
    v.Object = GetObject(instance);
  }
  return v;
}

// ---------------------------------------------------------------------------
// TMethodInfo
// ---------------------------------------------------------------------------

Variant TMethodInfo::Invoke(IInterface* instance, std::vector<Variant>& args) const {
  // Checked before the invoker runs, so a wrong count has no side effects. The array is passed by
  // reference because var parameters are written back into it.
  if (args.size() != FParams.size()) throw EInvocationError("Parameter count mismatch");
  return FInvoker(instance, args);
}

Variant TMethodInfo::InvokeWithArgumentArray(IInterface* instance, std::vector<Variant>& args) const {
  // Both ways of calling share FInvoker, so this flag is what keeps an array of arbitrary length
  // from an invoker built for fixed parameters.
  if (!FTakesArgumentArray) throw EInvocationError("Method " + FName + " does not take an argument array");
  return FInvoker(instance, args);
}

// ---------------------------------------------------------------------------
// TClassInfo
// ---------------------------------------------------------------------------

namespace {
// Both maps hold plain pointers; ClassStore owns the objects. Nothing here removes an entry, so a
// pointer found under the lock stays valid after it is released.
struct TClassRegistry {
  std::shared_mutex Lock;  // guards ByType and ByName
  std::unordered_map<std::type_index, const TClassInfo*> ByType;
  std::unordered_map<std::string, const TClassInfo*> ByName;  // A-Z lower-cased
};
TClassRegistry& Classes() {
  // Never destroyed: classes may be looked up during static destruction.
  static auto* registry = new TClassRegistry();
  return *registry;
}
// Keeps every class information reachable for the process.
std::vector<std::unique_ptr<TClassInfo>>& ClassStore() {
  // Has no lock of its own: Register adds to it while holding the registry's lock exclusively.
  static auto* store = new std::vector<std::unique_ptr<TClassInfo>>();
  return *store;
}
}  // namespace

// Takes ownership of `info`, whose name and C++ type must already be set because they become the
// keys. emplace does not replace an entry, so of two classes with the same key the first
// registered stays the one found.
void TClassInfo::Register(TClassInfo* info) {
  auto& r = Classes();
  std::unique_lock guard(r.Lock);
  ClassStore().emplace_back(info);
  r.ByType.emplace(std::type_index(*info->FCppType), info);
  r.ByName.emplace(LowerCaseAZ(info->FName), info);
}

const TClassInfo* TClassInfo::Of(const std::type_info& type) noexcept {
  auto& r = Classes();
  std::shared_lock guard(r.Lock);
  auto it = r.ByType.find(std::type_index(type));
  return it == r.ByType.end() ? nullptr : it->second;
}

const TClassInfo* TClassInfo::Of(const IInterface* instance) noexcept {
  // typeid on a dereferenced null pointer throws, which would end the process in this noexcept
  // function. For a live object it gives the most derived type, and no ancestor is tried when that
  // type is not registered.
  if (!instance) return nullptr;
  return Of(typeid(*instance));
}

const TClassInfo* TClassInfo::FindByName(std::string_view name) noexcept {
  auto& r = Classes();
  // Folded the same way as in Register, and before locking, so the lock covers the lookup alone.
  std::string key = LowerCaseAZ(name);
  std::shared_lock guard(r.Lock);
  auto it = r.ByName.find(key);
  return it == r.ByName.end() ? nullptr : it->second;
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const noexcept {
  // Compares addresses, which works because each class is represented by its one registered
  // object. The walk starts at the class itself, so a class inherits from itself.
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &other) return true;
  return false;
}

TRef<IInterface> TClassInfo::Create() const {
  if (!FFactory) detail::ThrowCannotCreate(FName);
  return FFactory();
}

TRef<IInterface> TClassInfo::Create(const TRef<IInterface>& parent, const std::string& originalClass) const {
  // The child factory wins when there is one, even if the class has no parameterless factory.
  // Without it, `parent` and `originalClass` are not used and Create() raises if it has no factory
  // either.
  if (FChildFactory) return FChildFactory(parent, originalClass);
  return Create();
}

bool TClassInfo::Implements(const TGUID& iid) const noexcept {
  // FInterfaces lists what each class declares itself, so the ancestors have to be searched too.
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const auto& e : c->FInterfaces)
      if (e.IID == iid) return true;
  return false;
}

// Walks from the class up to its root and keeps the first property of each name, which makes the
// most derived one win. If a class declares "Mode" and "caption" and its parent "Caption" and
// "Name", the result is Mode, caption, Name, and sorted caption, Mode, Name. Call it through
// FPropsOnce only, as it fills the shared vectors without a lock.
void TClassInfo::ComputeProperties() const {
  for (const TClassInfo* c = this; c; c = c->FParent) {
    for (const TPropInfo* p : c->FDeclaredProps) {
      bool seen = std::any_of(FAllProps.begin(), FAllProps.end(),
                              [&](const TPropInfo* q) { return SameTextAZ(q->Name(), p->Name()); });
      if (!seen) FAllProps.push_back(p);
    }
  }
  FSortedProps = FAllProps;
  std::stable_sort(FSortedProps.begin(), FSortedProps.end(), [](const TPropInfo* a, const TPropInfo* b) {
    return CompareTextAZ(a->Name(), b->Name()) < 0;
  });
}

const std::vector<const TPropInfo*>& TClassInfo::Properties() const {
  // SortedProperties uses the same flag, so whichever is asked first fills both lists while other
  // threads wait. The vectors do not change afterwards, so the returned references can be read
  // without a lock.
  std::call_once(FPropsOnce, [this] { ComputeProperties(); });
  return FAllProps;
}

const std::vector<const TPropInfo*>& TClassInfo::SortedProperties() const {
  std::call_once(FPropsOnce, [this] { ComputeProperties(); });
  return FSortedProps;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : Properties())
    if (SameTextAZ(p->Name(), name)) return p;
  return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
  // Methods have no merged list, so the chain is searched on each call. The nearest class wins,
  // and within one class the first declared of several methods with the same name.
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const TMethodInfo* m : c->FDeclaredMethods)
      if (SameTextAZ(m->Name(), name)) return m;
  return nullptr;
}

}  // namespace Kestro::Core
