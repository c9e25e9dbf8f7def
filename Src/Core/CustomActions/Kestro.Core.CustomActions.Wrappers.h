// The objects the action information object hands to outside code for the
// script events and the option pages of package-defined actions:
//
// - `TQXCustomActionEventsWrapper` (over an action's `IQXCustomActionEvents`):
//   the events the definition added (`Count` leaves out the action's own
//   events, `ActionEvents(i)` counts from the first added one), and any
//   event by name (`ActionEventsByName`, A-Z case ignored; null when
//   unknown). Late-bound: "actionevents" 100, "actioneventsbyname" 101,
//   "count" 102.
// - `TQXCustomScriptEventWrapper` (one event): its name, parameter count,
//   parameter names by index and parameter values by name. Late-bound:
//   "eventname" 100, "parametercount" 101, "parameternames" 102,
//   "parametervalues" 103 (read with the name; write with the name and the
//   value).
// - `TQXCustomOptionsObjectWrapper` (over an `IQXCustomOptionsObject` page):
//   its property store, name, category and search keywords. Late-bound:
//   "category" 100, "name" 101, "properties" 102 (the search keywords only
//   through the interface).
//
// Late-bound names ignore A-Z case. Calls follow `InvokeByMemberRules`: ID
// -1 is DISP_E_MEMBERNOTFOUND, a plain method call E_NOTIMPL, reads with or
// without the method flag run the getter, writes (put or put-by-reference)
// the setter (E_NOTIMPL where there is none); an argument that is Null
// where an index or a name is needed is E_INVALIDARG; an exception fills
// the exception information (code 9999, its message, its class) and
// answers DISP_E_EXCEPTION.
//
// `IQXCustomActionPackages` is what the services of package-defined actions
// offer beside `IQXCustomActionServices`: the options page (category and
// title) of the package that defines an action type.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

namespace Kestro::Core {

class IQXCustomActionPackages : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomActionPackages, "{8A2F61C4-3B7D-4E95-A0C8-5D1E7F2B9C46}")
  // The category and title of the options page of the package that defines
  // the action type; false when no loaded package defines it or it has none.
  virtual bool FindOptionsPageOfActionType(const std::string& actionTypeID, std::string& category,
                                           std::string& title) = 0;
};

// A read: the member's value into `result`; a failure code for a bad call.
using TMemberGetter = std::function<HRESULT(int32_t dispID, const std::vector<Variant>& args, Variant& result)>;
// A write with its arguments in dispatch order (the value first); null: the
// object has no writable members.
using TMemberPutter = std::function<HRESULT(int32_t dispID, const std::vector<Variant>& args)>;
HRESULT InvokeByMemberRules(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                            TExcepInfo* excepInfo, const std::string& source, const TMemberGetter& getter,
                            const TMemberPutter& putter);

class TQXCustomActionEventsWrapper : public TInterfacedObject,
                                     public ICustomActionEvents,
                                     public TDispatchMembersImpl,
                                     public IDispatchMemberInfo {
 public:
  explicit TQXCustomActionEventsWrapper(TRef<IQXCustomActionEvents> events) : FAction(std::move(events)) {}
  int32_t Get_Count() override;
  TRef<ICustomActionEvent> Get_ActionEvents(int32_t index) override;
  TRef<ICustomActionEvent> Get_ActionEventsByName(const std::string& name) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override { return false; }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

 private:
  TRef<IQXCustomActionEvents> FAction;
};

class TQXCustomScriptEventWrapper : public TInterfacedObject,
                                    public ICustomActionEvent,
                                    public TDispatchMembersImpl,
                                    public IDispatchMemberInfo {
 public:
  explicit TQXCustomScriptEventWrapper(TRef<IQXActionScript> script) : FScript(std::move(script)) {}
  std::string Get_EventName() override { return FScript->GetName(); }
  int32_t Get_ParameterCount() override { return FScript->GetParams()->GetCount(); }
  std::string Get_ParameterNames(int32_t index) override;
  Variant Get_ParameterValues(const std::string& name) override;
  void Set_ParameterValues(const std::string& name, const Variant& value) override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override { return false; }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

 private:
  TRef<IQXActionScript> FScript;
};

class TQXCustomOptionsObjectWrapper : public TInterfacedObject,
                                      public IOptionsObject,
                                      public TDispatchMembersImpl,
                                      public IDispatchMemberInfo {
 public:
  explicit TQXCustomOptionsObjectWrapper(TRef<IQXCustomOptionsObject> options);
  TRef<IPropertyStore> Get_Properties() override { return FOptions->GetPropertyStore(); }
  std::string Get_Name() override;
  std::string Get_Category() override;
  std::string Get_SearchKeywords() override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override { return false; }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* excepInfo) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

 private:
  IQXOptionsObject& BaseOptions();
  TRef<IQXCustomOptionsObject> FOptions;
  TRef<IQXOptionsObject> FBaseOptions;
};

}  // namespace Kestro::Core
