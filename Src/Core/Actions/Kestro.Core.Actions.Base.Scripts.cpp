// TQXAction: the action's script events.
#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Actions/Kestro.Core.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Actions/Kestro.Core.Actions.Base.Internal.h"

namespace Kestro::Core {

using namespace ActionBaseInternal;

// ---------------------------------------------------------------------------
// Script events
// ---------------------------------------------------------------------------

void TQXAction::AddActionScripts() {
  AddConditionScript();
  if (ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this)))) return;
  AddBeforeActionScript();
  AddAfterActionScript();
  AddOnStatusMessageScript();
  AddOnRetryScript();
}

TRef<IQXActionScript> TQXAction::AddScript(const std::string& name) {
  if (TRef<IQXActionScript> existing = GetScriptByName(name)) return existing;
  TRef<IQXActionScript> script = CreateScriptObject();
  script->SetName(name);
  script->SetScriptLanguage(cDefaultScriptLanguage);
  FScripts.push_back(script);
  return script;
}

void TQXAction::DeclareStandardParams(const TRef<IQXActionScript>& script, bool readFromFile) {
  TRef<IQXActionScriptParams> params = script->GetParams();
  const std::string name = script->GetName();
  const TTypeInfo* boolean = &TypeInfos::Boolean();
  if (name == "BeforeAction") {
    params->AddParam("Action", TScriptParamType::ptConst);
    auto skip = params->AddParam("SkipAction", TScriptParamType::ptVar);
    if (readFromFile) skip->SetParamTypeInfo(boolean);
  } else if (name == "AfterAction") {
    params->AddParam("Action", TScriptParamType::ptConst);
    auto result = params->AddParam("ActionResult", TScriptParamType::ptVar);
    if (readFromFile) result->SetParamTypeInfo(boolean);
    params->AddParam("Continue", TScriptParamType::ptVar)->SetParamTypeInfo(boolean);
  } else if (name == "OnStatusMessage") {
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("StatusMessage", TScriptParamType::ptConst)
        ->SetParamTypeInfo(&TActionStatusMessageScriptImpl::StaticClassInfo().TypeInfo());
  } else if (name == "OnRetry") {
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("CurrentRetry", TScriptParamType::ptConst);
    auto allow = params->AddParam("AllowRetry", TScriptParamType::ptVar);
    if (readFromFile) allow->SetParamTypeInfo(boolean);
  } else if (name == "Condition") {
    if (readFromFile) InitialiseScriptParams(script);
  } else if (readFromFile) {
    InitialiseScriptParams(script);
  }
}

TRef<IQXActionScript> TQXAction::AddConditionScript() { return AddScript("Condition"); }

TRef<IQXActionScript> TQXAction::AddBeforeActionScript() {
  TRef<IQXActionScript> script = AddScript("BeforeAction");
  DeclareStandardParams(script, false);
  return script;
}

TRef<IQXActionScript> TQXAction::AddAfterActionScript() {
  TRef<IQXActionScript> script = AddScript("AfterAction");
  DeclareStandardParams(script, false);
  return script;
}

TRef<IQXActionScript> TQXAction::AddOnStatusMessageScript() {
  TRef<IQXActionScript> script = AddScript("OnStatusMessage");
  DeclareStandardParams(script, false);
  return script;
}

TRef<IQXActionScript> TQXAction::AddOnRetryScript() {
  TRef<IQXActionScript> script = AddScript("OnRetry");
  DeclareStandardParams(script, false);
  return script;
}

void TQXAction::ClearScripts() {
  FScripts.clear();
  AddActionScripts();
}

void TQXAction::AddChildScript(const TRef<IQXActionScript>& script) {
  if (ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this)))) return;
  const std::string name = script->GetName();
  bool placed = false;
  for (auto& existing : FScripts)
    if (existing->GetName() == name) {
      existing = script;
      placed = true;
      break;
    }
  if (!placed) {
    // An event whose name differs only in letter case is not taken.
    if (GetScriptByName(name)) return;
    FScripts.push_back(script);
  }
  script->GetParams()->Clear();
  DeclareStandardParams(script, true);
}

TRef<IQXActionScript> TQXAction::GetCondition() { return GetScriptByName("Condition"); }

TRef<IQXActionScript> TQXAction::GetScript(int32_t index) {
  if (index < 0 || index >= GetScriptCount()) return nullptr;
  return FScripts[static_cast<size_t>(index)];
}

TRef<IQXActionScript> TQXAction::GetScriptByName(const std::string& name) {
  for (const auto& script : FScripts)
    if (SameTextAZ(script->GetName(), name)) return script;
  return nullptr;
}

int32_t TQXAction::GetIndexOfScript(const std::string& name) {
  for (size_t i = 0; i < FScripts.size(); ++i)
    if (SameTextAZ(FScripts[i]->GetName(), name)) return static_cast<int32_t>(i);
  return -1;
}

void TQXAction::SetDefaultScriptLang(const std::string& value) {
  for (const auto& script : FScripts) script->SetScriptLanguage(value);
}

bool TQXAction::ActionHasScript() {
  for (const auto& script : FScripts)
    if (!SameTextAZ(script->GetName(), "Condition") && HasText(script->GetScript())) return true;
  return false;
}

bool TQXAction::ActionHasCondition() {
  TRef<IQXActionScript> condition = GetCondition();
  return condition && HasText(condition->GetScript());
}

void TQXAction::ScriptFailed(const std::string&, const std::string& errorText) { FLastScriptError = errorText; }

bool TQXAction::ExecuteScript(const std::string& name, Variant& result) {
  FLastScriptError.clear();
  if (!FContext) return false;
  TScopeExit releaseObjects([&] { ReleaseScriptObjectParams(GetScriptByName(name)); });
  return FContext->ExecuteScript(Self(), name, result);
}

}  // namespace Kestro::Core
