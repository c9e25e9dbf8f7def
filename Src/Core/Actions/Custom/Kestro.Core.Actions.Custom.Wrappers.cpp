#include "Core/Actions/Custom/Kestro.Core.Actions.Custom.Wrappers.h"

#include "Core/Actions/Custom/ContextServer/Kestro.Core.Actions.ContextServer.h"

namespace Kestro::Core {

namespace {

class TQXCustomActionEventWrapper : public TInterfacedObject, public ICustomActionEvent {
 public:
  explicit TQXCustomActionEventWrapper(TRef<IQXActionScript> script) : FScript(std::move(script)) {}
  std::string Get_EventName() override { return FScript->GetName(); }
  int32_t Get_ParameterCount() override { return FScript->GetParams()->GetCount(); }
  TRef<IStringsObject> Get_ParameterNames() override {
    TRef<IStringsObject> names = CoStringsImpl::Create();
    TRef<IQXActionScriptParams> params = FScript->GetParams();
    for (int32_t i = 0; i < params->GetCount(); ++i) names->Add(params->GetParam(i)->GetName());
    return names;
  }
  Variant Get_ParameterValues(int32_t index) override { return Param(index)->GetParamValue(); }
  void Set_ParameterValues(int32_t index, const Variant& value) override { Param(index)->SetParamValue(value); }

 private:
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
  if (!script) throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
  return MakeInterface<ICustomActionEvent, TQXCustomActionEventWrapper>(script);
}

TRef<ICustomActionEvent> TQXCustomActionEventsWrapper::Get_ActionEventsByName(const std::string& name) {
  TRef<IQXActionScript> script = FEvents->GetScriptByName(name);
  return script ? MakeInterface<ICustomActionEvent, TQXCustomActionEventWrapper>(script) : nullptr;
}

std::string TQXCustomOptionsObjectWrapper::Get_Name() {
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
