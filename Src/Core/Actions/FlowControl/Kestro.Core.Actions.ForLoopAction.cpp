/*
 * Counts from a start to an inclusive end by a step, each given as a fixed value or read from a
 * variable. BeforeFirstIteration reads the bounds and sets the first value, NoMoreIterations tests
 * it, GetCurrentValue reports it and AfterEachIteration moves it on. The current value is held in
 * FValue and, when a loop variable is named, in that variable too, which takes precedence when it
 * can be read.
 */
#include "Core/Actions/FlowControl/Kestro.Core.Actions.ForLoopAction.h"

#include <cmath>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXForLoop, TQXBaseIterator)
  KS_ACTION_CLASS(TQXForLoop);
  c.Attribute(SerializeAs("action.forloop"));
  using A = TQXForLoop;
  c.Property("FromValue", &A::FromValue, &A::FromValue).Default(0);
  c.Property("ToValue", &A::ToValue, &A::ToValue).Default(0);
  c.Property("StepValue", &A::StepValue, &A::StepValue).Default(1);
  c.Property("UseFromVariable", &A::UseFromVariable, &A::UseFromVariable).Default(false);
  c.Property("UseToVariable", &A::UseToVariable, &A::UseToVariable).Default(false);
  c.Property("UseStepVariable", &A::UseStepVariable, &A::UseStepVariable).Default(false);
  c.Property("FromVariable", TypeInfos::TVariableName(), &A::FromVariable, &A::FromVariable);
  c.Property("ToVariable", TypeInfos::TVariableName(), &A::ToVariable, &A::ToVariable);
  c.Property("StepVariable", TypeInfos::TVariableName(), &A::StepVariable, &A::StepVariable);
  c.Property("SubtractOneFromVar", &A::SubtractOneFromVar, &A::SubtractOneFromVar).Default(false);
  c.Property("LoopValueInLogTitle", &A::LoopValueInLogTitle, &A::LoopValueInLogTitle).Default(true);
  c.PropertyAliases({"[For Loop]", "FromValue=From Value", "ToValue=To Value", "StepValue=Step Value",
                     "UseFromVariable=Use From Variable", "UseToVariable=Use To Variable",
                     "UseStepVariable=Use Step Variable", "FromVariable=From Variable", "ToVariable=To Variable",
                     "StepVariable=Step Variable", "SubtractOneFromVar=Subtract One From To Variable"});
  c.PropertyHelp({"FromValue=From Value (integer)", "ToValue=To Value (integer)", "StepValue=Step Value (integer)",
                  "UseFromVariable=Use From Variable (instead of the From value)",
                  "UseToVariable=Use To Variable (instead of the To value)",
                  "UseStepVariable=Use Step Variable (instead of the Step value)",
                  "FromVariable=Variable representing the From value", "ToVariable=Variable representing the To value",
                  "StepVariable=Variable respresenting the Step value",
                  "SubtractOneFromVar=Subtracts 1 From the value of the To variable"});
KS_END_CLASS

TQXForLoop::TQXForLoop() { SetVariableNotCompulsory(true); }

// An undefined name or a text that is not an integer throws, so a bad bound is never taken as 0.
int64_t TQXForLoop::ReadVariable(const std::string& name) {
  if (!IsVariableDefined(name)) throw Exception("Variable not defined : " + name);
  const std::string text = GetVariableAsString(name);
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) throw Exception("'" + text + "' is not a valid integer value");
  return v;
}

void TQXForLoop::ReadBounds() {
  // The subtraction applies only to an end taken from a variable: a count of 5 becomes 4, which
  // suits a loop from 0 to 4. A fixed ToValue is used unchanged.
  FEnd = UseToVariable ? ReadVariable(ToVariable) - (SubtractOneFromVar ? 1 : 0) : ToValue;
  FStart = UseFromVariable ? ReadVariable(FromVariable) : FromValue;
  FStep = UseStepVariable ? ReadVariable(StepVariable) : StepValue;
}

// Reading the variable first lets actions inside the loop steer it: if the body sets it from 3 to
// 7 and the step is 1, the next pass has 8. A missing, unreadable or non-integer variable falls
// back to FValue.
int64_t TQXForLoop::LoopValue() {
  const std::string var = GetQXVariable();
  if (var.empty()) return FValue;
  try {
    int64_t v = 0;
    if (IsVariableDefined(var) && TryStrToInt64(GetVariableAsString(var), v)) return v;
  } catch (const std::exception&) {
    // An unreadable loop variable leaves the internal value in force.
  }
  return FValue;
}

// FValue is kept up to date even when a variable is named, since LoopValue needs it as the
// fallback.
void TQXForLoop::SetLoopValue(int64_t value) {
  FValue = value;
  if (!GetQXVariable().empty()) SetVariable(GetQXVariable(), Variant(value));
}

bool TQXForLoop::BeforeFirstIteration() {
  ReadBounds();
  // From 1 to 10 by 4 gives floor(9 / 4) + 1 = 3 passes: 1, 5 and 9. Counting down from 10 to 1 by
  // -4 also gives 3, as both signs cancel. A step of 0 is left out because it would divide by
  // zero. NoMoreIterations does not use this number, so later changes to bounds or variable can
  // make the real count differ.
  if (FStep != 0) SetIterationCount(static_cast<int32_t>(std::floor(static_cast<double>(FEnd - FStart) / FStep)) + 1);
  SetLoopValue(FStart);
  return true;
}

bool TQXForLoop::NoMoreIterations() {
  // A requested exit wins over the value, even when the end has not been reached.
  if (GetExitLoopCalled()) return true;
  const int64_t v = LoopValue();
  // The sign of the step sets the direction, and the end value itself still gets a pass: 1 to 3 by
  // 1 stops when the value is 4.
  return FStep < 0 ? v < FEnd : v > FEnd;
}

Variant TQXForLoop::GetCurrentValue() {
  const int64_t v = LoopValue();
  const std::string var = GetQXVariable();
  SendMessage("Looping with " + var + " set to " + std::to_string(v), TStatusTag::Success);
  // The title change needs an action context and is skipped without one; the value is returned
  // either way.
  if (LoopValueInLogTitle)
    if (TRef<IQXActionContext> ctx = GetActionContext())
      ctx->SendSetActionLogTitleMessage(TRef<IQXAction>(static_cast<IQXAction*>(this)),
                                        GetActionLogTitle() + "  [ " + var + " = " + std::to_string(v) + " ]");
  return Variant(v);
}

void TQXForLoop::AfterEachIteration() {
  TQXBaseIterator::AfterEachIteration();
  // Bounds are read again after each pass, so a changed end or step variable takes effect at once.
  // This must come before the addition, which uses the new step. FStart is refreshed too, but
  // counting goes on from the current value.
  ReadBounds();
  SetLoopValue(LoopValue() + FStep);
}

std::string TQXForLoop::GetStatusText() {
  std::string text = TQXBaseIterator::GetStatusText();
  // Only an inherited text containing a bracket is replaced by the loop value; other texts pass
  // through.
  if (text.find('(') != std::string::npos)
    text = GetQXVariable().empty() ? "Loop " + std::to_string(FValue)
                                   : GetQXVariable() + " = " + std::to_string(LoopValue());
  return text;
}

std::string TQXForLoop::GetFormattedDescription() {
  std::string s = "For [ " + GetQXVariable() + " ] = [ " +
                  (UseFromVariable ? FromVariable : std::to_string(FromValue)) + " ] To [ " +
                  (UseToVariable ? ToVariable : std::to_string(ToValue)) + " ]";
  // A fixed step of 1 is left unsaid, while a step variable is named whatever it holds.
  if (UseStepVariable || StepValue != 1)
    s += " Step [ " + (UseStepVariable ? StepVariable : std::to_string(StepValue)) + " ]";
  return s;
}

namespace Actions::ForLoop {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Flow Control", &TQXForLoop::StaticClassInfo(),
                                                          "FORLOOPACTION");
}
}  // namespace Actions::ForLoop

}  // namespace Kestro::Core
