/*
 * Decides whether the child actions run by testing if a variable name resolves. Execute expands
 * the name and leaves the answer, after any inversion, in FResult; TestResult and
 * GetNextActionSource read that field afterwards, so their answers describe the latest Execute.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.IFVariableDefined.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXIfVariableDefined, TQXAction)
  using A = TQXIfVariableDefined;
  KS_ACTION_CLASS(TQXIfVariableDefined);
  c.Interfaces<IDecisionAction>();
  c.Attribute(SerializeAs("action.variable.ifdefined"));
  c.Property("QXVariable", &A::QXVariable, &A::QXVariable).Attribute(TExpandedTextAttribute());
  c.Property("FailIfNotDefined", &A::FailIfNotDefined, &A::FailIfNotDefined).Default(false);
  c.Property("Invert", &A::Invert, &A::Invert).Default(false);
KS_END_CLASS

bool TQXIfVariableDefined::Execute() {
  // Cleared first, so a name that cannot be expanded does not leave the previous run's answer
  // behind.
  FResult = false;
  std::string name;
  if (!TryExpandExpression("Variable Name", QXVariable, name, true)) return false;
  const bool defined = IsVariableDefined(name);
  SendMessage("Variable " + name + (defined ? " is defined." : " is not defined."), TStatusTag::Information);
  FResult = Invert ? !defined : defined;
  // The test is on the inverted result: with Invert set and the variable defined, FResult is false
  // and the action fails.
  if (FailIfNotDefined) {
    if (FResult) return true;
    SendMessage(Invert ? "Failing because variable is already defined." : "Failing because variable is not defined.",
                TStatusTag::Error);
    return false;
  }
  // Without the fail option a false condition is still a success, marked as skipped.
  if (!FResult) SetActionStatus(TQXActionStatus::bsCompletedSkipped);
  return true;
}

void TQXIfVariableDefined::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  // Jumps past the children.
  if (state == TQXNextActionSourceState::nsBeforeChildren && !FResult) next = TQXNextAction::naParentNextSibling;
}

namespace Actions::IfVariableDefined {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Variables", &TQXIfVariableDefined::StaticClassInfo(),
                                                          "IFVARDEFINED");
}
}  // namespace Actions::IfVariableDefined

}  // namespace Kestro::Core
