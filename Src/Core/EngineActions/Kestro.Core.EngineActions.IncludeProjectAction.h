// Include Project loads another project file into an application instance
// of its own, hands it parameters or shares the host's variables with it,
// runs one of its action lists (the start list by default) synchronously on
// the current worker through a dependency runner and the current stepper,
// and brings the result, the error counters, out variables and variables
// defined at run time back. A project never includes itself, directly or
// through the projects that include it.
#pragma once

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProject.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"

namespace Kestro::Core {

class TProjectParameter : public TSerializableObject, public virtual IProjectParameter {
  KS_REFLECT(TProjectParameter)

 public:
  void Assign(const TRef<IProjectParameter>& source) override;
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  std::string GetValue() override { return FValue; }
  void SetValue(const std::string& value) override { FValue = value; }
  std::string GetOutVariableName() override { return FOutVariableName; }
  void SetOutVariableName(const std::string& value) override { FOutVariableName = value; }
  // Older files hold the value as lines.
  TStringList GetLegacyValue() const { return FLegacyValue; }
  void SetLegacyValue(const TStringList& value) { FLegacyValue = value; }
  void Loaded() override;

 private:
  std::string FName;
  std::string FValue;
  std::string FOutVariableName;
  TStringList FLegacyValue;
};

class TProjectParameterCollection : public TSerializableObject, public virtual IProjectParameterCollection {
  KS_REFLECT(TProjectParameterCollection)

 public:
  TRef<IProjectParameter> GetParamByIndex(int32_t index) override;
  void SetParamByIndex(int32_t index, const TRef<IProjectParameter>& parameter) override;
  void Add(const TRef<IProjectParameter>& parameter) override;
  TRef<IProjectParameter> Add(const std::string& name, const std::string& value,
                              const std::string& outVariableName) override;
  void Clear() override { FItems.clear(); }
  IInterface* AsObject() override { return static_cast<IProjectParameterCollection*>(this); }
  int32_t Count() override { return static_cast<int32_t>(FItems.size()); }
  void Assign(const TRef<IProjectParameterCollection>& source) override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

 private:
  std::vector<TRef<IProjectParameter>> FItems;
};

class TCustomIncludeProjectAction : public TQXAction,
                                    public virtual IQXIncludeProjectAction,
                                    public virtual IActionRenameVariableReferences,
                                    public virtual IActionSearchInternals {
  KS_REFLECT(TCustomIncludeProjectAction)

 public:
  TCustomIncludeProjectAction();
  static std::string GetActionName() { return "Include Project"; }
  static std::string GetActionKeywords() { return "Run Call Runvale"; }
  TQXActionType GetActionType() override { return TQXActionType::atIncludeProjectAction; }
  std::string GetQuickHelpFilename() override { return "IncludeQXProject.html"; }
  int32_t GetHelpTopicID() override { return 501; }
  bool CanRunUnderAsync() override { return true; }
  std::string GetFormattedDescription() override;

  // --- ISerializable ---
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;

  // --- settings ---
  std::string ProjectFile;
  bool ShareHostVariableNameSpace = true;
  std::string RunActionList;
  bool FailIfUndefinedVars = false;
  bool LogParameters = false;
  TRef<IProjectParameterCollection> GetParameters() { return FParameters; }
  // Older files: one "name=value" line per parameter (read, never written).
  TStringList GetLegacyParameters() const { return FLegacyParameters; }
  void SetLegacyParameters(const TStringList& lines) { FLegacyParameters = lines; }

  // --- IQXIncludeProjectAction ---
  std::string GetProjectFileName() override;
  // The file the action includes, as a run of `includer` resolves it, when
  // its name reads no variable a run may change (only the built-in and
  // environment variables of `includer`); empty when it reads one.
  std::string FixedProjectFile(const TRef<IQXApplicationInstance>& includer);
  // What a check finds wrong in what the action asks of `included`, the
  // project it includes: a list to run that it does not have, a parameter
  // (named without variables) that names none of its variables nor a
  // parameter of that list. One text each.
  std::vector<std::string> CheckIncluded(const TRef<IQXApplicationInstance>& included);
  // Makes the variables of `includer`'s namespace (its own, the lists'
  // parameters and local variables) those of `included`, as a shared
  // namespace does for a run; gives the variables of `included` that they
  // displaced.
  static std::vector<TRef<IVariable>> ShareNamespace(const TRef<IVariableNameSpace>& includer,
                                                     const TRef<IVariableNameSpace>& included);

  // --- results of the last run ---
  std::string GetErrors() override;
  std::string GetErrorActionDescription() override;

  // --- run control (any thread) ---
  void StopSignalled() override;
  void TerminateAction() override;

  // --- designer hooks ---
  void RenameVariableReference(const TStringList& renames) override;
  void DoInternalSearch(const TSearchTestStringFunc& test, const TSearchRegisterResultProc& registerResult) override;
  void DoInternalReplace(const std::string& propertyName, const std::string& searchText,
                         const std::string& replaceText, bool matchCase) override;

 protected:
  bool Execute() override;

 private:
  struct TIncludedRun;
  bool IsRecursive(const std::string& file, const TRef<IQXApplicationInstance>& host);
  bool SplitParameters(TIncludedRun& run);
  bool SetParameterVariables(TIncludedRun& run);
  bool AcceptLeftOutParts(TIncludedRun& run);
  void ShareVariables(TIncludedRun& run);
  bool StartRunner(TIncludedRun& run);
  bool UpdateOutputVariables(TIncludedRun& run);
  void ReidentifyLists(TIncludedRun& run);
  void RestoreListIDs(TIncludedRun& run);
  bool IsPassword(const TRef<IVariableNameSpace>& ns, const std::string& name);

  TRef<IProjectParameterCollection> FParameters;
  TStringList FLegacyParameters;
  std::mutex FLock;  // guards FRunner
  TRef<ITargetDependencyRunner> FRunner;
  std::string FErrors;
  std::string FErrorActionDescription;
};

class TIncludeProjectAction : public TCustomIncludeProjectAction {
  KS_REFLECT(TIncludeProjectAction)
};

namespace Actions::IncludeProject {
// What the load of an included project left out, one line each with its
// file and line ("file:line: text"); empty when it read the whole file.
std::vector<std::string> LeftOutParts(const TRef<IQXApplicationInstance>& included);
// What a load of the project `file` that failed says, one line each: every
// error of its text at its line, then a line that counts them; else the
// load's message alone.
std::vector<std::string> LoadFailureLines(const std::string& file, const std::exception& error);
// Registers the parameter classes with the serialization registry.
void RegisterTypes();
// Registers the action with the action service (and the parameter classes).
void RegisterAction();
}  // namespace Actions::IncludeProject

}  // namespace Kestro::Core
