// The property-set type registry (one per process), the list handed out by
// the services, the per-project property-set service, the design service and
// their start-up registration.
//
// Type filters (`typeNames`) are comma-separated names in which an unquoted
// blank also separates names and double quotes enclose a name holding blanks
// or commas; set types are compared ignoring letter case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"

namespace Kestro::Core {

class TQXPropertySetTypeRegistry : public TInterfacedObject, public IQXPropertySetTypeRegistry {
 public:
  void RegisterPropertySetClass(const TPropertySetClass& propertySetClass) override;
  void RegisterCustomPropertySet(const TRef<IQXUserPropertySetDef>& definition) override;
  std::vector<std::string> GetPropertySetTypes() override;
  // An entry without a constructor raises "Invalid property set type : "
  // + the name.
  TRef<IPropertySet> CreatePropertySet(const std::string& typeName) override;
  TRef<IQXUserPropertySetDef> GetCustomPropertySetDef(const std::string& typeName) override;

 private:
  struct TQXPropertySetTypeReg {
    TPropertySetClass Class;
    TRef<IQXUserPropertySetDef> Definition;
    std::string TypeName;
  };
  const TQXPropertySetTypeReg* Find(const std::string& typeName) const;
  std::vector<TQXPropertySetTypeReg> FTypes;  // in registration order
};

// The class record of a property-set class.
template <class T>
TPropertySetClass PropertySetClassOf() {
  return TPropertySetClass{[] { return MakeObject<T>()->GetTypeName(); },
                           [] { return TRef<IPropertySet>(MakeObject<T>().Get()); }};
}

class TQXPropertySetList : public TInterfacedObject,
                           public IPropertySetList,
                           public IQXPropertySetListPrivate,
                           public TDispatchMembersImpl {
 public:
  int32_t Count() override { return static_cast<int32_t>(FSets.size()); }
  // An index outside the list raises.
  TRef<IPropertySet> PropertySets(int32_t index) override;
  TRef<IPropertySet> FindPropertySetByName(const std::string& name) override;
  void Add(const TRef<IPropertySet>& set) override { FSets.push_back(set); }

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::vector<TRef<IPropertySet>> FSets;
};

class TQXPropertySetServiceImpl : public TInterfacedObject, public IPropertySetService, public TDispatchMembersImpl {
 public:
  // `rootProject` is the outer project of a nested run (may be null).
  TQXPropertySetServiceImpl(const TRef<IQXProjectObjectListPrvIntf>& projectObjectList,
                            const TRef<IQXProject>& rootProject);

  // Only the project's own sets, in project order.
  TRef<IPropertySetList> GetPropertySetList(const std::string& typeNames) override;
  TRef<IPropertySet> GetPropertySetByName(const std::string& name) override;
  // Over the project's own sets followed by the outer project's.
  int32_t GetPropertySetIndex(const std::string& name) override;
  TRef<IPropertySet> GetPropertySetByIndex(int32_t index) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::vector<TRef<IPropertySet>> CombinedSets();
  TRef<IQXProjectObjectListPrvIntf> FProjObjList;
  TRef<IQXProject> FRootProject;
};

class TPropertySetDesignService : public TInterfacedObject, public IPropertySetDesignService, public TDispatchMembersImpl {
 public:
  TRef<IPropertySetList> GetPropertySetList(const std::string& typeNames) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

// Splits a type filter into its names.
std::vector<std::string> SplitPropertySetTypeNames(const std::string& typeNames);

struct TPropertySetServices {
  static TRef<IPropertySetDesignService> DesignService();
  // Null while the registry is not registered.
  static TRef<IQXPropertySetTypeRegistry> TypeRegistry();
};

namespace PropertySetDispatch {
const std::vector<TDispatchMember>& ListMembers();
const std::vector<TDispatchMember>& ServiceMembers();
const std::vector<TDispatchMember>& DesignServiceMembers();
// The fixed members of a package-defined set; its store properties follow
// from ID 10 on.
const std::vector<TDispatchMember>& CustomSetMembers();
}  // namespace PropertySetDispatch

namespace PropertySets {
// Registers the five property-set classes with the serialization registry,
// then the type registry (shared), the design service (shared) and the list
// (new per request) with the service container.
void RegisterTypes();
// Registers the four built-in types with the type registry.
void RegisterPropertySetTypes();
}  // namespace PropertySets

}  // namespace Kestro::Core
