/*
 * Describes engine classes to managed code and wraps engine objects for it. WrapperFactory hands
 * out one shared TWrapperFactory, whose constructor gets the managed factory and whose
 * AfterConstruction gives that factory a way back into the engine. CreateWrapper then sends an
 * object's dispatch face with a class handle, and the managed side can turn the handle into a
 * member description through GetClassInfo. Descriptions are snapshots copied from the class
 * information cache, and calls reach them by name: GetIDOfName gives a number, InvokeMethodOrGet
 * acts on it. The shared factory is guarded by a lock and dropped when an unload is announced.
 */
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRBridge.h"

#include <filesystem>

#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHost.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"

namespace Kestro::Core {

namespace {

// The members of a description object, numbered from 1 in the order given.
template <class Self>
class TDescription : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  // Finds the name by exact, case-sensitive comparison and returns its position plus one, or -1
  // when absent. "Get_OutParam" stands at index 2 of the parameter names, so it gets 3, which is
  // the case that answers it in InvokeMethodOrGet. The order of Names() and the case numbers of
  // each class must therefore change together.
  int32_t GetIDOfName(const std::string& name) override {
    const auto& names = Self::Names();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int32_t>(i + 1);
    return -1;
  }
  // Descriptions are read-only to callers by name, so a put is refused for every number.
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

// A list that the description constructors fill through Add. Add is neither in IReadOnlyCollection
// nor in Names(), so neither users of the interface nor callers by name can change the list.
class TBridgeCollection : public TDescription<TBridgeCollection>, public IReadOnlyCollection {
 public:
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"Get_Count", "GetItem"};
    return names;
  }
  void Add(const TRef<IInterface>& item) { FList.push_back(item); }
  int32_t Get_Count() override { return static_cast<int32_t>(FList.size()); }
  Variant GetItem(int32_t index) override {
    // Indexes count from 0, unlike the member numbers: with three entries 0 to 2 are valid, while
    // -1 and 3 raise. An empty list raises for every index.
    if (index < 0 || static_cast<size_t>(index) >= FList.size())
      throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
    return Variant::DispatchOrNull(FList[static_cast<size_t>(index)]);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override {
    if (id == 1) result = Variant(Get_Count());
    if (id == 2) result = GetItem(DispatchArg(args, 0, "GetItem", 1).ToInteger());
    return id == 1 || id == 2;
  }

 private:
  std::vector<TRef<IInterface>> FList;
};

// Copies what it needs from the parameter at construction and keeps no reference to it. The
// parameter's class is given only as a handle, 0 when it has none.
class TCorvelParameterInfo : public TDescription<TCorvelParameterInfo>, public ICorvelParameterInfo {
 public:
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"Get_TypeName", "Get_InParam", "Get_OutParam", "Get_ClassAddr"};
    return names;
  }
  explicit TCorvelParameterInfo(const TRef<IParameterInfo>& p)
      : FClass(p->GetClassType()), FIsInParam(p->GetInParam()), FIsOutParam(p->GetOutParam()), FTypeName(p->GetTypeName()) {}
  std::string Get_TypeName() override { return FTypeName; }
  bool Get_InParam() override { return FIsInParam; }
  bool Get_OutParam() override { return FIsOutParam; }
  int64_t Get_ClassAddr() override { return ClassAddr(FClass); }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 1: result = Variant(Get_TypeName()); return true;
      case 2: result = Variant(Get_InParam()); return true;
      case 3: result = Variant(Get_OutParam()); return true;
      case 4: result = Variant(Get_ClassAddr()); return true;
      default: return false;
    }
  }

 private:
  const TClassInfo* FClass;
  bool FIsInParam;
  bool FIsOutParam;
  std::string FTypeName;
};

// Describes one method, its parameters included, as a snapshot made in the constructor.
class TCorvelMethodInfo : public TDescription<TCorvelMethodInfo>, public ICorvelMethodInfo {
 public:
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"Get_Name", "Get_ResultTypeName", "Get_Parameters",
                                                   "Get_ResultClassAddr"};
    return names;
  }
  explicit TCorvelMethodInfo(const TRef<IMethodInfo>& method) : FName(method->GetName()) {
    // Without a return type the result name stays empty and the handle 0. A return type that is
    // not a class still gives its name, but its handle also stays 0.
    if (TRef<ITypeInfo> result = method->GetReturnType()) {
      FResultTypeName = result->GetName();
      if (result->GetIsClass()) FResultClass = result->GetClassType();
    }
    for (const auto& p : method->GetParameters())
      FParams->Add(TRef<IInterface>(static_cast<ICorvelParameterInfo*>(MakeObject<TCorvelParameterInfo>(p).Get())));
  }
  std::string Get_Name() override { return FName; }
  std::string Get_ResultTypeName() override { return FResultTypeName; }
  TRef<IReadOnlyCollection> Get_Parameters() override { return TRef<IReadOnlyCollection>(FParams.Get()); }
  int64_t Get_ResultClassAddr() override { return ClassAddr(FResultClass); }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 1: result = Variant(Get_Name()); return true;
      case 2: result = Variant(Get_ResultTypeName()); return true;
      case 3: result = Variant::DispatchOrNull(TRef<IInterface>(FParams.Get())); return true;
      case 4: result = Variant(Get_ResultClassAddr()); return true;
      default: return false;
    }
  }

 private:
  std::string FName;
  std::string FResultTypeName;
  const TClassInfo* FResultClass = nullptr;
  // Created by its initializer before the constructor body runs, which is why the body can add
  // parameters at once.
  TRef<TBridgeCollection> FParams = MakeObject<TBridgeCollection>();
};

class TCorvelPropertyInfo : public TDescription<TCorvelPropertyInfo>, public ICorvelPropertyInfo {
 public:
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"Get_Name", "Get_TypeName", "Get_CanGet", "Get_CanSet",
                                                   "Get_ClassAddr"};
    return names;
  }
  explicit TCorvelPropertyInfo(const TRef<IPropertyInfo>& p)
      : FClass(p->GetClassType()), FTypeName(p->GetTypeName()), FPropertyName(p->GetName()),
        FCanGet(p->GetCanGet()), FCanSet(p->GetCanSet()) {}
  std::string Get_Name() override { return FPropertyName; }
  std::string Get_TypeName() override { return FTypeName; }
  bool Get_CanGet() override { return FCanGet; }
  bool Get_CanSet() override { return FCanSet; }
  int64_t Get_ClassAddr() override { return ClassAddr(FClass); }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 1: result = Variant(Get_Name()); return true;
      case 2: result = Variant(Get_TypeName()); return true;
      case 3: result = Variant(Get_CanGet()); return true;
      case 4: result = Variant(Get_CanSet()); return true;
      case 5: result = Variant(Get_ClassAddr()); return true;
      default: return false;
    }
  }

 private:
  const TClassInfo* FClass;
  std::string FTypeName;
  std::string FPropertyName;
  bool FCanGet;
  bool FCanSet;
};

// Builds the descriptions of all members up front, but refers to other classes by handle alone.
// That keeps construction finite when classes mention each other or themselves: a further class is
// described only when its handle is passed to GetClassInfo.
class TCorvelClassInfo : public TDescription<TCorvelClassInfo>, public ICorvelClassInfo {
 public:
  static const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"Get_Methods", "Get_Properties", "Get_ClassName"};
    return names;
  }
  explicit TCorvelClassInfo(const TClassInfo* cls) : FClass(cls) {
    TRef<IClassInfo> info = ClassInfoCache()->GetClassInfo(cls);
    // A class the cache has no information for still gets a description: both lists are empty, and
    // Get_ClassName still answers.
    if (!info) return;
    for (const auto& m : info->GetMethods()) {
      // A null entry ends the copying; the methods added before it stay. The property loop follows
      // the same rule.
      if (!m) break;
      FMethods->Add(TRef<IInterface>(static_cast<ICorvelMethodInfo*>(MakeObject<TCorvelMethodInfo>(m).Get())));
    }
    for (const auto& [name, p] : info->GetProperties()) {
      if (!p) break;
      FProperties->Add(TRef<IInterface>(static_cast<ICorvelPropertyInfo*>(MakeObject<TCorvelPropertyInfo>(p).Get())));
    }
  }
  TRef<IReadOnlyCollection> Get_Methods() override { return TRef<IReadOnlyCollection>(FMethods.Get()); }
  TRef<IReadOnlyCollection> Get_Properties() override { return TRef<IReadOnlyCollection>(FProperties.Get()); }
  std::string Get_ClassName() override { return FClass ? FClass->Name() : std::string(); }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 1: result = Variant::DispatchOrNull(TRef<IInterface>(FMethods.Get())); return true;
      case 2: result = Variant::DispatchOrNull(TRef<IInterface>(FProperties.Get())); return true;
      case 3: result = Variant(Get_ClassName()); return true;
      default: return false;
    }
  }

 private:
  const TClassInfo* FClass;
  TRef<TBridgeCollection> FMethods = MakeObject<TBridgeCollection>();
  TRef<TBridgeCollection> FProperties = MakeObject<TBridgeCollection>();
};

const char* const cFactoryType = "Kestro.ManagedScriptHost.CorvelBridge.WrapperFactory";
const char* const cFactoryInterface = "Kestro.ManagedScriptHost.CorvelBridge.IWrapperFactory";

// Held for every read and write of gFactory, in WrapperFactory and in NotifyUnloadPending.
std::mutex gFactoryLock;
TRef<IDotNetWrapperFactory> gFactory;

}  // namespace

// A null class gives handle 0, which GetClassInfo turns back into null and so into no description.
int64_t ClassAddr(const TClassInfo* cls) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(cls)); }

TRef<ICorvelClassInfo> GetCorvelClassInfo(const TClassInfo* cls) {
  if (!cls) return nullptr;
  return MakeInterface<ICorvelClassInfo, TCorvelClassInfo>(cls);
}

TWrapperFactory::TWrapperFactory() {
  // A runtime that is already started is used as it is; the version named here matters only when
  // this call is the one that starts it.
  if (!CLRHost()->GetIsStarted()) CLRHost()->Start("v2.0.50727", TCLRRuntimeType::rtWorkstation, 0);
  std::string path = (std::filesystem::path(TManagedRuntime::ManagedFolder()) / "REZuvududOzurodEzav.dll").string();
  TRef<IManagedAssembly> assembly = CoreAssemblyCache()->LoadAssembly(path);
  // A failed load leaves the factory null, so a missing assembly, a missing type and an object
  // without the expected interface all end in the same exception below.
  TRef<TManagedObject> factory = assembly ? ManagedObjectOf(assembly->CreateInstance(cFactoryType)) : nullptr;
  if (!factory || !factory->Implements(cFactoryInterface)) throw Exception("Managed WrapperFactory object not available.");
  FManagedWrapperFactory = factory;
}

// Passing this object out waits until the constructor has succeeded, so a failed construction
// leaves neither the managed factory nor the assembly cache holding it. FManagedWrapperFactory is
// surely set here, because the constructor throws otherwise.
void TWrapperFactory::AfterConstruction() {
  TInterfacedObject::AfterConstruction();
  FManagedWrapperFactory->Call(
      "SetClassInfoFactory",
      {Variant::FromDispatch(TRef<IInterface>(static_cast<ICorvelClassInfoFactory*>(this)))}, cFactoryInterface);
  CoreAssemblyCache()->AddUnloadNotify(this);
}

// Withdraws the unload notice before the base class begins its own teardown, so that the cache is
// not left notifying an object that is gone.
void TWrapperFactory::BeforeDestruction() {
  CoreAssemblyCache()->RemoveUnloadNotify(this);
  TInterfacedObject::BeforeDestruction();
}

// The dispatch face sent is always that of the object passed in, but the class handle may come
// from another object: for a dispatch wrapper it is the class of the wrapped one, so the managed
// members match the real object. A wrapper that holds nothing keeps its own class.
Variant TWrapperFactory::CreateWrapper(const TRef<IInterface>& object) {
  TRef<IDispatch> dispatch = DispatchOf(object);
  if (!dispatch) throw Exception("The object has no automation face to wrap");
  const TClassInfo* cls = TClassInfo::Of(object.Get());
  // A dispatch wrapper stands for the object it wraps.
  if (auto wrapper = object.As<IDispatchWrapper>()) {
    if (TRef<IInterface> inner = wrapper->GetObject()) cls = TClassInfo::Of(inner.Get());
  }
  return FManagedWrapperFactory->Call("CreateWrapper", {Variant::FromDispatch(TRef<IInterface>(dispatch.Get())),
                                                        Variant(ClassAddr(cls))},
                                      cFactoryInterface);
}

// The handle must be one that ClassAddr made in this process from class information that still
// exists, since it is turned back into a pointer as it stands.
TRef<ICorvelClassInfo> TWrapperFactory::GetClassInfo(int64_t classAddr) {
  return GetCorvelClassInfo(reinterpret_cast<const TClassInfo*>(static_cast<intptr_t>(classAddr)));
}

void TWrapperFactory::NotifyUnloadPending() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  // Only the factory currently shared is dropped; a notice to an older one leaves its successor in
  // place. The next WrapperFactory call then builds a new one.
  if (gFactory.Get() == static_cast<IDotNetWrapperFactory*>(this)) gFactory = nullptr;
}

int32_t TWrapperFactory::GetIDOfName(const std::string& name) { return name == "GetClassInfo" ? 1 : -1; }

// Handle 0 counts as an answered call with a null result; false is returned only for a number
// other than 1.
bool TWrapperFactory::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  if (dispID != 1) return false;
  TRef<ICorvelClassInfo> info = GetClassInfo(DispatchArg(args, 0, "GetClassInfo", 1).ToInt64());
  result = Variant::DispatchOrNull(TRef<IInterface>(info.Get()));
  return true;
}

// The lock stays held while the factory is built, so a second thread waits and gets the same
// object. It is not recursive: nothing run during construction may call WrapperFactory or
// NotifyUnloadPending on the same thread. When construction throws, gFactory stays null and the
// next call tries again.
TRef<IDotNetWrapperFactory> WrapperFactory() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  if (!gFactory) {
    gFactory = MakeInterface<IDotNetWrapperFactory, TWrapperFactory>();
  }
  return gFactory;
}

}  // namespace Kestro::Core
