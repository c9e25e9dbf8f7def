/*
 * Presents a custom action's events and options page to script and COM callers. A call by name
 * runs in two steps: GetIDOfName turns the name into a number, and InvokeMethodOrGet uses that
 * number to call the matching getter. The events wrapper makes a new event wrapper for each script
 * it returns, and that one reads names and parameters straight from the script. The wrappers keep
 * no copies, so callers see the current state.
 */
#include "Core/Actions/Custom/Kestro.Core.Actions.Custom.Wrappers.h"

#include "Core/Actions/Custom/ContextServer/Kestro.Core.Actions.ContextServer.h"

namespace Kestro::Core {

namespace {

// A null object becomes a Null variant, which is how an event name that is not found reaches a
// caller by name.
Variant DispatchValue(const TRef<IInterface>& object) {
  return object ? Variant::FromDispatch(object) : Variant::Null();
}

class TQXCustomActionEventWrapper : public TInterfacedObject, public ICustomActionEvent, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override {
    // These numbers must match the cases of InvokeMethodOrGet; a member added in one place only
    // cannot be called by name.
    static const std::vector<TDispatchMember> table = {
        {"EventName", 1}, {"ParameterCount", 2}, {"ParameterNames", 3}, {"ParameterValues", 4}};
    return FindDispatchID(table, name);
  }
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override {
    switch (dispID) {
      case 1:
        result = Variant(Get_EventName());
        return true;
      case 2:
        result = Variant(Get_ParameterCount());
        return true;
      case 3:
        result = DispatchValue(Get_ParameterNames());
        return true;
      case 4:
        // ParameterValues is the one member here that takes an argument, the index, which is
        // converted to an integer first.
        result = Get_ParameterValues(DispatchArg(args, 0, "ParameterValues", 1).ToInteger());
        return true;
      default:
        return false;
    }
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  explicit TQXCustomActionEventWrapper(TRef<IQXActionScript> script) : FScript(std::move(script)) {}
  std::string Get_EventName() override { return FScript->GetName(); }
  int32_t Get_ParameterCount() override { return FScript->GetParams()->GetCount(); }
  TRef<IStringsObject> Get_ParameterNames() override {
    // The names go into a new list, so changes a caller makes to it do not reach the script.
    // Position i in the list is also the index that ParameterValues takes for that parameter.
    TRef<IStringsObject> names = CoStringsImpl::Create();
    TRef<IQXActionScriptParams> params = FScript->GetParams();
    for (int32_t i = 0; i < params->GetCount(); ++i) names->Add(params->GetParam(i)->GetName());
    return names;
  }
  Variant Get_ParameterValues(int32_t index) override { return Param(index)->GetParamValue(); }
  void Set_ParameterValues(int32_t index, const Variant& value) override { Param(index)->SetParamValue(value); }

 private:
  // Reading and writing a value share this lookup, so a parameter that is not there raises the
  // same ERangeError in both instead of a null access.
  TRef<IQXActionScriptParameter> Param(int32_t index) {
    TRef<IQXActionScriptParameter> param = FScript->GetParams()->GetParam(index);
    if (!param) throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
    return param;
  }
  TRef<IQXActionScript> FScript;
};

}  // namespace

int32_t TQXCustomActionEventsWrapper::Get_Count() { return FEvents->GetScriptCount(); }

TRef<ICustomActionEvent> TQXCustomActionEventsWrapper::Get_ActionEvents(int32_t index) {
  TRef<IQXActionScript> script = FEvents->GetScript(index);
  // An index without a script is an error, unlike an unknown name in Get_ActionEventsByName, which
  // gives null.
  if (!script) throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
  return MakeInterface<ICustomActionEvent, TQXCustomActionEventWrapper>(script);
}

TRef<ICustomActionEvent> TQXCustomActionEventsWrapper::Get_ActionEventsByName(const std::string& name) {
  TRef<IQXActionScript> script = FEvents->GetScriptByName(name);
  // Null lets a caller test whether the action has an event of that name without handling an
  // exception.
  return script ? MakeInterface<ICustomActionEvent, TQXCustomActionEventWrapper>(script) : nullptr;
}

int32_t TQXCustomActionEventsWrapper::GetIDOfName(const std::string& name) {
  // The numbers hold for this class alone: 1 is Count here, EventName on an event and Properties
  // on the options object.
  static const std::vector<TDispatchMember> table = {{"Count", 1}, {"ActionEvents", 2}, {"ActionEventsByName", 3}};
  return FindDispatchID(table, name);
}

bool TQXCustomActionEventsWrapper::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 1:
      result = Variant(Get_Count());
      return true;
    case 2:
      // An index out of range throws from Get_ActionEvents, so result keeps its former value.
      result = DispatchValue(Get_ActionEvents(DispatchArg(args, 0, "ActionEvents", 1).ToInteger()));
      return true;
    case 3:
      result = DispatchValue(Get_ActionEventsByName(DispatchArg(args, 0, "ActionEventsByName", 1).ToString()));
      return true;
    default:
      return false;
  }
}

int32_t TQXCustomOptionsObjectWrapper::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {
      {"Properties", 1}, {"Name", 2}, {"Category", 3}, {"SearchKeywords", 4}};
  return FindDispatchID(table, name);
}

// No member here takes an argument, so the argument list is left unnamed and extra arguments are
// ignored.
bool TQXCustomOptionsObjectWrapper::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>&) {
  switch (dispID) {
    case 1:
      result = DispatchValue(Get_Properties());
      return true;
    case 2:
      result = Variant(Get_Name());
      return true;
    case 3:
      result = Variant(Get_Category());
      return true;
    case 4:
      result = Variant(Get_SearchKeywords());
      return true;
    default:
      return false;
  }
}

std::string TQXCustomOptionsObjectWrapper::Get_Name() {
  // The page is asked for IQXOptionsObject at each call; one that does not offer it yields an
  // empty text, here and in the two getters below.
  auto page = FPage.As<IQXOptionsObject>();
  return page ? page->GetOptionsName() : std::string();
}

std::string TQXCustomOptionsObjectWrapper::Get_Category() {
  auto page = FPage.As<IQXOptionsObject>();
  return page ? page->GetOptionsCategory() : std::string();
}

std::string TQXCustomOptionsObjectWrapper::Get_SearchKeywords() {
  auto page = FPage.As<IQXOptionsObject>();
  return page ? page->GetSearchKeyWords() : std::string();
}

}  // namespace Kestro::Core
