/*
 * Runs a project instance together with its run history, its side files and the exports of its
 * log. Loading reads the project under a file lock, connects channels and namespaces through
 * SetParentApplication, drops actions without a definition, opens the log and then spreads the
 * stored node states and breakpoints over the actions; saving gathers them again. An instance
 * without a parent makes its own archive and receiver, while an included one takes its parent's
 * receiver. Exports therefore find the archive through the receiver, and the three kinds share one
 * routine that waits for pending messages, picks the latest run and writes or renders the result.
 */
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.LoadRules.h"

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <map>
#include <mutex>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.FileNames.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Messaging/Kestro.Core.Messaging.ChannelProxy.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"

namespace Kestro::Core {

// The built-in variables (PROJECTDIR, RVPROJECT ...) and the side files must
// not depend on the folder the process happens to run in later.
std::string AbsoluteProjectPath(const std::string& name) {
  // A relative name is resolved against the current folder and tidied by text alone: in "/w/x" the
  // name "../a/./b.rvp5" becomes "/w/a/b.rvp5". Links are not followed. An absolute name comes
  // back unchanged, and so does a name whose resolution fails.
  if (name.empty() || name[0] == '/') return name;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(name, ec);
  return ec ? name : full.lexically_normal().string();
}

namespace {

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string LowerAZ(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Replaces the last extension: "/w/app.rvp5" with ".log5" gives "/w/app.log5". An empty `ext`
// takes the extension off, which MoveLogWithProject uses to compare two names without it.
std::string WithExtension(const std::string& path, const std::string& ext) {
  std::filesystem::path p(path);
  p.replace_extension(ext);
  return p.string();
}

// True for a regular file, also when it is reached through a link. A folder, a missing name or a
// failed query gives false; the error code keeps the query from raising.
bool FileExists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(name, ec);
}

// Read-only: no write permission bit set (as for any user, the super-user
// included), or not writable for this process.
bool FileIsReadOnly(const std::string& name) {
  struct stat st {};
  // A file that cannot be queried counts as not read-only, so a log that does not exist yet can be
  // opened for writing.
  if (::stat(name.c_str(), &st) != 0) return false;
  // For the super-user access() grants writing even at mode 0444, so the mode bits are tested on
  // their own first.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(name.c_str(), W_OK) != 0;
}

// Opens the ".rvlcfg" file that redirects a project's run history, only
// when nobody but its reader (or the administrator) could have written it:
// a regular file, not reached through a link, owned by this user or root,
// and writable by no other user (a group's write is allowed only for the
// user's own group with no other member). `why` is empty when there is no
// file and otherwise says why it is not taken.
TOwnedFd OpenTrustedConfig(const std::string& name, std::string& why) {
  why.clear();
  // With O_NOFOLLOW a link as the last part of the name makes the open fail with ELOOP, and
  // O_NONBLOCK keeps a named pipe from holding the call up until a writer appears. O_CLOEXEC keeps
  // the descriptor out of programs that the process starts.
  TOwnedFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // A missing file is the usual case and leaves `why` empty, so the caller gives no warning for
    // it.
    if (errno != ENOENT) why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return fd;
  }
  struct stat st {};
  // The open descriptor is examined, not the name, so the file that is checked is the one that is
  // read later, even if the name is given to another file in between. An empty reason means that
  // the file is accepted.
  why = ::fstat(fd.Get(), &st) != 0 ? "it is not a regular file" : UntrustedFileReason(st);
  if (!why.empty()) fd.Reset();
  return fd;
}

void RemoveFile(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(name, ec);  // a file that is not there is no error
}

// The application instance: see the header of this unit.
// It also holds the project's modified flag for the actions of a run (which
// sit below this layer and see only that part of the instance).
class TQXApplication : public TWeakReferencedObject,
                       public IQXApplicationInstance,
                       public IQXApplicationLogFiles,
                       public IQXApplicationVariables,
                       public IQXApplicationLoadRules,
                       public IQXProjectModifiedFlag {
 public:
  explicit TQXApplication(bool useLogFile) : FUseLogFile(useLogFile) {}
  ~TQXApplication() override;

  bool GetModified() override { return FProject && FProject->GetModified(); }
  void SetModified(bool value) override {
    if (FProject) FProject->SetModified(value);
  }
  TRef<IQXProject> GetProject() override { return FProject; }
  TRef<IQXLogArchive> GetLogFile() override { return FLogFile; }
  bool LoadProject(const std::string& fileName, TProjectLogMode loadLog, const TRef<IQXApplicationInstance>& parent,
                   bool hookNamespace, const TDBProgressCallback& dbProgressCallback) override;
  bool SaveProject(const std::string& fileName, bool attachToNewProject) override;
  void SaveProjectInfo() override;
  void LoadProjectInfo() override;
  TRef<IInterface> ExportProjectAsXML(bool includeEnvirVars, bool includeSystemVars) override;
  void NewProject() override;
  void CloseProject() override;
  std::string GetProjectFileName() override { return FFileName; }
  void SetProjectFileName(const std::string& value) override { FFileName = value; }
  TStringList& GetWatchList() override { return FWatchList; }
  void SetWatchList(const TStringList& value) override { FWatchList.Assign(value); }
  // Replaces the list with the one stored in the project information. Without a project the
  // present list stays as it is.
  void LoadWatchList() override {
    if (!FProject) return;
    FWatchList.Clear();
    FProject->ProjectInfoGetWatchesList(FWatchList);
  }
  void SaveWatchList() override {
    if (FProject) FProject->ProjectInfoSetWatchesList(FWatchList);
  }
  TProjectFileVersion GetProjectFileVersion() override { return ProjectFileVersionOf(FFileName); }
  TRef<IQXLogReceiver> GetLogReceiver() override { return FLogReceiver; }
  void SetLogReceiver(const TRef<IQXLogReceiver>& value) override { FLogReceiver = value; }
  TRef<IMessageChannel> GetActionMessageChannel() override { return FActionMessageChannel; }
  TRef<IMessageChannel> GetVariableMessageChannel() override { return FVariableMessageChannel; }
  // The project's variables while a project is held, otherwise the application's, which are null
  // before the first set-up and after CloseProject. Callers have to allow for null.
  TRef<IVariableNameSpace> GetVariableNameSpace() override {
    return FProject ? FProject->GetVariables() : FApplicationVariables;
  }
  bool GetIsConsole() override { return true; }
  bool GetIsInteractive() override { return FIsInteractive; }
  void SetIsInteractive(bool value) override { FIsInteractive = value; }
  bool GetProjectIsReadOnly() override { return FProjectIsReadOnly; }
  bool GetLogIsReadOnly() override { return FLogIsReadOnly; }
  TRef<IQXBuildHistoryCollection> GetBuildHistoryCollection() override { return FBuildHistory; }
  bool ExportCurrentLog(const TRef<IStringExpand>& expander, const std::string& fileName, TExportFormat format,
                        TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                        const TStringList* otherXMLParameters, const std::string& templateFile,
                        const std::string& sourceID, bool waitForCompletion) override;
  bool ExportTargetLog(const TRef<IStringExpand>& expander, const std::string& targetID, const std::string& fileName,
                       TExportFormat format, TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme,
                       TQXLogExportOptions exportOptions, const TStringList* otherXMLParameters,
                       const std::string& templateFile, const std::string& sourceID) override;
  bool ExportActionLog(const TRef<IStringExpand>& expander, const std::string& actionID, bool recursive,
                       const std::string& fileName, TExportFormat format, TLogExportHTMLStyle htmlStyle,
                       TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                       const TStringList* otherXMLParameters, const std::string& templateFile,
                       const std::string& sourceID) override;

  // --- IQXApplicationLogFiles ---
  std::string GetLogFileName(TProjectFileVersion version, TProjectLogMode loadLog) override;
  bool PreCheckProjectLogfile(const std::string& fileName, std::string& error) override;
  std::vector<std::string> GetLogFileWarnings() override { return FLogFileWarnings; }
  void OpenLogFile(const std::string& fileName, const TDBProgressCallback& dbProgressCallback) override;
  void OpenProjectLog(TProjectLogMode loadLog, const TDBProgressCallback& dbProgressCallback) override;
  void OpenNewTemporaryLogFile() override;
  void DeleteTemporaryLogFile() override;
  std::string GetTemporaryLogFileName() override { return FTmpFile; }
  std::string GetCurrentBuildID() override;
  bool TransformXMLLog(const TRef<IStringExpand>& expander, const std::string& xmlFileName,
                       const std::string& outputFileName, TExportFormat format, TLogExportHTMLStyle htmlStyle,
                       TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                       const TStringList* otherXMLParameters, const std::string& templateFile) override;
  bool GetDisableSaveLogtoArchive() override { return FDisableSaveLogtoArchive; }
  void SetDisableSaveLogtoArchive(bool value) override { FDisableSaveLogtoArchive = value; }
  void ResetVariables() override;
  void ResetNonProxyVariables() override;
  TQXAPDefnNotFoundProc GetQXAPDefnNotFoundProc() override { return FQXAPDefnNotFoundProc; }
  void SetQXAPDefnNotFoundProc(TQXAPDefnNotFoundProc value) override { FQXAPDefnNotFoundProc = std::move(value); }
  // Both the weak-reference interface (const) and the application
  // interface declare the count; keep the const one visible beside this.
  using TWeakReferencedObject::GetRefCount;
  int32_t GetRefCount() override { return TInterfacedObject::GetRefCount(); }
  bool GetProjectLoaded() override { return FProjectLoaded; }
  TRef<IProjectObjectList> GetObjectList(const std::string& category) override {
    return ProjectObjectsOfCategory(FProject, category);
  }
  TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) override {
    return RegisteredProjectObject(FProject, name, category);
  }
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

  // --- IQXApplicationLoadRules ---
  bool GetRunWhatLoaded() override {
    // The question is passed on from includer to includer, so a whole tree of included projects
    // follows the flag of its outermost instance. The own flag counts when there is no includer,
    // or when the includer does not offer these rules.
    if (TRef<IQXApplicationLoadRules> outer = OuterLoadRules()) return outer->GetRunWhatLoaded();
    return FRunWhatLoaded;
  }
  // Sets this instance's flag alone; while it has an includer with load rules, GetRunWhatLoaded
  // answers with the includer's flag instead.
  void SetRunWhatLoaded(bool value) override { FRunWhatLoaded = value; }
  // The names travel up to the outermost instance and gather there in one list. The lock is taken
  // at that last stop, because included projects may report from several threads at once.
  void NoteRefusedInclude(const std::vector<std::string>& leftOut) override {
    if (TRef<IQXApplicationLoadRules> outer = OuterLoadRules()) return outer->NoteRefusedInclude(leftOut);
    std::lock_guard<std::mutex> guard(FRefusedIncludesLock);
    FRefusedIncludes.insert(FRefusedIncludes.end(), leftOut.begin(), leftOut.end());
  }
  // Returns a copy made under the lock, so the caller can go through it while other projects still
  // report. Reports are passed upwards, so the outermost instance is the one to ask.
  std::vector<std::string> GetRefusedIncludes() override {
    std::lock_guard<std::mutex> guard(FRefusedIncludesLock);
    return FRefusedIncludes;
  }

  // --- IQXApplicationVariables ---
  void SetProjectApplicationVars(const std::string& fileName) override;
  void SetApplicationVariable(const std::string& name, const Variant& value) override {
    if (FApplicationVariables) SetVariableValueOrText(*FApplicationVariables, name, value, /*fromOutside=*/true);
  }
  // A variable that offers IVariableInternals takes the text through SetDefaultAsData, another one
  // through SetDefaultValue. An unknown name, or an instance without application variables, is
  // passed over silently.
  void SetApplicationVariableDefaultValue(const std::string& name, const std::string& value) override {
    TRef<IVariable> v = FApplicationVariables ? FApplicationVariables->ResolveVariable(name) : nullptr;
    if (auto internals = v.As<IVariableInternals>())
      internals->SetDefaultAsData(value, /*fromOutside=*/true);
    else if (v)
      v->SetDefaultValue(value);
  }
  std::string GetVariableDefaultValue(const std::string& name) override {
    TRef<IVariable> v = FApplicationVariables ? FApplicationVariables->ResolveVariable(name) : nullptr;
    return v ? v->GetDefaultValue() : std::string();
  }
  // Called for objects of many kinds; one that is a project is given the current file name and the
  // others are left alone.
  void ProjectObjectCreated(const TRef<ISerializable>& object) override {
    if (TRef<IQXProject> project = object ? object.As<IQXProject>() : nullptr) project->SetFileName(FFileName);
  }

 private:
  // The rules of the instance that includes this one; null for an instance
  // of its own.
  TRef<IQXApplicationLoadRules> OuterLoadRules() {
    return FParentAppInstance ? FParentAppInstance.As<IQXApplicationLoadRules>() : nullptr;
  }
  void MakeStandAlone(bool useLogFile);
  void MakeIncluded(const TRef<IQXApplicationInstance>& parent, const TRef<IVariableNameSpace>& parentNamespace,
                    bool hookNamespace);
  void SetupVariableNameSpaces(const TRef<IVariableNameSpace>& parentNamespace);
  // The text as the variable's default (when it exists) and as its value.
  void SetApplicationVariableAndDefault(const std::string& name, const std::string& value);
  TVariableExpanderFunc ExpandExpressionFunc();
  // The one log export: refuses a missing file name, waits (when
  // `waitForCompletion`) until the archive has the messages `sourceID` posted,
  // finds the current run and writes its export (or that of part of it)
  // through `exportCall`, which the archive runs for the XML or text file;
  // HTML is rendered from an XML export.
  using TArchiveExport =
      std::function<bool(IQXLogArchive& archive, const std::string& buildID, TExportFormat format,
                         const std::string& title, const std::string& projectFile, std::string& outputFile)>;
  bool ExportLog(const TRef<IStringExpand>& expander, const std::string& fileName, TExportFormat format,
                 TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                 const TStringList* otherXMLParameters, const std::string& templateFile, const std::string& sourceID,
                 bool waitForCompletion, const std::string& title, const std::string& projectFile,
                 const TArchiveExport& exportCall);
  // Posts an export request of `sourceID` on the action channel and waits
  // until the log receiver has reached it: every message posted before is
  // then in the archive.
  void WaitForLogWritten(const std::string& sourceID);
  TRef<IQXLogArchive> ReceiverArchive();
  // The archive's latest run (the current one while a run goes on); nil
  // when the instance records no log.
  TRef<IQXBuildHistoryItem> LatestRun();
  // Refuses, as an export error, an export with no file to write (the
  // archive would invent a temporary one).
  static void CheckExportFileName(const std::string& fileName);
  // The current run's ID, once the archive has taken the messages posted
  // before the export; an export error when the run records no log.
  std::string ExportBuildID(const std::string& fileName);
  bool TryOpenTemporaryLog();
  // A project saved under another name (not just another extension), or one
  // that logged into a temporary file it did not ask for, takes its log along.
  void MoveLogWithProject(const std::string& newProjectFile);

  // Every action of every list: list by list, the root action, then its
  // children depth first (a parent before its children).
  void ForEachAction(const std::function<void(const TRef<IQXAction>&)>& visit);
  // Drops, below `action`, each package-defined action whose definition was
  // not found (its type ID is empty), unless the host's callback asks to
  // refuse the project instead.
  void CheckForCustomActionsMissingDefn(const TRef<IQXAction>& action);
  void LoadCollapsedNodeStates();
  void SaveCollapsedNodeStates();
  void LoadBreakpoints();
  void SaveBreakpoints();
  void LoadActionDynamicProperties();
  void SaveProjectDebuggingInfo();

  // Null for a stand-alone instance. The log, the load rules and the export from the root depend
  // on whether it is set.
  TRef<IQXApplicationInstance> FParentAppInstance;
  TRef<IQXProject> FProject;
  // Made by MakeStandAlone when an archive type is registered; making it does not open it. It can
  // be null, and a set reference may still be a closed archive, so the users below test for both.
  TRef<IQXLogArchive> FLogFile;
  TRef<IQXLogReceiver> FLogReceiver;
  TRef<IQXBuildHistoryCollection> FBuildHistory;
  // The full path of the temporary log, empty when there is none. DeleteTemporaryLogFile goes by
  // this name to tell which files to remove.
  std::string FTmpFile;
  bool FLogIsReadOnly = false;
  // True when the caller asked for a temporary log. It stays false when one is used because the
  // project is of an older generation, and MoveLogWithProject relies on that difference.
  bool FUseTemporaryLogFile = false;
  // The generation of the file the project was loaded from.
  TProjectFileVersion FLoadedVersion = cCurrentProjectFileVersion;
  // Each ownership flag is true while its channel was made by this instance and false while it
  // comes from a parent. MakeStandAlone makes a new channel where the flag is false.
  bool FOwnActionMessageChannel = false;
  // The warnings of the latest call of GetLogFileName, which empties the list when it starts.
  std::vector<std::string> FLogFileWarnings;
  bool FOwnVariableMessageChannel = false;
  TRef<IMessageChannel> FActionMessageChannel;
  TRef<IMessageChannel> FVariableMessageChannel;
  TRef<IVariableNameSpace> FEnvironmentVariables;
  TRef<IVariableNameSpace> FApplicationVariables;
  std::string FFileName;
  TStringList FWatchList;
  bool FUseLogFile;
  bool FIsInteractive = false;
  bool FProjectIsReadOnly = false;
  // Read while a project is loading and when its log is opened, so it has to be set before
  // LoadProject to keep the log from being opened.
  bool FDisableSaveLogtoArchive = false;
  TQXAPDefnNotFoundProc FQXAPDefnNotFoundProc;
  std::string FEntryActionListID;
  bool FProjectLoaded = false;
  // True while a save is running; atomic, so that two threads cannot both start one.
  std::atomic<bool> FSaving{false};
  bool FRunWhatLoaded = false;
  std::mutex FRefusedIncludesLock;  // guards FRefusedIncludes (included projects run on any worker)
  std::vector<std::string> FRefusedIncludes;
};

TQXApplication::~TQXApplication() {
  // An exception that leaves a destructor ends the process, so a failure while closing is held
  // back here.
  try {
    CloseProject();
  } catch (...) {
    // Destruction goes on: the instance's objects are released below.
  }
  // The receiver and the build history were given the archive in MakeStandAlone, so they are
  // released before this instance lets go of the archive itself.
  FLogReceiver = nullptr;
  FBuildHistory = nullptr;
  FLogFile = nullptr;
  FActionMessageChannel = nullptr;
  FVariableMessageChannel = nullptr;
}

// The returned function keeps a bare pointer to this instance and must not outlive it. FProject is
// read at the time of each call, so the function follows a change of project.
TVariableExpanderFunc TQXApplication::ExpandExpressionFunc() {
  return [this](bool useDefault, const TRef<IVariableNameSpace>& ns, const TRef<IVariableAntiRecursion>& guard,
                const std::string& value, bool raise) {
    return useDefault ? TExpressionExpander::ExpandExpressionDefault(FProject, ns, value, guard, raise)
                      : TExpressionExpander::ExpandExpression(FProject, ns, value, guard, raise);
  };
}

// Sets the parent first and then rebuilds channels and namespaces for the new role. An included
// instance is offered the parent's current namespace, which is the parent project's own while the
// parent holds a project; hookNamespace decides whether it is used.
void TQXApplication::SetParentApplication(const TRef<IQXApplicationInstance>& parent, bool hookNamespace) {
  FParentAppInstance = parent;
  if (parent)
    MakeIncluded(parent, parent->GetVariableNameSpace(), hookNamespace);
  else
    MakeStandAlone(true);
}

void TQXApplication::MakeStandAlone(bool useLogFile) {
  FUseLogFile = useLogFile;
  // A channel of the instance's own is kept when another project is loaded, so those who listen on
  // it stay connected. After a time as an included instance the flags are false, and new channels
  // take the place of the parent's.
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
  // An engine built without the run-history layer has no archive to resolve
  // and runs without a log.
  if (FUseLogFile && TCoreIoC::IsRegistered<IQXLogArchive>()) {
    // The archive is created but not yet opened: LoadProject opens it through OpenProjectLog,
    // NewProject through OpenNewTemporaryLogFile. The receiver and the build history must both be
    // given this same archive, or the history would not show what the receiver writes.
    FLogFile = TCoreIoC::Resolve<IQXLogArchive>();
    // The receiver refers to this instance weakly.
    FLogReceiver = TCoreIoC::Resolve<IQXLogReceiverFactory>()->NewLogReceiver(TRef<IQXLogReceiverOwner>(this));
    FLogReceiver->SetArchive(FLogFile);
    FBuildHistory = TCoreIoC::Resolve<IQXBuildHistoryCollection>();
    FBuildHistory->SetLogArchive(FLogFile);
  }
}

// The instance takes over the parent's action channel and receiver, so its actions are recorded in
// the parent's run. It makes no archive and no build history of its own.
void TQXApplication::MakeIncluded(const TRef<IQXApplicationInstance>& parent,
                                  const TRef<IVariableNameSpace>& parentNamespace, bool hookNamespace) {
  FLogReceiver = parent->GetLogReceiver();
  FBuildHistory = nullptr;
  // Cleared because both channels now depend on the parent; a later MakeStandAlone would otherwise
  // keep them and go on posting to the parent.
  FOwnActionMessageChannel = FOwnVariableMessageChannel = false;
  FActionMessageChannel = parent->GetActionMessageChannel();
  auto proxy = MakeObject<TKestroMessageChannelProxy>(parent->GetVariableMessageChannel());
  FVariableMessageChannel = TRef<IMessageChannel>(proxy.Get());
  if (FProject) FVariableMessageChannel->SetOwnerID(FProject->GetProjectID());
  FVariableMessageChannel->SetIncludeParentID(hookNamespace);
  // Without hooking, the parent's variables are left out and the environment is copied from the
  // global one.
  SetupVariableNameSpaces(hookNamespace ? parentNamespace : nullptr);
}

void TQXApplication::SetupVariableNameSpaces(const TRef<IVariableNameSpace>& parentNamespace) {
  // Builds the lookup chain project, application, environment from the top down. The environment
  // comes from the parent's namespace when one is given and has it; otherwise it is a clone of the
  // global one. The application namespace is cloned in both cases, so a run's changes do not reach
  // the global original.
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
    // The clone made above does not know this project yet, so the variables that describe its file
    // are filled in from the project's file name, which the caller must have set before.
    SetProjectApplicationVars(FProject->GetFileName());
  }
}

// A reset puts variables back at their defaults, so the default has to carry the text too; with
// the value alone, the project's path would be lost at the next reset.
void TQXApplication::SetApplicationVariableAndDefault(const std::string& name, const std::string& value) {
  SetApplicationVariableDefaultValue(name, value);
  SetApplicationVariable(name, Variant(value));
}

void TQXApplication::SetProjectApplicationVars(const std::string& fileName) {
  // For "/work/app.rvp5" the folder is "/work", the name "app.rvp5", the extension ".rvp5" and the
  // base "app". The trimming loop stops at one character, so a project in the root folder keeps
  // "/".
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
  for (const auto& [var, value] : rows) SetApplicationVariableAndDefault(var, value);
}

// --- side files: project information and debugging information ------------------

void TQXApplication::ForEachAction(const std::function<void(const TRef<IQXAction>&)>& visit) {
  if (!FProject) return;
  TRef<ITargetCollection> lists = FProject->GetActionLists();
  if (!lists) return;
  // Held in a std::function because the lambda has to call itself by name. The visit comes before
  // the child count is read, so children that a visit adds to its own action are walked as well.
  std::function<void(const TRef<IQXAction>&)> walk = [&](const TRef<IQXAction>& action) {
    visit(action);
    for (int32_t i = 0; i < action->GetChildActionCount(); ++i) walk(action->GetChildAction(i));
  };
  for (int32_t i = 0; i < lists->GetCount(); ++i) {
    TRef<ITarget> list = lists->GetListByIndex(i);
    // An empty place in the collection, or a list without a root action, is passed over.
    if (TRef<IQXAction> root = list ? list->GetRootAction() : nullptr) walk(root);
  }
}

namespace {
// Tells the level above to drop the action that raised it. It stays within the check, except when
// a root action raises it: no level above catches it there, and LoadProject turns it into a load
// failure.
KS_DECLARE_EXCEPTION(EDefinitionNotFound, Exception);
}  // namespace

void TQXApplication::CheckForCustomActionsMissingDefn(const TRef<IQXAction>& action) {
  // The children are checked before the action itself, so the callback hears of a missing
  // definition deep in the tree before one above it, even when the upper action is dropped
  // afterwards with all its children.
  for (int32_t i = 0; i < action->GetChildActionCount(); ++i) {
    TRef<IQXAction> child = action->GetChildAction(i);
    try {
      CheckForCustomActionsMissingDefn(child);
    } catch (const EDefinitionNotFound&) {
      action->RemoveChildAction(child);
      // Removal moves the later children one place down. With children A, B, C and B dropped at
      // index 1, C now stands at 1; the step back and the loop's increment bring the index to 1
      // again, so C is not skipped.
      --i;
    }
  }
  TRef<IQXBaseUserAction> userAction = action.As<IQXBaseUserAction>();
  // The action is kept when it is not a package-defined one or when its type ID was found.
  if (!userAction || !action->GetActionTypeID().empty()) return;
  // An action stored without its name is named by the type it asked for.
  std::string name = action->InternalGetActionName();
  if (name.empty()) name = userAction->GetGivenActionTypeID();
  bool raise = false;
  if (FQXAPDefnNotFoundProc) FQXAPDefnNotFoundProc(name, raise);
  // A plain Exception, not EDefinitionNotFound, so the handlers in the levels above do not catch
  // it and the whole load fails, as the callback asked.
  if (raise) throw Exception("QXAP Definition not found for action: " + name);
  throw EDefinitionNotFound("Definition not found for : " + name);
}

void TQXApplication::LoadCollapsedNodeStates() {
  if (!FProject) return;
  TStringList stored;
  FProject->ProjectInfoGetCollapsedNodeStates(stored);
  std::set<std::string> collapsed;
  for (int32_t i = 0; i < stored.Count(); ++i) collapsed.insert(stored[i]);
  // The flag is set on each action in both directions, so one that is not in the stored list is
  // opened again instead of keeping its former state.
  ForEachAction([&](const TRef<IQXAction>& a) { a->SetNodeCollapsed(collapsed.count(a->GetObjectID()) > 0); });
}

void TQXApplication::SaveCollapsedNodeStates() {
  if (!FProject) return;
  // The set leaves out repeated IDs and puts them in sorted order, so the same collapsed nodes
  // give the same stored list whatever their place in the project.
  std::set<std::string> collapsed;
  ForEachAction([&](const TRef<IQXAction>& a) {
    if (a->GetNodeCollapsed()) collapsed.insert(a->GetObjectID());
  });
  TStringList list;
  for (const auto& id : collapsed) list.Add(id);
  FProject->ProjectInfoSetCollapsedNodeStates(list);
}

void TQXApplication::LoadBreakpoints() {
  IProjectDebuggingInfo* info = FProject ? FProject->ProjectDebuggingInfo() : nullptr;
  TRef<IActionBreakPointList> breakpoints = info ? info->GetBreakpoints() : nullptr;
  if (!breakpoints) return;
  ForEachAction([&](const TRef<IQXAction>& a) {
    // An action without a stored breakpoint is left as it is.
    if (TRef<IActionBreakPoint> bp = breakpoints->GetByAction(a)) a->AssignBreakPoint(bp);
  });
}

void TQXApplication::SaveBreakpoints() {
  IProjectDebuggingInfo* info = FProject ? FProject->ProjectDebuggingInfo() : nullptr;
  if (!info) return;
  // A new list is built from the actions, so breakpoints of deleted actions disappear from the
  // stored information. With no breakpoints left, the empty list replaces the old one.
  TRef<IActionBreakPointList> list = MakeInterface<IActionBreakPointList, TActionBreakPointList>();
  ForEachAction([&](const TRef<IQXAction>& a) {
    if (TRef<IActionBreakPoint> bp = a->GetBreakPoint()) list->Add(bp);
  });
  info->SetBreakpoints(list);
}

void TQXApplication::LoadActionDynamicProperties() {
  ForEachAction([](const TRef<IQXAction>& a) { a->LoadDynamicProperties(); });
}

void TQXApplication::LoadProjectInfo() {
  if (!FProject || FFileName.empty()) return;
  // The side files are read under the lock of the project file, the same lock LoadProject takes,
  // and it is held to the end of the method so that it covers both of them.
  TFileMutex mutex;
  mutex.Acquire(FFileName);
  FProject->LoadProjectInfo(false);
  try {
    if (IProjectDebuggingInfo* info = FProject->ProjectDebuggingInfo()) info->Load();
  } catch (const std::exception&) {
    // Breakpoints that cannot be read are not needed to run the project.
  }
}

void TQXApplication::SaveProjectInfo() {
  // An unnamed project has no place for side files, so nothing is written and no error is raised.
  if (!FProject || FFileName.empty()) return;
  try {
    TRef<IQXBuildHistoryItem> last;
    // Asking for the latest run needs an open archive. Without one, or with a log that has no run,
    // the project information gets start 0, run time 0, the result true and an empty build ID.
    if (FLogFile && FLogFile->GetIsOpen()) last = FLogFile->GetLatestBuildHistoryItem();
    if (last)
      FProject->ProjectInfoApplyProjectProperties(last->GetStartTime(), last->GetRunTime(), last->GetResult(),
                                                  last->GetBuildID());
    else
      FProject->ProjectInfoApplyProjectProperties(0, 0, true, std::string());
    FProject->SaveProjectInfo();
  } catch (const Exception& e) {
    // The file name is added because the original message need not say which project failed.
    throw Exception("Unable to save project information: " + FFileName + " : " + e.Message());
  }
}

void TQXApplication::SaveProjectDebuggingInfo() {
  if (!FProject || FFileName.empty()) return;
  IProjectDebuggingInfo* info = FProject->ProjectDebuggingInfo();
  if (!info) return;
  try {
    // The name is handed over before each save, so after a save under a new name the information
    // is written for the new file and not the old one.
    info->SetProjectFilename(FFileName);
    info->Save();
  } catch (const Exception& e) {
    throw Exception("Unable to save project debugging information: " + FFileName + " : " + e.Message());
  }
}

TRef<IInterface> TQXApplication::ExportProjectAsXML(bool includeEnvirVars, bool includeSystemVars) {
  if (!FProject) throw EInvalidOperation("There is no project to export");
  // The project's name is set to the file name with its extension but without the folder, such as
  // "app.rvp5", before it is written as the root object.
  FProject->SetName(std::filesystem::path(FFileName).filename().string());
  auto writer = MakeObject<TKSXMLWriter>();
  writer->WriteRootObject(FProject.As<ISerializable>());
  if (includeEnvirVars) {
    // After the set-up the environment is at hand; otherwise it is looked up by name from the
    // application variables. It is reloaded before it is written. Without either namespace this
    // part is left out of the result and no error is raised.
    TRef<IVariableNameSpace> env = FEnvironmentVariables;
    if (!env && FApplicationVariables) env = FApplicationVariables->ResolveNamespace(std::string("Environment"));
    if (env) {
      TCoreGlobalVariableNamespaceManager::Service()->ReloadEnvironmentVariables(env);
      writer->WriteObject(env.As<ISerializable>());
    }
  }
  if (includeSystemVars && FApplicationVariables) writer->WriteObject(FApplicationVariables.As<ISerializable>());
  // The result is the writer itself, not its text. The writer can reach IInterface by more than
  // one base, so the cast says which interface the returned reference stands for.
  return TRef<IInterface>(static_cast<IKSXMLWriter*>(writer.Get()));
}

bool TQXApplication::LoadProject(const std::string& givenName, TProjectLogMode loadLog,
                                 const TRef<IQXApplicationInstance>& parent, bool hookNamespace,
                                 const TDBProgressCallback& dbProgressCallback) {
  struct stat st {};
  // Raised outside the try block, so a missing file reaches the caller as a plain Exception and
  // not as EQXProjectLoadException.
  if (::stat(givenName.c_str(), &st) != 0) throw Exception("File : " + givenName + " - does not exist!");
  const std::string fileName = AbsoluteProjectPath(givenName);
  // Read-only means that no write bit is set for anybody: mode 0444 counts as read-only, mode 0464
  // does not.
  FProjectIsReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  FUseTemporaryLogFile = loadLog == TProjectLogMode::UseTemp;
  // Kept in a local until the load has succeeded, so a project that fails to load does not change
  // FLoadedVersion, which decides later what kind of log is opened.
  TProjectFileVersion loadedVersion = cCurrentProjectFileVersion;
  try {
    TRef<IProjectReader> reader = TProjectReaderFactory::CreateReader(fileName);
    {
      // The lock covers the reading alone. It is taken a second time below for the side files,
      // after the log has been opened.
      TFileMutex mutex;
      mutex.Acquire(fileName);
      FProject = reader->LoadFromFile(fileName);
    }
    if (!FProject) throw Exception("The project file " + fileName + " could not be read");
    FProject->SetModified(reader->GetIsModified());
    loadedVersion = reader->GetProjectVersion();
    // Both names must be set before SetParentApplication: the set-up of the namespaces fills the
    // project variables from the project's file name.
    FProject->SetFileName(fileName);
    FFileName = fileName;
    SetParentApplication(parent, hookNamespace);
    if (TRef<ITargetCollection> lists = FProject->GetActionLists())
      for (int32_t i = 0; i < lists->GetCount(); ++i)
        if (TRef<ITarget> list = lists->GetListByIndex(i))
          if (TRef<IQXAction> root = list->GetRootAction()) CheckForCustomActionsMissingDefn(root);
  } catch (const EQXProjectLoadException&) {
    // The handlers are tried in order, so the special types stand before Exception. A load
    // exception goes on unchanged, a syntax error keeps its list of errors, and another engine
    // exception keeps its message alone.
    throw;
  } catch (const EProjectSyntaxError& e) {
    throw EQXProjectLoadException(e.Message(), e.Errors());
  } catch (const Exception& e) {
    throw EQXProjectLoadException(e.Message());
  }
  FProjectLoaded = true;
  {
    std::lock_guard<std::mutex> guard(FRefusedIncludesLock);
    // The list belongs to one loaded project, so refusals noted under the former one are dropped.
    // This comes after the try block, so a failed load leaves the list alone.
    FRefusedIncludes.clear();
  }
  FLoadedVersion = loadedVersion;
  // A stand-alone instance arrives here with FUseLogFile switched on by MakeStandAlone, so the
  // mode and the disabling flag decide. For an included instance OpenProjectLog returns without
  // opening anything.
  if (FDisableSaveLogtoArchive || loadLog == TProjectLogMode::DontLoad)
    FUseLogFile = false;
  else if (FUseLogFile)
    OpenProjectLog(loadLog, dbProgressCallback);
  SetProjectApplicationVars(fileName);
  {
    // The side files are read under the project file's lock: another
    // process (or another run's Include Project) may be writing them.
    TFileMutex mutex;
    mutex.Acquire(fileName);
    // The argument is true when the file is of an older generation than the current one, which the
    // reader reported.
    FProject->LoadProjectInfo(loadedVersion < cCurrentProjectFileVersion);
    try {
      if (IProjectDebuggingInfo* info = FProject->ProjectDebuggingInfo()) info->Load();
    } catch (const std::exception&) {
      // Breakpoints that cannot be read are not needed to run the project.
    }
  }
  // These steps hand the stored states to the actions, so they have to follow the reading of the
  // side files above. By now the actions without a definition have been removed and are not
  // visited.
  LoadCollapsedNodeStates();
  LoadBreakpoints();
  LoadActionDynamicProperties();
  return true;
}

// The writer builds the whole file before it replaces the old one, so a
// failed save leaves the previous file as it was. An instance has no
// run-history log to move along with the project yet: attaching to the new
// file only renames the project.
bool TQXApplication::SaveProject(const std::string& givenName, bool attachToNewProject) {
  const std::string fileName = AbsoluteProjectPath(givenName);
  // The exchange sets the flag and tells in one step whether it was set before: of two saves at
  // the same time one goes on and the other returns false without writing.
  if (FSaving.exchange(true)) return false;
  // Made after the test above, so that a refused call does not clear the flag of the running save.
  // It clears the flag on an exception too; otherwise no later save could start.
  TScopeExit clear([this] { FSaving = false; });
  if (!FProject) throw EInvalidOperation("There is no project to save");
  const bool written =
      TProjectWriterFactory::CreateWriter(fileName)->WriteToFile(FProject, fileName, GetDefaultFileEncoding());
  FProjectIsReadOnly = false;
  if (written) {
    // The project's own file now holds the sets' current values.
    if (attachToNewProject || fileName == FFileName) PropertySets::KeepValuesAsStored(FProject->GetProjectObjectList());
    FProject->ProjectInfoSavePersistentVariables(FProject->GetVariables());
    if (attachToNewProject) {
      // Must come before FFileName changes, because it compares the old name with the new one to
      // decide whether the log has to move.
      MoveLogWithProject(fileName);
      FFileName = fileName;
      std::filesystem::path p(fileName);
      std::string dir = p.parent_path().string();
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      SetApplicationVariableAndDefault("PROJECTDIR", dir);
      SetApplicationVariableAndDefault("RVPROJECT", fileName);
      SetApplicationVariableAndDefault("PROJECTEXT", p.extension().string());
      FProject->SetFileName(fileName);
    }
    // The states are first gathered from the actions into the project and then written by the two
    // calls that follow; the other way round, the side files would hold the states of the save
    // before. When a copy is saved without attaching, FFileName still names the old project, so
    // the side files are written for that one.
    SaveCollapsedNodeStates();
    SaveBreakpoints();
    SaveProjectInfo();
    SaveProjectDebuggingInfo();
  }
  return written;
}

void TQXApplication::NewProject() {
  FProjectLoaded = false;
  FProject = TCoreIoC::Resolve<IQXProject>();
  // Builds new namespaces around the new project, so it comes before the variables are emptied;
  // values set earlier would go into namespaces that are then dropped.
  SetParentApplication(nullptr, false);
  FFileName.clear();
  FProject->SetFileName("");
  for (const char* name : {"RVPROJECT", "PROJECTDIR", "PROJECTEXT"})
    SetApplicationVariable(name, Variant(std::string()));
  FProjectIsReadOnly = false;
  FLogIsReadOnly = false;
  FWatchList.Clear();
  if (FUseLogFile && FLogFile) {
    DeleteTemporaryLogFile();
    FLogFile->Close();
    // The receiver and the build history still refer to the former archive, so both are given the
    // new one before a temporary log is opened in it. A new project has no file name to derive a
    // log name from, hence the temporary file.
    FLogFile = TCoreIoC::Resolve<IQXLogArchive>();
    if (FLogReceiver) FLogReceiver->SetArchive(FLogFile);
    if (FBuildHistory) FBuildHistory->SetLogArchive(FLogFile);
    OpenNewTemporaryLogFile();
  }
  // Done last, so that the steps above cannot leave a new project marked as modified.
  FProject->SetModified(false);
}

void TQXApplication::CloseProject() {
  FFileName.clear();
  // The archive is closed before its file is deleted, and both happen while the project still
  // exists.
  if (FLogFile && FLogFile->GetIsOpen()) FLogFile->Close();
  DeleteTemporaryLogFile();
  if (FProject) {
    // The project's namespace may still be held by others after the project is released here, so
    // it is cut off from the application variables first.
    if (TRef<IVariableNameSpace> ns = FProject->GetVariables()) ns->SetParentNamespace(nullptr);
  }
  FProject = nullptr;
  FProjectLoaded = false;
  // Each reference is tested before use, so a second call, or one on an instance that never had a
  // project, finds nothing to do. The destructor relies on this after an explicit close.
  if (FEnvironmentVariables) FEnvironmentVariables->SetMessageChannel(nullptr);
  FEnvironmentVariables = nullptr;
  if (FApplicationVariables) {
    FApplicationVariables->SetMessageChannel(nullptr);
    FApplicationVariables->SetParentNamespace(nullptr);
  }
  FApplicationVariables = nullptr;
}

// A reset puts every variable back at its default; then the project's
// persistent variables take their stored values again and its named
// objects (stacks, queues, file sets ...) are emptied, and a full reset also
// resets the lists' local variables.
void TQXApplication::ResetVariables() {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  ns->ResetVariables(ExpandExpressionFunc(), MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>(),
                     /*raiseExceptions=*/false, TVariableScopes{}, /*thisNameSpaceOnly=*/false);
  if (!FProject) return;
  // The stored values have to be loaded after the reset, which would otherwise overwrite them with
  // the defaults.
  FProject->ProjectInfoLoadPersistentVariables(FProject->GetVariables());
  FProject->ResetProjectObjects();
  FProject->ResetLocalVariables();
}

// Differs from ResetVariables in what it asks of the namespace: the scope filter names the
// environment, and errors are to be raised instead of passed over. The lists' local variables are
// not reset here.
void TQXApplication::ResetNonProxyVariables() {
  TRef<IVariableNameSpace> ns = GetVariableNameSpace();
  if (!ns) return;
  TVariableScopes filter;
  filter.Include(TVariableScope::vtEnvironment);
  ns->ResetNonProxyVariables(ExpandExpressionFunc(), MakeInterface<IVariableAntiRecursion, TVariableAntiRecursion>(),
                             /*raiseExceptions=*/true, filter, /*thisNameSpaceOnly=*/false);
  if (!FProject) return;
  FProject->ProjectInfoLoadPersistentVariables(FProject->GetVariables());
  FProject->ResetProjectObjects();
}


// --- log files ---------------------------------------------------------------------

std::string TQXApplication::GetLogFileName(TProjectFileVersion version, TProjectLogMode loadLog) {
  FLogFileWarnings.clear();
  if (FFileName.empty()) return {};
  // A version other than rv1 to rv4, pfInvalid included, takes the current extension;
  // OpenProjectLog passes pfInvalid and so gets ".log5".
  const bool older = version == TProjectFileVersion::rv1 || version == TProjectFileVersion::rv2 ||
                     version == TProjectFileVersion::rv3 || version == TProjectFileVersion::rv4;
  const std::string ext = older ? ".log4" : ".log5";
  // A log named under the older rule is still found.
  std::string candidate = SanitiseTextOld(FFileName) + ext;
  if (!FileExists(candidate)) candidate = SanitiseText(FFileName) + ext;
  const std::string config = WithExtension(FFileName, ".rvlcfg");
  // The folder file is looked at in the UseConfig mode alone; in the other modes the log stays at
  // the candidate's place.
  if (loadLog != TProjectLogMode::UseConfig) return candidate;
  std::string why;
  TOwnedFd fd = OpenTrustedConfig(config, why);
  if (!fd) {
    if (!why.empty())
      FLogFileWarnings.push_back("The log folder file " + config + " is ignored: " + why +
                                 ". The run history stays beside the project.");
    return candidate;
  }
  // Reads through the descriptor that was checked, without opening the name a second time. The
  // descriptor belongs to `fd`, which has to live as long as the stream is read.
  THandleStream stream(fd.Get());
  TMemIniFile ini(&stream, nullptr);
  const std::string computer = TWindowsUtils::MachineName();
  const std::string user = TWindowsUtils::WindowsUserID();
  // From the most specific entry to the most general. For machine "pc1" and user "ann" the order
  // is section pc1 key ann, pc1 default, default ann, default default, and the first folder that
  // can be used wins.
  const std::pair<std::string, std::string> keys[] = {
      {computer, user}, {computer, "default"}, {"default", user}, {"default", "default"}};
  for (const auto& [section, key] : keys) {
    // The folder the user wrote may hold variable references ("%HOME%/logs");
    // the project's own path is data: a project in a folder "fix 50% off"
    // logs beside itself. A folder that cannot be read is passed over, as
    // one that cannot be made is.
    std::string folder = ini.ReadString(section, key, "");
    if (folder.empty()) continue;
    try {
      // Text without "%" or "$" has nothing to expand and is used as written: "/var/logs" stays,
      // "%HOME%/logs" is expanded. Errors are asked for, so a bad reference ends in the warning
      // below and does not become part of a folder name.
      if (folder.find_first_of("%$") != std::string::npos)
        folder = TExpressionExpander::ExpandExpression(FProject, GetVariableNameSpace(), folder, true);
    } catch (const std::exception& e) {
      FLogFileWarnings.push_back("The log folder " + folder + " of " + config + " is passed over: " +
                                 ExceptionMessage(e));
      continue;
    }
    // A reference to an empty variable can leave nothing of the folder, so the test is made again
    // after the expansion.
    if (folder.empty()) continue;
    // A folder that cannot be made is passed over.
    if (!TPathUtils::DirectoryExists(folder) && !TPathUtils::ForceDirectories(folder)) continue;
    // Just the file name is taken from the candidate: "/w/app.log5" with the folder "/logs" gives
    // "/logs/app.log5".
    return TPathUtils::IncludeTrailingSeparator(folder) + std::filesystem::path(candidate).filename().string();
  }
  return candidate;
}

bool TQXApplication::PreCheckProjectLogfile(const std::string& fileName, std::string& error) {
  error.clear();
  // A log that does not exist yet has nothing to check, and opening it comes later.
  if (fileName.empty() || !FileExists(fileName)) return true;
  // The instance's own archive must not stand in the way of the check.
  if (FLogFile && FLogFile->GetIsOpen() && FLogFile->GetFileName() == fileName) FLogFile->Close();
  // A link, or a file that is not a regular file of this user's own, is
  // refused by the archive, which names the reason.
  struct stat st {};
  // lstat looks at the name itself, so a link is seen as a link. The answer true means here that
  // this check has no objection, and the caller goes on to open the archive.
  if (::lstat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return true;
  if (FileIsReadOnly(fileName)) {
    error = "Log file is read only: " + fileName;
    return false;
  }
  // Opens for reading and writing, as the archive will need, and closes at once: this finds
  // refusals that the mode bits do not show and gives the system's own text for them.
  int fd = ::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = fileName + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  // Another process writing the log holds the lock file beside it.
  const std::string lockFile = WithExtension(fileName, ".rv5lck");
  // Never waits on a named pipe, never follows a link; anything but a
  // regular file there cannot be a lock that is free.
  int lock = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Without a lock file nobody holds the log, and a lock file that cannot be opened does not stop
  // the check either.
  if (lock >= 0) {
    struct stat lockStat {};
    // LOCK_NB makes flock return at once with EWOULDBLOCK when the lock is taken. If the lock is
    // free, this call gets it and the close gives it back. flock sets descriptors of one process
    // against each other as well, which is why the instance's own archive is closed at the start.
    const bool held = ::fstat(lock, &lockStat) != 0 || !S_ISREG(lockStat.st_mode) ||
                      (::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
    ::close(lock);
    if (held) {
      error = "Log file is locked by another Runvale instance: " + fileName;
      return false;
    }
  }
  return true;
}

void TQXApplication::OpenProjectLog(TProjectLogMode loadLog, const TDBProgressCallback& dbProgressCallback) {
  // An included instance records into its includer's history.
  if (!FProject || FParentAppInstance || FDisableSaveLogtoArchive || loadLog == TProjectLogMode::DontLoad || !FLogFile)
    return;
  // Set here as well as in LoadProject, because this method can be called on its own with another
  // mode.
  FUseTemporaryLogFile = loadLog == TProjectLogMode::UseTemp;
  FUseLogFile = true;
  // The log of a project from an older generation is left alone: the run is recorded in a
  // temporary file until the project is saved. FUseTemporaryLogFile stays false in that case, so
  // MoveLogWithProject knows that the temporary log was not asked for.
  if (FLoadedVersion != cCurrentProjectFileVersion || FUseTemporaryLogFile) {
    OpenNewTemporaryLogFile();
    return;
  }
  const std::string name = SanitiseLogFileName(GetLogFileName(TProjectFileVersion::pfInvalid, loadLog));
  std::string error;
  // The check comes before OpenLogFile closes and deletes anything, and its message names the file
  // and the reason.
  if (!PreCheckProjectLogfile(name, error)) throw Exception(error);
  OpenLogFile(name, dbProgressCallback);
}

void TQXApplication::OpenLogFile(const std::string& fileName, const TDBProgressCallback& dbProgressCallback) {
  Assert(static_cast<bool>(FLogFile), "An instance without a log archive cannot open a log file");
  // The archive must be closed before it is opened on another file. A temporary log of the time
  // before is then no longer needed and is removed.
  if (FLogFile->GetIsOpen()) FLogFile->Close();
  DeleteTemporaryLogFile();
  // An existing file that cannot be written is opened read-only, so its history can still be
  // looked at; a missing file is never counted as read-only.
  FLogIsReadOnly = FileExists(fileName) && FileIsReadOnly(fileName);
  if (!FLogFile->Open(fileName, FLogIsReadOnly, dbProgressCallback))
    throw Exception("Unable to read log file: " + FLogFile->GetErrorMessage());
}

bool TQXApplication::TryOpenTemporaryLog() {
  // The braces around the GUID are taken off so that they do not end up in the file name; a new
  // GUID on each call keeps the names of different instances apart.
  std::string guid = NewGUIDString();
  if (!guid.empty() && guid.front() == '{') guid.erase(0, 1);
  if (!guid.empty() && guid.back() == '}') guid.pop_back();
  FTmpFile = TPathUtils::IncludeTrailingSeparator(TPathUtils::GetTemporaryPath()) + "QXTempLog-" + guid + ".tmp";
  RemoveFile(FTmpFile);
  RemoveFile(WithExtension(FTmpFile, ".rv5lck"));
  // The name is stored before the open is tried, so DeleteTemporaryLogFile can clear up what a
  // failed attempt left behind.
  FTmpFile = SanitiseLogFileName(WithExtension(FTmpFile, ".log5"));
  return FLogFile->Open(FTmpFile, false, nullptr);
}

void TQXApplication::OpenNewTemporaryLogFile() {
  Assert(static_cast<bool>(FLogFile), "An instance without a log archive cannot open a log file");
  DeleteTemporaryLogFile();
  // One failure is forgiven: after 100 milliseconds a second attempt is made under a new name.
  // When that fails too, FTmpFile is emptied, so the instance does not go on as if it had a
  // temporary log.
  if (TryOpenTemporaryLog()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  DeleteTemporaryLogFile();
  if (!TryOpenTemporaryLog()) {
    const std::string error = FLogFile->GetErrorMessage();
    FTmpFile.clear();
    throw Exception("Unable to create temporary log file: " + error);
  }
}

void TQXApplication::DeleteTemporaryLogFile() {
  if (!FTmpFile.empty() && FileExists(FTmpFile)) {
    // The archive is closed before its files are removed, so that it does not go on writing to a
    // deleted file.
    if (FLogFile && FLogFile->GetIsOpen()) FLogFile->Close();
    RemoveFile(FTmpFile);
    RemoveFile(WithExtension(FTmpFile, ".rv5lck"));
    // The database's own companions go with it (closing normally removes them).
    RemoveFile(FTmpFile + "-wal");
    RemoveFile(FTmpFile + "-shm");
  }
  // Cleared even when the file was already gone, so the name never refers to a log that is no
  // longer used.
  FTmpFile.clear();
}

void TQXApplication::MoveLogWithProject(const std::string& newProjectFile) {
  if (!FLogFile || !FLogFile->GetIsOpen()) return;
  // Saving "/w/app.rvp4" as "/w/app.rvp5" changes the extension alone, and the log stays unless it
  // is a temporary one that nobody asked for. Saving it as "/w/other.rvp5" moves the log to
  // "/w/other.log5" in either case.
  const bool sameExceptExtension = WithExtension(FFileName, "") == WithExtension(newProjectFile, "");
  const bool unwantedTemporary = !FTmpFile.empty() && !FUseTemporaryLogFile;
  if (sameExceptExtension && !unwantedTemporary) return;
  const std::string newLog = SanitiseLogFileName(WithExtension(newProjectFile, ".log5"));
  // The history is copied while the old log is still there; deleting the temporary file first
  // would lose the runs it holds. After that the archive goes on with the new file.
  FLogFile->SaveAs(newLog, true);
  DeleteTemporaryLogFile();
  if (!FLogFile->Open(newLog, false, nullptr))
    throw Exception("Unable to read log file: " + FLogFile->GetErrorMessage());
}

// Goes through the receiver and not FLogFile, because an included instance has no archive of its
// own but shares the parent's receiver.
TRef<IQXLogArchive> TQXApplication::ReceiverArchive() { return FLogReceiver ? FLogReceiver->GetArchive() : nullptr; }

TRef<IQXBuildHistoryItem> TQXApplication::LatestRun() {
  TRef<IQXLogArchive> archive = ReceiverArchive();
  return archive ? archive->GetLatestBuildHistoryItem() : nullptr;
}

std::string TQXApplication::GetCurrentBuildID() {
  // An included instance shares the including instance's receiver, so its
  // current run is the including run.
  TRef<IQXBuildHistoryItem> latest = LatestRun();
  if (!latest) throw Exception("Unable to open current log.");
  return latest->GetBuildID();
}

// --- log exports ---------------------------------------------------------------------

void TQXApplication::CheckExportFileName(const std::string& fileName) {
  // A name made up of blanks and control characters counts as missing, just like an empty one.
  if (TrimControlsAndSpaces(fileName).empty())
    throw ExportIOException("No output file was given, so nothing was exported.");
}

std::string TQXApplication::ExportBuildID(const std::string& fileName) {
  // Two cases are told apart for the user: no archive means that this run records nothing, while
  // an archive without a run has nothing to export yet.
  if (!ReceiverArchive())
    throw ExportIOException("Cannot export the log to \"" + fileName +
                            "\": this run records no log (it runs without a log file).");
  // A log with no run yet has nothing current to export.
  TRef<IQXBuildHistoryItem> latest = LatestRun();
  if (!latest) throw ExportIOException("Unable to open current log.");
  return latest->GetBuildID();
}

void TQXApplication::WaitForLogWritten(const std::string& sourceID) {
  // Local references keep the receiver and the channel alive during the wait, even if the instance
  // is closed or given another receiver meanwhile.
  TRef<IQXLogReceiver> receiver = FLogReceiver;
  TRef<IMessageChannel> channel = FActionMessageChannel;
  if (!receiver || !channel) return;
  // The request goes behind every message posted before it; the receiver
  // has written them all once it has reached it.
  channel->GetQueue().PostMessage(TCoreBuildExportLogMessage(sourceID));
  // Blocks the calling thread. The same source ID is used for the message and the wait, so the
  // receiver can tell this request from another export's.
  receiver->WaitForExportReady(sourceID);
}

bool TQXApplication::ExportLog(const TRef<IStringExpand>& expander, const std::string& fileName, TExportFormat format,
                               TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme,
                               TQXLogExportOptions exportOptions, const TStringList* otherXMLParameters,
                               const std::string& templateFile, const std::string& sourceID,
                               bool waitForCompletion, const std::string& title, const std::string& projectFile,
                               const TArchiveExport& exportCall) {
  // The file name is checked before the wait, so a hopeless export fails at once. The build ID is
  // asked for after the wait, when the messages posted before are in the archive.
  CheckExportFileName(fileName);
  if (waitForCompletion) WaitForLogWritten(sourceID);
  const std::string buildID = ExportBuildID(fileName);
  TRef<IQXLogArchive> archive = ReceiverArchive();
  if (!archive) throw Exception("Unable to open current log.");
  try {
    switch (format) {
      case TExportFormat::efXML:
      case TExportFormat::efText: {
        // The archive takes the name by reference and may change it, so it gets a copy; the
        // caller's name is const.
        std::string output = fileName;
        return exportCall(*archive, buildID, format, title, projectFile, output);
      }
      case TExportFormat::efHTML: {
        std::string xmlFile;  // the archive chooses it
        // The XML is a step on the way to HTML. TransformXMLLog deletes it after rendering; when
        // the archive reports failure there is nothing to render and the export ends with false.
        if (!exportCall(*archive, buildID, TExportFormat::efXML, title, projectFile, xmlFile)) return false;
        return TransformXMLLog(expander, xmlFile, fileName, format, htmlStyle, htmlTheme, exportOptions,
                               otherXMLParameters, templateFile);
      }
    }
  } catch (const EStreamError& e) {
    // A file that cannot be created or written is the export's own failure
    // (its text names the file), not a fault of the engine.
    throw ExportIOException(e.Message());
  }
  return false;  // a format outside the known ones writes nothing
}

bool TQXApplication::ExportCurrentLog(const TRef<IStringExpand>& expander, const std::string& fileName,
                                      TExportFormat format, TLogExportHTMLStyle htmlStyle,
                                      TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                                      const TStringList* otherXMLParameters, const std::string& templateFile,
                                      const std::string& sourceID, bool waitForCompletion) {
  std::string projectFile = GetProjectFileName();
  std::string title = std::filesystem::path(projectFile).filename().string();
  // With eoExportFromRoot an included instance exports under its includer's project file and with
  // an empty title. One level is taken, not the whole chain of includers. Without a parent the
  // option changes nothing here.
  if ((exportOptions & eoExportFromRoot) && FParentAppInstance) {
    projectFile = FParentAppInstance->GetProjectFileName();
    title.clear();
  }
  return ExportLog(expander, fileName, format, htmlStyle, htmlTheme, exportOptions, otherXMLParameters, templateFile,
                   sourceID, waitForCompletion, title, projectFile,
                   [&](IQXLogArchive& a, const std::string& buildID, TExportFormat f, const std::string& t,
                       const std::string& p, std::string& out) {
                     // The lambda captures by reference, which holds because ExportLog runs it
                     // before it returns and does not keep it.
                     return a.ExportBuildLog(f, buildID, t, p, out, exportOptions);
                   });
}

bool TQXApplication::ExportTargetLog(const TRef<IStringExpand>& expander, const std::string& targetID,
                                     const std::string& fileName, TExportFormat format, TLogExportHTMLStyle htmlStyle,
                                     TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                                     const TStringList* otherXMLParameters, const std::string& templateFile,
                                     const std::string& sourceID) {
  // Exports the part of the run that belongs to one target. It waits for pending messages without
  // asking, so the target's latest entries are included, and the title is the project's file name
  // without its folder.
  const std::string projectFile = GetProjectFileName();
  return ExportLog(expander, fileName, format, htmlStyle, htmlTheme, exportOptions, otherXMLParameters, templateFile,
                   sourceID, /*waitForCompletion=*/true, std::filesystem::path(projectFile).filename().string(),
                   projectFile,
                   [&](IQXLogArchive& a, const std::string& buildID, TExportFormat f, const std::string& t,
                       const std::string& p, std::string& out) {
                     return a.ExportBuildLogTarget(f, buildID, t, p, targetID, out, exportOptions);
                   });
}

bool TQXApplication::ExportActionLog(const TRef<IStringExpand>& expander, const std::string& actionID, bool recursive,
                                     const std::string& fileName, TExportFormat format, TLogExportHTMLStyle htmlStyle,
                                     TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                                     const TStringList* otherXMLParameters, const std::string& templateFile,
                                     const std::string& sourceID) {
  // Exports one action, with those below it when `recursive` is set. The title is left empty,
  // unlike in the target export, and the wait is again not optional.
  return ExportLog(expander, fileName, format, htmlStyle, htmlTheme, exportOptions, otherXMLParameters, templateFile,
                   sourceID, /*waitForCompletion=*/true, /*title=*/"", GetProjectFileName(),
                   [&](IQXLogArchive& a, const std::string& buildID, TExportFormat f, const std::string& t,
                       const std::string& p, std::string& out) {
                     return a.ExportBuildLogAction(f, buildID, t, p, actionID, recursive, out, exportOptions);
                   });
}

bool TQXApplication::TransformXMLLog(const TRef<IStringExpand>& expander, const std::string& xmlFileName,
                                     const std::string& outputFileName, TExportFormat format,
                                     TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme,
                                     TQXLogExportOptions exportOptions, const TStringList* otherXMLParameters,
                                     const std::string& templateFile) {
  // The transformer is made for this one rendering and is given this instance, so that it can
  // query the interfaces it needs.
  TRef<IQXLogTransformer> transformer =
      TCoreIoC::Resolve<IQXLogTransformerFactory>()->CreateLogTransformer(TRef<IInterface>(this));
  // When the rendering raises, the XML file stays for the user to inspect.
  bool result = transformer->Transform(expander, outputFileName, templateFile, otherXMLParameters, exportOptions,
                                       htmlTheme, htmlStyle, format, xmlFileName);
  // The XML is removed when the transformer returns true and also when it returns false. A caller
  // therefore must not pass a file that it wants to keep.
  RemoveFile(xmlFileName);
  return result;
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
  // The new instance has no channels and no variable namespaces yet, and their getters return
  // null; LoadProject, NewProject or SetParentApplication makes them.
  return MakeInterface<IQXApplicationInstance, TQXApplication>(useLogFile);
}

}  // namespace Kestro::Core
