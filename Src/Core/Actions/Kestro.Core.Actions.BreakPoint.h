// Breakpoints on actions: `TActionBreakPoint` (enabled flag, pass count,
// hit count, a condition script and the ID of its action) and the list of a
// project's breakpoints `TActionBreakPointList`. The run engine asks an
// action's breakpoint (Evaluate) before running the action; breakpoints are
// evaluated on the thread that runs the action list and edited by the host
// between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"

namespace Kestro::Core {

class TActionBreakPoint : public TInterfacedObject, public virtual IActionBreakPoint {
  KS_REFLECT(TActionBreakPoint)

 public:
  TActionBreakPoint();

  std::string GetActionID() override { return FActionID; }
  void SetActionID(const std::string& value) override { FActionID = value; }
  bool GetEnabled() override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }
  std::string GetCondition() override { return FCondition->GetScript(); }
  void SetCondition(const std::string& value) override { FCondition->SetScript(value); }
  std::string GetConditionLang() override { return FCondition->GetScriptLanguage(); }
  void SetConditionLang(const std::string& value) override { FCondition->SetScriptLanguage(value); }
  int32_t GetPassCount() override { return static_cast<int32_t>(FPassCount); }
  void SetPassCount(int32_t value) override { FPassCount = static_cast<uint32_t>(value); }
  void Reset() override { FHitCount = 0; }
  // A copy with the same condition, enabled flag, pass and hit counts, and
  // an empty action ID.
  TRef<IActionBreakPoint> Clone() override;
  // Counts one hit; with a condition text the script engine's answer for it;
  // a pass count other than 0 replaces the answer by "hit count reached".
  // Failures of the script engine are not caught.
  bool Evaluate(const TRef<IQXAction>& action) override;

 private:
  TRef<IQXActionScript> FCondition;
  bool FEnabled = true;
  uint32_t FPassCount = 0;
  uint32_t FHitCount = 0;
  std::string FActionID;
};

class TActionBreakPointList : public TInterfacedObject, public virtual IActionBreakPointList {
 public:
  ~TActionBreakPointList() override { FList.clear(); }
  int32_t GetCount() override { return static_cast<int32_t>(FList.size()); }
  TRef<IActionBreakPoint> AddNewBreakPoint() override;
  int32_t Add(const TRef<IActionBreakPoint>& breakPoint) override;
  // Shares the other list's breakpoints (no copies).
  void AddList(const TRef<IActionBreakPointList>& list) override;
  void Insert(const TRef<IActionBreakPoint>& breakPoint, int32_t index) override;
  void Remove(const TRef<IActionBreakPoint>& breakPoint) override;
  // The first whose action ID equals the action's object ID (letter case
  // counts); null when none.
  TRef<IActionBreakPoint> GetByAction(const TRef<IQXAction>& action) override;
  // An index out of range raises the list's index error.
  TRef<IActionBreakPoint> GetByIndex(int32_t index) override;
  int32_t IndexOf(const TRef<IActionBreakPoint>& breakPoint) override;
  void Clear() override { FList.clear(); }

 private:
  std::vector<TRef<IActionBreakPoint>> FList;
};

}  // namespace Kestro::Core
