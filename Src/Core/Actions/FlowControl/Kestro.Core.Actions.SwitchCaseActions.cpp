/*
 * Implements a multi-way branch from a Switch and its Case children. The Switch expands its value,
 * keeps the resulting text together with a found flag, and rejects children of the wrong type. A
 * Case reaches its parent through IQXSwitchAction and asks it to do the comparison, so the text
 * and the flag live in one place and later Cases can see that an earlier one matched. The Switch
 * has to execute before its Cases, because they compare against the text it expanded.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.SwitchCaseActions.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXSwitchAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXSwitchAction);
  c.Interfaces<IQXSwitchAction>();
  c.Attribute(SerializeAs("action.switch"));
  using A = TQXSwitchAction;
  c.Property("SwitchValue", &A::SwitchValue, &A::SwitchValue).Attribute(TExpandedTextAttribute());
  c.Property("AllowBlankValue", &A::AllowBlankValue, &A::AllowBlankValue).Default(false);
  c.PropertyAliases({"SwitchValue=Switch Value"});
  c.PropertyHelp({"SwitchValue=The value that will be tested against each case"});
KS_END_CLASS

KS_BEGIN_CLASS(TQXCaseAction, TQXFlowControlAction)
  KS_ACTION_CLASS(TQXCaseAction);
  c.Attribute(SerializeAs("action.case"));
  using A = TQXCaseAction;
  c.Property("CaseValue", &A::CaseValue, &A::CaseValue).Attribute(TExpandedTextAttribute());
  c.Property("UseRegex", &A::UseRegex, &A::UseRegex).Default(false);
  c.PropertyAliases({"CaseValue=Case Value"});
  c.PropertyHelp({"CaseValue=The value that will be compared with the switch value"});
KS_END_CLASS

// --- Switch --------------------------------------------------------------------------

bool TQXSwitchAction::TestValue(const std::string& value, bool useRegex) {
  // The expanded switch text is the subject, and the Case supplies the pattern or the plain text.
  // MultiLine lets ^ and $ match at line breaks inside the switch text too.
  bool match = useRegex ? RegEx::IsMatch(FExpandedValue, value, {RegExOption::IgnoreCase, RegExOption::MultiLine})
                        : SameTextAZ(FExpandedValue, value);
  if (match) FCaseFound = true;
  return match;
}

bool TQXSwitchAction::Execute() {
  // Cleared on each execution, so a Switch that runs again inside a loop doesn't inherit the match
  // of the previous pass.
  FCaseFound = false;
  if (!TryExpandExpression("SwitchValue", SwitchValue, FExpandedValue, !AllowBlankValue)) return false;
  SendMessage("Switch value: " + FExpandedValue, TStatusTag::Information);
  // Looks at direct children only; what is nested inside a Case is not restricted here.
  for (int32_t i = 0; i < GetChildActionCount(); ++i) {
    const TQXActionType t = GetChildAction(i)->GetActionType();
    if (t != TQXActionType::atCommentAction && t != TQXActionType::atCaseAction && t != TQXActionType::atElseAction) {
      SendMessage("Only Case or Else Actions may be child actions of the Switch Action", TStatusTag::Error);
      return false;
    }
  }
  return true;
}

// --- Case ----------------------------------------------------------------------------

TQXCaseAction::TQXCaseAction() { SetExpandActionLogTitle(false); }

bool TQXCaseAction::Execute() {
  // Cleared before anything can throw, so a failed execution leaves no old match for
  // GetNextActionSource to act on.
  FMatch = false;
  try {
    const std::string value = ExpandExpression(CaseValue, true);
    TRef<IQXAction> parent = GetParent();
    TRef<IQXSwitchAction> switchA = parent ? parent.As<IQXSwitchAction>() : nullptr;
    if (!switchA) throw Exception("Parent Action not Switch Action!");
    // Once a Case has matched, later ones are not tested and count as not matching, even if their
    // value is equal.
    if (!switchA->CaseFound()) FMatch = switchA->TestValue(value, UseRegex);
    if (FMatch) {
      SendMessage("Case [" + value + "] matches", TStatusTag::Success);
    } else {
      SendMessage("Case [" + value + "] doesn't match", TStatusTag::Information);
      SetActionStatus(TQXActionStatus::bsCompletedSkipped);
    }
  } catch (const std::exception& e) {
    SendMessage(std::string("Error : ") + e.what(), TStatusTag::Error);
    return false;
  }
  return true;
}

void TQXCaseAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  // Leaves the Switch after the children of the matching Case, which also passes over a trailing
  // Else. Without a match, next keeps the engine's choice.
  if (state == TQXNextActionSourceState::nsAfterChildren && FMatch) next = TQXNextAction::naParentNextSibling;
}

namespace Actions::SwitchCase {
void RegisterAction() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Flow Control", &TQXSwitchAction::StaticClassInfo(), "SWITCHACTION");
  service->RegisterAction("Flow Control", &TQXCaseAction::StaticClassInfo(), "CASEACTION");
}
}  // namespace Actions::SwitchCase

}  // namespace Kestro::Core
