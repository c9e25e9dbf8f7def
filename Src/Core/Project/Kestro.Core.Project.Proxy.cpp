/*
 * Stands in for a project while keeping a separate list of project objects in front of the
 * project's own. Three services are built over that list, and the object and file set lookups
 * consult it first and then turn to the project. The other project calls are passed on unchanged,
 * so name, variables, actions and project info are shared by the proxies of one project. Those
 * forwarding calls need a non-null project, whereas the object and file set methods also work
 * without one.
 */
#include "Core/Project/Kestro.Core.Project.Proxy.h"

#include "Core/Project/Kestro.Core.Project.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/FileSets/Kestro.Core.FileSets.Service.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// The three services share one object list, which is therefore made before them in the initialiser
// list. The project object service must also exist before the file set service, which receives it
// as an argument.
TProjectProxy::TProjectProxy(const TRef<IQXProject>& AProject)
    : FProject(AProject), FProjObjList(MakeObject<TQXProjectObjectList>()) {
  FProjectObjectService = MakeObject<TQXProjectObjectServiceImpl>(FProjObjList, FProject);
  FPropertySetService = MakeObject<TQXPropertySetServiceImpl>(FProjObjList, FProject);
  FFileSetService = MakeObject<TQXFileSetServiceImpl>(FProjObjList, FProjectObjectService, FProject);
}

// Each call gives a new proxy with its own object list, so objects in the list of one proxy do not
// appear in that of another.
TRef<TProjectProxy> TProjectProxy::CreateProxy(const TRef<IQXProject>& AProject) {
  return MakeObject<TProjectProxy>(AProject);
}

// Requests for IProjectObjectService are answered by the service object, not by the proxy, so
// further queries on the returned pointer go to that service. Other interfaces take the base class
// route. The null test covers the time before the constructor has set the service.
HRESULT TProjectProxy::QueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IProjectObjectService::IID && FProjectObjectService)
    return FProjectObjectService->QueryInterface(iid, obj);
  return TSerializableObject::QueryInterface(iid, obj);
}

TRef<IProjectObjectService> TProjectProxy::GetProjectObjectService() { return FProjectObjectService; }
TRef<IPropertySetService> TProjectProxy::GetPropertySetService() { return FPropertySetService; }
TRef<IFileSetService> TProjectProxy::GetFileSetService() { return FFileSetService; }
// Returns the proxy itself, so lookups by name or index use the merging methods below.
// GetFileSetService gives a different object, the service built over the proxy's own list.
TRef<IQXFileSetService> TProjectProxy::GetFileSetAPI() { return TRef<IQXFileSetService>(this); }
// Counts the references to the proxy, not those to the project behind it.
int32_t TProjectProxy::GetMyRefCount() { return GetRefCount(); }

// Resets the project as well, so the effect reaches everyone who uses that project and not just
// this proxy.
void TProjectProxy::ResetProjectObjects() {
  if (FProject) FProject->ResetProjectObjects();
  FProjObjList->ResetObjects();
}

// Builds a new list on each call, with own objects first and the project's after them. The objects
// are shared, but adding to or removing from the result changes neither source list.
TRef<TQXProjectObjectList> TProjectProxy::MergedObjects() {
  TRef<TQXProjectObjectList> merged = MakeObject<TQXProjectObjectList>();
  for (const TRef<IProjectObject>& o : FProjObjList->Objects()) merged->AddObject(o);
  if (FProject)
    if (TRef<IProjectObjectList> root = FProject->GetProjectObjectList()) {
      int32_t count = root->Get_Count();
      // Own objects hide the root's of their category and name.
      for (int32_t i = 0; i < count; ++i) {
        TRef<IProjectObject> object = root->ProjectObjects(i);
        // Name and category must both match for an object to be hidden. An own file set "Src"
        // hides the project's file set "Src", but a project object "Src" of another category still
        // appears.
        if (object && FProjObjList->CountObjects(object->Get_Name(), object->Get_Category()) == 0)
          merged->AddObject(object);
      }
    }
  return merged;
}

// The caller gets a snapshot: objects added to it do not reach the proxy, and later changes in
// either source do not show in it.
TRef<IProjectObjectList> TProjectProxy::GetProjectObjectList() { return MergedObjects(); }

TRef<IQXFileSetList> TProjectProxy::GetFileSetList() {
  TRef<TQXFileSetList> list = MakeObject<TQXFileSetList>();
  for (const TRef<IProjectObject>& o : MergedObjects()->Objects())
    if (SameTextAZ(o->Get_Category(), kFileSetCategory))
      if (TRef<IQXFileSet> fs = o.As<IQXFileSet>()) list->Add(fs);
  return list;
}

// Asks the two sources in turn instead of building the merged list. An own object of that name
// that does not offer IQXFileSet does not end the search, which goes on in the project; without a
// project the result is null.
TRef<IQXFileSet> TProjectProxy::GetFileSetByName(const std::string& name) {
  if (TRef<IProjectObject> own = FProjObjList->GetObjectByName(name, kFileSetCategory))
    if (TRef<IQXFileSet> fs = own.As<IQXFileSet>()) return fs;
  return FProject ? FProject->GetFileSetAPI()->GetFileSetByName(name) : nullptr;
}

// The index counts all merged objects, not just file sets. With a property set at 0 and the file
// set "F" at 1 the result is 1, although "F" is the first entry of GetFileSetList. Indexes from
// this method therefore belong with GetFileSetByIndex and not with that list.
int32_t TProjectProxy::GetFileSetIndex(const std::string& name) {
  std::vector<TRef<IProjectObject>> merged = MergedObjects()->Objects();
  for (size_t i = 0; i < merged.size(); ++i)
    if (SameTextAZ(merged[i]->Get_Name(), name) && merged[i].As<IQXFileSet>()) return static_cast<int32_t>(i);
  if (!FProject) return -1;
  int32_t rootIndex = FProject->GetFileSetAPI()->GetFileSetIndex(name);
  // Project indexes are moved behind the merged ones: with 3 merged objects, project index 2
  // becomes 5. The -1 for "not found" must be kept apart, since adding 3 to it would give 2, a
  // valid merged position.
  return rootIndex == -1 ? -1 : rootIndex + static_cast<int32_t>(merged.size());
}

// The counterpart of GetFileSetIndex: with 3 merged objects, index 5 asks the project for 5 - 3 =
// 2. An index is good only while neither object list changes, because both methods build the
// merged list anew.
TRef<IQXFileSet> TProjectProxy::GetFileSetByIndex(int32_t index) {
  TRef<TQXProjectObjectList> merged = MergedObjects();
  int32_t count = merged->GetCount();
  if (index >= 0 && index < count) {
    TRef<IProjectObject> o = merged->GetObject(index);
    // A position held by an object of another kind gives null, so callers that step through the
    // indexes must expect gaps.
    return o ? o.As<IQXFileSet>() : nullptr;
  }
  if (index < 0 || !FProject) return nullptr;
  return FProject->GetFileSetAPI()->GetFileSetByIndex(index - count);
}

// From here on the calls go straight to the project. What is set through one proxy is therefore
// seen by the project and by its other proxies.
std::string TProjectProxy::GetName() {
  return FProject->GetName();
}
void TProjectProxy::SetName(const std::string& Value) {
  FProject->SetName(Value);
}
std::string TProjectProxy::GetFileName() {
  return FProject->GetFileName();
}
void TProjectProxy::SetFileName(const std::string& Value) {
  FProject->SetFileName(Value);
}
void TProjectProxy::SetModified(bool Value) {
  FProject->SetModified(Value);
}
bool TProjectProxy::GetModified() {
  return FProject->GetModified();
}
void TProjectProxy::SetIsIncluded(bool Value) {
  FProject->SetIsIncluded(Value);
}
bool TProjectProxy::GetIsIncluded() {
  return FProject->GetIsIncluded();
}
void TProjectProxy::SetEditPassword(const std::string& Value) {
  FProject->SetEditPassword(Value);
}
std::string TProjectProxy::GetEditPassword() {
  return FProject->GetEditPassword();
}
TRef<IQXProjectGlobalScript> TProjectProxy::GetProjectGlobalScript(const std::string& scriptLanguage) {
  return FProject->GetProjectGlobalScript(scriptLanguage);
}
TRef<IQXProjectGlobalScript> TProjectProxy::GetProjectGlobalScript(int32_t index) {
  return FProject->GetProjectGlobalScript(index);
}
int32_t TProjectProxy::GetProjectGlobalScriptCount() {
  return FProject->GetProjectGlobalScriptCount();
}
std::vector<std::string> TProjectProxy::ValidateProjectIDs() {
  return FProject->ValidateProjectIDs();
}
TRef<ITargetCollection> TProjectProxy::GetActionLists() {
  return FProject->GetActionLists();
}
// The project's own namespace is handed out, so a change to a variable made through the proxy is a
// change in the project.
TRef<IVariableNameSpace> TProjectProxy::GetVariables() {
  return FProject->GetVariables();
}
TRef<IVariableNameSpace> TProjectProxy::GetRuntimeDefinedVariables() {
  return FProject->GetRuntimeDefinedVariables();
}
std::string TProjectProxy::GetProjectAuthor() {
  return FProject->GetProjectAuthor();
}
std::string TProjectProxy::GetProjectNotes() {
  return FProject->GetProjectNotes();
}
void TProjectProxy::SetProjectAuthor(const std::string& Value) {
  FProject->SetProjectAuthor(Value);
}
void TProjectProxy::SetProjectNotes(const std::string& Value) {
  FProject->SetProjectNotes(Value);
}
std::string TProjectProxy::GetProjectID() {
  return FProject->GetProjectID();
}
void TProjectProxy::SetProjectID(const std::string& value) {
  FProject->SetProjectID(value);
}
TCryptoAlgorithm TProjectProxy::GetCryptoAlgorithm() {
  return FProject->GetCryptoAlgorithm();
}
void TProjectProxy::SetCryptoAlgorithm(TCryptoAlgorithm value) {
  FProject->SetCryptoAlgorithm(value);
}
void TProjectProxy::ReloadAllCustomActionsFromPackageDefs() {
  FProject->ReloadAllCustomActionsFromPackageDefs();
}
bool TProjectProxy::GetProjectHasActions() {
  return FProject->GetProjectHasActions();
}
void TProjectProxy::ResetBuildStatus() {
  FProject->ResetBuildStatus();
}
// Validation runs on the project, which is not handed the proxy or its object list.
TRef<IQXActionValidateErrorList> TProjectProxy::ValidateProject(const TRef<IInterface>& AAplicationInstance) {
  return FProject->ValidateProject(AAplicationInstance);
}
TRef<IQXActionValidateErrorList> TProjectProxy::ValidateSelectedActions( const TRef<IInterface>& AAplicationInstance, const std::vector<TRef<IQXAction>>& selectedActions, bool includeChildActions) {
  return FProject->ValidateSelectedActions(AAplicationInstance, selectedActions, includeChildActions);
}
void TProjectProxy::ResetLocalVariables() {
  FProject->ResetLocalVariables();
}
// A plain pointer without a counted reference: it does not keep its target alive, so the caller
// has to keep the project in existence while using it.
IProjectDebuggingInfo* TProjectProxy::ProjectDebuggingInfo() {
  return FProject->ProjectDebuggingInfo();
}
TRef<IQXAction> TProjectProxy::FindActionByOriginalID(const std::string& originalID) {
  return FProject->FindActionByOriginalID(originalID);
}
void TProjectProxy::AddRuntimeDefinedVariable(const std::string& AName, TVariableType AType, const std::string& AFormatString, const std::string& ADefaultValue, bool makeEnv, bool isMacro, bool isPersistent) {
  FProject->AddRuntimeDefinedVariable(AName, AType, AFormatString, ADefaultValue, makeEnv, isMacro, isPersistent);
}
void TProjectProxy::AddRuntimeDefinedVariable(const TRef<IVariable>& variable) {
  FProject->AddRuntimeDefinedVariable(variable);
}
void TProjectProxy::ProjectInfoGetWatchesList(TStringList& AList) {
  FProject->ProjectInfoGetWatchesList(AList);
}
void TProjectProxy::ProjectInfoSetWatchesList(const TStringList& AList) {
  FProject->ProjectInfoSetWatchesList(AList);
}
// No algorithm is passed, although TQXProjectInfo needs one for password variables; supplying it
// is left to the project.
void TProjectProxy::ProjectInfoUpdatePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  FProject->ProjectInfoUpdatePersistentVariables(variableNameSpace);
}
void TProjectProxy::ProjectInfoSavePersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  FProject->ProjectInfoSavePersistentVariables(variableNameSpace);
}
void TProjectProxy::ProjectInfoLoadPersistentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  FProject->ProjectInfoLoadPersistentVariables(variableNameSpace);
}
void TProjectProxy::ProjectInfoSetCollapsedNodeStates(const TStringList& AList) {
  FProject->ProjectInfoSetCollapsedNodeStates(AList);
}
void TProjectProxy::ProjectInfoGetCollapsedNodeStates(TStringList& AList) {
  FProject->ProjectInfoGetCollapsedNodeStates(AList);
}
void TProjectProxy::ProjectInfoActionPersistValue(const std::string& AActionID, const std::string& AValueName, const std::string& AValue) {
  FProject->ProjectInfoActionPersistValue(AActionID, AValueName, AValue);
}
std::string TProjectProxy::ProjectInfoActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) {
  return FProject->ProjectInfoActionRetrieveValue(AActionID, AValueName);
}
void TProjectProxy::ProjectInfoActionClearPersistValues(const std::string& AActionID) {
  FProject->ProjectInfoActionClearPersistValues(AActionID);
}
void TProjectProxy::ProjectInfoPropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName, const std::string& AValue) {
  FProject->ProjectInfoPropertySetPersistValue(APropSetName, AValueName, AValue);
}
std::string TProjectProxy::ProjectInfoPropertySetRetrieveValue(const std::string& APropSetName, const std::string& AValueName) {
  return FProject->ProjectInfoPropertySetRetrieveValue(APropSetName, AValueName);
}
void TProjectProxy::ProjectInfoPropertySetClearValues(const std::string& APropSetName) {
  FProject->ProjectInfoPropertySetClearValues(APropSetName);
}
bool TProjectProxy::ProjectInfoPropertySetSectionExists(const std::string& APropSetName) {
  return FProject->ProjectInfoPropertySetSectionExists(APropSetName);
}
void TProjectProxy::ProjectInfoPropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) {
  FProject->ProjectInfoPropertySetGetNames(APropSetName, ANamesSL);
}
// Takes only the build values. Author and notes, which TQXProjectInfo::ApplyProjectProperties also
// expects, are not passed here.
void TProjectProxy::ProjectInfoApplyProjectProperties(double ALastBuildStart, double ALastBuildRun, bool ALastBuildState, const std::string& ALastBuildID) {
  FProject->ProjectInfoApplyProjectProperties(ALastBuildStart, ALastBuildRun, ALastBuildState, ALastBuildID);
}
// Acts on the project's information, not on a copy held by the proxy, so a save through one proxy
// covers values stored through another.
void TProjectProxy::SaveProjectInfo() {
  FProject->SaveProjectInfo();
}
void TProjectProxy::LoadProjectInfo(bool AttemptToUpgrade) {
  FProject->LoadProjectInfo(AttemptToUpgrade);
}
std::string TProjectProxy::GetProjectInfoFilename() {
  return FProject->GetProjectInfoFilename();
}

// These are the interfaces declared for the proxy class. IProjectObjectService is not among them,
// which is why QueryInterface handles it separately.
KS_BEGIN_CLASS(TProjectProxy, TSerializableObject)
  c.Interfaces<IQXProject, IQXFileSetService, IGetProjectObjListPriv, IQXProjectProxy>();
KS_END_CLASS

}  // namespace Kestro::Core
