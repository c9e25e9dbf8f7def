/*
 * Turns the type information of a scripted class into descriptions that hold plain copies of
 * names, flags and class pointers. A request goes through the cache to the class description,
 * whose constructor reads the bridge's method and member tables and builds the method, parameter
 * and property descriptions in one go. After that the getters only hand out stored values, so a
 * later registration shows up only once the cache entry is dropped and built again. Type names all
 * come from one mapping function, and the cache must be registered in the service container before
 * it can be resolved.
 */
#include "Core/Scripting/Kestro.Core.Scripting.ClassInfo.h"

#include <map>
#include <mutex>

#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"

namespace Kestro::Core {

namespace {

// Gives null for a null type and for every kind but tkClass. A tkStringList type therefore has its
// own name in ScriptTypeName but no class here.
const TClassInfo* ClassOfType(const TTypeInfo* type) {
  return type && type->Kind() == TTypeKind::tkClass ? type->ClassType() : nullptr;
}

class TTypeInfoImpl : public TInterfacedObject, public ITypeInfo {
 public:
  explicit TTypeInfoImpl(const TTypeInfo* type) : FClass(ClassOfType(type)), FName(ScriptTypeName(type)) {}
  std::string GetName() override { return FName; }
  const TClassInfo* GetClassType() override { return FClass; }
  bool GetIsClass() override { return FClass != nullptr; }
  std::string ToString() override { return FName; }

 private:
  const TClassInfo* FClass;
  std::string FName;
};

class TParameterInfoImpl : public TInterfacedObject, public IParameterInfo {
 public:
  // FInParam is true for by-reference parameters too, which is why ToString has to test FOutParam
  // first to print "var ".
  explicit TParameterInfoImpl(const TParamInfo& p)
      : FName(p.Name),
        // Plain and const parameters are in-parameters; a by-reference one is
        // in and out.
        FInParam(true),
        FOutParam(p.Flag == TParamFlag::pfVar),
        FTypeName(ScriptTypeName(p.ParamType)),
        FClass(ClassOfType(p.ParamType)) {}
  std::string GetName() override { return FName; }
  std::string GetTypeName() override { return FTypeName; }
  bool GetInParam() override { return FInParam; }
  bool GetOutParam() override { return FOutParam; }
  const TClassInfo* GetClassType() override { return FClass; }
  std::string ToString() override {
    std::string text = FOutParam ? "var " : FInParam ? "const " : "";
    return text + FName + " : " + FTypeName;
  }

 private:
  std::string FName;
  bool FInParam;
  bool FOutParam;
  std::string FTypeName;
  const TClassInfo* FClass;
};

class TMethodInfoImpl : public TInterfacedObject, public IMethodInfo {
 public:
  // The name comes from the caller, not from the method, so that the same method can be listed
  // under an alias. FReturnType stays null for a procedure, and ToString chooses between
  // "function" and "procedure" by that.
  TMethodInfoImpl(std::string name, const TMethodInfo& method) : FName(std::move(name)) {
    if (method.ResultType()) FReturnType = MakeInterface<ITypeInfo, TTypeInfoImpl>(method.ResultType());
    // Self is left out, so the list and the text show only what a script writes between the
    // parentheses.
    for (const TParamInfo& p : method.Params())
      if (p.Name != "Self") FParameters.push_back(MakeInterface<IParameterInfo, TParameterInfoImpl>(p));
  }
  std::string GetName() override { return FName; }
  const std::vector<TRef<IParameterInfo>>& GetParameters() override { return FParameters; }
  TRef<ITypeInfo> GetReturnType() override { return FReturnType; }
  std::string ToString() override {
    std::string text = (FReturnType ? "function " : "procedure ") + FName;
    if (!FParameters.empty()) {
      text += "(";
      for (size_t i = 0; i < FParameters.size(); ++i) {
        if (i) text += ", ";
        text += FParameters[i]->ToString();
      }
      text += ")";
    }
    return FReturnType ? text + " : " + FReturnType->ToString() + ";" : text + ";";
  }

 private:
  std::vector<TRef<IParameterInfo>> FParameters;
  TRef<ITypeInfo> FReturnType;
  std::string FName;
};

class TPropertyInfoImpl : public TInterfacedObject, public IPropertyInfo {
 public:
  TPropertyInfoImpl(std::string name, const TPropInfo& prop)
      : FCanSet(prop.IsWritable()),
        FCanGet(prop.IsReadable()),
        FClassAddress(ClassOfType(&prop.PropType())),
        FTypeName(ScriptTypeName(&prop.PropType())),
        FName(std::move(name)),
        // The stored default of the type information: a property that
        // declares none holds the "no default" marker, which is not zero.
        FIsDefault(prop.Default() != 0) {}
  bool GetCanSet() override { return FCanSet; }
  bool GetCanGet() override { return FCanGet; }
  std::string GetTypeName() override { return FTypeName; }
  const TClassInfo* GetClassType() override { return FClassAddress; }
  std::string GetName() override { return FName; }
  bool GetIsDefault() override { return FIsDefault; }
  std::string ToString() override { return "Property " + FName + " : " + FTypeName + ";"; }

 private:
  bool FCanSet;
  bool FCanGet;
  const TClassInfo* FClassAddress;
  std::string FTypeName;
  std::string FName;
  bool FIsDefault;
};

class TClassInfoImpl : public TInterfacedObject, public IClassInfo {
 public:
  // When the bridge has a wrapper class for the requested one, everything is read from the
  // wrapper: GetClassType and GetClassName then report the wrapper, while the cache still files
  // the description under the requested class.
  explicit TClassInfoImpl(const TClassInfo& requested) {
    const TDispatchWrapperClass* wrapper = TDispatchWrapperData::GetWrapperClass(requested);
    FClass = wrapper ? wrapper->Class : &requested;
    for (const TMemberData* m : TDispatchWrapperData::GetRegisteredMethodsForClass(*FClass)) {
      if (!m->Method) continue;
      // A method with this attribute yields two entries: first the overload, found by name in the
      // declaring class and listed under the attribute's alias, then the method itself. If the
      // overload is not found, only the method is listed.
      if (auto* overload = m->Method->Attribute<DotNetAddOverLoadAttribute>()) {
        if (const TMethodInfo* other = m->Method->DeclaringClass().FindMethod(overload->OverloadName()))
          FMethods.push_back(MakeInterface<IMethodInfo, TMethodInfoImpl>(overload->Alias(), *other));
      }
      FMethods.push_back(MakeInterface<IMethodInfo, TMethodInfoImpl>(m->Alias, *m->Method));
    }
    TMemberList& members =
        TDispatchWrapperData::GetMemberListForClass(*FClass, TMemberListFilter{{}, {TMemberVisibility::mvPublished}});
    // The member list belongs to the bridge, so its lock is held while iterating. The guard lasts
    // to the end of the constructor.
    std::lock_guard guard(members.Lock());
    for (const auto& [name, member] : members.Items()) {
      if (!member->Property || !member->Property->IsPublished()) continue;
      TRef<IPropertyInfo> info = MakeInterface<IPropertyInfo, TPropertyInfoImpl>(name, *member->Property);
      // Each match overwrites the one before, so among several the last in the list's order gives
      // the name. It stays empty when none matches.
      if (info->GetIsDefault()) FDefaultPropName = name;
      FProperties.emplace_back(name, info);
    }
  }
  const std::vector<std::pair<std::string, TRef<IPropertyInfo>>>& GetProperties() override { return FProperties; }
  const std::vector<TRef<IMethodInfo>>& GetMethods() override { return FMethods; }
  std::string GetDefaultPropName() override { return FDefaultPropName; }
  const TClassInfo* GetClassType() override { return FClass; }
  std::string GetClassName() override { return FClass->Name(); }
  std::string ToString() override {
    std::string text = "type\r\n " + FClass->Name() + " = class\r\n public\r\n";
    for (const auto& m : FMethods) text += "  " + m->ToString() + "\r\n";
    text += " published\r\n";
    for (const auto& [name, p] : FProperties) text += "  " + p->ToString() + "\r\n";
    return text + " end;\r\n";
  }

 private:
  const TClassInfo* FClass = nullptr;
  std::vector<std::pair<std::string, TRef<IPropertyInfo>>> FProperties;
  std::vector<TRef<IMethodInfo>> FMethods;
  std::string FDefaultPropName;
};

// Entries are keyed by the address of the class information, not by its name.
class TClassInfoCache : public TInterfacedObject, public IClassInfoCache {
 public:
  TRef<IClassInfo> GetClassInfo(const TClassInfo* cls) override {
    if (!cls) return nullptr;
    {
      // The inner braces release the lock before the build. The mutex is not recursive, so a
      // RemoveClass call made during the build on this thread would otherwise block forever.
      std::lock_guard guard(FLock);
      auto it = FCache.find(cls);
      if (it != FCache.end()) return it->second;
    }
    // Built outside the lock: building asks the bridge, which may register
    // and so drop entries of this cache.
    TRef<IClassInfo> info = MakeInterface<IClassInfo, TClassInfoImpl>(*cls);
    std::lock_guard guard(FLock);
    // Two threads may both miss and build. emplace keeps the entry stored first and returns it, so
    // both get the same description and the second build is discarded.
    return FCache.emplace(cls, info).first->second;
  }
  // Removing a class that has no entry does nothing. The next GetClassInfo for the class builds a
  // new description.
  void RemoveClass(const TClassInfo* cls) override {
    std::lock_guard guard(FLock);
    FCache.erase(cls);
  }

 private:
  std::mutex FLock;  // guards FCache
  std::map<const TClassInfo*, TRef<IClassInfo>> FCache;
};

}  // namespace

// The mapping loses detail: an enumeration reads as "Int32", a date as "Double" and a set as
// "Byte" whatever its size. A null type and any kind not listed give "Object".
std::string ScriptTypeName(const TTypeInfo* type) {
  if (!type) return "Object";
  switch (type->Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkEnumeration:
      return "Int32";
    case TTypeKind::tkChar:
      return "Char";
    case TTypeKind::tkFloat:
    case TTypeKind::tkDateTime:
      return "Double";
    case TTypeKind::tkSet:
      return "Byte";
    case TTypeKind::tkClass:
    case TTypeKind::tkStringList:
      return type->Name();
    case TTypeKind::tkString:
      return "String";
    default:
      return "Object";
  }
}

TRef<IClassInfoCache> ClassInfoCache() { return TCoreIoC::Resolve<IClassInfoCache>(); }

void RemoveClassDescription(const TClassInfo& cls) {
  // Methods may be registered before the cache is; there is nothing to drop then, and the check
  // avoids resolving an unregistered service.
  if (TCoreIoC::IsRegistered<IClassInfoCache>()) ClassInfoCache()->RemoveClass(&cls);
}

namespace ClassInfoCacheUnit {
void RegisterTypes() {
  // The code above relies on one shared instance: with a new cache per resolve,
  // RemoveClassDescription would erase from an empty map.
  TCoreIoCRegister::RegisterType<IClassInfoCache>([] { return MakeInterface<IClassInfoCache, TClassInfoCache>(); },
                                                  true);
}
}  // namespace ClassInfoCacheUnit

}  // namespace Kestro::Core
