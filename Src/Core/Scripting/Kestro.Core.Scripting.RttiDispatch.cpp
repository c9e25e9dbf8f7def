/*
 * Lets scripts call native objects by name: RTTI and explicit registrations are turned into member
 * lists, and wrappers built on those lists answer automation calls. Registrations fill
 * process-wide tables, usually at start-up. Wrapping an object finds or builds the member list of
 * its class, adds the registered methods and indexed properties, and gives each usable member a
 * dispatch id. A script then asks GetIDsOfNames for an id and passes it to Invoke, which reads or
 * writes a property, calls a method or fetches a component, converting values both ways. Wrappers
 * keep plain pointers into the shared lists, so the lists must outlive them.
 */
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"

#include <atomic>
#include <algorithm>
#include <map>
#include <shared_mutex>

#include "Core/Scripting/Kestro.Core.Scripting.ClassInfo.h"
#include "Core/Scripting/Kestro.Core.Scripting.StringsWrapper.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Names that a wrapper never numbers: the lifetime methods of objects.
bool IsLifetimeMethodName(const std::string& name) {
  static const char* const names[] = {"AfterConstruction", "BeforeDestruction", "CleanupInstance", "FreeInstance",
                                      "Free"};
  // The comparison is case-sensitive and the caller passes the method's own name, not its alias,
  // so a "Free" exposed under another name is still held back.
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Builds the parameter list used to check script calls. A parameter whose type FindVarType cannot
// map, such as a set or a character, gets no entry.
TParamTypeList ScriptedParams(const TMethodInfo& method) {
  TParamTypeList list;
  for (const TParamInfo& p : method.Params()) {
    TVarType code;
    if (TDispatchWrapperRegistry::FindVarType(p.ParamType, code)) list.push_back({p.ParamType, code, p.Name});
  }
  return list;
}

// Turns an empty list into "no list", which InvokeGet reads as zero expected arguments.
std::optional<TParamTypeList> OptionalParams(const TMethodInfo& method) {
  TParamTypeList list = ScriptedParams(method);
  if (list.empty()) return std::nullopt;
  return list;
}

// --- the tables ---------------------------------------------------------------------

struct TTables {
  // Registered methods: class -> its list (mtRttiMember, mtScriptProc, mtScriptFunc).
  std::mutex RegisteredMethodsLock;  // guards RegisteredMethods' entries while one is added
  // Keyed by the exact class of the registration; inheritance is resolved on look-up by walking
  // the parents. The cached lists receive clones, so these entries stay owned here.
  std::map<const TClassInfo*, std::unique_ptr<TMemberList>> RegisteredMethods;
  // GetWrapperClass hands out pointers to these values after releasing the lock. That works
  // because map nodes do not move and an entry is not replaced once added.
  std::map<const TClassInfo*, TDispatchWrapperClass> WrapperClasses;
  // Constants: A-Z lower-cased name -> (name as registered, value), in
  // registration order.
  std::vector<std::pair<std::string, Variant>> Constants;
  // Position in Constants for each lower-cased name. Single constants are not removed, so a stored
  // position stays valid until Cleanup empties both containers together.
  std::unordered_map<std::string, size_t> ConstantIndex;
  // Changes with every change of the constants (script hosts keep their
  // copy until it does).
  std::atomic<uint64_t> ConstantsGeneration{0};
  std::vector<const TClassInfo*> GlobalWrappers;
  std::mutex CacheLock;  // guards MemberListCache
  // One list per class name, shared by all wrappers of that class. The lists sit behind
  // unique_ptr, so their addresses survive a rehash of the map.
  std::unordered_map<std::string, std::unique_ptr<TMemberList>> MemberListCache;  // A-Z lower-cased class name
  std::map<const TClassInfo*, std::vector<std::pair<std::string, TIndexedPropertyAccessorClass>>> Accessors;
  // Lists for the class itself as a script value: its constructor and its class methods. They are
  // separate from MemberListCache, whose lists describe instances.
  std::map<const TClassInfo*, std::unique_ptr<TMemberList>> RegisteredClasses;
  // Kept beside the map because the map is sorted by pointer and would lose the registration
  // order.
  std::vector<const TClassInfo*> RegisteredClassOrder;
  std::vector<std::pair<std::string, TRef<IDispatch>>> GlobalObjects;
  // Start-up registrations and script threads may meet (a plug-in registers
  // while a script wraps an object): one reader-writer lock over the tables
  // that are not locked on their own above.
  std::shared_mutex Lock;
};

// The function-local static makes the first call thread-safe and lets registrations made during
// static initialisation find the tables ready, whatever the order of the source files.
TTables& Tables() {
  // Never destroyed: wrappers may be released during static destruction.
  static auto* tables = new TTables();
  return *tables;
}

// Accepts a null info, since a caller of Invoke may not want error details; only the returned code
// then tells of the failure.
void Fill(TExcepInfo* info, HRESULT code, std::string description, const std::string& source) {
  if (!info) return;
  info->Clear();
  info->SCode = code;
  info->Source = source;
  info->Description = std::move(description);
}

bool IsBooleanEnum(const TTypeInfo& t) { return t.Kind() == TTypeKind::tkEnumeration && IsBoolType(&t); }

}  // namespace

// ---------------------------------------------------------------------------
// TMemberData, TMemberList
// ---------------------------------------------------------------------------

std::unique_ptr<TMemberData> TMemberData::Clone() const {
  // A copy for another list. The accessor object is not shared: the factory makes a new one for
  // the clone, so each list owns its own. The RTTI pointers are copied as they are.
  auto c = std::make_unique<TMemberData>();
  c->Method = Method;
  c->Property = Property;
  c->ConstructorOf = ConstructorOf;
  c->ccParamList = ccParamList;
  c->ParamList = ParamList;
  c->AccessorClass = AccessorClass;
  if (AccessorClass) c->Accessor = AccessorClass();
  c->Alias = Alias;
  c->MemberType = MemberType;
  return c;
}

// Look-up ignores case for A-Z only; other letters must match exactly. The result stays owned by
// the list.
TMemberData* TMemberList::Find(std::string_view name) const {
  auto it = FIndex.find(LowerCaseAZ(name));
  return it == FIndex.end() ? nullptr : it->second;
}

// The first member of a name wins: a second one, even if it differs only in A-Z case, is refused
// with false and destroyed with the argument. FOrder keeps the spelling and order of insertion,
// from which wrappers derive their dispatch ids.
bool TMemberList::Add(const std::string& name, std::unique_ptr<TMemberData> member) {
  std::string key = LowerCaseAZ(name);
  if (FIndex.count(key)) return false;
  // Taken before the move, since the unique_ptr is empty afterwards and both the order and the
  // index need the address.
  TMemberData* raw = member.get();
  FOwned.push_back(std::move(member));
  FOrder.emplace_back(name, raw);
  FIndex.emplace(std::move(key), raw);
  return true;
}

// Tells whether an argument may be passed without a type error. Types are sorted into four groups
// (ordinals, objects, floating point with dates, strings) and any two of the same group fit. A
// VT_I4 argument fits a Boolean parameter, coded VT_I1, as both are in group 1; a VT_R8 argument
// does not fit a VT_I4 parameter, since group 3 is not group 1.
bool ArgumentFitsParameter(const Variant& arg, TVarType paramCode) {
  if (paramCode == VT_VARIANT) return true;
  auto group = [](TVarType t) -> int {
    switch (t) {
      case VT_I2:
      case VT_I4:
      case VT_BOOL:
      case VT_I1:
      case VT_I8:
      case varByte:
      case varWord:
      case varLongWord:
      case varUInt64:
        return 1;
      // Empty counts as an object, so a script can pass it where an object parameter is expected.
      // Null is in no group and fits only a VT_VARIANT parameter.
      case VT_EMPTY:
      case VT_DISPATCH:
      case VT_UNKNOWN:
        return 2;
      case VT_R4:
      case VT_R8:
      case VT_DATE:
        return 3;
      case varOleStr:
      case varString:
      case varUString:
        return 4;
      default:
        return 0;
    }
  };
  // The mask removes the flag bits, so that only the base type is compared.
  TVarType own = static_cast<TVarType>(arg.VarType() & varTypeMask);
  if (own == paramCode) return true;
  int a = group(own), b = group(paramCode);
  // Group 0 means "no group": two such types do not match each other, only an identical code,
  // already accepted above, does.
  return a != 0 && a == b;
}

// ---------------------------------------------------------------------------
// Discovery
// ---------------------------------------------------------------------------

std::string TDispatchWrapperData::GetMemberAlias(const std::string& name, const TAttributeList& attributes) {
  // The attribute's alias replaces the declared name even when it is empty; BuildMemberList skips
  // members with an empty name.
  if (auto* alias = FindAttribute<MemberAliasAttribute>(attributes)) return alias->Alias();
  return name;
}

bool TDispatchWrapperData::GetMemberHidden(const TAttributeList& attributes) {
  return FindAttribute<MemberHideAttribute>(attributes) != nullptr;
}

namespace {

// Collects the members of a class from the most derived class up to the root. A name already in
// the list is skipped, so a descendant's member hides an ancestor's member of the same name.
// Within one class methods come before properties, so a method wins over a property with its name.
void BuildMemberList(const TClassInfo& cls, const TOptionalFilter& filter, TMemberList& list) {
  bool wantMethods = true, wantProps = true;
  for (const TClassInfo* c = &cls; c; c = c->Parent()) {
    // With neither a filter nor an attribute the method set stays empty: no methods are exposed,
    // and of the properties only the published ones, plus those that carry their own expose
    // attribute.
    TVisibilitySet methodVis;
    TVisibilitySet propVis{TMemberVisibility::mvPublished};
    bool methodsInherited = true, propsInherited = true;
    std::string methodExcluded, propExcluded;
    if (filter) {
      methodVis = filter->Methods;
      propVis = filter->Properties;
    }
    // The attribute of a class replaces the filter's set for that class instead of adding to it.
    // Parents without the attribute fall back to the filter, because both sets are rebuilt on each
    // turn of the loop.
    if (auto* m = c->Attribute<ExposeMethodsAttribute>()) {
      methodVis = TVisibilitySet();
      if (m->ExposePublic()) methodVis.Include(TMemberVisibility::mvPublic);
      if (m->ExposePublished()) methodVis.Include(TMemberVisibility::mvPublished);
      methodsInherited = m->IncludeInherited();
      methodExcluded = m->Excluded();
    }
    if (auto* p = c->Attribute<ExposePropertiesAttribute>()) {
      propVis = TVisibilitySet();
      if (p->ExposePublic()) propVis.Include(TMemberVisibility::mvPublic);
      if (p->ExposePublished()) propVis.Include(TMemberVisibility::mvPublished);
      propsInherited = p->IncludeInherited();
      propExcluded = p->Excluded();
    }
    auto excluded = [](const std::string& text, const std::string& name) {
      return !text.empty() && text.find(name) != std::string::npos;
    };
    if (wantMethods && !methodVis.IsEmpty()) {
      for (const TMethodInfo* m : c->DeclaredMethods()) {
        std::string name = TDispatchWrapperData::GetMemberAlias(m->Name(), m->Attributes());
        if (name.empty() || list.Contains(name) || TDispatchWrapperData::GetMemberHidden(m->Attributes())) continue;
        // Class methods are left out here because they need no instance; RegisterClass collects
        // them into the class-level list.
        if (!methodVis.Contains(m->Visibility()) || m->IsClassMethod() || excluded(methodExcluded, m->Name()))
          continue;
        auto member = std::make_unique<TMemberData>();
        member->Method = m;
        member->ParamList = OptionalParams(*m);
        member->Alias = name;
        list.Add(name, std::move(member));
      }
    }
    if (wantProps && !propVis.IsEmpty()) {
      for (const TPropInfo* p : c->DeclaredProperties()) {
        // An expose attribute on the property itself overrides both the visibility set and the
        // exclusion text. Its alias, when not empty, also takes precedence over the general alias
        // attribute.
        auto* forced = p->Attribute<ExposePropertyAttribute>();
        if (!forced && (!propVis.Contains(p->Visibility()) || excluded(propExcluded, p->Name()))) continue;
        std::string name = forced && !forced->Alias().empty()
                               ? forced->Alias()
                               : TDispatchWrapperData::GetMemberAlias(p->Name(), p->Attributes());
        if (name.empty() || list.Contains(name)) continue;
        auto member = std::make_unique<TMemberData>();
        member->Property = p;
        member->Alias = name;
        list.Add(name, std::move(member));
      }
    }
    if (!methodsInherited && !propsInherited) break;
    // Once a class has cut off inheritance, its ancestors stay cut off, even if they carry expose
    // attributes of their own. Methods and properties are cut separately: with only the methods
    // stopped, the walk goes on for the properties.
    wantMethods = wantMethods && methodsInherited;
    wantProps = wantProps && propsInherited;
  }
}

}  // namespace

// Builds the list once per class name. A later call for the same name returns at once whatever its
// filter, so the first caller's filter decides what the class exposes. The lock is held while
// building, so two threads cannot build the same list twice.
void TDispatchWrapperData::RegisterClassInCache(const TClassInfo& cls, const TOptionalFilter& filter) {
  TTables& t = Tables();
  std::lock_guard guard(t.CacheLock);
  std::string key = LowerCaseAZ(cls.Name());
  if (t.MemberListCache.count(key)) return;
  auto list = std::make_unique<TMemberList>();
  BuildMemberList(cls, filter, *list);
  t.MemberListCache.emplace(std::move(key), std::move(list));
}

// Gathers the methods registered for the class and its ancestors, nearest class first. A name seen
// on a descendant hides the same name further up, ignoring A-Z case. The pointers returned still
// belong to the registration table.
std::vector<const TMemberData*> TDispatchWrapperData::GetRegisteredMethodsForClass(const TClassInfo& cls) {
  TTables& t = Tables();
  std::vector<const TMemberData*> result;
  std::vector<std::string> seen;
  std::lock_guard guard(t.RegisteredMethodsLock);
  for (const TClassInfo* c = &cls; c; c = c->Parent()) {
    auto it = t.RegisteredMethods.find(c);
    if (it == t.RegisteredMethods.end()) continue;
    for (const auto& item : it->second->Items()) {
      const auto& name = item.first;
      const auto& member = item.second;
      if (std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return SameTextAZ(s, name); }))
        continue;
      seen.push_back(name);
      result.push_back(member);
    }
  }
  return result;
}

// Returns the shared list of a class, brought up to date with the registrations made so far. The
// merge runs on each call, so a method registered after the list was built appears in wrappers
// created later; existing wrappers keep their numbering. Additions go to the end, so members
// already listed keep their dispatch ids in new wrappers.
TMemberList& TDispatchWrapperData::GetMemberListForClass(const TClassInfo& cls, const TOptionalFilter& filter) {
  RegisterClassInCache(cls, filter);
  TTables& t = Tables();
  TMemberList* list;
  {
    std::lock_guard guard(t.CacheLock);
    list = t.MemberListCache.at(LowerCaseAZ(cls.Name())).get();
  }
  // The list lock keeps Number from walking the items while they are added. The registration lock
  // and the tables' lock are taken inside it, so code holding either of those must not ask for a
  // list lock.
  std::lock_guard listGuard(list->Lock());
  // Members found through RTTI win over registered ones of the same name. A clone is added because
  // the list owns its members.
  for (const TMemberData* m : GetRegisteredMethodsForClass(cls))
    if (!list->Contains(m->Alias)) list->Add(m->Alias, m->Clone());
  std::shared_lock tablesGuard(t.Lock);
  // Only accessors registered for exactly this class are taken; unlike methods, they are not
  // looked up on the ancestors.
  auto acc = t.Accessors.find(&cls);
  if (acc != t.Accessors.end()) {
    for (const auto& [name, make] : acc->second) {
      if (list->Contains(name)) continue;
      auto member = std::make_unique<TMemberData>();
      member->AccessorClass = make;
      member->Accessor = make();
      member->Alias = name;
      list->Add(name, std::move(member));
    }
  }
  return *list;
}

// Finds the wrapper registered for the class or for its nearest ancestor, so a wrapper for a base
// class serves its descendants until one of them has its own. Null when there is none.
const TDispatchWrapperClass* TDispatchWrapperData::GetWrapperClass(const TClassInfo& cls) {
  TTables& t = Tables();
  std::shared_lock guard(t.Lock);
  for (const TClassInfo* c = &cls; c; c = c->Parent()) {
    auto it = t.WrapperClasses.find(c);
    if (it != t.WrapperClasses.end()) return &it->second;
  }
  return nullptr;
}

// Empties all tables. Wrappers hold plain pointers to members of these lists, so none may be used
// afterwards. The locks are taken one after another, not nested, which leaves no lock order to
// respect against other code.
void TDispatchWrapperData::Cleanup() {
  TTables& t = Tables();
  {
    std::lock_guard g1(t.RegisteredMethodsLock);
    t.RegisteredMethods.clear();
  }
  {
    std::lock_guard g2(t.CacheLock);
    t.MemberListCache.clear();
  }
  std::unique_lock guard(t.Lock);
  t.WrapperClasses.clear();
  t.Constants.clear();
  t.ConstantIndex.clear();
  // Counted as a change, so that script hosts drop their copies of the constants.
  ++t.ConstantsGeneration;
  t.GlobalWrappers.clear();
  t.Accessors.clear();
  t.RegisteredClasses.clear();
  t.RegisteredClassOrder.clear();
  t.GlobalObjects.clear();
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

namespace {

// Common part of the three kinds of registration. The first registration of a script name on a
// class wins and later ones are ignored silently; an unknown method name raises an exception, so a
// misspelling shows at registration and not at the first script call.
void RegisterAMethod(const TClassInfo& cls, const std::string& methodName, const std::string& methodAlias,
                     TMemberType type) {
  const std::string key = methodAlias.empty() ? methodName : methodAlias;
  TTables& t = Tables();
  {
    std::lock_guard guard(t.RegisteredMethodsLock);
    auto& slot = t.RegisteredMethods[&cls];
    if (!slot) slot = std::make_unique<TMemberList>();
    if (slot->Contains(key)) return;
    const TMethodInfo* method = cls.FindMethod(methodName);
    if (!method) throw Exception("No RTTI for method : " + methodName);
    auto member = std::make_unique<TMemberData>();
    member->Method = method;
    member->ParamList = OptionalParams(*method);
    member->Alias = key;
    member->MemberType = type;
    // With the method registered under another name, a real method bearing that name may exist as
    // well, and its parameters are recorded too. Registering "AddScript" as "Add" keeps the
    // parameters of "AddScript" in ParamList and those of an existing "Add" in ccParamList.
    if (!SameTextAZ(key, methodName)) {
      if (const TMethodInfo* other = cls.FindMethod(key)) member->ccParamList = ScriptedParams(*other);
    }
    slot->Add(key, std::move(member));
  }
  // Done after the registration lock is released, and only when a member was really added, since a
  // duplicate returns earlier.
  RemoveClassDescription(cls);
}

}  // namespace

void TDispatchWrapperRegistry::RegisterMethod(const TClassInfo& cls, const std::string& methodName,
                                              const std::string& methodAlias) {
  RegisterAMethod(cls, methodName, methodAlias, TMemberType::mtRttiMember);
}

void TDispatchWrapperRegistry::RegisterScriptProc(const TClassInfo& cls, const std::string& methodName,
                                                  const std::string& methodAlias) {
  RegisterAMethod(cls, methodName, methodAlias, TMemberType::mtScriptProc);
}

void TDispatchWrapperRegistry::RegisterScriptFunction(const TClassInfo& cls, const std::string& methodName,
                                                      const std::string& methodAlias) {
  RegisterAMethod(cls, methodName, methodAlias, TMemberType::mtScriptFunc);
}

// Makes a class usable from scripts both through its instances and as a value of its own. The
// instance list is cached under the class of the registered wrapper when there is one, because
// that is the list WrapInstance will ask for.
void TDispatchWrapperRegistry::RegisterClass(const TClassInfo& cls, const TOptionalFilter& filter) {
  // The wrapper look-up takes the tables' lock itself and that lock is not recursive, so it must
  // be finished before the exclusive lock below is taken.
  const TDispatchWrapperClass* wrapper = TDispatchWrapperData::GetWrapperClass(cls);
  TDispatchWrapperData::RegisterClassInCache(wrapper ? *wrapper->Class : cls, filter);
  TTables& t = Tables();
  std::unique_lock guard(t.Lock);
  if (t.RegisteredClasses.count(&cls)) return;
  auto list = std::make_unique<TMemberList>();
  // The constructor is added first, so a class method called "Create" further down is skipped. A
  // class that cannot be created gets no such member.
  if (cls.CanCreate()) {
    auto ctor = std::make_unique<TMemberData>();
    ctor->ConstructorOf = &cls;
    ctor->Alias = "Create";
    list->Add("Create", std::move(ctor));
  }
  for (const TClassInfo* c = &cls; c; c = c->Parent()) {
    for (const TMethodInfo* m : c->DeclaredMethods()) {
      if (!m->IsClassMethod()) continue;
      std::string key = TDispatchWrapperData::GetMemberAlias(m->Name(), m->Attributes());
      if (list->Contains(key)) continue;
      auto member = std::make_unique<TMemberData>();
      member->Method = m;
      member->ParamList = OptionalParams(*m);
      member->Alias = key;
      list->Add(key, std::move(member));
    }
  }
  t.RegisteredClasses.emplace(&cls, std::move(list));
  t.RegisteredClassOrder.push_back(&cls);
}

void TDispatchWrapperRegistry::RegisterWrapper(const TClassInfo& cls, TDispatchWrapperClass wrapper) {
  TTables& t = Tables();
  std::unique_lock guard(t.Lock);
  // emplace leaves an existing entry alone: the first wrapper registered for a class stays.
  t.WrapperClasses.emplace(&cls, std::move(wrapper));
}

void TDispatchWrapperRegistry::RegisterGlobalWrapper(const TClassInfo& cls) {
  {
    TTables& t = Tables();
    std::unique_lock guard(t.Lock);
    if (std::find(t.GlobalWrappers.begin(), t.GlobalWrappers.end(), &cls) != t.GlobalWrappers.end()) return;
    t.GlobalWrappers.push_back(&cls);
  }
  // Outside the block, so the cache lock is not taken while the tables' lock is held. A repeated
  // registration has already returned.
  TDispatchWrapperData::RegisterClassInCache(
      cls, TMemberListFilter{{TMemberVisibility::mvPublic, TMemberVisibility::mvPublished}, {}});
}

void TDispatchWrapperRegistry::RegisterGlobalObject(const std::string& name, const TRef<IDispatch>& value) {
  TTables& t = Tables();
  std::unique_lock guard(t.Lock);
  // The first object of a name wins. Names are compared exactly here, so two spellings that differ
  // in case are two objects.
  for (const auto& [n, v] : t.GlobalObjects)
    if (n == name) return;
  t.GlobalObjects.emplace_back(name, value);
}

// Unlike the other registrations, a repeated name replaces the value. It keeps its place and its
// first spelling: "pi" registered after "Pi" changes the value listed under "Pi".
void TDispatchWrapperRegistry::RegisterConstant(const std::string& name, const Variant& value) {
  TTables& t = Tables();
  std::unique_lock guard(t.Lock);
  std::string key = LowerCaseAZ(name);
  // Raised inside the lock. A reader should take the generation first and the constants second:
  // Constants() then waits for a change in progress, so the copy is at least as new as the number
  // kept with it. In the reverse order an old copy could be stored under a new number.
  ++t.ConstantsGeneration;
  auto it = t.ConstantIndex.find(key);
  if (it != t.ConstantIndex.end()) {
    t.Constants[it->second].second = value;
    return;
  }
  // The index is the size before the append, so it must be stored before emplace_back.
  t.ConstantIndex.emplace(std::move(key), t.Constants.size());
  t.Constants.emplace_back(name, value);
}

void TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(const TClassInfo& cls, const std::string& propName,
                                                               TIndexedPropertyAccessorClass accessor) {
  TTables& t = Tables();
  std::unique_lock guard(t.Lock);
  auto& list = t.Accessors[&cls];
  for (const auto& [n, a] : list)
    if (n == propName) return;
  list.emplace_back(propName, accessor);
}

uint64_t TDispatchWrapperRegistry::ConstantsGeneration() { return Tables().ConstantsGeneration.load(); }

std::vector<std::pair<std::string, Variant>> TDispatchWrapperRegistry::Constants() {
  TTables& t = Tables();
  std::shared_lock guard(t.Lock);
  // A copy, made under the lock, so the caller can walk it while other threads register.
  return t.Constants;
}

std::vector<const TClassInfo*> TDispatchWrapperRegistry::GlobalWrapperClasses() {
  TTables& t = Tables();
  std::shared_lock guard(t.Lock);
  return t.GlobalWrappers;
}

std::vector<std::pair<std::string, TRef<IDispatch>>> TDispatchWrapperRegistry::GlobalObjects() {
  TTables& t = Tables();
  std::shared_lock guard(t.Lock);
  return t.GlobalObjects;
}

std::vector<const TClassInfo*> TDispatchWrapperRegistry::RegisteredClasses() {
  TTables& t = Tables();
  std::shared_lock guard(t.Lock);
  return t.RegisteredClassOrder;
}

namespace {

// Chooses the automation face of an object in a fixed order: its own IDispatch when checkInstance
// allows it, then the wrapper registered for its class or an ancestor, then the general wrapper
// over RTTI. Returns null for a null instance and for an object without class information.
TRef<IDispatch> WrapInstance(const TRef<IInterface>& instance, bool checkInstance, bool ownsObject,
                             const TOptionalFilter& filter) {
  if (!instance) return nullptr;
  if (checkInstance) {
    if (TRef<IDispatch> own = instance.As<IDispatch>()) return own;
  }
  const TClassInfo* cls = TClassInfo::Of(instance.Get());
  if (!cls) return nullptr;
  if (const TDispatchWrapperClass* wrapper = TDispatchWrapperData::GetWrapperClass(*cls)) {
    // The list describes the wrapper's class, not the wrapped object's: scripts see the members
    // the wrapper declares and the methods registered for it. The ownership flag matters only
    // here; the general wrapper does not receive it.
    TMemberList& own = TDispatchWrapperData::GetMemberListForClass(
        *wrapper->Class, TMemberListFilter{{TMemberVisibility::mvPublic},
                                           {TMemberVisibility::mvPublic, TMemberVisibility::mvPublished}});
    return wrapper->Create(instance, own, ownsObject);
  }
  TMemberList& list = TDispatchWrapperData::GetMemberListForClass(*cls, filter);
  return TRef<IDispatch>(MakeObject<TDispatchWrapper>(instance, list, false).Get());
}

}  // namespace

TRef<IDispatch> TDispatchWrapperRegistry::GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject) {
  return GetDispatchWrapper2(instance, true, ownsObject);
}

TRef<IDispatch> TDispatchWrapperRegistry::GetDispatchWrapper2(const TRef<IInterface>& instance, bool checkInstance,
                                                              bool ownsObject) {
  // Without a filter the general wrapper exposes published properties, and methods only where an
  // attribute or a registration asks for them.
  return WrapInstance(instance, checkInstance, ownsObject, std::nullopt);
}

TRef<IDispatch> TDispatchWrapperRegistry::GetDispatchWrapper3(const TRef<IInterface>& instance, bool checkInstance,
                                                              bool ownsObject) {
  return WrapInstance(instance, checkInstance, ownsObject,
                      TMemberListFilter{{TMemberVisibility::mvPublic}, {TMemberVisibility::mvPublished}});
}

// Gives a script the class itself, with no instance behind it. Null when RegisterClass was not
// called for exactly this class.
TRef<IDispatch> TDispatchWrapperRegistry::GetClassDispatchWrapper(const TClassInfo& cls) {
  TTables& t = Tables();
  TMemberList* list;
  {
    std::shared_lock guard(t.Lock);
    auto it = t.RegisteredClasses.find(&cls);
    if (it == t.RegisteredClasses.end()) return nullptr;
    // The address stays valid after the lock is released, because the map holds the list through a
    // unique_ptr and entries are removed only by Cleanup.
    list = it->second.get();
  }
  return TRef<IDispatch>(MakeObject<TDispatchWrapper>(nullptr, *list, true, &cls).Get());
}

// The way back from a script value to the native object. Null for a value that is no interface and
// for a dispatch not made by this bridge, so the caller can tell a foreign object apart.
TRef<IInterface> TDispatchWrapperRegistry::ObjectFromVar(const Variant& instance) {
  if (!instance.IsInterface()) return nullptr;
  TRef<IInterface> intf = instance.ToInterface();
  if (TRef<IDispatchWrapper> w = intf.As<IDispatchWrapper>()) return w->GetObject();
  return nullptr;
}

// Maps a declared type to the code used for argument checks. On false varType is left untouched;
// ScriptedParams then omits the parameter.
bool TDispatchWrapperRegistry::FindVarType(const TTypeInfo* type, TVarType& varType) {
  if (!type) return false;
  // Sizes of the ordinal types as they are stored: Booleans and small
  // enumerations take one byte, so Boolean parameters take VT_I1.
  auto ordinalCode = [](size_t size) {
    return size == 1 ? VT_I1 : size == 2 ? VT_I2 : size == 4 ? VT_I4 : VT_I8;
  };
  switch (type->Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
      varType = ordinalCode(4);
      return true;
    case TTypeKind::tkInt64:
      varType = ordinalCode(8);
      return true;
    case TTypeKind::tkEnumeration: {
      const std::string& n = type->Name();
      // The two wide Booleans are known by name, as their range does not show their size. Other
      // enumerations are sized by their highest value: 255 still gives one byte and VT_I1, 256
      // gives two bytes and VT_I2.
      size_t size = n == "WordBool" ? 2 : n == "LongBool" ? 4 : type->MaxValue() < 256 ? 1 : 2;
      varType = ordinalCode(size);
      return true;
    }
    case TTypeKind::tkFloat:
    case TTypeKind::tkDateTime:
      varType = VT_R8;
      return true;
    case TTypeKind::tkString:
      varType = VT_BSTR;
      return true;
    case TTypeKind::tkClass:
    case TTypeKind::tkInterface:
    case TTypeKind::tkStringList:
      varType = VT_DISPATCH;
      return true;
    case TTypeKind::tkVariant:
      varType = VT_VARIANT;
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

namespace {

// An automation value of an object: its own dispatch, a hand-numbered face,
// or the bridge's wrapper (not owning); Null when there is none.
Variant DispatchValue(const TRef<IInterface>& object) {
  if (!object) return Variant::Null();
  TRef<IDispatch> d = DispatchOf(object);
  if (!d) return Variant::Null();
  return Variant::FromDispatch(TRef<IInterface>(d.Get()));
}

Variant ReadProperty(const TPropInfo& prop, IInterface* instance) {
  const TTypeInfo& type = prop.PropType();
  switch (type.Kind()) {
    case TTypeKind::tkEnumeration:
      if (IsBooleanEnum(type)) return Variant(prop.GetOrd(instance) != 0);
      return Variant(static_cast<int32_t>(prop.GetOrd(instance)));
    case TTypeKind::tkInteger:
      return Variant(static_cast<int32_t>(prop.GetOrd(instance)));
    case TTypeKind::tkCardinal: {
      int64_t v = prop.GetOrd(instance);
      // Small values stay 32-bit integers, the common script type. Above 2147483647 the value
      // needs 64 bits: 3000000000 would turn negative as an int32_t.
      if (v <= INT32_MAX) return Variant(static_cast<int32_t>(v));
      return Variant(v);
    }
    case TTypeKind::tkInt64:
      return Variant(prop.GetOrd(instance));
    case TTypeKind::tkSet:
      return Variant(static_cast<int32_t>(prop.GetOrd(instance)));
    case TTypeKind::tkChar: {
      TValue v = prop.GetValue(instance);
      char16_t c = static_cast<char16_t>(v.Data.ToInt64());
      // A zero character becomes an empty string instead of a string holding a NUL.
      return c ? Variant(Utf16ToUtf8(std::u16string_view(&c, 1))) : Variant(std::string());
    }
    case TTypeKind::tkFloat:
      return Variant(prop.GetFloat(instance));
    case TTypeKind::tkDateTime:
      return Variant::FromDate(prop.GetFloat(instance));
    case TTypeKind::tkString:
      return Variant(prop.GetStr(instance));
    case TTypeKind::tkVariant:
      return prop.GetVariant(instance);
    case TTypeKind::tkStringList:
      return DispatchValue(MakePropertyStrings(instance, prop));
    case TTypeKind::tkClass:
    case TTypeKind::tkInterface:
      return DispatchValue(prop.GetObject(instance));
  }
  return Variant::Null();
}

// The typed value of a variant for a target type: a dispatch made by the
// bridge stands for its object.
Variant UnwrapObjects(const Variant& v) {
  if (!v.IsInterface()) return v;
  if (TRef<IInterface> object = TDispatchWrapperRegistry::ObjectFromVar(v)) return Variant(object);
  return v;
}

[[noreturn]] void Mismatch(const std::string& what) { throw EDispatchError(DISP_E_TYPEMISMATCH, what); }

// Converts a script value to the property's type and stores it. Mismatch throws, so a rejected
// value leaves the property as it was; Invoke turns the exception into an error result.
void WriteProperty(const TPropInfo& prop, IInterface* instance, const Variant& raw) {
  const TTypeInfo& type = prop.PropType();
  const TTypeKind kind = type.Kind();
  const std::string where = "Type mismatch writing property " + prop.Name();
  Variant value = UnwrapObjects(raw);
  // An unset script variable must not silently become 0 or an empty string. Variants can hold
  // Empty as such, and for object properties it means "no object".
  if (value.IsEmpty() && kind != TTypeKind::tkVariant && kind != TTypeKind::tkInterface &&
      kind != TTypeKind::tkClass)
    Mismatch(where);
  switch (kind) {
    case TTypeKind::tkString:
      if (value.IsInterface()) Mismatch(where);
      prop.SetStr(instance, value.ToString());
      return;
    case TTypeKind::tkChar: {
      if (value.IsInteger()) {
        // An integer is taken as a character code cut to 16 bits, so 65 stores "A". Text gives its
        // first UTF-16 unit: "AB" also stores "A", and an empty text stores 0.
        prop.SetOrd(instance, value.ToInt64() & 0xFFFF);
      } else {
        std::u16string u = Utf8ToUtf16(value.ToString());
        prop.SetOrd(instance, u.empty() ? 0 : u[0]);
      }
      return;
    }
    case TTypeKind::tkVariant:
      // The raw value is stored, not the unwrapped one, so a script reading the property back gets
      // the same dispatch it put in.
      prop.SetVariant(instance, raw);
      return;
    case TTypeKind::tkEnumeration: {
      if (IsBooleanEnum(type)) {
        prop.SetOrd(instance, value.ToBoolean() ? 1 : 0);
        return;
      }
      int64_t o = value.ToInt64();
      // The range is checked because an ordinal outside the enumeration has no meaning to native
      // code: with values 0 to 2, a 3 is refused.
      if (o < type.MinValue() || o > type.MaxValue()) Mismatch(where);
      prop.SetOrd(instance, o);
      return;
    }
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkInt64:
    case TTypeKind::tkSet:
      if (value.IsInterface()) Mismatch(where);
      prop.SetOrd(instance, value.ToInt64());
      return;
    case TTypeKind::tkFloat:
      if (value.IsInterface()) Mismatch(where);
      prop.SetFloat(instance, value.ToDouble());
      return;
    case TTypeKind::tkDateTime:
      if (value.IsInterface()) Mismatch(where);
      prop.SetFloat(instance, value.ToDateTime());
      return;
    case TTypeKind::tkStringList: {
      TStringList lines;
      if (value.IsInterface()) {
        // An object is accepted only if it gives access to its lines; any other value is taken as
        // text and split into lines by SetText.
        TRef<IStringListAccess> source = value.ToInterface().As<IStringListAccess>();
        if (!source) Mismatch(where);
        lines.Assign(source->Lines());
      } else {
        lines.SetText(value.ToString());
      }
      prop.SetStrings(instance, lines);
      return;
    }
    case TTypeKind::tkClass:
    case TTypeKind::tkInterface:
      // A value that holds no interface, such as Null or Empty, clears the reference.
      prop.SetObject(instance, value.IsInterface() ? value.ToInterface() : TRef<IInterface>());
      return;
  }
}

Variant MethodResult(const TTypeInfo* type, const Variant& value, bool fromConstructor) {
  // A method without a result type is a procedure; the script receives Null.
  if (!type) return Variant::Null();
  switch (type->Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
      return Variant(static_cast<int32_t>(value.ToInt64()));
    case TTypeKind::tkInt64:
      return Variant(value.ToInt64());
    case TTypeKind::tkChar:
    case TTypeKind::tkString:
      return Variant(value.ToString());
    case TTypeKind::tkEnumeration:
      if (IsBooleanEnum(*type)) return Variant(value.ToBoolean());
      return Variant(static_cast<int32_t>(value.ToInt64()));
    case TTypeKind::tkFloat:
    case TTypeKind::tkDateTime:
      return Variant(value.ToDouble());
    case TTypeKind::tkVariant:
      return value;
    case TTypeKind::tkClass:
    case TTypeKind::tkInterface:
    case TTypeKind::tkStringList: {
      (void)fromConstructor;  // a returned object is kept alive by its wrapper either way
      return value.IsInterface() ? DispatchValue(value.ToInterface()) : Variant::Null();
    }
    default:
      return Variant::Null();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDispatchWrapper
// ---------------------------------------------------------------------------

TDispatchWrapper::TDispatchWrapper(TRef<IInterface> source, TMemberList& memberList, bool isClass,
                                   const TClassInfo* classInfo)
    : FSource(std::move(source)), FClass(classInfo) {
  // Read from FSource, since the parameter was emptied by the move. FSource holds the reference
  // that keeps the object alive; the plain pointer is what the member calls use.
  FSourceAsRefType = FSource.Get();
  Number(memberList, isClass);
}

// For a wrapper whose members are its own. It keeps only a plain pointer to itself: a counted
// reference would keep its count above zero, and it would not be freed.
TDispatchWrapper::TDispatchWrapper(TSelfInstance, TMemberList& memberList) {
  FSourceAsRefType = static_cast<IDispatch*>(this);
  Number(memberList, false);
}

// Gives each usable member its dispatch id, following the order of the list. Ids start at 1
// because 0 is DISPID_VALUE, reserved for the default indexed property. With a method, a default
// accessor and a property in this order, the ids are 1, 0 and 2.
void TDispatchWrapper::Number(TMemberList& memberList, bool isClass) {
  // GetMemberListForClass may append to the same shared list from another thread, so the walk
  // needs the list's lock.
  std::lock_guard guard(memberList.Lock());
  TDispID counter = 1;
  bool haveDefault = false;
  for (const auto& [name, member] : memberList.Items()) {
    bool numbered;
    if (member->ConstructorOf) {
      // Constructors and class methods are usable only through a class wrapper; on an instance
      // they get no id, so a script does not find their names.
      numbered = isClass;
    } else if (member->Method) {
      numbered = member->Method->IsClassMethod() ? isClass : !IsLifetimeMethodName(member->Method->Name());
    } else {
      numbered = true;  // properties and accessor-only members
    }
    if (!numbered) continue;
    TDispID id;
    // Only the first default accessor can take DISPID_VALUE; another one gets an ordinary id, so
    // ids stay unique.
    if (member->Accessor && member->Accessor->IsDefault() && !haveDefault) {
      id = DISPID_VALUE;
      haveDefault = true;
    } else {
      id = counter++;
    }
    FMemberList[id] = member;
    FDispIDs[LowerCaseAZ(name)] = id;
  }
  if (TRef<IQXComponentOwner> owner = TRef<IInterface>(FSourceAsRefType).As<IQXComponentOwner>()) {
    // Component ids follow the member ids after a gap of one: with members 1 to 3 the counter
    // stands at 4 and the components start at 5. They are not entered in FMemberList; an id not
    // found there but at or above the start is taken as a component.
    ++counter;
    FComponentIDStart = counter;
    const int32_t n = owner->GetComponentCount();
    // The assignment overwrites, so a component whose name equals a member's name takes over that
    // name.
    for (int32_t i = 0; i < n; ++i) FDispIDs[LowerCaseAZ(owner->GetComponentName(i))] = FComponentIDStart + i;
  }
}

HRESULT TDispatchWrapper::GetTypeInfoCount(uint32_t& count) {
  count = 0;
  return E_NOTIMPL;
}

TDispID TDispatchWrapper::DispIDOf(std::string_view name) const {
  auto it = FDispIDs.find(LowerCaseAZ(name));
  return it == FDispIDs.end() ? DISPID_UNKNOWN : it->second;
}

// Resolves one member name only. Further names would be those of named arguments, which are not
// supported, so such a request fails as a whole and leaves all ids at DISPID_UNKNOWN.
HRESULT TDispatchWrapper::GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) {
  ids.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return E_INVALIDARG;
  TDispID id = DispIDOf(names[0]);
  if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  if (names.size() > 1) return DISP_E_UNKNOWNNAME;
  ids[0] = id;
  return S_OK;
}

TRef<IInterface> TDispatchWrapper::GetObject() {
  if (FSource) return FSource;
  // A wrapper that is its own source has no FSource; a counted reference is made from the plain
  // pointer. For a class wrapper the result is null.
  return TRef<IInterface>(FSourceAsRefType);
}

// Classifies an id without calling anything. The component range is checked by its start only;
// whether that component still exists is seen when it is read.
TDispatchMemberKind TDispatchWrapper::GetMemberKind(TDispID dispID) {
  auto it = FMemberList.find(dispID);
  if (it == FMemberList.end()) {
    if (FComponentIDStart >= 0 && dispID >= FComponentIDStart) return TDispatchMemberKind::dmkProperty;
    return TDispatchMemberKind::dmkUnknown;
  }
  const TMemberData& m = *it->second;
  if (m.IsMethod()) return TDispatchMemberKind::dmkMethod;
  if (m.Property) return TDispatchMemberKind::dmkProperty;
  return TDispatchMemberKind::dmkIndexedProperty;
}

// The name reported as the source of an error: the class for a class wrapper, else the wrapped
// object's class, else the wrapper's own when there is no class information.
std::string TDispatchWrapper::SourceName() const {
  if (FClass) return FClass->Name();
  if (const TClassInfo* cls = TClassInfo::Of(FSourceAsRefType)) return cls->Name();
  return ClassName();
}

// The entry for all script access. Exceptions must not cross the automation boundary, so whatever
// is thrown below becomes a result code with its details in excepInfo.
HRESULT TDispatchWrapper::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                                 TExcepInfo* excepInfo) {
  try {
    if (dispID == DISPID_UNKNOWN) {
      Fill(excepInfo, DISP_E_MEMBERNOTFOUND, AutomationErrorText(DISP_E_MEMBERNOTFOUND), SourceName());
      return DISP_E_MEMBERNOTFOUND;
    }
    // Scripts often cannot tell a call from a read, so the method flag may accompany the others.
    // METHOD, PROPERTYGET and both together (1, 2, 3) go to InvokeGet; a put with or without
    // METHOD goes to InvokePut. Any other mix is refused.
    const uint16_t rest = flags & ~DISPATCH_METHOD;
    if (flags == DISPATCH_METHOD || rest == DISPATCH_PROPERTYGET) {
      if (result) return InvokeGet(dispID, args, *result, excepInfo);
      // A caller that wants no result still needs the call carried out, so the value goes to a
      // local and is dropped.
      Variant ignored;
      return InvokeGet(dispID, args, ignored, excepInfo);
    }
    if (rest == DISPATCH_PROPERTYPUT || rest == DISPATCH_PROPERTYPUTREF) return InvokePut(dispID, args, excepInfo);
    Fill(excepInfo, DISP_E_MEMBERNOTFOUND, AutomationErrorText(DISP_E_MEMBERNOTFOUND), SourceName());
    return DISP_E_MEMBERNOTFOUND;
  } catch (const std::exception& e) {
    return ExceptionToDispatchResult(e, SourceName(), excepInfo);
  } catch (...) {
    return ExceptionToDispatchResult(Exception("Unknown exception"), SourceName(), excepInfo);
  }
}

// Serves reads and calls alike; the kind of the member, not the flags, decides what happens. Ids
// absent from the member table are tried as components before the call fails.
HRESULT TDispatchWrapper::InvokeGet(TDispID dispID, std::vector<Variant>& args, Variant& result,
                                    TExcepInfo* excepInfo) {
  auto notFound = [&] {
    Fill(excepInfo, DISP_E_MEMBERNOTFOUND, AutomationErrorText(DISP_E_MEMBERNOTFOUND), SourceName());
    return DISP_E_MEMBERNOTFOUND;
  };
  if (dispID < 0) return notFound();
  auto it = FMemberList.find(dispID);
  if (it == FMemberList.end()) {
    if (FComponentIDStart >= 0 && dispID >= FComponentIDStart) {
      TRef<IQXComponentOwner> owner = TRef<IInterface>(FSourceAsRefType).As<IQXComponentOwner>();
      int32_t index = dispID - FComponentIDStart;
      // The count is asked again because ids were given when the wrapper was made and components
      // may have been removed since. With a start of 5, id 7 means index 2 and fails when only two
      // components are left.
      if (owner && index < owner->GetComponentCount()) {
        result = DispatchValue(owner->GetComponent(index));
        return S_OK;
      }
    }
    return notFound();
  }
  const TMemberData& member = *it->second;
  if (member.Property) {
    result = ReadProperty(*member.Property, FSourceAsRefType);
    return S_OK;
  }
  if (member.IsMethod() && member.MemberType != TMemberType::mtRttiMember) {
    // A script procedure or function receives the whole argument array; its
    // method must be one that takes it.
    if (!member.Method || !member.Method->TakesArgumentArray()) {
      Fill(excepInfo, DISP_E_TYPEMISMATCH, member.Alias + " cannot receive an argument array", SourceName());
      return DISP_E_TYPEMISMATCH;
    }
    Variant value = member.Method->InvokeWithArgumentArray(FSourceAsRefType, args);
    // The method runs in both cases, but the value of a script procedure is discarded and the
    // script gets Null.
    result = member.MemberType == TMemberType::mtScriptFunc ? value : Variant::Null();
    return S_OK;
  }
  if (member.IsMethod()) {
    // Checks count and types before the call, so that the script gets a message naming the
    // argument by its position from 1. A call without arguments skips the check and goes straight
    // to the method.
    if (!args.empty()) {
      const size_t expected = member.ParamList ? member.ParamList->size() : 0;
      if (args.size() != expected) {
        Fill(excepInfo, DISP_E_BADPARAMCOUNT,
             member.Alias + " expects " + std::to_string(expected) + (expected == 1 ? " argument" : " arguments"),
             SourceName());
        return DISP_E_BADPARAMCOUNT;
      }
      for (size_t i = 0; i < args.size(); ++i) {
        if (!ArgumentFitsParameter(args[i], (*member.ParamList)[i].VarType)) {
          Fill(excepInfo, DISP_E_TYPEMISMATCH,
               "Type mismatch in argument " + std::to_string(i + 1) + " (" + (*member.ParamList)[i].Name +
                   ") of " + member.Alias,
               SourceName());
          return DISP_E_TYPEMISMATCH;
        }
      }
    }
    result = CallMethod(member, args);
    return S_OK;
  }
  // An accessor-only member (an indexed property).
  if (!member.Accessor) {
    Fill(excepInfo, DISP_E_TYPEMISMATCH, AutomationErrorText(DISP_E_TYPEMISMATCH), SourceName());
    return DISP_E_TYPEMISMATCH;
  }
  if (args.empty()) {
    Fill(excepInfo, DISP_E_MEMBERNOTFOUND, member.Alias + " needs an index", SourceName());
    return DISP_E_MEMBERNOTFOUND;
  }
  // Only the first argument serves as the index; further ones are ignored.
  result = member.Accessor->GetValue(FSourceAsRefType, args[0]);
  return S_OK;
}

// Calls a constructor or a method with converted arguments and turns the result into a script
// value. It changes args where a parameter is by reference.
Variant TDispatchWrapper::CallMethod(const TMemberData& member, std::vector<Variant>& args) {
  if (member.ConstructorOf) {
    if (!args.empty()) throw EDispatchError(DISP_E_BADPARAMCOUNT, "Create expects 0 arguments");
    return DispatchValue(member.ConstructorOf->Create());
  }
  const TMethodInfo& method = *member.Method;
  std::vector<Variant> converted;
  converted.reserve(args.size());
  const auto& params = method.Params();
  for (size_t i = 0; i < args.size(); ++i) {
    const TTypeInfo* t = i < params.size() ? params[i].ParamType : nullptr;
    const bool objectTarget =
        t && (t->Kind() == TTypeKind::tkClass || t->Kind() == TTypeKind::tkInterface);
    // A wrapper is replaced by its object only where the parameter is a class or an interface.
    // Elsewhere, as for a variant parameter, the method receives the dispatch the script passed.
    converted.push_back(objectTarget ? UnwrapObjects(args[i]) : args[i]);
  }
  // The call works on the copy, so args keeps the script's values if the method throws.
  Variant value = method.Invoke(method.IsClassMethod() ? nullptr : FSourceAsRefType, converted);
  // By-reference parameters: the values the method left, position by position.
  for (size_t i = 0; i < args.size() && i < params.size(); ++i)
    if (params[i].Flag == TParamFlag::pfVar) args[i] = converted[i];
  return MethodResult(method.ResultType(), value, false);
}

// The value to write is the last argument; for an indexed property the index comes first, so
// writing "x" at index 3 arrives as 3, "x". A plain property uses the last argument only.
// Components have no entry in the member table and so cannot be assigned.
HRESULT TDispatchWrapper::InvokePut(TDispID dispID, std::vector<Variant>& args, TExcepInfo* excepInfo) {
  auto fail = [&](HRESULT code, std::string text) {
    Fill(excepInfo, code, std::move(text), SourceName());
    return code;
  };
  if (args.empty()) return fail(DISP_E_BADPARAMCOUNT, "A property write needs a value");
  const Variant& value = args.back();
  // Negative ids are reserved by automation and are refused here; 0 passes, as it is the default
  // indexed property.
  auto it = dispID < 0 ? FMemberList.end() : FMemberList.find(dispID);
  if (it == FMemberList.end()) return fail(E_FAIL, "Member " + std::to_string(dispID) + " cannot be written");
  const TMemberData& member = *it->second;
  if (member.Property) {
    if (!member.Property->IsWritable())
      return fail(DISP_E_TYPEMISMATCH, "Property " + member.Alias + " is read-only");
    WriteProperty(*member.Property, FSourceAsRefType, value);
    return S_OK;
  }
  if (!member.Accessor || args.size() < 2) return fail(E_FAIL, member.Alias + " cannot be written");
  member.Accessor->SetValue(FSourceAsRefType, args[0], value);
  return S_OK;
}

}  // namespace Kestro::Core
