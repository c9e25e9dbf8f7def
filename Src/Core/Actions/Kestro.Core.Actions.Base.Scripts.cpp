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
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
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

namespace {
// Holds an object's monitor for a scope.
class TMonitorGuard {
 public:
  // Takes the monitor on construction and gives it back in the destructor, so early returns and
  // exceptions in the methods below release it too. The guard keeps only a reference, so the
  // object must outlive it.
  explicit TMonitorGuard(TWeakReferencedObject& object) : FObject(object) { FObject.MonitorEnter(); }
  ~TMonitorGuard() { FObject.MonitorExit(); }
  // Not copyable, since a copy would exit the monitor a second time for one entry.
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

 private:
  TWeakReferencedObject& FObject;
};
}  // namespace

// Declares the events as light slots that hold a name and no script object yet; MakeScriptAt
// creates an object when one is first asked for. A comment action gets only "Condition", so it has
// one slot here where other actions have five.
void TQXAction::AddActionScripts() {
  DeclareScript("Condition", false);
  if (ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this)))) return;
  DeclareScript("BeforeAction", true);
  DeclareScript("AfterAction", true);
  DeclareScript("OnStatusMessage", true);
  DeclareScript("OnRetry", true);
}

// Adds a slot for the name, or marks the slot that already has it as raised. The slot keeps the
// pointer and not a copy of the text, so name must stay valid as long as the slot has no script,
// as the string literals of AddActionScripts do.
void TQXAction::DeclareScript(const char* name, bool standardParams) {
  TMonitorGuard guard(*this);
  const int32_t index = FindScriptSlot(name);
  if (index < 0) {
    FScripts.push_back(TScriptSlot{name, nullptr, static_cast<uint8_t>(standardParams ? 1 : 0)});
    return;
  }
  TScriptSlot& slot = FScripts[static_cast<size_t>(index)];
  slot.Raised = true;
  if (!standardParams) return;
  // A script that exists gets its parameters now. For one still to be made only the count goes up,
  // and MakeScriptAt replays that many declarations: declared twice with standardParams, the slot
  // holds 2 and the new script is passed to DeclareStandardParams twice.
  if (slot.Script)
    DeclareStandardParams(slot.Script, false);
  else
    ++slot.StandardParamDeclarations;
}

// Returns the slot's script, creating it on the first request. It neither locks nor checks the
// index, so the caller must hold the monitor and pass a valid position.
TRef<IQXActionScript> TQXAction::MakeScriptAt(size_t index) {
  TScriptSlot& slot = FScripts[index];
  if (!slot.Script) {
    TRef<IQXActionScript> script = CreateScriptObject();
    script->SetName(slot.Name);
    script->SetScriptLanguage(cDefaultScriptLanguage);
    for (uint8_t i = 0; i < slot.StandardParamDeclarations; ++i) DeclareStandardParams(script, false);
    slot.Script = script;
    // From here on the name is read from the script itself, which is why the look-ups test
    // slot.Script before they touch slot.Name. Clearing the count keeps the pending declarations
    // from being replayed.
    slot.Name = nullptr;
    slot.StandardParamDeclarations = 0;
  }
  return slot.Script;
}

// Finds the slot by name without regard to letter case, or gives -1. It takes no lock itself, so
// callers hold the monitor, and it reads the name of an unmade slot directly so that a search
// creates no script.
int32_t TQXAction::FindScriptSlot(const std::string& name) {
  for (size_t i = 0; i < FScripts.size(); ++i) {
    const TScriptSlot& slot = FScripts[i];
    if (slot.Script ? SameTextAZ(slot.Script->GetName(), name) : SameTextAZ(slot.Name, name))
      return static_cast<int32_t>(i);
  }
  return -1;
}

// Gives the script of that name, made if need be, and appends a new slot when there is none. A
// slot appended here gets no standard parameters; the methods for the single events add those
// afterwards.
TRef<IQXActionScript> TQXAction::AddScript(const std::string& name) {
  TMonitorGuard guard(*this);
  const int32_t index = FindScriptSlot(name);
  if (index >= 0) {
    // An event the action adds is one it raises, also when a file named it
    // first.
    FScripts[static_cast<size_t>(index)].Raised = true;
    return MakeScriptAt(static_cast<size_t>(index));
  }
  TRef<IQXActionScript> script = CreateScriptObject();
  script->SetName(name);
  script->SetScriptLanguage(cDefaultScriptLanguage);
  FScripts.push_back(TScriptSlot{nullptr, script, 0});
  return script;
}

// Gives a script the parameters its event passes. The name is compared with its exact letter case,
// unlike in FindScriptSlot. With readFromFile the Boolean types are set as well, while "Continue"
// and "StatusMessage" get their type in both cases.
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
    // The condition has no standard parameters, so only a script read from a file needs work here,
    // the same as for a name that matches none of the events.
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

// Empties the list and the dropped scripts, then declares the events afresh, so the action is left
// with unmade slots and not with none. The guard's block ends first because DeclareScript takes
// the monitor itself.
void TQXAction::ClearScripts() {
  {
    TMonitorGuard guard(*this);
    FScripts.clear();
    FDroppedScripts.reset();
  }
  AddActionScripts();
}

// Takes in a script that was read from a file. A slot with exactly the same name gets it in place
// of what it held; a name that differs only in case, such as "beforeaction" beside "BeforeAction",
// goes to the dropped scripts; an unknown name gets a slot of its own that is not raised.
void TQXAction::AddChildScript(const TRef<IQXActionScript>& script) {
  const std::string name = script->GetName();
  {
    TMonitorGuard guard(*this);
    auto drop = [&] {
      if (!FDroppedScripts) FDroppedScripts = std::make_unique<std::vector<TRef<IQXActionScript>>>();
      FDroppedScripts->push_back(script);
    };
    // A comment action keeps the script only among the dropped ones, and the return skips the
    // parameter set-up at the end.
    if (ActionClassIsComment(TClassInfo::Of(static_cast<IQXAction*>(this)))) return drop();
    bool placed = false;
    for (TScriptSlot& slot : FScripts)
      if (slot.Script ? slot.Script->GetName() == name : name == slot.Name) {
        // The replacement carries over the slot's Raised flag, since the file supplies the script
        // but does not decide whether the action raises the event.
        slot = TScriptSlot{nullptr, script, 0, slot.Raised};
        placed = true;
        break;
      }
    if (!placed) {
      // An event whose name differs only in letter case is not taken.
      if (FindScriptSlot(name) >= 0) return drop();
      // Kept under its own name, which the action never raises.
      FScripts.push_back(TScriptSlot{nullptr, script, 0, false});
    }
  }
  // The parameters that came with the script are discarded and rebuilt from its name, so the
  // signature follows the event and not the file.
  script->GetParams()->Clear();
  DeclareStandardParams(script, true);
}

TRef<IQXActionScript> TQXAction::GetCondition() { return GetScriptByName("Condition"); }

int32_t TQXAction::GetScriptCount() {
  TMonitorGuard guard(*this);
  return static_cast<int32_t>(FScripts.size());
}

// Creates the script if the slot has none yet; GetMadeScript is the look-up that leaves the slot
// as it is. An index out of range gives null.
TRef<IQXActionScript> TQXAction::GetScript(int32_t index) {
  TMonitorGuard guard(*this);
  if (index < 0 || static_cast<size_t>(index) >= FScripts.size()) return nullptr;
  return MakeScriptAt(static_cast<size_t>(index));
}

TRef<IQXActionScript> TQXAction::GetScriptByName(const std::string& name) {
  TMonitorGuard guard(*this);
  const int32_t index = FindScriptSlot(name);
  return index < 0 ? nullptr : MakeScriptAt(static_cast<size_t>(index));
}

// Null means either that no slot has the name or that its script was not made yet. Use it where a
// mere question must not create a script.
TRef<IQXActionScript> TQXAction::FindMadeScript(const std::string& name) {
  TMonitorGuard guard(*this);
  const int32_t index = FindScriptSlot(name);
  return index < 0 ? nullptr : FScripts[static_cast<size_t>(index)].Script;
}

TRef<IQXActionScript> TQXAction::GetMadeScript(int32_t index) {
  TMonitorGuard guard(*this);
  if (index < 0 || static_cast<size_t>(index) >= FScripts.size()) return nullptr;
  return FScripts[static_cast<size_t>(index)].Script;
}

std::string TQXAction::GetScriptName(int32_t index) {
  TMonitorGuard guard(*this);
  if (index < 0 || static_cast<size_t>(index) >= FScripts.size()) return {};
  const TScriptSlot& slot = FScripts[static_cast<size_t>(index)];
  return slot.Script ? slot.Script->GetName() : std::string(slot.Name ? slot.Name : "");
}

bool TQXAction::GetScriptRaised(int32_t index) {
  TMonitorGuard guard(*this);
  return index >= 0 && static_cast<size_t>(index) < FScripts.size() && FScripts[static_cast<size_t>(index)].Raised;
}

// Hands out a copy of the list, so a caller can walk it after the monitor is released.
std::vector<TRef<IQXActionScript>> TQXAction::GetDroppedScripts() {
  TMonitorGuard guard(*this);
  return FDroppedScripts ? *FDroppedScripts : std::vector<TRef<IQXActionScript>>();
}

int32_t TQXAction::GetIndexOfScript(const std::string& name) {
  TMonitorGuard guard(*this);
  return FindScriptSlot(name);
}

// Has to make each script first, because a slot without one has no place to keep a language.
void TQXAction::SetDefaultScriptLang(const std::string& value) {
  TMonitorGuard guard(*this);
  for (size_t i = 0; i < FScripts.size(); ++i) MakeScriptAt(i)->SetScriptLanguage(value);
}

// Looks only at scripts already made, since an unmade slot has no text. The condition is left out
// and has its own test in ActionHasCondition.
bool TQXAction::ActionHasScript() {
  TMonitorGuard guard(*this);
  for (const TScriptSlot& slot : FScripts)
    if (slot.Script && !SameTextAZ(slot.Script->GetName(), "Condition") && HasText(slot.Script->GetScript()))
      return true;
  return false;
}

bool TQXAction::ActionHasCondition() {
  TRef<IQXActionScript> condition = FindMadeScript("Condition");
  return condition && HasText(condition->GetScript());
}

// Keeps the error text for whoever asks after the run; ExecuteScript empties it before each run,
// so it does not carry over from an earlier script.
void TQXAction::ScriptFailed(const std::string&, const std::string& errorText) { FLastScriptError = errorText; }

bool TQXAction::ExecuteScript(const std::string& name, Variant& result) {
  FLastScriptError.clear();
  if (!FContext) return false;
  // Set up before the run so that the release happens when the scope ends, whether the context
  // returns or throws. The script is looked up at that moment, which also covers one that the run
  // itself made.
  TScopeExit releaseObjects([&] { ReleaseScriptObjectParams(FindMadeScript(name)); });
  return FContext->ExecuteScript(Self(), name, result);
}

}  // namespace Kestro::Core
