// The base of the tests' fake projects: every operation of IQXProject that
// the expression language and the variables never call raises, so a test
// that reaches one by mistake fails loudly. A fake overrides what it serves.
#pragma once

#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace KestroTest {

// `Base` is the fake's object base: a weak-referenced object, or a
// serializable one for a project that is the root object of stored trees.
template <class Base = Kestro::Core::TWeakReferencedObject>
class FakeProjectBaseT : public Base, public virtual Kestro::Core::IQXProject {
 public:
  using TStringList = Kestro::Core::TStringList;
  // The alias is visible to fakes built on FakeProjectBase, but a fake that is itself a template
  // over Base must qualify it, because names in a dependent base are not looked up.
  template <class T>
  using TRef = Kestro::Core::TRef<T>;

  // Being noreturn, it allows the overrides below to have result types and yet no return
  // statement. The argument is the bare operation name, so a call of GetModified gives "The fake
  // project does not serve GetModified". Overloads share one name and cannot be told apart by the
  // message.
  [[noreturn]] static void NotFaked(const char* what) {
    throw Kestro::Core::Exception(std::string("The fake project does not serve ") + what);
  }
  void SetName(const std::string&) override { NotFaked("SetName"); }
  void SetFileName(const std::string&) override { NotFaked("SetFileName"); }
  void SetModified(bool) override { NotFaked("SetModified"); }
  // Throwing is stricter than answering false, which calling code could take for a project without
  // changes and carry on.
  bool GetModified() override { NotFaked("GetModified"); }
  void SetIsIncluded(bool) override { NotFaked("SetIsIncluded"); }
  bool GetIsIncluded() override { NotFaked("GetIsIncluded"); }
  void SetEditPassword(const std::string&) override { NotFaked("SetEditPassword"); }
  std::string GetEditPassword() override { NotFaked("GetEditPassword"); }
  // Both overloads must be overridden by a fake that serves global scripts, the lookup by string
  // here and the one by int32_t below. Overriding one of them also hides the other for calls made
  // on the fake's own type, though not for calls through IQXProject.
  TRef<Kestro::Core::IQXProjectGlobalScript> GetProjectGlobalScript(const std::string&) override {
    NotFaked("GetProjectGlobalScript");
  }
  TRef<Kestro::Core::IQXProjectGlobalScript> GetProjectGlobalScript(int32_t) override {
    NotFaked("GetProjectGlobalScript");
  }
  int32_t GetProjectGlobalScriptCount() override { NotFaked("GetProjectGlobalScriptCount"); }
  std::vector<std::string> ValidateProjectIDs() override { NotFaked("ValidateProjectIDs"); }
  TRef<Kestro::Core::ITargetCollection> GetActionLists() override { NotFaked("GetActionLists"); }
  TRef<Kestro::Core::IProjectObjectService> GetProjectObjectService() override {
    NotFaked("GetProjectObjectService");
  }
  TRef<Kestro::Core::IProjectObjectList> GetProjectObjectList() override { NotFaked("GetProjectObjectList"); }
  TRef<Kestro::Core::IFileSetService> GetFileSetService() override { NotFaked("GetFileSetService"); }
  // Goes together with the two AddRuntimeDefinedVariable overloads further down. A fake that
  // accepts such variables but leaves this getter alone still throws as soon as they are read
  // back.
  TRef<Kestro::Core::IVariableNameSpace> GetRuntimeDefinedVariables() override {
    NotFaked("GetRuntimeDefinedVariables");
  }
  std::string GetProjectAuthor() override { NotFaked("GetProjectAuthor"); }
  std::string GetProjectNotes() override { NotFaked("GetProjectNotes"); }
  void SetProjectAuthor(const std::string&) override { NotFaked("SetProjectAuthor"); }
  void SetProjectNotes(const std::string&) override { NotFaked("SetProjectNotes"); }
  std::string GetProjectID() override { NotFaked("GetProjectID"); }
  void SetProjectID(const std::string&) override { NotFaked("SetProjectID"); }
  void SetCryptoAlgorithm(Kestro::Core::TCryptoAlgorithm) override { NotFaked("SetCryptoAlgorithm"); }
  void ReloadAllCustomActionsFromPackageDefs() override { NotFaked("ReloadAllCustomActionsFromPackageDefs"); }
  bool GetProjectHasActions() override { NotFaked("GetProjectHasActions"); }
  void ResetBuildStatus() override { NotFaked("ResetBuildStatus"); }
  // Answers instead of throwing, with the count kept by the object base. The this-> is required:
  // Base is a template parameter, so an unqualified GetRefCount would not be looked up in it. Any
  // type used as Base must therefore offer GetRefCount with a result that converts to int32_t.
  int32_t GetMyRefCount() override { return this->GetRefCount(); }
  // A null or empty error list could be read as a project that passed validation, so the call
  // throws rather than return one.
  TRef<Kestro::Core::IQXActionValidateErrorList> ValidateProject(
      const TRef<Kestro::Core::IInterface>&) override {
    NotFaked("ValidateProject");
  }
  TRef<Kestro::Core::IQXActionValidateErrorList> ValidateSelectedActions(
      const TRef<Kestro::Core::IInterface>&, const std::vector<TRef<Kestro::Core::IQXAction>>&,
      bool) override {
    NotFaked("ValidateSelectedActions");
  }
  void ResetProjectObjects() override { NotFaked("ResetProjectObjects"); }
  void ResetLocalVariables() override { NotFaked("ResetLocalVariables"); }
  Kestro::Core::IProjectDebuggingInfo* ProjectDebuggingInfo() override { NotFaked("ProjectDebuggingInfo"); }
  TRef<Kestro::Core::IQXAction> FindActionByOriginalID(const std::string&) override {
    NotFaked("FindActionByOriginalID");
  }
  // The throw comes before the arguments are used, so no variable is stored. Overriding this
  // overload alone in a fake hides the one below for calls on the fake's own type.
  void AddRuntimeDefinedVariable(const std::string&, Kestro::Core::TVariableType, const std::string&,
                                 const std::string&, bool, bool, bool) override {
    NotFaked("AddRuntimeDefinedVariable");
  }
  void AddRuntimeDefinedVariable(const TRef<Kestro::Core::IVariable>&) override {
    NotFaked("AddRuntimeDefinedVariable");
  }
  // The list belongs to the caller and is left as it was, because the throw comes before anything
  // is written to it. The same holds for the other getters here that fill a TStringList.
  void ProjectInfoGetWatchesList(TStringList&) override { NotFaked("ProjectInfoGetWatchesList"); }
  void ProjectInfoSetWatchesList(const TStringList&) override { NotFaked("ProjectInfoSetWatchesList"); }
  void ProjectInfoUpdatePersistentVariables(const TRef<Kestro::Core::IVariableNameSpace>&) override {
    NotFaked("ProjectInfoUpdatePersistentVariables");
  }
  void ProjectInfoSavePersistentVariables(const TRef<Kestro::Core::IVariableNameSpace>&) override {
    NotFaked("ProjectInfoSavePersistentVariables");
  }
  void ProjectInfoLoadPersistentVariables(const TRef<Kestro::Core::IVariableNameSpace>&) override {
    NotFaked("ProjectInfoLoadPersistentVariables");
  }
  void ProjectInfoSetCollapsedNodeStates(const TStringList&) override {
    NotFaked("ProjectInfoSetCollapsedNodeStates");
  }
  void ProjectInfoGetCollapsedNodeStates(TStringList&) override { NotFaked("ProjectInfoGetCollapsedNodeStates"); }
  void ProjectInfoActionPersistValue(const std::string&, const std::string&, const std::string&) override {
    NotFaked("ProjectInfoActionPersistValue");
  }
  // An empty string would look like a value that was stored empty or not at all, so a test that
  // depends on persisted values has to override this together with ProjectInfoActionPersistValue.
  std::string ProjectInfoActionRetrieveValue(const std::string&, const std::string&) override {
    NotFaked("ProjectInfoActionRetrieveValue");
  }
  void ProjectInfoActionClearPersistValues(const std::string&) override {
    NotFaked("ProjectInfoActionClearPersistValues");
  }
  void ProjectInfoPropertySetPersistValue(const std::string&, const std::string&, const std::string&) override {
    NotFaked("ProjectInfoPropertySetPersistValue");
  }
  std::string ProjectInfoPropertySetRetrieveValue(const std::string&, const std::string&) override {
    NotFaked("ProjectInfoPropertySetRetrieveValue");
  }
  void ProjectInfoPropertySetClearValues(const std::string&) override {
    NotFaked("ProjectInfoPropertySetClearValues");
  }
  // Throws instead of answering false, which would send calling code down its path for a section
  // that does not exist.
  bool ProjectInfoPropertySetSectionExists(const std::string&) override {
    NotFaked("ProjectInfoPropertySetSectionExists");
  }
  void ProjectInfoPropertySetGetNames(const std::string&, TStringList&) override {
    NotFaked("ProjectInfoPropertySetGetNames");
  }
  void ProjectInfoApplyProjectProperties(double, double, bool, const std::string&) override {
    NotFaked("ProjectInfoApplyProjectProperties");
  }
  // Saving and loading both throw, so the base itself reads and writes no project info on disk.
  void SaveProjectInfo() override { NotFaked("SaveProjectInfo"); }
  void LoadProjectInfo(bool) override { NotFaked("LoadProjectInfo"); }
  std::string GetProjectInfoFilename() override { NotFaked("GetProjectInfoFilename"); }
};

using FakeProjectBase = FakeProjectBaseT<>;

}  // namespace KestroTest
