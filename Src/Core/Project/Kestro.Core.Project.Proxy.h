// The project proxy: the per-run facade of a project for a copy of an
// action list (one already running, or one run by an asynchronous runner)
// and for a run of selected actions. It forwards every project operation to
// the real project (the root project, held strongly so that it outlives
// every running copy) except the named project objects: the proxy keeps its
// own object list with its own object service, so objects that actions of
// the copy register stay with the copy and disappear with it, while look-ups
// and acquires that find nothing of their own fall back to the root
// project's objects.
//
// Three look-ups combine the two lists differently:
// - `GetProjectObjectList`: a snapshot of the own objects followed by the
//   root's objects whose category and name the own list does not hold;
// - the file-set positions of `IQXFileSetService`: positions in that merged
//   list, then the root project's own positions shifted by its length;
// - the object service: the own list first, then the root's service.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

class TProjectProxy : public TSerializableObject,
                      public virtual IQXProject,
                      public virtual IQXFileSetService,
                      public virtual IGetProjectObjListPriv,
                      public virtual IQXProjectProxy {
  KS_REFLECT(TProjectProxy)

 public:
  explicit TProjectProxy(const TRef<IQXProject>& AProject);
  // A new proxy over `AProject`.
  static TRef<TProjectProxy> CreateProxy(const TRef<IQXProject>& AProject);

  // Asked for the project-object service by its interface ID, the proxy
  // answers its own service.
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;

  // IQXProjectProxy
  TRef<IQXProject> RootProject() override { return FProject; }

  // IQXProject
  std::string GetName() override;
  void SetName(const std::string& Value) override;
  std::string GetFileName() override;
  void SetFileName(const std::string& Value) override;
  void SetModified(bool Value) override;
  bool GetModified() override;
  void SetIsIncluded(bool Value) override;
  bool GetIsIncluded() override;
  void SetEditPassword(const std::string& Value) override;
  std::string GetEditPassword() override;
  TRef<IQXProjectGlobalScript> GetProjectGlobalScript(const std::string& scriptLanguage) override;
  TRef<IQXProjectGlobalScript> GetProjectGlobalScript(int32_t index) override;
  int32_t GetProjectGlobalScriptCount() override;
  std::vector<std::string> ValidateProjectIDs() override;
  TRef<ITargetCollection> GetActionLists() override;
  TRef<IVariableNameSpace> GetVariables() override;
  TRef<IProjectObjectService> GetProjectObjectService() override;
  TRef<IProjectObjectList> GetProjectObjectList() override;
  TRef<IPropertySetService> GetPropertySetService() override;
  TRef<IFileSetService> GetFileSetService() override;
  TRef<IQXFileSetService> GetFileSetAPI() override;
  TRef<IVariableNameSpace> GetRuntimeDefinedVariables() override;
  std::string GetProjectAuthor() override;
  std::string GetProjectNotes() override;
  void SetProjectAuthor(const std::string& Value) override;
  void SetProjectNotes(const std::string& Value) override;
  std::string GetProjectID() override;
  void SetProjectID(const std::string& value) override;
  TCryptoAlgorithm GetCryptoAlgorithm() override;
  void SetCryptoAlgorithm(TCryptoAlgorithm value) override;
  void ReloadAllCustomActionsFromPackageDefs() override;
  bool GetProjectHasActions() override;
  void ResetBuildStatus() override;
  int32_t GetMyRefCount() override;
  TRef<IQXActionValidateErrorList> ValidateProject(const TRef<IInterface>& AAplicationInstance) override;
  TRef<IQXActionValidateErrorList> ValidateSelectedActions( const TRef<IInterface>& AAplicationInstance, const std::vector<TRef<IQXAction>>& selectedActions, bool includeChildActions) override;
  void ResetProjectObjects() override;
  void ResetLocalVariables() override;
  IProjectDebuggingInfo* ProjectDebuggingInfo() override;
  TRef<IQXAction> FindActionByOriginalID(const std::string& originalID) override;
  void AddRuntimeDefinedVariable(const std::string& AName, TVariableType AType, const std::string& AFormatString, const std::string& ADefaultValue, bool makeEnv, bool isMacro, bool isPersistent) override;
  void AddRuntimeDefinedVariable(const TRef<IVariable>& variable) override;
  void ProjectInfoGetWatchesList(TStringList& AList) override;
  void ProjectInfoSetWatchesList(const TStringList& AList) override;
  void ProjectInfoUpdatePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ProjectInfoSavePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ProjectInfoLoadPersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) override;
  void ProjectInfoSetCollapsedNodeStates(const TStringList& AList) override;
  void ProjectInfoGetCollapsedNodeStates(TStringList& AList) override;
  void ProjectInfoActionPersistValue(const std::string& AActionID, const std::string& AValueName, const std::string& AValue) override;
  std::string ProjectInfoActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) override;
  void ProjectInfoActionClearPersistValues(const std::string& AActionID) override;
  void ProjectInfoPropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName, const std::string& AValue) override;
  std::string ProjectInfoPropertySetRetrieveValue(const std::string& APropSetName, const std::string& AValueName) override;
  void ProjectInfoPropertySetClearValues(const std::string& APropSetName) override;
  bool ProjectInfoPropertySetSectionExists(const std::string& APropSetName) override;
  void ProjectInfoPropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) override;
  void ProjectInfoApplyProjectProperties(double ALastBuildStart, double ALastBuildRun, bool ALastBuildState, const std::string& ALastBuildID) override;
  void SaveProjectInfo() override;
  void LoadProjectInfo(bool AttemptToUpgrade) override;
  std::string GetProjectInfoFilename() override;
  // IQXFileSetService
  TRef<IQXFileSetList> GetFileSetList() override;
  TRef<IQXFileSet> GetFileSetByName(const std::string& name) override;
  int32_t GetFileSetIndex(const std::string& name) override;
  TRef<IQXFileSet> GetFileSetByIndex(int32_t index) override;

  // IGetProjectObjListPriv
  TRef<IQXProjectObjectListPrvIntf> GetProjectObjList() override { return FProjObjList; }

  // The proxy's own three services.
  TRef<IProjectObjectService> ProjectObjectService() { return FProjectObjectService; }
  TRef<IPropertySetService> PropertySetService() { return FPropertySetService; }
  TRef<IFileSetService> FileSetService() { return FFileSetService; }

 private:
  // The own objects, then the root's that the own list does not hold.
  TRef<TQXProjectObjectList> MergedObjects();

  TRef<IQXProject> FProject;
  TRef<IProjectObjectService> FProjectObjectService;
  TRef<IPropertySetService> FPropertySetService;
  TRef<IFileSetService> FFileSetService;
  TRef<TQXProjectObjectList> FProjObjList;
};

}  // namespace Kestro::Core
