// The continuous-integration build context: when a build server runs a
// project as a step of a build, it writes a context file (XML, root element
// "context") that describes the build: its identity and timing, the change
// sets that triggered it (with files, issues, branch, repository and user),
// the repositories it built from, the build agent's properties and the
// server's variables. This unit loads that file into a read-only tree of
// automation objects.
//
// One context object per process (`VentrixContext`, made empty on first
// use); `Register` offers it to scripts as the global object "Ventrix"; the
// host loads the file with `LoadFromFile` before the run; the trigger files
// can take their list from it.
//
// Loading (see the source for each element):
// - A missing or unreadable file: false, nothing changes.
// - Otherwise the file name is kept and the root "context" is read; a root
//   without "context-major-version" exactly "2" (compared as text) clears
//   the file name and sets `GetErrors`, and the load still answers true.
// - Each of "build", "build-repositories", "agent-properties", "variables"
//   present in the file replaces the object of an earlier load; an absent
//   one keeps it. Objects handed out earlier stay valid and unchanged.
// - A date-time ("yyyy-mm-dd hh:nn:ss") that does not convert raises
//   EConvertError; a "variable" without a "name" attribute raises
//   EArgumentOutOfRangeException. Such errors leave the objects that the
//   load replaced before them replaced.
//
// Script members: names ignore letter case; every member is read alike by a
// call or a property read; nothing can be written. The misspelled names
// "elasped", "hasnewchnages" and "worlspacepath" are the build's real
// member names. Lists answer "count" and their elements under the decimal
// index as name ("0", "1" ...).
//
// Thread safety: loaded once by the host before a run, then only read.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.DispatchWrapper.h"
#include "Platform/XML/Kestro.Platform.XML.h"
#include "RTL/Kestro.RTL.DateTime.h"

namespace Kestro::Core {

// The minor version of the file that made an object ("v" + the attribute's
// value). Values outside v0..v10 are kept as they are, without error.
enum class ContextMinorVersion : int32_t { v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10 };

using TXmlElement = Kestro::Platform::TXmlNode;

class IVentrixContextVersionDotNet : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextVersionDotNet, "{EF86A023-1A79-4D4E-8FFD-BADBACE853D7}")
  virtual void Init(int32_t major, int32_t minor, int32_t build, int32_t revision) = 0;
  virtual int32_t GetMajor() = 0;
  virtual int32_t GetMinor() = 0;
  virtual int32_t GetBuild() = 0;
  virtual int32_t GetRevision() = 0;
};

class IVentrixContextVersionWindows : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextVersionWindows, "{17B5B523-399A-4CEA-9203-0889F4EBD141}")
  virtual void Init(int32_t major, int32_t minor, int32_t release, int32_t build) = 0;
  virtual int32_t GetMajor() = 0;
  virtual int32_t GetMinor() = 0;
  virtual int32_t GetRelease() = 0;
  virtual int32_t GetBuild() = 0;
};

class IVentrixContextVersion : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextVersion, "{48D0497A-D40A-498A-97C4-2B6DB4341767}")
  // Splits the text at "."; one to four parts are converted in order (0 for
  // a part that is not an integer, 0 for a missing part); more than four
  // parts give all zeros.
  virtual void SetVersionString(const std::string& value) = 0;
  virtual TRef<IVentrixContextVersionDotNet> GetDotNet() = 0;
  virtual TRef<IVentrixContextVersionWindows> GetWindows() = 0;
};

class IVentrixContextProject : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextProject, "{2F8F06A8-EE22-413E-9A03-81F3BD5789C9}")
  virtual std::string GetID() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetSlug() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextConfiguration : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextConfiguration, "{1C3D3C43-2876-4726-A594-463384FC3FD9}")
  virtual std::string GetID() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetSlug() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextRepository : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextRepository, "{7D3E4683-5786-4DDE-8140-39735F01ECFF}")
  virtual std::string GetName() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextBranch : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextBranch, "{156A1F63-8785-469E-8C63-3A212506D4B0}")
  virtual std::string GetBranchName() = 0;
  virtual std::string GetDisplayName() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextUser : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextUser, "{889AFF91-65FA-44FA-8139-C40737276042}")
  virtual std::string GetName() = 0;
  virtual std::string GetFullname() = 0;
  virtual std::string GetFirstName() = 0;
  virtual std::string GetSurname() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextFile : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextFile, "{87B50A7C-EEFC-432F-B713-D524BD6AC38F}")
  virtual std::string GetAction() = 0;
  virtual std::string GetActionName() = 0;
  virtual std::string GetChangeSetID() = 0;
  virtual TDateTime GetDate() = 0;
  virtual std::string GetFilename() = 0;
  virtual std::string GetRelativePath() = 0;
  virtual std::string GetRelativePathToFile() = 0;
  virtual std::string GetRepositoryPath() = 0;
  virtual std::string GetVersion() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextFiles : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextFiles, "{CF745DFC-294E-48AA-ADBB-BE575D6F6E8B}")
  virtual int32_t GetCount() = 0;
  // The callers keep the index below the count.
  virtual TRef<IVentrixContextFile> GetFiles(int32_t index) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextIssue : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextIssue, "{BA8D7D20-E3FC-430A-B3B4-1CC3D9DE2227}")
  virtual std::string GetName() = 0;
  virtual std::string GetParams() = 0;
  virtual std::string GetURL() = 0;
  virtual std::string GetUserFullname() = 0;
  virtual std::string GetUserName() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextIssues : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextIssues, "{8C9E282A-0A42-4343-A03A-FCBAC1BB3D4F}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IVentrixContextIssue> GetIssues(int32_t index) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextChangeSet : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextChangeSet, "{A1731062-349E-4820-A63E-A4C25BAE7247}")
  virtual std::string GetComment() = 0;
  virtual TDateTime GetCreated() = 0;
  virtual std::string GetRepoChangeSetID() = 0;
  virtual bool GetTriggeredBuild() = 0;
  virtual TRef<IVentrixContextFiles> GetFiles() = 0;
  virtual TRef<IVentrixContextIssues> GetIssues() = 0;
  virtual TRef<IVentrixContextRepository> GetRepository() = 0;
  virtual TRef<IVentrixContextBranch> GetBranch() = 0;
  virtual TRef<IVentrixContextUser> GetUser() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextChangeSets : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextChangeSets, "{D2440B98-41E1-4C6A-A9AC-92862B26FB51}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IVentrixContextChangeSet> GetChangeSets(int32_t index) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextBuild : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextBuild, "{679AAE4A-A98A-4610-A329-86096B975713}")
  virtual int32_t GetBuildNumber() = 0;
  virtual int32_t GetElasped() = 0;
  virtual bool GetHasNewChanges() = 0;
  virtual int32_t GetID() = 0;
  virtual std::string GetPriority() = 0;
  virtual TDateTime GetStartedAt() = 0;
  virtual int32_t GetTimeOnQueue() = 0;
  virtual std::string GetStartedBy() = 0;
  virtual std::string GetWorkspacePath() = 0;
  virtual TRef<IVentrixContextChangeSets> GetChangesSet() = 0;
  virtual TRef<IVentrixContextProject> GetProject() = 0;
  virtual TRef<IVentrixContextVersion> GetVersion() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
  // Not offered to scripts.
  virtual TRef<IVentrixContextConfiguration> GetConfiguration() = 0;
  virtual std::string GetVersionString() = 0;
};

class IVentrixContextBuildRepo : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextBuildRepo, "{2F77BDC8-49EA-44AF-9F1F-9DC5792364E1}")
  virtual std::string GetBranch() = 0;
  virtual std::string GetBranchDisplayName() = 0;
  virtual std::string GetRepoName() = 0;
  virtual std::string GetRepoType() = 0;
  virtual std::string GetURL() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextBuildRepos : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextBuildRepos, "{4460C0F6-9D0A-4473-856B-8DAC79FCD560}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IVentrixContextBuildRepo> GetRepo(int32_t index) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextAgentProperty : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextAgentProperty, "{EF5B8DD2-92F9-4E4A-9545-898611DBFE82}")
  virtual std::string GetPropertyName() = 0;
  virtual std::string GetNamespace() = 0;
  virtual std::string GetValue() = 0;
  virtual bool GetIsUserSupplied() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextAgentProperties : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextAgentProperties, "{17B5B390-23D5-444F-B802-514707D754FA}")
  virtual int32_t GetCount() = 0;
  virtual TRef<IVentrixContextAgentProperty> GetAgentProperty(int32_t index) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextVariable : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextVariable, "{084A29A0-8C2F-458F-AF8E-57011892136F}")
  virtual std::string GetName() = 0;
  virtual std::string GetValue() = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextVariables : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContextVariables, "{D4608563-E2E7-4737-899F-3775447CC48A}")
  virtual int32_t GetCount() = 0;
  // Null outside the list.
  virtual TRef<IVentrixContextVariable> GetVariable(int32_t index) = 0;
  // The variable whose name matches ignoring A-Z case (the later of two
  // such), or null.
  virtual TRef<IVentrixContextVariable> GetVariableByName(const std::string& name) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContext : public virtual IDispatch {
 public:
  KS_INTERFACE(IVentrixContext, "{7A88ECF3-10B3-4CD2-8831-C112B14B59CD}")
  // The last version error; a later good load does not clear it.
  virtual std::string GetErrors() = 0;
  virtual TRef<IVentrixContextBuild> GetBuild() = 0;
  virtual TRef<IVentrixContextBuildRepos> GetRepos() = 0;
  virtual TRef<IVentrixContextAgentProperties> GetAgentProperties() = 0;
  // A context file is loaded (and had the right version).
  virtual bool GetIsRunningUnderVentrix() = 0;
  // The server's variables and its request that they be taken over: for the
  // component that starts the run, not for scripts.
  virtual TRef<IVentrixContextVariables> GetVariables() = 0;
  virtual bool GetAutoLoadVariables() = 0;
  virtual bool LoadFromFile(const std::string& fileName) = 0;
  virtual bool LoadFromElement(const TXmlElement& element) = 0;
};

class IVentrixContextPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IVentrixContextPrivate, "{FB1F54D6-9926-462A-B789-9E028EF1F180}")
  virtual bool GetAutoLoadVariables() = 0;
};

// The process-wide context, made empty on first use (thread-safe).
TRef<IVentrixContext> VentrixContext();
// A new, empty context apart from the process-wide one.
TRef<IVentrixContext> NewVentrixContext();

namespace VentrixContextUnit {
// Registers the process-wide context with the scripting service as the
// global script object "Ventrix".
void Register();
// Releases the process-wide context; the next use makes a new, empty one.
void ShutDown();
}  // namespace VentrixContextUnit

}  // namespace Kestro::Core
