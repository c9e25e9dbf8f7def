/*
 * Defines a named file set: the action keeps the set object, registers it with the project's
 * object service and, when run, builds its file list and logs it. The set arrives through
 * AddChildObject and is registered there, or in Loaded if no service could be reached before.
 * FRegisteredWith remembers the service that took it, and because sets are found by name, a rename
 * or replacement takes the registered set out first. Execute binds the name to this set, refreshes
 * it, logs the files and then applies FailIfNoFiles.
 */
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.ScopeExit.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXFileSetDefineAction, TQXAction)
  using A = TQXFileSetDefineAction;
  KS_ACTION_CLASS(TQXFileSetDefineAction);
  c.Attribute(SerializeAs("action.fileset.define"));
  c.Property("FileSetName", &A::GetFileSetName, &A::SetFileSetName);
  c.Property("FailIfNoFiles", &A::FailIfNoFiles, &A::FailIfNoFiles);
  c.Property("IncludeDateSizeInLog", &A::IncludeDateSizeInLog, &A::IncludeDateSizeInLog);
  // Not stored here because the value lives in the set, which GetChildren hands out as a child.
  c.Property("BaseDirectory", &A::GetBaseDirectory, &A::SetBaseDirectory)
      .Stored(false)
      .Attribute(TExpandedTextAttribute());
  c.Property("FileSet", &A::GetFileSetDispatch).Stored(false);
  c.PropertyAliases({"FileSetName=FileSet Name", "FailIfNoFiles=Fail if no files found",
                     "BaseDirectory=Base Directory"});
  c.PropertyHelp({"FileSetName=The name of the FileSet.  Use this name in other actions that refer to the FileSet",
                  "FailIfNoFiles=Fail the action if no files found that match the patterns and filters when the action "
                  "runs"});
KS_END_CLASS

TQXFileSetDefineAction::TQXFileSetDefineAction() { SetCanTerminate(true); }

TQXFileSetDefineAction::~TQXFileSetDefineAction() {
  try {
    // An exception leaving a destructor would end the program, so it must be caught here.
    UnRegisterFileSet();
  } catch (const std::exception&) {
    // The project is going away with its object list: nothing to undo.
  }
}

void TQXFileSetDefineAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("FileSet");
}

bool TQXFileSetDefineAction::ShowInCodeCompleteEx(const std::string&, const std::string& propertyName) {
  return propertyName != "FileSetObject" && propertyName != "FileSet";
}

void TQXFileSetDefineAction::BeforeDeletion() {
  // Must come before FFileSet is cleared, since unregistering needs the set; the destructor's
  // later call then finds none.
  UnRegisterFileSet();
  FFileSet = nullptr;
  TQXAction::BeforeDeletion();
}

void TQXFileSetDefineAction::TerminateAction() {
  TQXAction::TerminateAction();
  StopSignalled();
}

void TQXFileSetDefineAction::RegisterFileSet() {
  if (!FFileSet) return;
  TRef<IProjectObjectService> service = GetProjectObjectService();
  if (!service) return;
  service->RegisterObject(FFileSet);
  // Non-null marks the set as registered, and unregistering goes to this same service even if the
  // action can no longer reach it through its project.
  FRegisteredWith = service;
}

void TQXFileSetDefineAction::UnRegisterFileSet() {
  TRef<IProjectObjectService> service = FRegisteredWith ? FRegisteredWith : GetProjectObjectService();
  if (service && FFileSet) service->UnRegisterObject(FFileSet);
  FRegisteredWith = nullptr;
}

void TQXFileSetDefineAction::SetFileSetName(const std::string& value) {
  // An empty name is ignored rather than clearing the old one.
  if (value.empty() || value == FFileSetName) return;
  TRef<IProjectObjectService> service = GetProjectObjectService();
  // The prefix is repeated until the name is free: with Source and Copy_of_Source taken, Source
  // becomes Copy_of_Copy_of_Source.
  std::string name = value;
  // A name given on edit that another set has takes the prefix; a file being
  // read is never renamed: its actions name the sets as it defines them.
  if (service && !GetObjectStates().Contains(osReading) &&
      service->IsDuplicateObject(name, TQXFileSetObject::Category)) {
    while (service->IsDuplicateObject(name, TQXFileSetObject::Category)) name = "Copy_of_" + name;
    UnRegisterFileSet();
    FFileSetName = name;
    if (FFileSet) {
      FFileSet->Set_Name(name);
      RegisterFileSet();
    }
    return;
  }
  // The list keys its objects by name: the set leaves it under its old name.
  const bool wasRegistered = FRegisteredWith != nullptr;
  // Only a set that was registered goes back under its new name; otherwise registering is left to
  // AddChildObject or Loaded.
  if (wasRegistered) UnRegisterFileSet();
  FFileSetName = name;
  if (FFileSet) FFileSet->Set_Name(name);
  if (wasRegistered) RegisterFileSet();
}

std::string TQXFileSetDefineAction::GetBaseDirectory() { return FFileSet ? FFileSet->GetBaseDirectory() : std::string(); }

void TQXFileSetDefineAction::SetBaseDirectory(const std::string& value) {
  if (FFileSet) FFileSet->SetBaseDirectory(value);
}

Variant TQXFileSetDefineAction::GetFileSetDispatch() {
  if (!FFileSet) return Variant::Null();
  return FileSetDispatchOf(TRef<IInterface>(FFileSet.Get()));
}

void TQXFileSetDefineAction::GetChildren(const TSerializeChildProc& proc) {
  TQXAction::GetChildren(proc);
  if (FFileSet)
    if (TRef<ISerializable> s = FFileSet.As<ISerializable>()) proc(s);
}

void TQXFileSetDefineAction::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<IQXFileSet> set = child.As<IQXFileSet>()) {
    // The earlier set leaves the service before it is replaced, and the new one gets the action's
    // name before it is registered, because objects are found by name.
    UnRegisterFileSet();
    FFileSet = set;
    FFileSet->Set_Name(FFileSetName);
    RegisterFileSet();
    return;
  }
  TQXAction::AddChildObject(child);
}

void TQXFileSetDefineAction::Loaded() {
  TQXAction::Loaded();
  // A reader that adds the set before the action joins its project
  // registers it here.
  if (FFileSet && !FRegisteredWith) RegisterFileSet();
}

void TQXFileSetDefineAction::LogFileList(TQXFileSetObject& set) {
  const auto& entries = set.Entries();
  // Lines are gathered and sent LogBatchLines at a time, with the rest sent after the loop. If the
  // limit were 100, 250 files would give messages of 100, 100 and 50 lines.
  std::string batch;
  size_t lines = 0;
  size_t position = 0;
  try {
    for (position = 0; position < entries.size(); ++position) {
      if (IsTerminateRequested() || IsStopSignalled()) return;  // the gathered lines are dropped
      const TFileSetEntry& e = entries[position];
      // The break goes between lines only: once a batch was sent, lines is 0 again, so no message
      // begins with an empty line.
      if (lines > 0) batch += "\r\n";
      if (IncludeDateSizeInLog)
        batch += Format("%s, Size:%s, Date:%s",
                        {e.Path, std::to_string(e.Rec.Size), DateTimeToStr(FileDateToDateTimeValue(e.Rec.Time))});
      else
        batch += e.Path;
      if (++lines == LogBatchLines) {
        SendMessage(batch, TStatusTag::Information);
        batch.clear();
        lines = 0;
      }
      // A stop seen here still sends the lines gathered so far, unlike the test at the top of the
      // loop.
      if (IsStopSignalled()) break;
    }
    if (lines > 0) SendMessage(batch, TStatusTag::Information);
  } catch (...) {
    // Leaves the index of the entry that failed in the log before the exception goes on.
    SendMessage(std::to_string(position), TStatusTag::Information);
    throw;
  }
}

bool TQXFileSetDefineAction::Execute() {
  if (FFileSetName.empty()) {
    SendMessage("File set name is blank", TStatusTag::Error);
    return false;
  }
  if (!FFileSet) {
    SendMessage("File set object is nil - have you set the file set name?", TStatusTag::Error);
    return false;
  }
  if (FFileSetName.find(' ') != std::string::npos) {
    SendMessage("File Set names cannot contain spaces.", TStatusTag::Error);
    return false;
  }
  // From here on the name means this set, also where building its list
  // fails: the set the name meant before is not what the project asks for.
  BindProjectObject(GetVariableNameSpace(), FFileSet.As<IProjectObject>());
  try {
    FFileSet->RefreshFileSet(TRef<IQXActionInternal>(static_cast<IQXActionInternal*>(this)));
  } catch (const std::exception& e) {
    SendMessage("Failed to define file set:", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  if (IsTerminateRequested() || IsStopSignalled()) {
    SendMessage("Stop Requested", TStatusTag::Error);
    return false;
  }
  const int32_t count = FFileSet->GetCount();
  if (count == 0) {
    SendMessage("No files found", TStatusTag::Information);
  } else {
    StartMessageGroup("Found " + std::to_string(count) + " files", TMessageGroupType::gtMessages,
                      TStatusTag::Information);
    // Ends the group when LogFileList throws as well as at the end of this block, so the messages
    // further down stand outside the group.
    TScopeExit close([this] { EndMessageGroup(TStatusTag::Information); });
    // Size and date are taken from the entries of the concrete class; another implementation is
    // logged by name, one message per file.
    auto* set = dynamic_cast<TQXFileSetObject*>(FFileSet->GetObject());
    if (set) {
      LogFileList(*set);
    } else {
      for (int32_t i = 0; i < count && !IsStopSignalled(); ++i) SendMessage(FFileSet->GetFileName(i), TStatusTag::Information);
    }
  }
  // A stop while the list was logged fails the action, as a stop before it
  // does.
  if (IsStopSignalled()) {
    SendMessage("Stop Requested", TStatusTag::Error);
    return false;
  }
  // Tested after binding and logging, so the name means this empty set even when the action fails.
  if (FailIfNoFiles && count == 0) {
    SendMessage("Unable to define fileset, no files found.", TStatusTag::Error);
    return false;
  }
  // Stays null for other sort orders, and then no line is logged; sorting by size, descending,
  // gives "Files sorted by size (Descending)".
  const char* sorted = nullptr;
  switch (FFileSet->GetSortBy()) {
    case TFileSetSorting::fsNameNatural: sorted = "Files naturally sorted by name"; break;
    case TFileSetSorting::fsNameASCII: sorted = "Files ASCII sorted by name"; break;
    case TFileSetSorting::fsSize: sorted = "Files sorted by size"; break;
    case TFileSetSorting::fsDate: sorted = "Files sorted by date"; break;
    default: break;
  }
  if (sorted)
    SendMessage(std::string(sorted) + (FFileSet->GetSortAscending() ? "" : " (Descending)"), TStatusTag::Information);
  SendMessage("FileSet " + FFileSetName + " defined.", TStatusTag::Success);
  return true;
}

namespace Actions::FileSetDefine {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("File Sets", &TQXFileSetDefineAction::StaticClassInfo(),
                                                          "FILESET");
}
}  // namespace Actions::FileSetDefine

}  // namespace Kestro::Core
