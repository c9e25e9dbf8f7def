// Engine objects as managed objects: the bridge's engine half.
//
// The managed half (the wrapper factory "Kestro.ManagedScriptHost.
// CorvelBridge.WrapperFactory" of the bridge assembly REZuvududOzurodEzav)
// turns an engine object's automation face and its class into a managed
// object whose methods and properties are the ones registered for scripts
// (callable through `dynamic`). To learn a class's members it calls back
// into the engine, which describes classes with the small objects below,
// made from the class descriptions of the scripting layer
// (Kestro.Core.Scripting.ClassInfo.h). Managed code calls them by name
// ("Get_Methods", "GetItem" ...); each answers, or fails the call with the
// error's text.
//
// A class travels as a 64-bit handle (the address of its class information;
// 0 for none): the published 32-bit form cannot hold an address here.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.AssemblyCache.h"
#include "Core/Scripting/Kestro.Core.Scripting.ClassInfo.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"

namespace Kestro::Core {

class IReadOnlyCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IReadOnlyCollection, "{3725D07C-93A1-4DED-9D76-F680D6625DFB}")
  virtual int32_t Get_Count() = 0;
  // The entry as a dispatch value; an index outside the list raises.
  virtual Variant GetItem(int32_t index) = 0;
};

class ICorvelParameterInfo : public virtual IInterface {
 public:
  KS_INTERFACE(ICorvelParameterInfo, "{1C5408DE-E2BD-4845-80EA-9FBFC6E8AA33}")
  virtual std::string Get_TypeName() = 0;
  virtual bool Get_InParam() = 0;
  virtual bool Get_OutParam() = 0;
  virtual int64_t Get_ClassAddr() = 0;
};

class ICorvelMethodInfo : public virtual IInterface {
 public:
  KS_INTERFACE(ICorvelMethodInfo, "{43AEA3C2-CA63-4F27-8D76-72E72BEF3847}")
  virtual std::string Get_Name() = 0;
  virtual std::string Get_ResultTypeName() = 0;
  virtual TRef<IReadOnlyCollection> Get_Parameters() = 0;
  virtual int64_t Get_ResultClassAddr() = 0;
};

class ICorvelPropertyInfo : public virtual IInterface {
 public:
  KS_INTERFACE(ICorvelPropertyInfo, "{ACB31F67-3A39-4DBE-929F-0CCC0459508B}")
  virtual std::string Get_Name() = 0;
  virtual std::string Get_TypeName() = 0;
  virtual bool Get_CanGet() = 0;
  virtual bool Get_CanSet() = 0;
  virtual int64_t Get_ClassAddr() = 0;
};

class ICorvelClassInfo : public virtual IInterface {
 public:
  KS_INTERFACE(ICorvelClassInfo, "{FD9F7AC4-F3B8-4D83-907B-1E22D34ED870}")
  virtual TRef<IReadOnlyCollection> Get_Methods() = 0;
  virtual TRef<IReadOnlyCollection> Get_Properties() = 0;
  virtual std::string Get_ClassName() = 0;
};

class ICorvelClassInfoFactory : public virtual IInterface {
 public:
  KS_INTERFACE(ICorvelClassInfoFactory, "{97F9E5B7-F88D-4598-A68D-39297D70A8C9}")
  virtual TRef<ICorvelClassInfo> GetClassInfo(int64_t classAddr) = 0;
};

// The engine-side factory: the managed wrapper of an engine object.
class IDotNetWrapperFactory : public virtual IInterface {
 public:
  KS_INTERFACE(IDotNetWrapperFactory, "{F427B2B4-4CC0-43AB-82D9-EDED0AE9F87F}")
  virtual Variant CreateWrapper(const TRef<IInterface>& object) = 0;
};

// The description of a class, or null for none.
TRef<ICorvelClassInfo> GetCorvelClassInfo(const TClassInfo* cls);
// The class of a handle, and back.
int64_t ClassAddr(const TClassInfo* cls);

class TWrapperFactory : public TInterfacedObject,
                        public TDispatchMembersImpl,
                        public IAppDomainUnloadNotify,
                        public IDotNetWrapperFactory,
                        public ICorvelClassInfoFactory {
 public:
  // Starts the runtime when needed, makes the managed factory in the
  // assembly cache's domain ("Managed WrapperFactory object not available."
  // when the bridge assembly lacks it) and hands it this object.
  TWrapperFactory();
  // Hands itself to the managed factory and asks for the unload notice.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  Variant CreateWrapper(const TRef<IInterface>& object) override;
  TRef<ICorvelClassInfo> GetClassInfo(int64_t classAddr) override;
  void NotifyUnloadPending() override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  TRef<TManagedObject> FManagedWrapperFactory;
};

// The process-wide factory, made on first call (once, also when two run
// threads ask at once); dropped when the assembly cache unloads its domain.
TRef<IDotNetWrapperFactory> WrapperFactory();

}  // namespace Kestro::Core
