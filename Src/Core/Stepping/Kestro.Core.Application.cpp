/*
 * Keeps one project together with the message channels and variable namespaces that a run of it
 * uses. Loading reads the project under a file lock and then goes through SetParentApplication,
 * which either makes channels of the instance's own or borrows those of an including instance.
 * Both ways end in SetupVariableNameSpaces, which chains the project's variables to the
 * application's and these to the environment's. Until a load, a new project or a call of
 * SetParentApplication has run, the channels and namespaces are null. Closing undoes the chain,
 * and the instance can then load again.
 */
#include "Core/Stepping/Kestro.Core.Application.h"

#include "Core/ProjectFiles/Kestro.Core.Project.FileTypes.h"

#include <sys/stat.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <mutex>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Messaging/Kestro.Core.Messaging.ChannelProxy.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Classes.FileMutex.h"
#include "Core/Utils/Kestro.Core.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.ScopeExit.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"
#include "Core/Variables/Interfaces/Kestro.Core.Variables.Interfaces.h"
#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"

namespace Kestro::Core {

namespace {

// Changes ASCII letters alone, whatever the locale is; the other bytes, such as those of UTF-8
// sequences, stay as they are.
std::string LowerAZ(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The application instance: see the header of this unit.
// It also holds the project's modified flag for the actions of a run (which
// sit below this layer and see only that part of the instance).
class TQXApplication : public TWeakReferencedObject, public IQXApplicationInstance, public IQXProjectModifiedFlag {
 public:
  explicit TQXApplication(bool useLogFile) : FUseLogFile(useLogFile) {}
  ~TQXApplication() override;

  // Without a project there is nothing to save, so the answer is false and setting the flag does
  // nothing.
  bool GetModified() override { return FProject && FProject->GetModified(); }
  void SetModified(bool value) override {
    if (FProject) FProject->SetModified(value);
  }
  TRef<IQXProject> GetProject() override { return FProject; }
  TRef<IInterface> GetLogFile() override { return nullptr; }
  bool LoadProject(const std::string& fileName, TProjectLogMode loadLog, const TRef<IQXApplicationInstance>& parent,
                   bool hookNamespace, const TDBProgressCallback& dbProgressCallback) override;
  bool SaveProject(const std::string& fileName, bool attachToNewProject) override;
  void SaveProjectInfo() override {
    if (FProject) FProject->SaveProjectInfo();
  }
  void LoadProjectInfo() override {}
  void NewProject() override;
  void CloseProject() override;
  std::string GetProjectFileName() override { return FFileName; }
  void SetProjectFileName(const std::string& value) override { FFileName = value; }
  TStringList& GetWatchList() override { return FWatchList; }
  void SetWatchList(const TStringList& value) override { FWatchList.Assign(value); }
  void LoadWatchList() override {}
  void SaveWatchList() override {}
  // Worked out from the current file name on each call, so an instance with no file name reports
  // rv5.
  TProjectFileVersion GetProjectFileVersion() override { return ProjectFileVersionOf(FFileName); }
  TRef<IInterface> GetLogReceiver() override { return FLogReceiver; }
  void SetLogReceiver(const TRef<IInterface>& value) override { FLogReceiver = value; }
  TRef<IMessageChannel> GetActionMessageChannel() override { return FActionMessageChannel; }
  TRef<IMessageChannel> GetVariableMessageChannel() override { return FVariableMessageChannel; }
  // The namespace changes with the state of the instance: the project's while one is held,
  // otherwise the application's, which is null before the first set-up and again after
  // CloseProject. Callers have to allow for null.
  TRef<IVariableNameSpace> GetVariableNameSpace() override {
    return FProject ? FProject->GetVariables() : FApplicationVariables;
  }
  bool GetIsConsole() override { return true; }
  bool GetIsInteractive() override { return FIsInteractive; }
  void SetIsInteractive(bool value) override { FIsInteractive = value; }
  bool GetProjectIsReadOnly() override { return FProjectIsReadOnly; }
  bool GetLogIsReadOnly() override { return false; }
  TRef<IInterface> GetBuildHistoryCollection() override { return nullptr; }
  bool GetDisableSaveLogtoArchive() override { return FDisableSaveLogtoArchive; }
  void SetDisableSaveLogtoArchive(bool value) override { FDisableSaveLogtoArchive = value; }
  void ResetVariables() override;
  void ResetNonProxyVariables() override;
  TQXAPDefnNotFoundProc GetQXAPDefnNotFoundProc() override { return FQXAPDefnNotFoundProc; }
  void SetQXAPDefnNotFoundProc(TQXAPDefnNotFoundProc value) override { FQXAPDefnNotFoundProc = std::move(value); }
  int32_t GetRefCount() override { return TInterfacedObject::GetRefCount(); }
  bool GetProjectLoaded() override { return FProjectLoaded; }
  std::string GetEntryActionListID() override { return FEntryActionListID; }
  void SetEntryActionListID(const std::string& value) override { FEntryActionListID = value; }
  void SetParentApplication(const TRef<IQXApplicationInstance>& parent, bool hookNamespace) override;
  TRef<IQXApplicationInstance> GetParent() override { return FParentAppInstance; }
  std::string ExpandExpression(const std::string& value, const TRef<IVariableNameSpace>& ns,
                               bool raiseExceptions) override {
    return TExpressionExpander::ExpandExpressionDefault(FProject, ns, value, raiseExceptions);
  }
  void ReloadSystemVariables() override {
    if (FApplicationVariables)
      TCoreGlobalVariableNamespaceManager::Service()->ReloadSystemVariables(FApplicationVariables);
  }

 private:
  void MakeStandAlone(bool useLogFile);
  void MakeIncluded(const TRef<IQXApplicationInstance>& parent, const TRef<IVariableNameSpace>& parentNamespace,
                    bool hookNamespace);
  void SetupVariableNameSpaces(const TRef<IVariableNameSpace>& parentNamespace);
  void SetProjectApplicationVars(const std::string& fileName);
  void SetApplicationVariable(const std::string& name, const std::string& value, bool alsoDefault);
  TVariableExpanderFunc ExpandExpressionFunc();

  TRef<IQXApplicationInstance> FParentAppInstance;
  TRef<IQXProject> FProject;
  TRef<IInterface> FLogReceiver;
  // The two ownership flags are true while the channel was made by this instance and false while
  // it comes from a parent. MakeStandAlone goes by them to decide whether a new channel is needed.
  bool FOwnActionMessageChannel = false;
  bool FOwnVariableMessageChannel = false;
  TRef<IMessageChannel> FActionMessageChannel;
  TRef<IMessageChannel> FVariableMessageChannel;
  // The upper two links of the lookup chain. SetupVariableNameSpaces replaces both each time the
  // instance becomes stand-alone or included, so a reference kept from before does not belong to
  // the current chain.
  TRef<IVariableNameSpace> FEnvironmentVariables;
  TRef<IVariableNameSpace> FApplicationVariables;
  std::string FFileName;
  TStringList FWatchList;
  bool FUseLogFile;
  bool FIsInteractive = false;
  bool FProjectIsReadOnly = false;
  bool FDisableSaveLogtoArchive = false;
  TQXAPDefnNotFoundProc FQXAPDefnNotFoundProc;
  std::string FEntryActionListID;
  bool FProjectLoaded = false;
  // True while a save is running. It is atomic because a second save may be asked for from another
  // thread.
  std::atomic<bool> FSaving{false};
};

TQXApplication::~TQXApplication() {
  // An exception that leaves a destructor ends the process, so a failure while closing must be
  // held back here.
  try {
    CloseProject();
  } catch (...) {
    // Destruction goes on: the instance's objects are released below.
  }
  FLogReceiver = nullptr;
  FActionMessageChannel = nullptr;
  FVariableMessageChannel = nullptr;
}

// The returned function keeps a bare pointer to this instance and must not outlive it. It reads
// FProject when it is called, not when it is made, so it follows a change of project.
TVariableExpanderFunc TQXApplication::ExpandExpressionFunc() {
  return [this](bool useDefault, const TRef<IVariableNameSpace>& ns, const TRef<IVariableAntiRecursion>& guard,
                const std::string& value, bool raise) {
    return useDefault ? TExpressionExpander::ExpandExpressionDefault(FProject, ns, value, guard, raise)
                      : TExpressionExpander::ExpandExpression(FProject, ns, value, guard, raise);
  };
}

void TQXApplication::SetParentApplication(const TRef<IQXApplicationInstance>& parent, bool hookNamespace) {
  FParentAppInstance = parent;
  if (parent)
    MakeIncluded(parent, parent->GetVariableNameSpace(), hookNamespace);
  else
    MakeStandAlone(true);
}

void TQXApplication::MakeStandAlone(bool useLogFile) {
  FUseLogFile = useLogFile;
  // A channel that is already this instance's own is kept, so those who listen on it stay
  // connected when another project is loaded. After a time as an included instance the flags are
  // false, and new channels take the place of the parent's.
  if (!FOwnActionMessageChannel) {
    FActionMessageChannel = TMessageChannelFactory::CreateChannel();
    FActionMessageChannel->SetEnabled(true);
    FOwnActionMessageChannel = true;
  }
  if (!FOwnVariableMessageChannel) {
    FVariableMessageChannel = TMessageChannelFactory::CreateChannel();
    FVariableMessageChannel->SetEnabled(true);
    FOwnVariableMessageChannel = true;
  }
  if (FProject) FVariableMessageChannel->SetOwnerID(FProject->GetProjectID());
  SetupVariableNameSpaces(nullptr);
  // The run history (log archive and receiver) comes with the run-history
  // layer; until then a stand-alone instance runs without a log.
}

void TQXApplication::MakeIncluded(const TRef<IQXApplicationInstance>& parent,
                                  const TRef<IVariableNameSpace>& parentNamespace, bool hookNamespace) {
  FLogReceiver = parent->GetLogReceiver();
  // The flags are cleared because both channels now depend on the parent. A later MakeStandAlone
  // would otherwise take them for its own and go on posting to the parent.
  FOwnActionMessageChannel = FOwnVariableMessageChannel = false;
  FActionMessageChannel = parent->GetActionMessageChannel();
  auto proxy = MakeObject<TKestroMessageChannelProxy>(parent->GetVariableMessageChannel());
  FVariableMessageChannel = TRef<IMessageChannel>(proxy.Get());
  if (FProject) FVariableMessageChannel->SetOwnerID(FProject->GetProjectID());
  FVariableMessageChannel->SetIncludeParentID(hookNamespace);
  // Without hooking, the parent's namespace is left out and the included project gets an
  // environment copied from the global one.
  SetupVariableNameSpaces(hookNamespace ? parentNamespace : nullptr);
}

void TQXApplication::SetupVariableNameSpaces(const TRef<IVariableNameSpace>& parentNamespace) {
  // Builds the chain project, application, environment from the top down. The environment is the
  // one found through the parent when a parent namespace is given and has one; otherwise it is a
  // clone, as the application namespace is in both cases, so that changes made in a run do not
  // reach the global originals.
  FEnvironmentVariables = nullptr;
  FApplicationVariables = nullptr;
  auto manager = TCoreGlobalVariableNamespaceManager::Service();
  if (parentNamespace)
    FEnvironmentVariables = parentNamespace->ResolveNamespace(TVariableScope::vtEnvironment);
  if (!FEnvironmentVariables) FEnvironmentVariables = manager->GetEnvironmentVariableNamespace()->ThreadSafeClone();
  FEnvironmentVariables->SetMessageChannel(FVariableMessageChannel);
  FApplicationVariables = manager->GetSystemVariableNamespace()->ThreadSafeClone();
  FApplicationVariables->SetMessageChannel(FVariableMessageChannel);
  FApplicationVariables->SetParentNamespace(FEnvironmentVariables);
  if (FProject) {
    TRef<IVariableNameSpace> projectNs = FProject->GetVariables();
    projectNs->SetParentNamespace(FApplicationVariables);
    projectNs->SetMessageChannel(FVariableMessageChannel);
    projectNs->SetProject(TRef<IInterface>(FProject.Get()));
    // The application namespace is a new clone at this point, so the variables that describe the
    // project file have to be filled in again. This reads the project's file name, which must
    // therefore be set before.
    SetProjectApplicationVars(FProject->GetFileName());
  }
}

void TQXApplication::SetApplicationVariable(const std::string& name, const std::string& value, bool alsoDefault) {
  if (!FApplicationVariables) return;
  // The default is given as well because a reset puts variables back at their defaults; with the
  // value alone, the project's path would be lost at the next reset. A name that does not resolve
  // has no default to set.
  if (alsoDefault) {
    if (TRef<IVariable> v = FApplicationVariables->ResolveVariable(name)) v->SetDefaultValue(value);
  }
  FApplicationVariables->SetVariableValue(name, Variant(value));
}

// Splits the file name into the parts that the variables carry. For "/work/app.rvp5" the folder is
// "/work", the name "app.rvp5", the extension ".rvp5" and the base "app". The trimming loop stops
// at one character, so a project in the root folder keeps "/".
void TQXApplication::SetProjectApplicationVars(const std::string& fileName) {
  std::filesystem::path p(fileName);
  std::string dir = p.parent_path().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string name = p.filename().string();
  const std::string ext = p.extension().string();
  std::string base = name;
  // Only the first occurrence of the extension text is removed.
  if (!ext.empty()) {
    size_t at = base.find(ext);
    if (at != std::string::npos) base.erase(at, ext.size());
  }
  const std::pair<const char*, std::string> rows[] = {
      {"PROJECTDIR", dir},     {"RVPROJECT", fileName},    {"PROJECTFILENAME", name},   {"PROJECTFILE", base},
      {"PROJECTEXT", ext},     {"RVPROJECTDIR", dir},      {"RVPROJECT", fileName},     {"RVPROJECTFILENAME", name},
      {"RVPROJECTFILE", base}, {"RVPROJECTEXT", ext}};
  for (const auto& [var, value] : rows) SetApplicationVariable(var, value, /*alsoDefault=*/true);
}

bool TQXApplication::LoadProject(const std::string& fileName, TProjectLogMode loadLog,
                                 const TRef<IQXApplicationInstance>& parent, bool hookNamespace,
                                 const TDBProgressCallback&) {
  struct stat st {};
  // Raised outside the try block below, so a missing file reaches the caller as a plain Exception
  // and not as EQXProjectLoadException.
  if (::stat(fileName.c_str(), &st) != 0) throw Exception("File : " + fileName + " - does not exist!");
  // Read-only means that no write bit is set for anybody: mode 0444 counts as read-only, mode 0464
  // does not.
  FProjectIsReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  try {
    TRef<IProjectReader> reader = TProjectReaderFactory::CreateReader(fileName);
    {
      // The lock is needed just for the reading, and the block ends it before the namespaces are
      // set up.
      TFileMutex mutex;
      mutex.Acquire(fileName);
      FProject = reader->LoadFromFile(fileName);
    }
    if (!FProject) throw Exception("The project file " + fileName + " could not be read");
    FProject->SetModified(reader->GetIsModified());
    // Both names are set before SetParentApplication, which fills the project variables from the
    // project's file name.
    FProject->SetFileName(fileName);
    FFileName = fileName;
    SetParentApplication(parent, hookNamespace);
  } catch (const EQXProjectLoadException&) {
    throw;
  } catch (const Exception& e) {
    // Other engine exceptions are turned into the load exception, so a caller can handle a project
    // that fails to load by one type. The handler above lets a load exception through unchanged,
    // with its own details.
    throw EQXProjectLoadException(e.Message());
  }
  FProjectLoaded = true;
  // The run history comes with its own layer: until then no log is opened,
  // whatever the mode asks.
  (void)loadLog;
  // MakeStandAlone has switched the flag on for an instance without a parent; it is taken back
  // here.
  FUseLogFile = false;
  SetProjectApplicationVars(fileName);
  return true;
}

// The writer builds the whole file before it replaces the old one, so a
// failed save leaves the previous file as it was. An instance has no
// run-history log to move along with the project yet: attaching to the new
// file only renames the project.
bool TQXApplication::SaveProject(const std::string& fileName, bool attachToNewProject) {
  // The exchange sets the flag and tells in one step whether it was set before, so of two saves at
  // the same time one goes on and the other returns false without writing.
  if (FSaving.exchange(true)) return false;
  // Made after the test above, so that a refused call does not clear the flag of the save that is
  // running. It also clears the flag when the writer raises.
  TScopeExit clear([this] { FSaving = false; });
  if (!FProject) throw EInvalidOperation("There is no project to save");
  const bool written =
      TProjectWriterFactory::CreateWriter(fileName)->WriteToFile(FProject, fileName, GetDefaultFileEncoding());
  FProjectIsReadOnly = false;
  if (written) {
    FProject->ProjectInfoSavePersistentVariables(FProject->GetVariables());
    if (attachToNewProject) {
      FFileName = fileName;
      std::filesystem::path p(fileName);
      std::string dir = p.parent_path().string();
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      SetApplicationVariable("PROJECTDIR", dir, /*alsoDefault=*/true);
      SetApplicationVariable("RVPROJECT", fileName, /*alsoDefault=*/true);
      SetApplicationVariable("PROJECTEXT", p.extension().string(), /*alsoDefault=*/true);
      FProject->SetFileName(fileName);
    }
    SaveProjectInfo();
  }
  return written;
}

void TQXApplication::NewProject() {
  FProjectLoaded = false;
  FProject = TCoreIoC::Resolve<IQXProject>();
  // This builds new namespaces around the new project, so it has to come before the variables are
  // emptied below; values set earlier would go into namespaces that are then dropped.
  SetParentApplication(nullptr, false);
  FFileName.clear();
  FProject->SetFileName("");
  for (const char* name : {"RVPROJECT", "PROJECTDIR", "PROJECTEXT"}) SetApplicationVariable(name, "", false);
  FProjectIsReadOnly = false;
  FWatchList.Clear();
  // Done last, so that the steps above cannot leave a new project marked as modified.
  FProject->SetModified(false);
}

void TQXApplication::CloseProject() {
  FFileName.clear();
  if (FProject) {
    // The project's namespace may still be held by others after this instance lets go of the
    // project, so it is cut off from the application variables first.
    if (TRef<IVariableNameSpace> ns = FProject->GetVariables()) ns->SetParentNamespace(nullptr);
  }
  FProject = nullptr;
  FProjectLoaded = false;
  // Each reference is tested before use, so closing twice, or closing an instance that never had a
  // project, does no harm. The message channels stay, ready for the next project.
  if (FEnvironmentVariables) FEnvironmentVariables->SetMessageChannel(nullptr);
  FEnvironmentVariables = nullptr;
  if (FApplicationVariables) {
    FApplicationVariables->SetMessageChannel(nullptr);
    FApplicationVariables->SetParentNamespace(nullptr);
  }
  FApplicationVariables = nullptr;
}

void TQXApplication::ResetVariables() {
  // The namespace reaches its parents through the chain, and thisNameSpaceOnly is false, so the
  // request is not limited to the project's own variables. After CloseProject there is no
  // namespace and the call does nothing.
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  ns->ResetVariables(ExpandExpressionFunc(), MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>(),
                     /*raiseExceptions=*/false, TVariableScopes{}, /*thisNameSpaceOnly=*/false);
}

void TQXApplication::ResetNonProxyVariables() {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  TVariableScopes filter;
  filter.Include(TVariableScope::vtEnvironment);
  ns->ResetNonProxyVariables(ExpandExpressionFunc(), MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>(),
                             /*raiseExceptions=*/true, filter, /*thisNameSpaceOnly=*/false);
}

}  // namespace

TProjectFileVersion ProjectFileVersionOf(const std::string& fileName) {
  // The extension is compared in lower case: "Demo.RVP3" gives rv3. A name with no extension, or
  // an empty one, falls through to rv5.
  const std::string ext = LowerAZ(std::filesystem::path(fileName).extension().string());
  if (ext == ".rvp" || ext == ".rvz") return TProjectFileVersion::rv1;
  if (ext == ".rvp2" || ext == ".rvz2") return TProjectFileVersion::rv2;
  if (ext == ".rvp3" || ext == ".rvz3") return TProjectFileVersion::rv3;
  if (ext == ".rvp4" || ext == ".rvz4") return TProjectFileVersion::rv4;
  return TProjectFileVersion::rv5;
}

TRef<IQXApplicationInstance> NewApplicationInstance(bool useLogFile) {
  return MakeInterface<IQXApplicationInstance, TQXApplication>(useLogFile);
}

}  // namespace Kestro::Core
