/*
 * Decides whether a breakpoint applies when an action is reached, and keeps breakpoints in an
 * ordered list. Evaluate counts the hit, runs the condition script, if there is one, on an engine
 * borrowed from the scripting provider, and then applies the pass count. The list holds shared
 * references and finds entries by action ID, by position or by object.
 */
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"

#include <algorithm>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"

namespace Kestro::Core {

TActionBreakPoint::TActionBreakPoint() : FCondition(CreateScriptObject()) {
  FCondition->SetName("breakpoint");
  FCondition->SetScriptLanguage(cDefaultScriptLanguage);
}

// The copy has its own script object, filled value by value, so later edits to one condition do
// not reach the other. The hit count is carried over, so the copy goes on counting from the same
// number.
TRef<IActionBreakPoint> TActionBreakPoint::Clone() {
  TRef<TActionBreakPoint> copy = MakeObject<TActionBreakPoint>();
  copy->FCondition->SetName(FCondition->GetName());
  copy->FCondition->SetScript(FCondition->GetScript());
  copy->FCondition->SetScriptLanguage(FCondition->GetScriptLanguage());
  copy->FEnabled = FEnabled;
  copy->FPassCount = FPassCount;
  copy->FHitCount = FHitCount;
  return TRef<IActionBreakPoint>(copy);
}

bool TActionBreakPoint::Evaluate(const TRef<IQXAction>& action) {
  // Counted before the condition runs, so a false or throwing condition still adds a hit.
  ++FHitCount;
  bool result = true;
  std::string condition = FCondition->GetScript();
  if (!condition.empty()) {
    TRef<IQXScriptEngineProvider> provider = TCoreScripting::Provider();
    TRef<IQXActionScriptEngine> engine = provider->GetScriptEngine(FCondition->GetScriptLanguage(), false);
    // The engine goes back to the provider whatever the evaluation does.
    struct TGiveBack {
      TRef<IQXScriptEngineProvider>& P;
      TRef<IQXActionScriptEngine>& E;
      ~TGiveBack() {
        // An exception leaving a destructor would end the program, and this one may run while an
        // evaluation error is already unwinding.
        try {
          if (E) {
            E->SetAction(nullptr);
            P->ReleaseScriptEngine(E, true);
          }
        } catch (...) {
          // Handing back must not hide the evaluation's own outcome.
        }
      }
    } giveBack{provider, engine};
    // The guard must exist before this call so that a failure from here on still returns the
    // engine.
    engine->SetAction(action);
    engine->SetDisableDebugger(true);
    result = engine->EvaluateScript(FCondition->GetName(), condition, FCondition->GetScriptLanguage());
  }
  // With a pass count of 3, the first two hits give false and later ones true; 0 leaves the result
  // as it was.
  if (FPassCount != 0) result = FHitCount >= FPassCount;
  return result;
}

KS_BEGIN_CLASS(TActionBreakPoint, TInterfacedObject)
  c.Interfaces<IActionBreakPoint>();
  c.Property("Condition", &TActionBreakPoint::GetCondition, &TActionBreakPoint::SetCondition);
  c.Property("Language", &TActionBreakPoint::GetConditionLang, &TActionBreakPoint::SetConditionLang);
  c.Property("Enabled", &TActionBreakPoint::GetEnabled, &TActionBreakPoint::SetEnabled);
  c.Property("PassCount", &TActionBreakPoint::FPassCount, &TActionBreakPoint::FPassCount);
  c.Property("ActionID", &TActionBreakPoint::GetActionID, &TActionBreakPoint::SetActionID);
KS_END_CLASS

// ---------------------------------------------------------------------------

TRef<IActionBreakPoint> TActionBreakPointList::AddNewBreakPoint() {
  TRef<IActionBreakPoint> bp = MakeInterface<IActionBreakPoint, TActionBreakPoint>();
  FList.push_back(bp);
  return bp;
}

// Duplicates are not checked: adding a breakpoint twice makes two entries, and Remove takes out
// only the first.
int32_t TActionBreakPointList::Add(const TRef<IActionBreakPoint>& breakPoint) {
  FList.push_back(breakPoint);
  return static_cast<int32_t>(FList.size()) - 1;
}

void TActionBreakPointList::AddList(const TRef<IActionBreakPointList>& list) {
  if (!list) return;
  // The count is read once, so adding a list to itself ends after doubling it. The entries are
  // shared, not cloned.
  int32_t n = list->GetCount();
  for (int32_t i = 0; i < n; ++i) FList.push_back(list->GetByIndex(i));
}

void TActionBreakPointList::Insert(const TRef<IActionBreakPoint>& breakPoint, int32_t index) {
  // An index equal to the count is valid here and appends, unlike in GetByIndex.
  if (index < 0 || index > GetCount())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  FList.insert(FList.begin() + index, breakPoint);
}

void TActionBreakPointList::Remove(const TRef<IActionBreakPoint>& breakPoint) {
  int32_t i = IndexOf(breakPoint);
  if (i >= 0) FList.erase(FList.begin() + i);
}

TRef<IActionBreakPoint> TActionBreakPointList::GetByAction(const TRef<IQXAction>& action) {
  if (!action) return nullptr;
  // The first entry with this ID wins, so list order matters if several share an action.
  std::string id = action->GetObjectID();
  for (const auto& bp : FList)
    if (bp->GetActionID() == id) return bp;
  return nullptr;
}

TRef<IActionBreakPoint> TActionBreakPointList::GetByIndex(int32_t index) {
  if (index < 0 || index >= GetCount())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  return FList[static_cast<size_t>(index)];
}

int32_t TActionBreakPointList::IndexOf(const TRef<IActionBreakPoint>& breakPoint) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (SameObject(FList[i], breakPoint)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace Kestro::Core
