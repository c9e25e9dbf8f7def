// The reflection-driven dispatch bridge: automation objects over any object
// (or class) that describes itself with the reflection model, without a
// hand-written member table per class.
//
// Pieces:
// - `TDispatchWrapperRegistry`: the process-wide tables (registered methods,
//   wrapper classes, constants, global wrapper classes, the member-list
//   cache, indexed-property accessors, registered classes, global objects)
//   behind the scripting service.
// - Member discovery (`TDispatchWrapperData`): which methods and properties
//   of a class scripts see. The defaults are no methods and the published
//   properties; a filter replaces both sets; at each class level the
//   `ExposeMethods`/`ExposeProperties` attributes replace the set, the
//   include-inherited flag and the excluded text; the walk goes most derived
//   first and a name once taken is never replaced. The list of a class is
//   built once, with the filter of the first request.
// - `TDispatchWrapper`: numbers the members (from 1; DISPID 0 for a default
//   indexed accessor; owned components after one skipped number), resolves
//   names ignoring A-Z case, converts arguments and results and calls
//   methods or reads and writes properties through the reflection model.
// - Wrapper classes registered for a class (`TBaseWrapper` descendants such
//   as the string-list wrapper), whose own reflected members are the scripted
//   ones and which forward to the wrapped object; indexed properties through
//   `TIndexedPropertyAccessor`s.
//
// Failures never raise out of `GetIDsOfNames` or `Invoke`: they answer the
// failure code with a description in `TExcepInfo`; an exception raised by a
// member becomes DISP_E_EXCEPTION with code 9999, the message and the
// exception's class name as source.
//
// Thread safety: registrations happen at start-up; the member-list cache and
// each cached list are locked while they are built or merged, so scripts on
// several threads may wrap objects at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.Attributes.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/Automation/Kestro.Platform.Automation.h"

namespace Kestro::Core {

// Variant type codes of the automation world that the argument checks use.
inline constexpr TVarType VT_EMPTY = 0;
inline constexpr TVarType VT_I2 = 2;
inline constexpr TVarType VT_I4 = 3;
inline constexpr TVarType VT_R4 = 4;
inline constexpr TVarType VT_R8 = 5;
inline constexpr TVarType VT_DATE = 7;
inline constexpr TVarType VT_BSTR = 8;
inline constexpr TVarType VT_DISPATCH = 9;
inline constexpr TVarType VT_BOOL = 11;
inline constexpr TVarType VT_VARIANT = 12;
inline constexpr TVarType VT_UNKNOWN = 13;
inline constexpr TVarType VT_I1 = 16;
inline constexpr TVarType VT_I8 = 20;

enum class TMemberType : uint8_t { mtRttiMember, mtScriptProc, mtScriptFunc };

using TVisibilitySet = TSet<TMemberVisibility>;

// What a caller asks of a member list: the visibilities of the methods and
// of the properties to expose. "No filter" is an empty optional.
struct TMemberListFilter {
  TVisibilitySet Methods;
  TVisibilitySet Properties;
};
using TOptionalFilter = std::optional<TMemberListFilter>;

struct TParamTypeRec {
  const TTypeInfo* RttiType = nullptr;
  TVarType VarType = VT_EMPTY;
  std::string Name;
};
using TParamTypeList = std::vector<TParamTypeRec>;

// An indexed property of scripts (`list.Values("x")`), implemented per
// property by a small object.
class TIndexedPropertyAccessor {
 public:
  virtual ~TIndexedPropertyAccessor() = default;
  virtual void SetValue(IInterface* instance, const Variant& index, const Variant& value) = 0;
  virtual Variant GetValue(IInterface* instance, const Variant& index) = 0;
  // True makes the property the object's default member (DISPID 0).
  virtual bool IsDefault() const { return false; }
  virtual bool CanGet() const { return true; }
  virtual bool CanSet() const { return true; }
};
// Makes a new accessor (the accessor's "class").
using TIndexedPropertyAccessorClass = std::unique_ptr<TIndexedPropertyAccessor> (*)();

// One scripted member.
class TMemberData {
 public:
  // The method or property; both null for an accessor-only member.
  const TMethodInfo* Method = nullptr;
  const TPropInfo* Property = nullptr;
  // A class's constructor: the class whose parameterless factory it runs.
  const TClassInfo* ConstructorOf = nullptr;
  // The parameter list code completion shows, when it differs.
  std::optional<TParamTypeList> ccParamList;
  // The parameters scripts pass (those whose type has a variant code); none
  // when the method has no such parameter.
  std::optional<TParamTypeList> ParamList;
  std::unique_ptr<TIndexedPropertyAccessor> Accessor;
  TIndexedPropertyAccessorClass AccessorClass = nullptr;
  std::string Alias;
  TMemberType MemberType = TMemberType::mtRttiMember;

  std::unique_ptr<TMemberData> Clone() const;
  const std::optional<TParamTypeList>& GetCodeCompletionParamList() const {
    return ccParamList ? ccParamList : ParamList;
  }
  bool IsMethod() const noexcept { return Method != nullptr || ConstructorOf != nullptr; }
  // An instance method that is an ordinary procedure or function.
  bool IsOrdinaryMethod() const noexcept { return Method && !Method->IsClassMethod(); }
};

// Member name -> member, names compared ignoring A-Z case, in the order the
// members were added. The list owns its entries.
class TMemberList {
 public:
  TMemberData* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  // Adds under `name` unless the name is taken; false when it was.
  bool Add(const std::string& name, std::unique_ptr<TMemberData> member);
  const std::vector<std::pair<std::string, TMemberData*>>& Items() const noexcept { return FOrder; }
  // Held while registered methods are merged into a cached list.
  std::recursive_mutex& Lock() noexcept { return FLock; }

 private:
  std::vector<std::unique_ptr<TMemberData>> FOwned;
  std::vector<std::pair<std::string, TMemberData*>> FOrder;
  std::unordered_map<std::string, TMemberData*> FIndex;  // A-Z lower-cased names
  std::recursive_mutex FLock;                            // guards the three above while merging
};

// An object that owns named components; scripts reach them by name.
class IQXComponentOwner : public virtual IInterface {
 public:
  KS_INTERFACE(IQXComponentOwner, "{8F0D3B6A-2C71-4E95-A4B8-91D6E05C7F23}")
  virtual int32_t GetComponentCount() = 0;
  virtual TRef<IInterface> GetComponent(int32_t index) = 0;
  virtual std::string GetComponentName(int32_t index) = 0;
};

// Leads from an automation value made by the bridge back to its object.
class IDispatchWrapper : public virtual IInterface {
 public:
  KS_INTERFACE(IDispatchWrapper, "{CA279CED-4DB1-427F-AF8A-FE08BCEBB511}")
  virtual TRef<IInterface> GetObject() = 0;
};

// The automation object over one object or class.
class TDispatchWrapper : public TInterfacedObject,
                         public virtual IDispatch,
                         public virtual IDispatchWrapper,
                         public virtual IDispatchMemberInfo {
 public:
  // Wraps `source` (kept alive by the wrapper) with the members of
  // `memberList`; `isClass` also numbers constructors and class methods
  // (the wrapper of a class: `classInfo` set, `source` null).
  TDispatchWrapper(TRef<IInterface> source, TMemberList& memberList, bool isClass,
                   const TClassInfo* classInfo = nullptr);

  HRESULT GetTypeInfoCount(uint32_t& count) override;
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override;
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;
  TRef<IInterface> GetObject() override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

  // The DISPID of a name, -1 when unknown (for tests and benchmarks).
  TDispID DispIDOf(std::string_view name) const;

 protected:
  // For wrapper classes that script themselves: the wrapper is its own
  // instance (held without a reference, which would keep it alive forever).
  struct TSelfInstance {};
  TDispatchWrapper(TSelfInstance, TMemberList& memberList);
  // The instance whose members are read and called.
  IInterface* Instance() const noexcept { return FSourceAsRefType; }

 private:
  void Number(TMemberList& memberList, bool isClass);
  // The class named in error information: the wrapped object's.
  std::string SourceName() const;
  HRESULT InvokeGet(TDispID dispID, std::vector<Variant>& args, Variant& result, TExcepInfo* excepInfo);
  HRESULT InvokePut(TDispID dispID, std::vector<Variant>& args, TExcepInfo* excepInfo);
  Variant CallMethod(const TMemberData& member, std::vector<Variant>& args);

  std::unordered_map<std::string, TDispID> FDispIDs;  // A-Z lower-cased name -> DISPID
  std::unordered_map<TDispID, TMemberData*> FMemberList;
  TRef<IInterface> FSource;
  IInterface* FSourceAsRefType = nullptr;
  const TClassInfo* FClass = nullptr;  // the wrapped class, for a class wrapper
  TDispID FComponentIDStart = -1;
};

// Base of wrapper classes registered for a class: the wrapper's own
// reflected members are the scripted ones.
class TBaseWrapper : public TDispatchWrapper {
 public:
  explicit TBaseWrapper(TMemberList& ownMembers) : TDispatchWrapper(TSelfInstance{}, ownMembers) {}
};

// How a wrapper class makes its wrapper for an instance.
struct TDispatchWrapperClass {
  const TClassInfo* Class = nullptr;  // the wrapper's own class (its scripted members)
  std::function<TRef<IDispatch>(const TRef<IInterface>& instance, TMemberList& ownMembers, bool ownsObject)>
      Create;
};

// The class-level tables and member discovery.
class TDispatchWrapperData {
 public:
  static void Cleanup();
  static void RegisterClassInCache(const TClassInfo& cls, const TOptionalFilter& filter);
  static TMemberList& GetMemberListForClass(const TClassInfo& cls, const TOptionalFilter& filter);
  // The registered methods of the class and its ancestors, most derived
  // first, each name once.
  static std::vector<const TMemberData*> GetRegisteredMethodsForClass(const TClassInfo& cls);
  static const TDispatchWrapperClass* GetWrapperClass(const TClassInfo& cls);
  static std::string GetMemberAlias(const std::string& name, const TAttributeList& attributes);
  static bool GetMemberHidden(const TAttributeList& attributes);
};

class TDispatchWrapperRegistry {
 public:
  static void RegisterClass(const TClassInfo& cls, const TOptionalFilter& filter = std::nullopt);
  static void RegisterMethod(const TClassInfo& cls, const std::string& methodName, const std::string& methodAlias);
  static void RegisterScriptProc(const TClassInfo& cls, const std::string& methodName,
                                 const std::string& methodAlias);
  static void RegisterScriptFunction(const TClassInfo& cls, const std::string& methodName,
                                     const std::string& methodAlias);
  // Objects of `cls` and its descendants are wrapped by the wrapper class;
  // the first registration for a class wins.
  static void RegisterWrapper(const TClassInfo& cls, TDispatchWrapperClass wrapper);
  static void RegisterGlobalWrapper(const TClassInfo& cls);
  static void RegisterGlobalObject(const std::string& name, const TRef<IDispatch>& value);
  static void RegisterConstant(const std::string& name, const Variant& value);
  static void RegisterIndexedPropertyAccessor(const TClassInfo& cls, const std::string& propName,
                                              TIndexedPropertyAccessorClass accessor);

  static TRef<IDispatch> GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject);
  static TRef<IDispatch> GetDispatchWrapper2(const TRef<IInterface>& instance, bool checkInstance,
                                             bool ownsObject);
  static TRef<IDispatch> GetDispatchWrapper3(const TRef<IInterface>& instance, bool checkInstance,
                                             bool ownsObject);
  // A wrapper over the class with its constructors and class methods; null
  // when the class is not registered.
  static TRef<IDispatch> GetClassDispatchWrapper(const TClassInfo& cls);
  // The object behind a wrapper made by the bridge; null for Null, Empty and
  // anything else.
  static TRef<IInterface> ObjectFromVar(const Variant& instance);
  // The variant code of a type; false for a type without one.
  static bool FindVarType(const TTypeInfo* type, TVarType& varType);

  // What the script hosts read.
  static std::vector<std::pair<std::string, Variant>> Constants();
  // Changes whenever a constant is registered or the tables are cleared.
  static uint64_t ConstantsGeneration();
  static std::vector<const TClassInfo*> GlobalWrapperClasses();
  static std::vector<std::pair<std::string, TRef<IDispatch>>> GlobalObjects();
  static std::vector<const TClassInfo*> RegisteredClasses();
};

// The argument compatibility rule of method calls: the argument's own code
// against the parameter's.
bool ArgumentFitsParameter(const Variant& arg, TVarType paramCode);

}  // namespace Kestro::Core
