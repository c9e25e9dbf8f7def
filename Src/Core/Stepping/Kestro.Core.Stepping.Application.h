// The application instance: one loaded project with everything a run of it
// needs (the project, the action and variable message channels, the
// `Environment` and `Application` namespaces above the project's own, the
// host's watch list, the run-history log when one is used, and the including
// instance when the project is included by another).
//
// A host makes one instance per project it opens (`NewApplicationInstance`);
// the Include Project action and the stepper's project hooks make one per
// included project. An included instance shares its parent's action channel
// (so its run is logged inside the parent's) and sees the parent's variable
// channel through a proxy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

class IVariableNameSpace;
class ISerializable;
class IProjectObject;
class IProjectObjectList;

// Which run-history log an instance opens when it loads a project.
enum class TProjectLogMode : uint8_t {
  DontLoad = 0,   // no log archive
  Load = 1,       // the project's own log file
  UseTemp = 2,    // always a temporary log file
  UseConfig = 3,  // like Load; the log folder may be redirected by the ".rvlcfg" file
};

// TProjectFileVersion (the generation of a project file) is declared with
// the project.

// Host callback for actions whose package definition is missing: sets
// `raiseException` to fail the load instead of dropping the action.
using TQXAPDefnNotFoundProc = std::function<void(const std::string& actionDesc, bool& raiseException)>;
// The instance is the owner of its log receiver (the receiver asks it for the
// action message channel and whether runs are archived, and holds it weakly).
class IQXApplicationInstance : public virtual IQXLogReceiverOwner {
 public:
  KS_INTERFACE(IQXApplicationInstance, "{F71B9321-25DD-45BD-AADA-E7A29224AC3C}")
  virtual bool GetModified() = 0;
  virtual void SetModified(bool value) = 0;
  virtual TRef<IQXProject> GetProject() = 0;
  // The run-history log of a stand-alone instance; null for an included one
  // and for an instance without a log.
  virtual TRef<IQXLogArchive> GetLogFile() = 0;
  virtual bool LoadProject(const std::string& fileName, TProjectLogMode loadLog,
                           const TRef<IQXApplicationInstance>& parent, bool hookNamespace,
                           const TDBProgressCallback& dbProgressCallback) = 0;
  virtual bool SaveProject(const std::string& fileName, bool attachToNewProject) = 0;
  virtual void SaveProjectInfo() = 0;
  virtual void LoadProjectInfo() = 0;
  virtual void NewProject() = 0;
  virtual void CloseProject() = 0;
  virtual std::string GetProjectFileName() = 0;
  virtual void SetProjectFileName(const std::string& value) = 0;
  virtual TStringList& GetWatchList() = 0;
  virtual void SetWatchList(const TStringList& value) = 0;
  virtual void LoadWatchList() = 0;
  virtual void SaveWatchList() = 0;
  virtual TProjectFileVersion GetProjectFileVersion() = 0;
  // The own log receiver, or the including instance's.
  virtual TRef<IQXLogReceiver> GetLogReceiver() = 0;
  virtual void SetLogReceiver(const TRef<IQXLogReceiver>& value) = 0;
  virtual TRef<IMessageChannel> GetVariableMessageChannel() = 0;
  // The project's namespace, or the `Application` namespace without a project.
  virtual TRef<IVariableNameSpace> GetVariableNameSpace() = 0;
  virtual bool GetIsConsole() = 0;
  virtual bool GetIsInteractive() = 0;
  virtual void SetIsInteractive(bool value) = 0;
  virtual bool GetProjectIsReadOnly() = 0;
  virtual bool GetLogIsReadOnly() = 0;
  // Exports of the current run's log (the newest run of the receiver's
  // archive) to `fileName`: the whole run, one action list's part (by its
  // object ID) or one action's part. Each first posts an export request
  // named `sourceID` on the action channel and waits until every message
  // posted before it is in the archive (the whole-run export only with
  // `waitForCompletion`; once a run has completed, its host finds
  // everything written without it). HTML is rendered from
  // an XML export through a stylesheet. True on success; raises
  // "Unable to open current log." when the archive holds no run.
  virtual bool ExportCurrentLog(const TRef<IStringExpand>& expander, const std::string& fileName,
                                TExportFormat format, TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme,
                                TQXLogExportOptions exportOptions, const TStringList* otherXMLParameters,
                                const std::string& templateFile, const std::string& sourceID,
                                bool waitForCompletion) = 0;
  virtual bool ExportTargetLog(const TRef<IStringExpand>& expander, const std::string& targetID,
                               const std::string& fileName, TExportFormat format, TLogExportHTMLStyle htmlStyle,
                               TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                               const TStringList* otherXMLParameters, const std::string& templateFile,
                               const std::string& sourceID) = 0;
  virtual bool ExportActionLog(const TRef<IStringExpand>& expander, const std::string& actionID, bool recursive,
                               const std::string& fileName, TExportFormat format, TLogExportHTMLStyle htmlStyle,
                               TLogExportHtmlTheme htmlTheme, TQXLogExportOptions exportOptions,
                               const TStringList* otherXMLParameters, const std::string& templateFile,
                               const std::string& sourceID) = 0;
  virtual TRef<IQXBuildHistoryCollection> GetBuildHistoryCollection() = 0;
  // The project as a KSXML document (the writer that holds it: query
  // IKSXMLWriter), its name set to the project file's name. With the flags,
  // the Environment namespace (reloaded from the process environment first)
  // and the Application namespace follow it; the host decides whether the
  // environment belongs in the document, since it may hold secrets.
  virtual TRef<IInterface> ExportProjectAsXML(bool includeEnvirVars, bool includeSystemVars) = 0;
  virtual void SetDisableSaveLogtoArchive(bool value) = 0;
  virtual void ResetVariables() = 0;
  virtual void ResetNonProxyVariables() = 0;
  virtual TQXAPDefnNotFoundProc GetQXAPDefnNotFoundProc() = 0;
  virtual void SetQXAPDefnNotFoundProc(TQXAPDefnNotFoundProc value) = 0;
  virtual int32_t GetRefCount() = 0;
  virtual bool GetProjectLoaded() = 0;
  // A new list of the project's named objects of one category (letter case
  // ignored), empty without a project.
  virtual TRef<IProjectObjectList> GetObjectList(const std::string& category) = 0;
  // The named object that the project's object service finds, or null.
  virtual TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) = 0;
  virtual std::string GetEntryActionListID() = 0;
  virtual void SetEntryActionListID(const std::string& value) = 0;
  // With a parent the instance becomes included, with null stand-alone.
  virtual void SetParentApplication(const TRef<IQXApplicationInstance>& parent, bool hookNamespace) = 0;
  virtual TRef<IQXApplicationInstance> GetParent() = 0;
  // Expands with the variables' default values in the given namespace.
  virtual std::string ExpandExpression(const std::string& value, const TRef<IVariableNameSpace>& variableNamespace,
                                       bool raiseExceptions) = 0;
  virtual void ReloadSystemVariables() = 0;
};

// The log files of an instance: how it names, checks, opens and replaces the
// run-history log of its project, and renders exported logs.
class IQXApplicationLogFiles : public virtual IInterface {
 public:
  KS_INTERFACE(IQXApplicationLogFiles, "{B4E1C7A2-6F0D-4C35-8E9B-2A7D5F13C6E8}")
  // The log file for the loaded project: beside it with ".log5" (".log4" for
  // first- to fourth-generation versions), an older-rule name when such a
  // file exists, and with `UseConfig` in the folder that the project's
  // ".rvlcfg" file names for this computer and user. Empty without a file.
  virtual std::string GetLogFileName(TProjectFileVersion version, TProjectLogMode loadLog) = 0;
  // What the last choice of the log file passed over, one line each (an
  // ".rvlcfg" file that other users could have written is not followed).
  virtual std::vector<std::string> GetLogFileWarnings() = 0;
  // Whether the file can be opened for writing; `error` says why not.
  virtual bool PreCheckProjectLogfile(const std::string& fileName, std::string& error) = 0;
  // Opens the archive on the file (read-only when the file is); raises
  // "Unable to read log file: " + the archive's error.
  virtual void OpenLogFile(const std::string& fileName, const TDBProgressCallback& dbProgressCallback) = 0;
  // Opens the run history of the loaded project as LoadProject with
  // `loadLog` opens it (a temporary log for a file of an older generation
  // or UseTemp; nothing for DontLoad or with saving to the archive
  // disabled); raises as LoadProject does when it cannot. A host that
  // loads with DontLoad and checks the project first opens the history
  // only for a run that starts: a run refused before it starts leaves no
  // history behind.
  virtual void OpenProjectLog(TProjectLogMode loadLog, const TDBProgressCallback& dbProgressCallback) = 0;
  // Opens the archive on a new temporary log in the temporary folder.
  virtual void OpenNewTemporaryLogFile() = 0;
  // Closes and removes the temporary log in use, if any.
  virtual void DeleteTemporaryLogFile() = 0;
  // The path of the temporary log in use, empty when none.
  virtual std::string GetTemporaryLogFileName() = 0;
  // The ID of the newest run in the receiver's archive; raises
  // "Unable to open current log." when there is none.
  virtual std::string GetCurrentBuildID() = 0;
  // Renders the XML log file to HTML and removes the XML file.
  virtual bool TransformXMLLog(const TRef<IStringExpand>& expander, const std::string& xmlFileName,
                               const std::string& outputFileName, TExportFormat format,
                               TLogExportHTMLStyle htmlStyle, TLogExportHtmlTheme htmlTheme,
                               TQXLogExportOptions exportOptions, const TStringList* otherXMLParameters,
                               const std::string& templateFile) = 0;
};

// The variables of an instance's `Application` namespace by name, and the
// hook readers call for each object they create.
class IQXApplicationVariables : public virtual IInterface {
 public:
  KS_INTERFACE(IQXApplicationVariables, "{D139BF22-7A6C-4E85-B10E-9C33A066E4C3}")
  // The built-in project variables (PROJECTDIR, RVPROJECT, PROJECTFILENAME,
  // PROJECTFILE, PROJECTEXT and their RV... twins) for `fileName`: each gets
  // the text as its default and as its value (as the two calls below set
  // them).
  virtual void SetProjectApplicationVars(const std::string& fileName) = 0;
  // Sets the value through the namespace (whose rule decides whether an
  // unknown name is created). A text is a value from outside the project
  // (IVariableNameSpace::SetVariableText): data, its quotes characters.
  virtual void SetApplicationVariable(const std::string& name, const Variant& value) = 0;
  // Sets the default of an existing variable; nothing for an unknown name.
  // The text is data from outside the project (a path, a flag), which a
  // reset takes as it stands (IVariableInternals::SetDefaultAsData): a
  // project in a folder "fix 50% off" reads its folder as written.
  virtual void SetApplicationVariableDefaultValue(const std::string& name, const std::string& value) = 0;
  // The default of the variable; empty for an unknown name.
  virtual std::string GetVariableDefaultValue(const std::string& name) = 0;
  // A project made while reading takes the instance's file name.
  virtual void ProjectObjectCreated(const TRef<ISerializable>& object) = 0;
};

// A project that cannot be loaded. When its text cannot be read, the
// errors of the text come along one by one (see EProjectSyntaxError).
class EQXProjectLoadException : public Exception {
 public:
  explicit EQXProjectLoadException(std::string message, std::vector<TProjectLoadProblem> syntaxErrors = {})
      : Exception(std::move(message)), FSyntaxErrors(std::move(syntaxErrors)) {}
  const char* ClassName() const noexcept override { return "EQXProjectLoadException"; }
  const std::vector<TProjectLoadProblem>& SyntaxErrors() const { return FSyntaxErrors; }

 private:
  std::vector<TProjectLoadProblem> FSyntaxErrors;
};

// The generation of a project file by its extension (".rvp"/".rvz" rv1 ...
// ".rvp4"/".rvz4" rv4, anything else rv5).
TProjectFileVersion ProjectFileVersionOf(const std::string& fileName);

// The full path of a project file named relative to the current folder, as
// an instance records it when it loads the file.
std::string AbsoluteProjectPath(const std::string& name);

// A new, empty application instance.
TRef<IQXApplicationInstance> NewApplicationInstance(bool useLogFile);

}  // namespace Kestro::Core
