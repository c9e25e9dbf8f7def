// Declared below the layer that implements it. Used by the variables layer
// (namespaces, variables, the expression language and the expander), the
// action framework and the run engine; implemented above them by the project
// model.
//
// The project as every layer sees it.
//
// Variables, namespaces and the expression language (below the project
// model) need a few facts of the project that holds them: its own variable
// namespace, the algorithm that enciphers its stored passwords, its name and
// file name, its property-set and file-set services. The project model
// (Src/Core/Project) implements the whole interface with `TQXProject` and the
// per-run facade `TProjectProxy`; the run engine and hosts use the rest.
// Lower layers reach a project only through these declarations, so this
// header holds declarations only: the types named here are declared by the
// layers that own them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"

namespace Kestro::Core {

// The generation of a project file, decided by its extension; a project
// read from an older generation counts as modified.
enum class TProjectFileVersion : uint8_t { pfInvalid = 0, rv1 = 1, rv2 = 2, rv3 = 3, rv4 = 4, rv5 = 5 };
inline constexpr TProjectFileVersion cCurrentProjectFileVersion = TProjectFileVersion::rv5;

class IVariable;
class IVariableNameSpace;
class IPropertySetService;
class IFileSetService;
class IQXFileSetService;
class IProjectObjectService;
class IProjectObjectList;
class ITargetCollection;
class IQXAction;
class IQXActionValidateErrorList;
class IActionBreakPointList;

// One global script of a project: the script text of one language.
class IQXProjectGlobalScript : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectGlobalScript, "{06A3D301-0085-428C-A537-CACA1D2A1031}")
  virtual std::string GetScriptLanguage() = 0;
  virtual std::string GetScript() = 0;
  virtual void SetScriptLanguage(const std::string& value) = 0;
  virtual void SetScript(const std::string& value) = 0;
};

// The breakpoints of a project, kept in the ".rvpbrk" side file. The object
// lives exactly as long as its project: references to it count nothing.
class IProjectDebuggingInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectDebuggingInfo, "{1D063C9D-8898-4C7F-B1D6-0EA8252B1106}")
  virtual void Save() = 0;
  virtual void Load() = 0;
  virtual void SetProjectFilename(const std::string& AFilename) = 0;
  virtual bool GetModified() = 0;
  virtual void SetBreakpoints(const TRef<IActionBreakPointList>& ABreakPoints) = 0;
  virtual TRef<IActionBreakPointList> GetBreakpoints() = 0;
};

class IQXProject : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProject, "{3B12441F-CE26-4D17-AFA7-708570206835}")
  // The project's name as last stored (no expansion, no file-name processing).
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  // The project's file name; empty for an unsaved project.
  virtual std::string GetFileName() = 0;
  virtual void SetFileName(const std::string& Value) = 0;
  virtual void SetModified(bool Value) = 0;
  // The project, its information file or its breakpoints changed.
  virtual bool GetModified() = 0;
  virtual void SetIsIncluded(bool Value) = 0;
  virtual bool GetIsIncluded() = 0;
  // The edit password in plain text (stored enciphered).
  virtual void SetEditPassword(const std::string& Value) = 0;
  virtual std::string GetEditPassword() = 0;
  // The global script of a language (letter case ignored), made when absent.
  virtual TRef<IQXProjectGlobalScript> GetProjectGlobalScript(const std::string& scriptLanguage) = 0;
  virtual TRef<IQXProjectGlobalScript> GetProjectGlobalScript(int32_t index) = 0;
  virtual int32_t GetProjectGlobalScriptCount() = 0;
  // Makes action-list IDs and object IDs unique; one message per change.
  virtual std::vector<std::string> ValidateProjectIDs() = 0;
  virtual TRef<ITargetCollection> GetActionLists() = 0;
  // The project's own variable namespace ("Project", scope vtProject).
  virtual TRef<IVariableNameSpace> GetVariables() = 0;
  virtual TRef<IProjectObjectService> GetProjectObjectService() = 0;
  virtual TRef<IProjectObjectList> GetProjectObjectList() = 0;
  // The project's property-set service; null until the project has one.
  virtual TRef<IPropertySetService> GetPropertySetService() = 0;
  // The project's file-set service; null until the project has one.
  virtual TRef<IFileSetService> GetFileSetService() = 0;
  // The project itself as the engine's file-set look-up service.
  virtual TRef<IQXFileSetService> GetFileSetAPI() = 0;
  virtual TRef<IVariableNameSpace> GetRuntimeDefinedVariables() = 0;
  virtual std::string GetProjectAuthor() = 0;
  virtual std::string GetProjectNotes() = 0;
  virtual void SetProjectAuthor(const std::string& Value) = 0;
  virtual void SetProjectNotes(const std::string& Value) = 0;
  virtual std::string GetProjectID() = 0;
  // An empty value keeps the current ID.
  virtual void SetProjectID(const std::string& value) = 0;
  // The algorithm that enciphers the project's stored passwords.
  virtual TCryptoAlgorithm GetCryptoAlgorithm() = 0;
  virtual void SetCryptoAlgorithm(TCryptoAlgorithm value) = 0;
  virtual void ReloadAllCustomActionsFromPackageDefs() = 0;
  // The start action list has an action to run.
  virtual bool GetProjectHasActions() = 0;
  virtual void ResetBuildStatus() = 0;
  virtual int32_t GetMyRefCount() = 0;
  virtual TRef<IQXActionValidateErrorList> ValidateProject(const TRef<IInterface>& AAplicationInstance) = 0;
  virtual TRef<IQXActionValidateErrorList> ValidateSelectedActions(
      const TRef<IInterface>& AAplicationInstance, const std::vector<TRef<IQXAction>>& selectedActions,
      bool includeChildActions) = 0;
  virtual void ResetProjectObjects() = 0;
  virtual void ResetLocalVariables() = 0;
  // The breakpoints object (made on first use); it lives as long as the
  // project.
  virtual IProjectDebuggingInfo* ProjectDebuggingInfo() = 0;
  virtual TRef<IQXAction> FindActionByOriginalID(const std::string& originalID) = 0;
  virtual void AddRuntimeDefinedVariable(const std::string& AName, TVariableType AType,
                                         const std::string& AFormatString, const std::string& ADefaultValue,
                                         bool makeEnv, bool isMacro, bool isPersistent) = 0;
  virtual void AddRuntimeDefinedVariable(const TRef<IVariable>& variable) = 0;
  // The project information file (".rvpInf").
  virtual void ProjectInfoGetWatchesList(TStringList& AList) = 0;
  virtual void ProjectInfoSetWatchesList(const TStringList& AList) = 0;
  virtual void ProjectInfoUpdatePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) = 0;
  virtual void ProjectInfoSavePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) = 0;
  virtual void ProjectInfoLoadPersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) = 0;
  virtual void ProjectInfoSetCollapsedNodeStates(const TStringList& AList) = 0;
  virtual void ProjectInfoGetCollapsedNodeStates(TStringList& AList) = 0;
  virtual void ProjectInfoActionPersistValue(const std::string& AActionID, const std::string& AValueName,
                                             const std::string& AValue) = 0;
  virtual std::string ProjectInfoActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) = 0;
  virtual void ProjectInfoActionClearPersistValues(const std::string& AActionID) = 0;
  virtual void ProjectInfoPropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName,
                                                  const std::string& AValue) = 0;
  virtual std::string ProjectInfoPropertySetRetrieveValue(const std::string& APropSetName,
                                                          const std::string& AValueName) = 0;
  virtual void ProjectInfoPropertySetClearValues(const std::string& APropSetName) = 0;
  virtual bool ProjectInfoPropertySetSectionExists(const std::string& APropSetName) = 0;
  virtual void ProjectInfoPropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) = 0;
  virtual void ProjectInfoApplyProjectProperties(double ALastBuildStart, double ALastBuildRun, bool ALastBuildState,
                                                 const std::string& ALastBuildID) = 0;
  virtual void SaveProjectInfo() = 0;
  virtual void LoadProjectInfo(bool AttemptToUpgrade) = 0;
  virtual std::string GetProjectInfoFilename() = 0;
};

// The per-run facade of a project (a project proxy) names the real project.
class IQXProjectProxy : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectProxy, "{10CAD021-9AEC-491A-BB7E-EF71BDE04181}")
  virtual TRef<IQXProject> RootProject() = 0;
};

// What a load of the project file could not read: an object of a class no
// package registers (a misspelt action class), a value that names none of
// its property's values. Each stands on a line of the file (0 where the
// format gives none). A project holding any is checked by validation and
// refused by the project writers, since a save would lose what was left
// out; a host that accepts the loss clears the list first.
struct TProjectLoadProblem {
  TProjectLoadProblem() = default;
  TProjectLoadProblem(int32_t line, std::string text, int32_t column = 0, std::string excerpt = {})
      : Line(line), Text(std::move(text)), Column(column), Excerpt(std::move(excerpt)) {}
  int32_t Line = 0;
  std::string Text;
  // Where on the line, counted in characters (code points, as an editor
  // shows them) from 1 (0: the line as a whole), and the line's text with a
  // caret at that place (empty: none).
  int32_t Column = 0;
  std::string Excerpt;
};

class IQXProjectLoadProblems : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectLoadProblems, "{A6F59A6A-6CC7-4160-8F40-6366CC539347}")
  virtual void AddLoadProblem(int32_t line, const std::string& text) = 0;
  virtual std::vector<TProjectLoadProblem> GetLoadProblems() = 0;
  virtual void ClearLoadProblems() = 0;
  // A child object its parent does not take (a variable inside an action
  // list, an action list inside an action): the parent drops it, and the
  // project runs without it. Validation fails on it; a run only warns, as
  // for a script under an event its action never raises.
  virtual void AddRefusedChild(int32_t line, const std::string& text) = 0;
  virtual std::vector<TProjectLoadProblem> GetRefusedChildren() = 0;
};

// "file:line: text" ("file: text" without a line, "file:line:column: text"
// with a column), then the excerpt in brackets when there is one.
inline std::string FormatLoadProblem(const std::string& fileName, const TProjectLoadProblem& problem) {
  std::string place = fileName;
  if (problem.Line > 0) {
    place += ":" + std::to_string(problem.Line);
    if (problem.Column > 0) place += ":" + std::to_string(problem.Column);
  }
  return place + ": " + problem.Text + (problem.Excerpt.empty() ? std::string() : " [" + problem.Excerpt + "]");
}

// A project file whose text cannot be read: the message is the reader's
// own, and each error of the text also stands on its own with its line,
// column, a plain description and an excerpt of its line, for a host that
// shows it as it shows the file's other problems.
class EProjectSyntaxError : public Exception {
 public:
  EProjectSyntaxError(std::string message, std::vector<TProjectLoadProblem> errors)
      : Exception(std::move(message)), FErrors(std::move(errors)) {}
  // The class name stays the one the reader's error always had.
  const std::vector<TProjectLoadProblem>& Errors() const { return FErrors; }

 private:
  std::vector<TProjectLoadProblem> FErrors;
};

// The load problems of a project (none for a project without the list).
inline std::vector<TProjectLoadProblem> LoadProblemsOf(const TRef<IQXProject>& project) {
  TRef<IQXProjectLoadProblems> list = project ? project.As<IQXProjectLoadProblems>() : nullptr;
  return list ? list->GetLoadProblems() : std::vector<TProjectLoadProblem>();
}

}  // namespace Kestro::Core
