/*
 * Keeps the list of known property-set types, creates sets by type name, and hands out filtered
 * lists of the sets that projects hold. A request for a list passes its filter through
 * SplitPropertySetTypeNames, collects candidates with SetsOf, keeps those TypeMatches accepts and
 * adds them to a list from NewList. The same calls can be made by number: GetIDOfName looks a name
 * up in a PropertySetDispatch table and InvokeMethodOrGet switches on the ID found there.
 * RegisterTypes has to run before RegisterPropertySetTypes, which resolves the type registry from
 * the container and fills it.
 */
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// "My Set 1.0" gives "propertyset.myset10". Names that differ only in blanks, dots or the case of
// A-Z therefore share one serialize name.
std::string CustomPropertySetSerializeName(const std::string& typeName) {
  std::string name = "propertyset.";
  for (char c : typeName) {
    if (c == ' ' || c == '.') continue;
    // Bytes outside A-Z are copied unchanged, so UTF-8 text in a type name stays intact.
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

// A one-pass scanner: `a, "b c"` gives `a` and `b c`. Empty pieces between separators are dropped,
// so a filter made of commas and blanks yields no names, which TypeMatches takes as no filter.
std::vector<std::string> SplitPropertySetTypeNames(const std::string& typeNames) {
  std::vector<std::string> names;
  std::string current;
  // `any` records that a name has begun, even one without characters: `""` gives one empty name,
  // while two commas in a row give nothing.
  bool quoted = false, any = false;
  auto flush = [&] {
    if (any) names.push_back(current);
    current.clear();
    any = false;
  };
  for (size_t i = 0; i < typeNames.size(); ++i) {
    char c = typeNames[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one quote character: `"a""b"` gives `a"b`. The
        // second quote is skipped so that it does not end the quoted part.
        if (i + 1 < typeNames.size() && typeNames[i + 1] == '"') {
          current += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',' || c == ' ') {
      flush();
    } else {
      current += c;
      any = true;
    }
  }
  // The last name has no separator after it. A quote left open also ends here, with the rest of
  // the text as its name.
  flush();
  return names;
}

namespace {

bool TypeMatches(const TRef<IPropertySet>& set, const std::vector<std::string>& names) {
  if (names.empty()) return true;
  std::string type = set->TypeName();
  for (const std::string& n : names)
    if (SameTextAZ(n, type)) return true;
  return false;
}

// The property sets of a project-object list, in list order.
std::vector<TRef<IPropertySet>> SetsOf(const TRef<IInterface>& list) {
  std::vector<TRef<IProjectObject>> objects;
  // Lists of our own class give their objects in one call; another implementation is read item by
  // item through its interface. A null list passes both tests and leaves the result empty.
  if (auto* own = dynamic_cast<TQXProjectObjectList*>(list.Get())) {
    objects = own->Objects();
  } else if (TRef<IProjectObjectList> l = list ? list.As<IProjectObjectList>() : nullptr) {
    for (int32_t i = 0; i < l->Get_Count(); ++i) objects.push_back(l->ProjectObjects(i));
  }
  std::vector<TRef<IPropertySet>> sets;
  for (const TRef<IProjectObject>& o : objects)
    if (o && SameTextAZ(o->Get_Category(), kPropertySetCategory))
      if (TRef<IPropertySet> s = o.As<IPropertySet>()) sets.push_back(s);
  return sets;
}

// A new list from the container (a plain one before the start-up
// registration has run), filled through its private interface.
TRef<IQXPropertySetListPrivate> NewList() {
  // If the registered list class lacks the private interface, `list` stays null and the plain list
  // below takes its place, so callers can add to the result without a check.
  TRef<IQXPropertySetListPrivate> list;
  if (TCoreIoC::IsRegistered<IPropertySetList>())
    list = TCoreIoC::Resolve<IPropertySetList>().As<IQXPropertySetListPrivate>();
  return list ? list : TRef<IQXPropertySetListPrivate>(MakeObject<TQXPropertySetList>());
}

// A null reference becomes an empty Variant, which is how a script sees "not found".
Variant AsVariant(const TRef<IInterface>& i) { return i ? Variant(i) : Variant(); }

// A missing argument reads as empty text, so calling GetPropertySetList without arguments returns
// the unfiltered list.
std::string StringArg(const std::vector<Variant>& args, size_t i) {
  return i < args.size() ? args[i].ToString() : std::string();
}

}  // namespace

// --- registry ------------------------------------------------------------------

const TQXPropertySetTypeRegistry::TQXPropertySetTypeReg* TQXPropertySetTypeRegistry::Find(
    const std::string& typeName) const {
  // The returned pointer goes into FTypes and is valid only until the next registration, which may
  // move the entries.
  for (const TQXPropertySetTypeReg& r : FTypes)
    if (SameTextAZ(r.TypeName, typeName)) return &r;
  return nullptr;
}

void TQXPropertySetTypeRegistry::RegisterPropertySetClass(const TPropertySetClass& propertySetClass) {
  // The name is asked for once and stored with the entry, because PropertySetClassOf has to build
  // a whole object to answer. `TypeName` must be set; `Create` may be null, and CreatePropertySet
  // reports that.
  std::string name = propertySetClass.TypeName();
  if (Find(name)) return;
  FTypes.push_back({propertySetClass, nullptr, name});
}

void TQXPropertySetTypeRegistry::RegisterCustomPropertySet(const TRef<IQXUserPropertySetDef>& definition) {
  if (!definition) return;
  std::string name = definition->GetTypeName();
  // Leaving here also skips the serialization registration below, so a second definition of a
  // known type changes nothing.
  if (Find(name)) return;
  // Package types share one class; the definition stored beside it tells them apart when a set is
  // created.
  FTypes.push_back({PropertySetClassOf<TQXCustomPropertySetObject>(), definition, name});
  // Files that store sets of this type name them by its serialize name.
  std::string serializeName = definition->GetQualifiedTypeName();
  // The package's qualified name has priority, and the derived name is used only when that one is
  // empty.
  if (serializeName.empty()) serializeName = CustomPropertySetSerializeName(name);
  TSerializationRegistry::RegisterClass(TQXCustomPropertySetObject::StaticClassInfo(), serializeName);
}

std::vector<std::string> TQXPropertySetTypeRegistry::GetPropertySetTypes() {
  std::vector<std::string> names;
  for (const TQXPropertySetTypeReg& r : FTypes) names.push_back(r.TypeName);
  return names;
}

TRef<IPropertySet> TQXPropertySetTypeRegistry::CreatePropertySet(const std::string& typeName) {
  const TQXPropertySetTypeReg* r = Find(typeName);
  if (!r) return nullptr;
  // An unknown name gives null, but a known type that cannot be built is an error in its
  // registration and raises.
  if (!r->Class.Create) throw EPropertySetException("Invalid property set type : " + typeName);
  TRef<IPropertySet> set = r->Class.Create();
  // Setup gives the set its store from the definition before a caller sees it. Built-in types have
  // no definition and skip this step.
  if (r->Definition)
    if (auto* custom = dynamic_cast<TQXCustomPropertySetObject*>(set.Get())) custom->Setup(r->Definition);
  return set;
}

TRef<IQXUserPropertySetDef> TQXPropertySetTypeRegistry::GetCustomPropertySetDef(const std::string& typeName) {
  const TQXPropertySetTypeReg* r = Find(typeName);
  return r ? r->Definition : nullptr;
}

// --- list ------------------------------------------------------------------------

TRef<IPropertySet> TQXPropertySetList::PropertySets(int32_t index) {
  // The sign is tested before the cast, since -1 as a size_t would be a huge number. With two
  // sets, 0 and 1 are valid and 2 raises.
  if (index < 0 || static_cast<size_t>(index) >= FSets.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FSets[static_cast<size_t>(index)];
}

TRef<IPropertySet> TQXPropertySetList::FindPropertySetByName(const std::string& name) {
  for (const TRef<IPropertySet>& s : FSets)
    if (SameTextAZ(s->Get_Name(), name)) return s;
  return nullptr;
}

int32_t TQXPropertySetList::GetIDOfName(const std::string& name) {
  return FindDispatchID(PropertySetDispatch::ListMembers(), name);
}

bool TQXPropertySetList::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  // The case numbers must match the IDs in ListMembers. False tells the caller that the ID is
  // unknown or a required argument is missing.
  switch (dispID) {
    case 201:
      result = Variant(Count());
      return true;
    case 202:
      result = AsVariant(FindPropertySetByName(StringArg(args, 0)));
      return true;
    case 203:
      // An index has no sensible default, so the call is refused instead of returning the first
      // set.
      if (args.empty()) return false;
      result = AsVariant(PropertySets(args[0].ToInteger()));
      return true;
    default:
      return false;
  }
}

// --- project service -------------------------------------------------------------

TQXPropertySetServiceImpl::TQXPropertySetServiceImpl(const TRef<IQXProjectObjectListPrvIntf>& projectObjectList,
                                                     const TRef<IQXProject>& rootProject)
    : FProjObjList(projectObjectList), FRootProject(rootProject) {}

TRef<IPropertySetList> TQXPropertySetServiceImpl::GetPropertySetList(const std::string& typeNames) {
  TRef<IQXPropertySetListPrivate> list = NewList();
  std::vector<std::string> names = SplitPropertySetTypeNames(typeNames);
  for (const TRef<IPropertySet>& s : SetsOf(TRef<IInterface>(FProjObjList.Get())))
    if (TypeMatches(s, names)) list->Add(s);
  return list.As<IPropertySetList>();
}

TRef<IPropertySet> TQXPropertySetServiceImpl::GetPropertySetByName(const std::string& name) {
  // The project's own set hides one of the same name in the outer project, which is asked only
  // when the first search finds nothing.
  TRef<IProjectObject> object = FProjObjList->GetObjectByName(name, kPropertySetCategory);
  if (!object && FRootProject)
    if (TRef<IProjectObjectService> root = FRootProject->GetProjectObjectService())
      object = root->GetRegisteredObject(name, kPropertySetCategory);
  return object ? object.As<IPropertySet>() : nullptr;
}

std::vector<TRef<IPropertySet>> TQXPropertySetServiceImpl::CombinedSets() {
  // The list is rebuilt on each call, so an index holds only while neither project's sets change.
  // With two own sets and three outer ones, the outer sets have indexes 2 to 4.
  std::vector<TRef<IPropertySet>> sets = SetsOf(TRef<IInterface>(FProjObjList.Get()));
  if (FRootProject)
    if (TRef<IGetProjectObjListPriv> getter = FRootProject.As<IGetProjectObjListPriv>()) {
      std::vector<TRef<IPropertySet>> outer = SetsOf(TRef<IInterface>(getter->GetProjectObjList().Get()));
      sets.insert(sets.end(), outer.begin(), outer.end());
    }
  return sets;
}

int32_t TQXPropertySetServiceImpl::GetPropertySetIndex(const std::string& name) {
  std::vector<TRef<IPropertySet>> sets = CombinedSets();
  // The first match wins, so for a name present in both projects this gives the own set's index.
  for (size_t i = 0; i < sets.size(); ++i)
    if (SameTextAZ(sets[i]->Get_Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

TRef<IPropertySet> TQXPropertySetServiceImpl::GetPropertySetByIndex(int32_t index) {
  std::vector<TRef<IPropertySet>> sets = CombinedSets();
  // An index outside the combined sets gives null here, whereas TQXPropertySetList::PropertySets
  // raises.
  if (index < 0 || static_cast<size_t>(index) >= sets.size()) return nullptr;
  return sets[static_cast<size_t>(index)];
}

int32_t TQXPropertySetServiceImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(PropertySetDispatch::ServiceMembers(), name);
}

bool TQXPropertySetServiceImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  // These numbers must match ServiceMembers.
  switch (dispID) {
    case 101:
      result = AsVariant(GetPropertySetList(StringArg(args, 0)));
      return true;
    case 102:
      result = AsVariant(GetPropertySetByName(StringArg(args, 0)));
      return true;
    case 103:
      result = Variant(GetPropertySetIndex(StringArg(args, 0)));
      return true;
    case 104:
      if (args.empty()) return false;
      result = AsVariant(GetPropertySetByIndex(args[0].ToInteger()));
      return true;
    default:
      return false;
  }
}

// --- design service --------------------------------------------------------------

TRef<IPropertySetList> TPropertySetDesignService::GetPropertySetList(const std::string& typeNames) {
  TRef<IQXPropertySetListPrivate> list = NewList();
  // Without a design service the list stays empty but is still returned, so callers can read its
  // count.
  if (TRef<IProjectObjectDesignService> design = QXProjectObjectDesignServices()) {
    std::vector<std::string> names = SplitPropertySetTypeNames(typeNames);
    for (const TRef<IPropertySet>& s : SetsOf(TRef<IInterface>(design->GetObjectList(kPropertySetCategory).Get())))
      if (TypeMatches(s, names)) list->Add(s);
  }
  return list.As<IPropertySetList>();
}

int32_t TPropertySetDesignService::GetIDOfName(const std::string& name) {
  return FindDispatchID(PropertySetDispatch::DesignServiceMembers(), name);
}

bool TPropertySetDesignService::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  // 200 is the one ID in DesignServiceMembers.
  if (dispID != 200) return false;
  result = AsVariant(GetPropertySetList(StringArg(args, 0)));
  return true;
}

// --- accessors, dispatch tables, start-up ---------------------------------------

TRef<IPropertySetDesignService> TPropertySetServices::DesignService() {
  // This resolves without first asking whether the service is registered, unlike TypeRegistry, so
  // it belongs after RegisterTypes.
  return TCoreIoC::Resolve<IPropertySetDesignService>();
}

TRef<IQXPropertySetTypeRegistry> TPropertySetServices::TypeRegistry() {
  if (!TCoreIoC::IsRegistered<IQXPropertySetTypeRegistry>()) return nullptr;
  return TCoreIoC::Resolve<IQXPropertySetTypeRegistry>();
}

namespace PropertySetDispatch {
const std::vector<TDispatchMember>& ListMembers() {
  // Built on first use, so the table does not depend on the order in which static objects are
  // initialised.
  static const std::vector<TDispatchMember> t = {
      {"Count", 201}, {"FindPropertySetByName", 202}, {"PropertySets", 203}};
  return t;
}
const std::vector<TDispatchMember>& ServiceMembers() {
  static const std::vector<TDispatchMember> t = {{"GetPropertySetList", 101},
                                                 {"GetPropertySetByName", 102},
                                                 {"GetPropertySetIndex", 103},
                                                 {"GetPropertySetByIndex", 104}};
  return t;
}
const std::vector<TDispatchMember>& DesignServiceMembers() {
  static const std::vector<TDispatchMember> t = {{"GetPropertySetList", 200}};
  return t;
}
const std::vector<TDispatchMember>& CustomSetMembers() {
  // Property IDs of a package-defined set begin at 10, so a further fixed member needs an unused
  // ID below that.
  static const std::vector<TDispatchMember> t = {{"hasproperty", 0},
                                                 {"getpropertyasstring", 1},
                                                 {"setpropertyasstring", 2},
                                                 {"getpropertylist", 3},
                                                 {"typename", 4}};
  return t;
}
}  // namespace PropertySetDispatch

namespace PropertySets {
void RegisterTypes() {
  RegisterSerializableClasses();
  // The registry must be shared: the registered types live in the instance, and a new one per
  // request would know none of them. A list holds the result of a single query, so it must not be
  // shared.
  TCoreIoCRegister::RegisterType<IQXPropertySetTypeRegistry, TQXPropertySetTypeRegistry>(true);
  TCoreIoCRegister::RegisterType<IPropertySetDesignService, TPropertySetDesignService>(true);
  TCoreIoCRegister::RegisterType<IPropertySetList, TQXPropertySetList>(false);
}

void RegisterPropertySetTypes() {
  TRef<IQXPropertySetTypeRegistry> registry = TCoreIoC::Resolve<IQXPropertySetTypeRegistry>();
  // The order here is the order GetPropertySetTypes reports. Once these names are taken, a package
  // type with the same name is ignored.
  registry->RegisterPropertySetClass(PropertySetClassOf<TQXWin32VersionNumberPropertySetObject>());
  registry->RegisterPropertySetClass(PropertySetClassOf<TQXWin32VersionInfoPropertySet>());
  registry->RegisterPropertySetClass(PropertySetClassOf<TQXDotNetVersionNumberPropertySetObject>());
  registry->RegisterPropertySetClass(PropertySetClassOf<TQXDotNetVersionInfoPropertySetObject>());
}
}  // namespace PropertySets

}  // namespace Kestro::Core
