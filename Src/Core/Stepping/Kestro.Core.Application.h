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

#include "Core/Project/Interfaces/Kestro.Core.Project.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.StringList.h"

namespace Kestro::Core {

class IMessageChannel;
class IVariableNameSpace;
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
// Progress of opening a log file.
using TDBProgressCallback =
    std::function<void(const std::string& progressMessage, int32_t progressPercent, bool closeMessage)>;

class IQXApplicationInstance : public virtual IInterface {
 public:
  KS_INTERFACE(IQXApplicationInstance, "{F71B9321-25DD-45BD-AADA-E7A29224AC3C}")
  virtual bool GetModified() = 0;
  virtual void SetModified(bool value) = 0;
  virtual TRef<IQXProject> GetProject() = 0;
  // The run-history objects are seen through IInterface (query
  // IQXLogArchive, IQXLogReceiver, IQXBuildHistoryCollection): the run-history
  // layer is not below this one.
  virtual TRef<IInterface> GetLogFile() = 0;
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
  virtual TRef<IInterface> GetLogReceiver() = 0;
  virtual void SetLogReceiver(const TRef<IInterface>& value) = 0;
  virtual TRef<IMessageChannel> GetActionMessageChannel() = 0;
  virtual TRef<IMessageChannel> GetVariableMessageChannel() = 0;
  // The project's namespace, or the `Application` namespace without a project.
  virtual TRef<IVariableNameSpace> GetVariableNameSpace() = 0;
  virtual bool GetIsConsole() = 0;
  virtual bool GetIsInteractive() = 0;
  virtual void SetIsInteractive(bool value) = 0;
  virtual bool GetProjectIsReadOnly() = 0;
  virtual bool GetLogIsReadOnly() = 0;
  virtual TRef<IInterface> GetBuildHistoryCollection() = 0;
  virtual bool GetDisableSaveLogtoArchive() = 0;
  virtual void SetDisableSaveLogtoArchive(bool value) = 0;
  virtual void ResetVariables() = 0;
  virtual void ResetNonProxyVariables() = 0;
  virtual TQXAPDefnNotFoundProc GetQXAPDefnNotFoundProc() = 0;
  virtual void SetQXAPDefnNotFoundProc(TQXAPDefnNotFoundProc value) = 0;
  virtual int32_t GetRefCount() = 0;
  virtual bool GetProjectLoaded() = 0;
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

KS_DECLARE_EXCEPTION(EQXProjectLoadException, Exception);

// The generation of a project file by its extension (".rvp"/".rvz" rv1 ...
// ".rvp4"/".rvz4" rv4, anything else rv5).
TProjectFileVersion ProjectFileVersionOf(const std::string& fileName);

// A new, empty application instance.
TRef<IQXApplicationInstance> NewApplicationInstance(bool useLogFile);

}  // namespace Kestro::Core
