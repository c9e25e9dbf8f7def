#include "Tools/kestro-run/Kestro.Tools.Run.ProgramAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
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
  // The project's text is command-line syntax (also what its functions
  // make: a file set's list of quoted names). A variable's value the project
  // quoted is data, each character as it is (its quote never ends or adds
  // an argument); so is every value from outside the project (handed over,
  // the environment's, a password) wherever it stands. A value the project
  // made, unquoted, is read as the project's text, as it always was.
  TCommandLineText parameters;
  for (const TExpandedPiece& piece : ExpandExpressionPieces(FParameters)) {
    if (piece.IsValue)
      parameters.AddValue(piece.Text, /*asTypedOutside=*/!piece.FromOutside);
    else
      parameters.AddText(piece.Text);
  }
  // The line as typed: split into words, never quoted again.
  if (!parameters.Text().empty()) builder->AddArgument(parameters.Text(), "", TQuoted::qtDouble);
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
