#include "Kestro.Core.Serialization.Reflection.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>

#include "Kestro.Core.RTL.Unicode.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// TTypeInfo
// ---------------------------------------------------------------------------

namespace {
// Type information lives for the process; this keeps every instance
// reachable so that leak checkers do not report them.
std::vector<std::unique_ptr<TTypeInfo>>& TypeStore(std::mutex*& lock) {
  static auto* store = new std::vector<std::unique_ptr<TTypeInfo>>();
  static auto* mutex = new std::mutex();
  lock = mutex;
  return *store;
}
}  // namespace

class TTypeInfoFactory {
 public:
  static TTypeInfo& New() {
    std::mutex* lock = nullptr;
    auto& store = TypeStore(lock);
    std::lock_guard guard(*lock);
    store.push_back(std::unique_ptr<TTypeInfo>(new TTypeInfo()));
    return *store.back();
  }
};

int64_t TTypeInfo::EnumValue(std::string_view name) const noexcept {
  for (size_t i = 0; i < FEnumNames.size(); ++i)
    if (SameTextAZ(FEnumNames[i], name)) return FMinValue + static_cast<int64_t>(i);
  return -1;
}

std::string TTypeInfo::EnumName(int64_t ordinal) const {
  if (ordinal < FMinValue || ordinal > FMaxValue) return {};
  size_t i = static_cast<size_t>(ordinal - FMinValue);
  return i < FEnumNames.size() ? FEnumNames[i] : std::string();
}

const TClassInfo* TTypeInfo::ClassType() const { return FClassInfo ? &FClassInfo() : nullptr; }

const TTypeInfo& TTypeInfo::MakeSimple(TTypeKind kind, std::string name, int64_t minValue,
                                       int64_t maxValue) {
  TTypeInfo& t = TTypeInfoFactory::New();
  t.FKind = kind;
  t.FName = std::move(name);
  t.FMinValue = minValue;
  t.FMaxValue = maxValue;
  return t;
}

const TTypeInfo& TTypeInfo::MakeEnum(std::string name, std::vector<std::string> names,
                                     const TTypeInfo* baseType) {
  if (names.empty()) throw EArgumentException("Enumeration " + name + " has no values");
  TTypeInfo& t = TTypeInfoFactory::New();
  t.FKind = TTypeKind::tkEnumeration;
  t.FName = std::move(name);
  t.FMinValue = 0;
  t.FMaxValue = static_cast<int64_t>(names.size()) - 1;
  t.FEnumNames = std::move(names);
  t.FBaseType = baseType;
  return t;
}

const TTypeInfo& TTypeInfo::MakeEnumFromList(std::string name, std::string_view list) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(pos, comma - pos);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (item.find('=') != std::string_view::npos)
      throw EArgumentException("Enumeration " + name + ": explicit values are not supported");
    if (!item.empty()) names.emplace_back(item);
    pos = comma + 1;
  }
  return MakeEnum(std::move(name), std::move(names));
}

const TTypeInfo& TTypeInfo::MakeSet(std::string name, const TTypeInfo& elementType) {
  TTypeInfo& t = TTypeInfoFactory::New();
  t.FKind = TTypeKind::tkSet;
  t.FName = std::move(name);
  t.FElementType = &elementType;
  return t;
}

const TTypeInfo& TTypeInfo::MakeClass(std::string name, const TClassInfo& (*classInfo)()) {
  TTypeInfo& t = TTypeInfoFactory::New();
  t.FKind = TTypeKind::tkClass;
  t.FName = std::move(name);
  t.FClassInfo = classInfo;
  return t;
}

const TTypeInfo& TTypeInfo::MakeInterface(std::string name, const TGUID& iid) {
  TTypeInfo& t = TTypeInfoFactory::New();
  t.FKind = TTypeKind::tkInterface;
  t.FName = std::move(name);
  t.FInterfaceID = iid;
  return t;
}

const TTypeInfo& TTypeInfo::MakeAlias(std::string name, const TTypeInfo& of) {
  TTypeInfo& t = TTypeInfoFactory::New();
  t = of;
  t.FName = std::move(name);
  return t;
}

namespace TypeInfos {
// Each built-in type is made once, on first use.
#define KS_BUILTIN_TYPE(Fn, make)          \
  const TTypeInfo& Fn() {                  \
    static const TTypeInfo& t = make;      \
    return t;                              \
  }
KS_BUILTIN_TYPE(Integer, TTypeInfo::MakeSimple(TTypeKind::tkInteger, "Integer", INT32_MIN, INT32_MAX))
KS_BUILTIN_TYPE(Cardinal, TTypeInfo::MakeSimple(TTypeKind::tkCardinal, "Cardinal", 0, UINT32_MAX))
KS_BUILTIN_TYPE(Int64, TTypeInfo::MakeSimple(TTypeKind::tkInt64, "Int64", INT64_MIN, INT64_MAX))
KS_BUILTIN_TYPE(Char, TTypeInfo::MakeSimple(TTypeKind::tkChar, "Char", 0, 0xFFFF))
KS_BUILTIN_TYPE(Boolean, TTypeInfo::MakeEnum("Boolean", {"False", "True"}))
KS_BUILTIN_TYPE(ByteBool, TTypeInfo::MakeEnum("ByteBool", {"False", "True"}))
KS_BUILTIN_TYPE(WordBool, TTypeInfo::MakeEnum("WordBool", {"False", "True"}))
KS_BUILTIN_TYPE(LongBool, TTypeInfo::MakeEnum("LongBool", {"False", "True"}))
KS_BUILTIN_TYPE(Double, TTypeInfo::MakeSimple(TTypeKind::tkFloat, "Double"))
KS_BUILTIN_TYPE(TDateTime, TTypeInfo::MakeSimple(TTypeKind::tkDateTime, "TDateTime"))
KS_BUILTIN_TYPE(String, TTypeInfo::MakeSimple(TTypeKind::tkString, "string"))
KS_BUILTIN_TYPE(WideString, TTypeInfo::MakeAlias("WideString", String()))
KS_BUILTIN_TYPE(TScriptProperty, TTypeInfo::MakeAlias("TScriptProperty", String()))
KS_BUILTIN_TYPE(TVariableName, TTypeInfo::MakeAlias("TVariableName", String()))
KS_BUILTIN_TYPE(TStrings, TTypeInfo::MakeSimple(TTypeKind::tkStringList, "TStrings"))
KS_BUILTIN_TYPE(Variant, TTypeInfo::MakeSimple(TTypeKind::tkVariant, "Variant"))
#undef KS_BUILTIN_TYPE
}  // namespace TypeInfos

bool IsBoolType(const TTypeInfo* type) noexcept {
  if (!type || type->Kind() != TTypeKind::tkEnumeration) return false;
  while (type->BaseType()) type = type->BaseType();
  const std::string& n = type->Name();
  return n == "Boolean" || n == "ByteBool" || n == "WordBool" || n == "LongBool";
}

// ---------------------------------------------------------------------------
// Property access errors
// ---------------------------------------------------------------------------

namespace detail {

namespace {
std::string PropName(const TPropInfo* p) {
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
  if (c == 0) return {};
  return Utf16ToUtf8(std::u16string_view(&c, 1));
}

std::string StripNamespace(std::string_view name) {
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
  v.TypeInfo = FType;
  const TTypeKind kind = FType->Kind();
  if (IsOrdinalKind(kind)) {
    v.Data = Variant(GetOrd(instance));
  } else if (kind == TTypeKind::tkFloat) {
    v.Data = Variant(GetFloat(instance));
  } else if (kind == TTypeKind::tkDateTime) {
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
  if (args.size() != FParams.size()) throw EInvocationError("Parameter count mismatch");
  return FInvoker(instance, args);
}

// ---------------------------------------------------------------------------
// TClassInfo
// ---------------------------------------------------------------------------

namespace {
struct TClassRegistry {
  std::shared_mutex Lock;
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
  static auto* store = new std::vector<std::unique_ptr<TClassInfo>>();
  return *store;
}
}  // namespace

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
  if (!instance) return nullptr;
  return Of(typeid(*instance));
}

const TClassInfo* TClassInfo::FindByName(std::string_view name) noexcept {
  auto& r = Classes();
  std::string key = LowerCaseAZ(name);
  std::shared_lock guard(r.Lock);
  auto it = r.ByName.find(key);
  return it == r.ByName.end() ? nullptr : it->second;
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const noexcept {
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &other) return true;
  return false;
}

TRef<IInterface> TClassInfo::Create() const {
  if (!FFactory) detail::ThrowCannotCreate(FName);
  return FFactory();
}

TRef<IInterface> TClassInfo::Create(const TRef<IInterface>& parent, const std::string& originalClass) const {
  if (FChildFactory) return FChildFactory(parent, originalClass);
  return Create();
}

bool TClassInfo::Implements(const TGUID& iid) const noexcept {
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const auto& e : c->FInterfaces)
      if (e.IID == iid) return true;
  return false;
}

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
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const TMethodInfo* m : c->FDeclaredMethods)
      if (SameTextAZ(m->Name(), name)) return m;
  return nullptr;
}

}  // namespace Kestro::Core
