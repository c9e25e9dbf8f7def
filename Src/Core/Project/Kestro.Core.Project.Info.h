// The project information file: an XML side file beside the project file,
// named like it with the extension ".rvpInf", holding what belongs to one
// user's work with the project rather than to the project: watch
// expressions, the designer's collapsed nodes, values that actions and
// property sets persist between runs, the values of persistent project
// variables, the author and notes, and the start, run time and result of the
// last run.
//
// The file is read and written only while the cross-process lock of its
// file name is held, so a designer and a command-line run of one project
// never see a half-written file; it is written through a temporary file and
// a rename, so a failed save leaves the old file whole. A file that cannot be
// read raises an error naming the file and leaves the values in memory as
// they were.
//
// Layout (UTF-8, no declaration, indented by 2): root `project` with
// `watches` (`watch`...), `collapsedNodes`, `actions` (`action id=`... with
// one element per value), `propertysets` (`propertyset name=`...),
// `variables` (one element per variable holding a CDATA section with the
// value escaped for XML, quotes included) and `properties` (`Author`,
// `Notes` as CDATA, `LastBuildRun` "hh:mm:ss", `LastBuildStart` in the
// process's short date and long time format, `LastBuildState`).
//
// Password variables are stored enciphered with the project's algorithm and
// its built-in default key: this hides them from a casual reader of the file
// only; anyone holding the library can read them back.
//
// When no ".rvpInf" file exists, `Load(true)` migrates the older side files:
// ".qxv" (XML, persistent variable values) and ".qxd" (INI: a section named
// "{...}" holds an action's values, any other a property set's).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

// `fileName` with its extension (from the last "." of its last part)
// replaced by `extension`; empty for an empty name.
std::string ChangeFileExtension(const std::string& fileName, const std::string& extension);

// Whether a project's information holds something set since the file was
// last read or written: a project that keeps nothing (an included one whose
// run stored nothing) has nothing to write.
class IQXProjectInfoState : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectInfoState, "{8D1F4B27-6A39-4E5C-9B02-3C7E1A5D84F6}")
  virtual bool GetProjectInfoModified() = 0;
};

class TQXProjectInfo {
 public:
  TQXProjectInfo() = default;
  explicit TQXProjectInfo(const std::string& AProjectFilename);
  TQXProjectInfo(const TQXProjectInfo&) = delete;
  TQXProjectInfo& operator=(const TQXProjectInfo&) = delete;

  // The ".rvpInf" name of a project file (empty for an empty name).
  void SetProjectFilename(const std::string& AFilename);
  std::string GetProjectInfoFilename() const { return FProjectInfoFilename; }
  const std::string& FileName() const { return FProjectInfoFilename; }

  void GetWatchesList(TStringList& AList) const;
  void SetWatchesList(const TStringList& AList);
  void GetCollapsedNodeStates(TStringList& AList) const;
  void SetCollapsedNodeStates(const TStringList& AList);

  // Value names and IDs are compared ignoring letter case (A-Z).
  void ActionPersistValue(const std::string& AActionID, const std::string& AValueName, const std::string& AValue);
  std::string ActionRetrieveValue(const std::string& AActionID, const std::string& AValueName) const;
  void ActionClearPersistValues(const std::string& AActionID);
  void PropertySetPersistValue(const std::string& APropSetName, const std::string& AValueName,
                               const std::string& AValue);
  std::string PropertySetRetrieveValue(const std::string& APropSetName, const std::string& AValueName) const;
  void PropertySetClearValues(const std::string& APropSetName);
  bool PropertySetSectionExists(const std::string& APropSetName) const;
  void PropertySetGetNames(const std::string& APropSetName, TStringList& ANamesSL) const;

  void SetPersistentVariableValue(const std::string& AVarName, const std::string& AVarValue);
  std::string GetPersistentVariableValue(const std::string& AVarName) const;
  bool PersistentVariableExists(const std::string& AVarName) const;
  // Empties the values without marking the info modified.
  void ClearPersistentVariables();

  // Stores the text of every persistent variable of the namespace's own
  // list, proxies left out (password values enciphered), keeping other
  // stored values.
  void UpdatePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const TRef<IVariableNameSpace>& variableNameSpace);
  // The same after emptying the stored values.
  void SavePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const TRef<IVariableNameSpace>& variableNameSpace);
  // Gives every persistent project variable (not a proxy) of the
  // namespace's own list its stored value, deciphering passwords.
  void LoadPersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const TRef<IVariableNameSpace>& variableNameSpace);

  void ApplyProjectProperties(const std::string& AProjectAuthor, const std::string& AProjectNotes,
                              TDateTime ALastBuildStart, TDateTime ALastBuildRun, bool ALastBuildState,
                              const std::string& ALastBuildID);

  void Load(bool AttemptToUpgrade);
  void Save();

  bool GetModified() const { return FModified; }
  bool Modified() const { return FModified; }
  const std::string& ProjectAuthor() const { return FData.ProjectAuthor; }
  const std::string& ProjectNotes() const { return FData.ProjectNotes; }
  TDateTime LastBuildStart() const { return FData.LastBuildStart; }
  TDateTime LastBuildRun() const { return FData.LastBuildRun; }
  bool LastBuildState() const { return FData.LastBuildState; }
  // How long a save or load waits for the file's lock (milliseconds).
  void SetLockTimeOut(int32_t value) { FLock.SetTimeOut(value); }

 private:
  using TValues = std::vector<std::pair<std::string, std::string>>;
  struct TSection {
    std::string Key;
    TValues Values;
  };
  struct TData {
    std::vector<std::string> Watches;
    std::string CollapsedNodes;
    std::vector<TSection> ActionPersist;
    std::vector<TSection> PropertySets;
    TValues PersistentVariables;  // in the order first stored
    TDateTime LastBuildRun = 0;
    TDateTime LastBuildStart = 0;
    bool LastBuildState = false;
    std::string ProjectAuthor;
    std::string ProjectNotes;
  };

  static void PersistValue(std::vector<TSection>& sections, const std::string& key, const std::string& name,
                           const std::string& value);
  static const TSection* FindSection(const std::vector<TSection>& sections, const std::string& key);
  static std::string FindValue(const TValues& values, const std::string& name);
  static void SetValue(TValues& values, const std::string& name, const std::string& value);
  void ReadDocument(const std::string& xmlFileBytes, TData& data) const;
  std::string WriteDocument() const;
  bool MigrateOldFiles();
  void StoreVariables(TCryptoAlgorithm cryptoAlgorithm, const TRef<IVariableNameSpace>& variableNameSpace);

  std::string FProjectInfoFilename;
  TData FData;
  bool FModified = false;
  TFileMutex FLock;
};

}  // namespace Kestro::Core
