// "Run Program": the test host's own action on the library's execute-program
// bases, so that example projects can run programs (the library ships the
// bases, not a concrete program-running action); built as the plug-in
// package libKestroRunProgram.so beside the library (see
// Kestro.Tools.Run.ProgramPackage.cpp), which every host loads as it loads
// the other shipped packages. It runs Program with
// Parameters (one text, split into arguments as a POSIX shell splits words,
// without any expansion by a shell; variables are expanded first, and a
// variable's value is data: its quotes and backslashes are characters, and
// inside quotes it stays one argument, as "$value" in a shell) in
// WorkingDirectory (the program's own folder when empty), logging standard
// output and standard error as they come.
#pragma once

#include <string>

#include "Core/Actions/Execute/Kestro.Core.Actions.ExecuteBaseAction.h"

namespace Kestro::Tools {

class TKestroRunProgramAction : public Core::TQXExecuteAbstractAction {
  KS_REFLECT(TKestroRunProgramAction)
 public:
  TKestroRunProgramAction();
  static std::string GetActionName() { return "Run Program"; }
  std::string GetProgram() const { return FProgram; }
  void SetProgram(const std::string& value) { FProgram = value; }
  std::string GetParameters() const { return FParameters; }
  void SetParameters(const std::string& value) { FParameters = value; }
  std::string GetWorkingDirectory() const { return FWorkingDirectory; }
  void SetWorkingDirectory(const std::string& value) { FWorkingDirectory = value; }

  // Registers the action type (the package's QXRegister).
  static void Register();

 protected:
  std::string GetExecutableName() override { return FProgram; }
  bool GetCommandLine(const Core::TRef<Core::ICommandLineBuilder>& builder) override;
  std::string GetStartingDir(const std::string& executable) override;

 private:
  std::string FProgram;
  std::string FParameters;
  std::string FWorkingDirectory;
};

}  // namespace Kestro::Tools
