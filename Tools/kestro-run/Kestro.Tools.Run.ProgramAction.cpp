#include "Tools/kestro-run/Kestro.Tools.Run.ProgramAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

KS_BEGIN_CLASS(TKestroRunProgramAction, TQXExecuteAbstractAction)
  using A = TKestroRunProgramAction;
  KS_ACTION_CLASS(A);
  c.Attribute(SerializeAs("action.kestrorun.program"));
  c.Property("Program", &A::GetProgram, &A::SetProgram).Attribute(TExpandedTextAttribute());
  c.Property("Parameters", &A::GetParameters, &A::SetParameters).Attribute(TExpandedTextAttribute());
  c.Property("WorkingDirectory", &A::GetWorkingDirectory, &A::SetWorkingDirectory).Attribute(TExpandedTextAttribute());
KS_END_CLASS

TKestroRunProgramAction::TKestroRunProgramAction() {
  // Standard error goes to the log too (as Error messages).
  FRedirectStdErr = true;
}

bool TKestroRunProgramAction::GetCommandLine(const TRef<ICommandLineBuilder>& builder) {
  // The project's text is command-line syntax; every value put in goes as
  // its kind says.
  const std::string parameters = ExpandedCommandLine(*this, FParameters);
  // The line as typed: split into words, never quoted again.
  if (!parameters.empty()) builder->AddArgument(parameters, "", TQuoted::qtDouble);
  return true;
}

std::string TKestroRunProgramAction::GetStartingDir(const std::string& executable) {
  std::string folder = ExpandExpression(FWorkingDirectory, true);
  return folder.empty() ? TQXExecuteAbstractAction::GetStartingDir(executable) : folder;
}

void TKestroRunProgramAction::Register() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Test Host", &StaticClassInfo(), "");
}

}  // namespace Kestro::Tools
