/*
 * Builds and stores the descriptions of types that the rest of the runtime refers to by reference.
 * Every Make function takes a blank entry from one process-wide store, fills it and returns it as
 * const. Nothing looks for an existing entry, so a second call with the same name adds a second
 * one; callers keep the result in a function-local static, as the built-in types here do. The
 * lookups then only read the finished entries.
 */
#include "RTL/Kestro.RTL.TypeInfo.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// TTypeInfo
// ---------------------------------------------------------------------------

namespace {
// Type information lives for the process; this keeps every instance
// reachable so that leak checkers do not report them.
std::vector<std::unique_ptr<TTypeInfo>>& TypeStore(std::mutex*& lock) {
  // Both objects are allocated and never deleted, so they remain usable while other statics are
  // destroyed at exit.
  static auto* store = new std::vector<std::unique_ptr<TTypeInfo>>();
  static auto* mutex = new std::mutex();
  lock = mutex;
  return *store;
}
}  // namespace

class TTypeInfoFactory {
 public:
  // The lock covers only the growth of the store. The caller fills the entry afterwards without
  // it, which works because no other thread has the reference yet. Entries are held by pointer, so
  // their addresses survive a reallocation of the vector.
  static TTypeInfo& New() {
    std::mutex* lock = nullptr;
    auto& store = TypeStore(lock);
    std::lock_guard guard(*lock);
    store.push_back(std::unique_ptr<TTypeInfo>(new TTypeInfo()));
    return *store.back();
  }
};

// Scans in ordinal order, so the first match wins: for Boolean, "TRUE" matches index 1 and gives 0
// + 1 = 1.
int64_t TTypeInfo::EnumValue(std::string_view name) const noexcept {
  for (size_t i = 0; i < FEnumNames.size(); ++i)
    if (SameTextAZ(FEnumNames[i], name)) return FMinValue + static_cast<int64_t>(i);
  return -1;
}

std::string TTypeInfo::EnumName(int64_t ordinal) const {
  if (ordinal < FMinValue || ordinal > FMaxValue) return {};
  size_t i = static_cast<size_t>(ordinal - FMinValue);
  // Types such as Integer have a range but no names, so an ordinal within the range can still end
  // here with an empty result.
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
  // Checked before an entry is taken, so a refused enumeration leaves nothing in the store.
  if (names.empty()) throw EArgumentException("Enumeration " + name + " has no values");
  TTypeInfo& t = TTypeInfoFactory::New();
  t.FKind = TTypeKind::tkEnumeration;
  t.FName = std::move(name);
  t.FMinValue = 0;
  // Must be read before the names are moved away; three names give the range 0 to 2.
  t.FMaxValue = static_cast<int64_t>(names.size()) - 1;
  t.FEnumNames = std::move(names);
  t.FBaseType = baseType;
  return t;
}

const TTypeInfo& TTypeInfo::MakeEnumFromList(std::string name, std::string_view list) {
  std::vector<std::string> names;
  size_t pos = 0;
  // The last item sets pos to size + 1, which ends the loop. An empty list runs once, yields no
  // name and is then refused by MakeEnum.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(pos, comma - pos);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (item.find('=') != std::string_view::npos)
      throw EArgumentException("Enumeration " + name + ": explicit values are not supported");
    // Blank items take no ordinal, so a trailing comma in an enumerator list adds no value.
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
  // Only the function is stored; ClassType calls it on each request, so the class information need
  // not exist yet.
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
  // Copies everything, including the base type, so the alias does not point back to `of`. The name
  // has to be set after this.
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

// Only the name of the root type counts, compared with exact letter case.
bool IsBoolType(const TTypeInfo* type) noexcept {
  if (!type || type->Kind() != TTypeKind::tkEnumeration) return false;
  while (type->BaseType()) type = type->BaseType();
  const std::string& n = type->Name();
  return n == "Boolean" || n == "ByteBool" || n == "WordBool" || n == "LongBool";
}

}  // namespace Kestro::Core
