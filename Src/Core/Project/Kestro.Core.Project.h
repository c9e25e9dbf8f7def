// The project object: the in-memory form of one project and the root of
// every project file. It owns the project's action lists, its variable
// namespace ("Project", scope vtProject), the namespace of variables that an
// including project defines at run time, its global scripts (one per
// script language), its named project objects with the services that
// scripts and actions reach them through, and its two side files: the
// project information file (".rvpInf") and the breakpoints file
// (".rvpbrk").
//
// Stored as "project" with the published properties Name, CryptoLevel
// (written only when the algorithm is not Blowfish; 1 selects AES256, any
// other value Blowfish), ProjectID (an empty value keeps the ID),
// EncryptedEditPassword, ProjectAuthor and ProjectNotes; its children are
// the action lists, the project variables and every global script whose
// text is not blank.
//
// The edit password is stored enciphered with the project's algorithm and
// its built-in default key: that hides it from a casual reader of the file
// only, it is no protection against anyone holding the library. Changing the
// algorithm later does not re-encipher it.
//
// A new project reports itself modified until a reader or host clears the
// flag.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Project/Kestro.Core.Project.DebuggingInfo.h"
#include "Core/Project/Kestro.Core.Project.Info.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class TQXProjectGlobalScript : public TSerializableObject, public virtual IQXProjectGlobalScript {
  KS_REFLECT(TQXProjectGlobalScript)

 public:
  std::string GetScriptLanguage() override;
  std::string GetScript() override;
  void SetScriptLanguage(const std::string& value) override;
  void SetScript(const std::string& value) override;

 private:
  std::mutex FLock;  // guards both fields
  std::string FScriptLanguage;
  std::string FScript;
};

class TQXProject : public TSerializableObject,
                   public virtual IQXProject,
                   public virtual IQXFileSetService,
                   public virtual IGetProjectObjListPriv,
                   public virtual IQXProjectLoadProblems,
                   public virtual IQXProjectObjectLines,
                   public virtual IQXProjectInfoState {
  KS_REFLECT(TQXProject)

 public:
  TQXProject();
  ~TQXProject() override;
  void AfterConstruction() override;

  // ISerializable
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;

  // IQXProject
  std::string GetName() override;
  void SetName(const std::string& Value) override;
  std::string GetFileName() override;
  void SetFileName(const std::string& Value) override;
  void SetModified(bool Value) override { FModified = Value; }
  bool GetModified() override;
  void SetIsIncluded(bool Value) override { FIsIncluded = Value; }
  bool GetIsIncluded() override { return FIsIncluded; }
  void SetEditPassword(const std::string& Value) override;
  std::string GetEditPassword() override;
  TRef<IQXProjectGlobalScript> GetProjectGlobalScript(const std::string& scriptLanguage) override;
  TRef<IQXProjectGlobalScript> GetProjectGlobalScript(int32_t index) override;
  int32_t GetProjectGlobalScriptCount() override;
  std::vector<std::string> ValidateProjectIDs() override;
  TRef<ITargetCollection> GetActionLists() override { return FActionLists; }
  TRef<IVariableNameSpace> GetVariables() override { return FVariables; }
  TRef<IProjectObjectService> GetProjectObjectService() override { return FProjectObjectService; }
  TRef<IProjectObjectList> GetProjectObjectList() override { return FProjObjList; }
  TRef<IPropertySetService> GetPropertySetService() override { return FPropertySetService; }
  TRef<IFileSetService> GetFileSetService() override { return FFileSetService; }
  TRef<IQXFileSetService> GetFileSetAPI() override { return TRef<IQXFileSetService>(this); }
  TRef<IVariableNameSpace> GetRuntimeDefinedVariables() override { return FRuntimeDefinedVariable; }
  std::string GetProjectAuthor() override;
  std::string GetProjectNotes() override;
  void SetProjectAuthor(const std::string& Value) override;
  void SetProjectNotes(const std::string& Value) override;
  std::string GetProjectID() override;
  void SetProjectID(const std::string& value) override;
  TCryptoAlgorithm GetCryptoAlgorithm() override { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TCryptoAlgorithm value) override { FCryptoAlgorithm = value; }
  void ReloadAllCustomActionsFromPackageDefs() override;
  bool GetProjectHasActions() override;
  void ResetBuildStatus() override;
  int32_t GetMyRefCount() override { return GetRefCount(); }
  TRef<IQXActionValidateErrorList> ValidateProject(const TRef<IInterface>& AAplicationInstance) override;
  TRef<IQXActionValidateErrorList> ValidateSelectedActions(const TRef<IInterface>& AAplicationInstance,
                                                           const std::vector<TRef<IQXAction>>& selectedActions,
                                                           bool includeChildActions) override;
  void ResetProjectObjects() override { FProjObjList->ResetObjects(); }
  void ResetLocalVariables() override;
  IProjectDebuggingInfo* ProjectDebuggingInfo() override;
  TRef<IQXAction> FindActionByOriginalID(const std::string& originalID) override;
  void AddRuntimeDefinedVariable(const std::string& AName, TVariableType AType, const std::string& AFormatString,
                                 const std::string& ADefaultValue, bool makeEnv, bool isMacro,
                                 bool isPersistent) override;
  void AddRuntimeDefinedVariable(const TRef<IVariable>& variable) override;
  void ProjectInfoGetWatchesList(TStringList& AList) override;
  void ProjectInfoSetWatchesList(const TStringList& AList) override;
  void ProjectInfoUpdatePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ProjectInfoSavePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ProjectInfoLoadPersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ProjectInfoSetCollapsedNodeStates(const TStringList& AList) override;
  void ProjectInfoGetCollapsedNodeStates(TStringList& AList) override;
  void ProjectInfoActionPersistValue(const std::string& AActionID, const std::string& AValueName,
                                     const std::string& AValue) override;
  std::string ProjectInfoActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) override;
  void ProjectInfoActionClearPersistValues(const std::string& AActionID) override;
  void ProjectInfoPropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName,
                                          const std::string& AValue) override;
  std::string ProjectInfoPropertySetRetrieveValue(const std::string& APropSetName,
                                                  const std::string& AValueName) override;
  void ProjectInfoPropertySetClearValues(const std::string& APropSetName) override;
  bool ProjectInfoPropertySetSectionExists(const std::string& APropSetName) override;
  void ProjectInfoPropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) override;
  void ProjectInfoApplyProjectProperties(double ALastBuildStart, double ALastBuildRun, bool ALastBuildState,
                                         const std::string& ALastBuildID) override;
  void SaveProjectInfo() override;
  void LoadProjectInfo(bool AttemptToUpgrade) override;
  std::string GetProjectInfoFilename() override;

  // IQXFileSetService: positions count every project object.
  TRef<IQXFileSetList> GetFileSetList() override;
  TRef<IQXFileSet> GetFileSetByName(const std::string& name) override;
  int32_t GetFileSetIndex(const std::string& name) override;
  TRef<IQXFileSet> GetFileSetByIndex(int32_t index) override;

  // IGetProjectObjListPriv
  TRef<IQXProjectObjectListPrvIntf> GetProjectObjList() override { return FProjObjList; }

  // IQXProjectInfoState
  bool GetProjectInfoModified() override;

  // IQXProjectLoadProblems
  void AddLoadProblem(int32_t line, const std::string& text) override;
  std::vector<TProjectLoadProblem> GetLoadProblems() override;
  void ClearLoadProblems() override;
  void AddRefusedChild(int32_t line, const std::string& text) override;
  std::vector<TProjectLoadProblem> GetRefusedChildren() override;

  // IQXProjectObjectLines
  void SetObjectLine(const std::string& objectID, int32_t line, std::span<const TPropertyLine> properties) override;
  int32_t GetObjectLine(const std::string& objectID) override;
  void SetTextLine(const std::string& objectID, int32_t line) override;
  int32_t GetTextLine(const std::string& objectID) override;
  int32_t GetPropertyLine(const std::string& objectID, const std::string& property) override;

  // The stored forms.
  int32_t GetCryptoLevel() { return static_cast<int32_t>(FCryptoAlgorithm); }
  void SetCryptoLevel(int32_t value);
  bool IsCryptoLevelStored() { return FCryptoAlgorithm != TCryptoAlgorithm::Blowfish; }
  std::string GetEncryptedEditPassword();
  void SetEncryptedEditPassword(const std::string& value);

  TQXProjectInfo& ProjectInfo() { return *FProjectInfo; }

 private:
  // Empties the project and gives it a new identity, as a new project.
  void ResetAsNewProject();

  std::mutex FFieldLock;  // guards the text fields below (a run reads them on other threads)
  TRef<ITargetCollection> FActionLists;
  TRef<IVariableNameSpace> FVariables;
  std::string FName;
  std::string FProjectID;
  bool FModified = false;
  std::string FFileName;
  TRef<TQXProjectObjectList> FProjObjList;
  std::string FGlobalJScript;
  std::string FGlobalVBScript;
  std::string FEncryptedEditPassword;
  std::vector<TRef<IQXProjectGlobalScript>> FGlobalScripts;  // guarded by the object's monitor
  std::string FProjectAuthor;
  std::string FProjectNotes;
  TRef<IProjectObjectService> FProjectObjectService;
  TRef<IPropertySetService> FPropertySetService;
  TRef<IFileSetService> FFileSetService;
  std::unique_ptr<TQXProjectInfo> FProjectInfo;
  std::unique_ptr<TProjectDebuggingInfo> FProjectDebuggingInfo;
  bool FIsIncluded = false;
  TRef<IVariableNameSpace> FRuntimeDefinedVariable;
  TCryptoAlgorithm FCryptoAlgorithm = TCryptoAlgorithm::Blowfish;
  std::vector<TProjectLoadProblem> FLoadProblems;  // guarded by FFieldLock
  std::vector<TProjectLoadProblem> FRefusedChildren;  // guarded by FFieldLock
  // Where an object was read from: its line, and its properties' lines as
  // the entries First, First + 1, ... of FPropertyLines. A large project
  // has millions of properties: each costs one small entry in one shared
  // store, filled in the order the file is read, and no allocation of its
  // own. The store grows by blocks of a fixed size, kept below the size
  // whose release makes the allocator sort all its free memory, and never
  // moves what it holds.
  struct TObjectPlace {
    int32_t Line = 0;
    uint32_t PropertyCount = 0;
    size_t First = 0;
  };
  static constexpr size_t PropertyLinesPerBlock = 2048;
  std::unordered_map<std::string, TObjectPlace> FObjectLines;  // by object ID, guarded by FFieldLock
  std::vector<std::unique_ptr<TPropertyLine[]>> FPropertyLines;  // guarded by FFieldLock
  size_t FPropertyLineCount = 0;                                 // guarded by FFieldLock
  const TPropertyLine& PropertyLineAt(size_t i) const {
    return FPropertyLines[i / PropertyLinesPerBlock][i % PropertyLinesPerBlock];
  }
  std::unordered_map<std::string, int32_t> FTextLines;         // by object ID, guarded by FFieldLock
};

namespace Project {
// Registers TQXProject ("project") and TQXProjectGlobalScript
// ("project.globalscript") for storage and IQXProject (a new TQXProject per
// resolve) with the service container.
void RegisterTypes();
}  // namespace Project

}  // namespace Kestro::Core
