// The trigger files of a run: the source files whose change started it,
// each with its version, user, action and comment. One process-wide list
// (`TriggerFilesUnit::Instance`, made empty on first use) is filled by the
// component that starts the run, from a trigger XML file or from the build
// context, and read by scripts, the expression language ("QXTriggerFiles")
// and the trigger-files iterator.
//
// Trigger XML file: root "TriggerOutput" (attribute "TriggerName",
// optional), under it "ArrayOfModifications" with "FileModificationItem"
// elements; each has the attribute "name" and a "values" element of "value"
// elements whose attribute "type" is "Version", "User", "Action" or
// "Comment" (the first value of a type counts; other types are ignored).
//
// Script members (names ignore letter case, all read-only):
//   a file: ToString (100), FileName (101), Version (102), UserName (103),
//     Comment (104), Action (105);
//   the list: Item(index) (100; null outside the list, refused without an
//     index), Count (101), ToString (102), FileName (103), TriggerName (104).
//
// Thread safety: the list's contents are guarded by a lock of its own; it is
// meant to be filled before a run and only read while actions run.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.DispatchWrapper.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"

namespace Kestro::Core {

class TQXTriggerFileInfo : public TQXInterfacedDispatchWrapper, public IQXTriggerFileInfo, public IDispatchMemberInfo {
 public:
  TQXTriggerFileInfo(std::string fileName, std::string version, std::string userName, std::string comment,
                     std::string action);

  std::string GetFileName() override { return FFileName; }
  std::string GetVersion() override { return FVersion; }
  std::string GetUserName() override { return FUserName; }
  std::string GetComment() override { return FComment; }
  std::string GetAction() override { return FAction; }
  std::string ToString() override;
  // <FileModificationItem name="..."><values> then a "value" element for
  // each of version, action, user name and comment that is not empty, in
  // that order </values></FileModificationItem>, on one line. The name is
  // escaped with quotes, the values without.
  std::string ToXMLString() override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

 private:
  const std::string FFileName;
  const std::string FVersion;
  const std::string FUserName;
  const std::string FComment;
  const std::string FAction;
};

class TQXTriggerFiles : public TQXInterfacedDispatchWrapper, public IQXTriggerFiles, public IDispatchMemberInfo {
 public:
  int32_t GetCount() override;
  bool LoadFromFile(const std::string& fileName) override;
  // From each change set of the build, in order, each of its files: the
  // file's relative path to the file, the change set's repository change-set
  // ID, the user's full name (else the user's name), the file's action name
  // and the change set's comment. Nothing changes for a null context or one
  // without a build or change-set list.
  bool LoadFromVentrixContext(const TRef<IVentrixContext>& context) override;
  TRef<IQXTriggerFileInfo> GetItem(int32_t index) override;
  void Add(const std::string& fileName, const std::string& version, const std::string& userName,
           const std::string& action, const std::string& comment) override;
  std::string ToString() override;
  std::string GetFileName() override;
  std::string GetTriggerName() override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

 private:
  std::mutex FLock;  // guards the three fields below
  std::vector<TRef<IQXTriggerFileInfo>> FItems;
  std::string FFileName;
  std::string FTriggerName;
};

namespace TriggerFilesUnit {
// The process-wide list, made empty on first use (thread-safe).
TRef<IQXTriggerFiles> Instance();
// Releases the process-wide list; the next use makes a new, empty one.
void ShutDown();
// Installs the process-wide list as the one the layers below see.
void RegisterTypes();
}  // namespace TriggerFilesUnit

// The name of the root element of the XML file `fileName`; empty when the
// file cannot be read as XML. A host checks with it that a file it was given
// as trigger files or as a build context is of that kind: the loaders take a
// document of another root as one that holds nothing.
std::string XmlFileRootName(const std::string& fileName);

}  // namespace Kestro::Core
