/*
 * Two actions hand values to the host through replaceable hooks: a progress total, and a status
 * message with its colour and boldness. The host installs the hooks with the setters, and each
 * Execute expands its text, fetches the current hook and calls it if there is one. The hooks are
 * shared by the whole process, not held per action.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetStatusAndProgressActions.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

namespace {
// Empty until a host sets them; Execute tests for that before each call.
TGuardedValue<TSetEstimatedProgressTotalMethod> gProgressTotalHook;
TGuardedValue<TSetBuildStatusMethodEx> gBuildStatusHook;
}  // namespace

void SetEstimatedProgressTotalMethod(TSetEstimatedProgressTotalMethod method) {
  gProgressTotalHook.Set(std::move(method));
}

TSetEstimatedProgressTotalMethod GetEstimatedProgressTotalMethod() { return gProgressTotalHook.Get(); }

void SetBuildStatusMethodEx(TSetBuildStatusMethodEx method) { gBuildStatusHook.Set(std::move(method)); }

TSetBuildStatusMethodEx GetBuildStatusMethodEx() { return gBuildStatusHook.Get(); }

KS_BEGIN_CLASS(TQXSetEstimatedProgressTotalAction, TQXAction)
  using A = TQXSetEstimatedProgressTotalAction;
  KS_ACTION_CLASS(TQXSetEstimatedProgressTotalAction);
  c.Attribute(SerializeAs("action.setprogress"));
  c.Property("EstimatedProgressTotal", &A::EstimatedProgressTotal, &A::EstimatedProgressTotal)
      .Attribute(TExpandedTextAttribute());
KS_END_CLASS

KS_BEGIN_CLASS(TQXSetBuildStatusMessage, TQXAction)
  using A = TQXSetBuildStatusMessage;
  KS_ACTION_CLASS(TQXSetBuildStatusMessage);
  c.Attribute(SerializeAs("action.setstatus"));
  c.Property("StatusMessage", &A::StatusMessage, &A::StatusMessage).Attribute(TExpandedTextAttribute());
  // SetBold and SetColour say whether the host is to change the setting, IsBold and TheColour say
  // to what. The defaults here match the initial values in the class.
  c.Property("SetBold", &A::SetBold, &A::SetBold).Default(false);
  c.Property("IsBold", &A::IsBold, &A::IsBold).Default(false);
  c.Property("SetColour", &A::SetColour, &A::SetColour).Default(false);
  c.Property("TheColour", &A::TheColour, &A::TheColour).Default(0);
KS_END_CLASS

bool TQXSetEstimatedProgressTotalAction::Execute() {
  std::string text;
  if (!TryExpandExpression("Estimated Progress Total", EstimatedProgressTotal, text, false)) return false;
  int32_t total = 0;
  // The property is text because it may hold variables, so the number can only be checked after
  // expansion.
  if (!TryStrToInt(text, total)) {
    SendMessage("Unable to convert new progress to integer: " + text, TStatusTag::Error);
    return false;
  }
  // 1 is the smallest total accepted: "0" and "-5" both convert, but end here with an error.
  if (total < 1) {
    SendMessage("The new progress total must be greater than zero", TStatusTag::Error);
    return false;
  }
  // The hook is a copy of its own, so another thread that removes the hook between the test and
  // the call cannot leave an empty function to be called.
  if (TSetEstimatedProgressTotalMethod hook = GetEstimatedProgressTotalMethod()) {
    hook(total);
    SendMessage("Set estimated progress total to " + std::to_string(total), TStatusTag::Information);
  }
  return true;
}

bool TQXSetBuildStatusMessage::Execute() {
  std::string message;
  if (!TryExpandExpression("Status Message", StatusMessage, message, false)) return false;
  if (TSetBuildStatusMethodEx hook = GetBuildStatusMethodEx()) {
    // Values are passed on even when their flags are false; the receiver has to look at SetColour
    // and SetBold first.
    hook(message, SetColour, TheColour, SetBold, IsBold);
    SendMessage("Set status message to " + message, TStatusTag::Information);
  }
  // Outside the hook test, so the metric is sent with or without a host display.
  SendMetricString("Build_Info", "Build_Status", message, true);
  return true;
}

namespace Actions::SetStatusAndProgress {
void RegisterAction() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Runvale IDE", &TQXSetEstimatedProgressTotalAction::StaticClassInfo(),
                          "TOTALPROGRESSACTION");
  service->RegisterAction("Runvale IDE", &TQXSetBuildStatusMessage::StaticClassInfo(), "BUILDMESSAGEACTION");
}
}  // namespace Actions::SetStatusAndProgress

}  // namespace Kestro::Core
