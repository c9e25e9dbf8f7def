// The objects the action information object hands to outside code for the
// script events and the option pages of package-defined actions:
//
// - `TQXCustomActionEventsWrapper` (over an action's `IQXCustomActionEvents`):
//   the events by index and by name (A-Z case ignored; null when unknown),
//   each an `ICustomActionEvent` with its parameter names and values.
// - `TQXCustomOptionsObjectWrapper` (over an `IQXCustomOptionsObject` page):
//   its property store, name, category and search keywords.
//
// Both answer late-bound calls by their operation names without the "Get_"
// prefix ("Count", "ActionEvents", "ActionEventsByName"; "Properties",
// "Name", "Category", "SearchKeywords"; an event: "EventName",
// "ParameterCount", "ParameterNames", "ParameterValues"), A-Z case ignored.
//
// `IQXCustomActionPackages` is what the services of package-defined actions
// offer beside `IQXCustomActionServices`: the options page (category and
// title) of the package that defines an action type.
#pragma once

#include <string>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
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

class TQXCustomActionEventsWrapper : public TInterfacedObject, public ICustomActionEvents, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  explicit TQXCustomActionEventsWrapper(TRef<IQXCustomActionEvents> events) : FEvents(std::move(events)) {}
  int32_t Get_Count() override;
  TRef<ICustomActionEvent> Get_ActionEvents(int32_t index) override;
  TRef<ICustomActionEvent> Get_ActionEventsByName(const std::string& name) override;

 private:
  TRef<IQXCustomActionEvents> FEvents;
};

class TQXCustomOptionsObjectWrapper : public TInterfacedObject, public IOptionsObject, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  explicit TQXCustomOptionsObjectWrapper(TRef<IQXCustomOptionsObject> page) : FPage(std::move(page)) {}
  TRef<IPropertyStore> Get_Properties() override { return FPage->GetPropertyStore(); }
  std::string Get_Name() override;
  std::string Get_Category() override;
  std::string Get_SearchKeywords() override;

 private:
  TRef<IQXCustomOptionsObject> FPage;
};

}  // namespace Kestro::Core
