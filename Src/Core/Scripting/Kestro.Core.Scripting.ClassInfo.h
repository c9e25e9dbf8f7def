// Class descriptions for scripting hosts and code completion: what a
// scripted class offers (its registered methods with parameter lists and
// result types, its published properties with their types, its default
// property), built from the dispatch bridge's tables, in the type vocabulary
// of the managed side ("Int32", "Double", "String", "Object"). One
// description per class is kept by the process-wide cache, which the bridge
// tells to drop a class's description whenever a method of the class is
// registered.
//
// Texts (`ToString`): a parameter "const S : String" ("var " for an in-out
// parameter); a method "function Name(const S : String) : Int32;" or
// "procedure Name;"; a property "Property Name : String;"; a class
// "type" CR LF " TName = class" CR LF " public" CR LF, each method indented
// by two blanks, " published" CR LF, each property, " end;" CR LF.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

class ITypeInfo : public virtual IInterface {
 public:
  KS_INTERFACE(ITypeInfo, "{32B20F78-95CC-4864-803B-673D1B78F22D}")
  virtual std::string GetName() = 0;
  virtual const TClassInfo* GetClassType() = 0;
  virtual bool GetIsClass() = 0;
  virtual std::string ToString() = 0;
};

class IParameterInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IParameterInfo, "{FE863B3E-4B18-40B0-B079-2F8D975C3EFA}")
  virtual std::string GetName() = 0;
  virtual std::string GetTypeName() = 0;
  virtual bool GetInParam() = 0;
  virtual bool GetOutParam() = 0;
  virtual const TClassInfo* GetClassType() = 0;
  virtual std::string ToString() = 0;
};

class IMethodInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IMethodInfo, "{4E9F048D-2AD7-4201-834B-01A073353AA3}")
  virtual std::string GetName() = 0;
  virtual const std::vector<TRef<IParameterInfo>>& GetParameters() = 0;
  // Null for a procedure.
  virtual TRef<ITypeInfo> GetReturnType() = 0;
  virtual std::string ToString() = 0;
};

class IPropertyInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyInfo, "{2DB49BC5-9221-43E7-954A-A3D0960F9FF3}")
  virtual bool GetCanSet() = 0;
  virtual bool GetCanGet() = 0;
  virtual std::string GetTypeName() = 0;
  virtual const TClassInfo* GetClassType() = 0;
  virtual std::string GetName() = 0;
  virtual bool GetIsDefault() = 0;
  virtual std::string ToString() = 0;
};

class IClassInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IClassInfo, "{406A83AB-07C8-4556-879A-F42F23B22199}")
  virtual const std::vector<std::pair<std::string, TRef<IPropertyInfo>>>& GetProperties() = 0;
  virtual const std::vector<TRef<IMethodInfo>>& GetMethods() = 0;
  virtual std::string GetDefaultPropName() = 0;
  virtual const TClassInfo* GetClassType() = 0;
  virtual std::string GetClassName() = 0;
  virtual std::string ToString() = 0;
};

class IClassInfoCache : public virtual IInterface {
 public:
  KS_INTERFACE(IClassInfoCache, "{9AEE8A36-DA62-4D6B-9609-B7DCA3EB3A55}")
  // Null for a null class; else the cached description, made on first ask.
  virtual TRef<IClassInfo> GetClassInfo(const TClassInfo* cls) = 0;
  virtual void RemoveClass(const TClassInfo* cls) = 0;
};

// The type name of a type in the managed vocabulary.
std::string ScriptTypeName(const TTypeInfo* type);

// The shared cache from the service container.
TRef<IClassInfoCache> ClassInfoCache();
// Drops the class's description when the cache is registered (the bridge
// calls it when a method of the class is registered).
void RemoveClassDescription(const TClassInfo& cls);

namespace ClassInfoCacheUnit {
// Registers the cache in the service container (when the library loads).
void RegisterTypes();
}  // namespace ClassInfoCacheUnit

}  // namespace Kestro::Core
