// Helpers of the project-model tests: files in a temporary folder, an action
// that names an action list, a validation list that records its entries, a
// file set, and (FakeProjectObject.h) a project object of any category.
#pragma once

#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/ProjectObjects/FakeProjectObject.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Variables/FakeFileSetBase.h"
#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"

namespace KestroTest {

using Kestro::Core::TRef;

// Stands for the Run Action List action: found by its class name and its
// published ActionListID.
class TRunActionListAction : public Kestro::Core::TQXAction {
  KS_REFLECT(TRunActionListAction)
 public:
  static std::string GetActionName() { return "Run Action List"; }
  // Published as a reflected property in ProjectTestEnvironment.cpp. Project code finds the
  // reference through that property, so ValidateProjectIDs can rewrite it when the list it names
  // gets a new ID.
  std::string ActionListID;
};

// One entry: the action and the "name=message" lines.
struct TRecordedError {
  // A counted reference to the action itself, so a test can check by pointer which action an error
  // was reported on.
  TRef<Kestro::Core::IQXAction> Action;
  // The list ID that was current when the entry was added; a later SetActionList does not change
  // it.
  std::string ActionListID;
  std::vector<std::string> Errors;
};

// Handed out by TRecordingErrorList for one entry. AddError and ClearErrors work on the list's
// record, so what validation reports can still be read from the list after this object is gone.
// The other members return neutral values.
class TRecordingValidationError : public Kestro::Core::TInterfacedObject,
                                  public virtual Kestro::Core::IQXActionValidationError {
 public:
  // Keeps a reference, not a copy: the record must outlive this object, so the object must not be
  // used after the list's Clear.
  explicit TRecordingValidationError(TRecordedError& record) : FRecord(record) {}
  std::string GetActionID() override { return FRecord.Action ? FRecord.Action->GetObjectID() : std::string(); }
  std::string GetActionListID() override { return FRecord.ActionListID; }
  std::string GetActionDesc() override { return {}; }
  std::string GetActionListName() override { return {}; }
  // AddError does not fill this list; the recorded lines are in TRecordedError::Errors.
  Kestro::Core::TStringList& GetErrors() override { return FList; }
  void AddError(const std::string& name, const std::string& message, const TRef<Kestro::Core::IInterface>&) override {
    FRecord.Errors.push_back(name + "=" + message);
  }
  std::string GetErrorOptionsName(int32_t) override { return {}; }
  void SetErrorLine(int32_t, int32_t) override {}
  int32_t GetErrorLine(int32_t) override { return 0; }
  void ClearErrors() override { FRecord.Errors.clear(); }
  int32_t GetImageIndex() override { return 0; }

 private:
  TRecordedError& FRecord;
  Kestro::Core::TStringList FList;
};

// ProjectTestEnvironment registers this class as the validation list, which is why a test can cast
// the result of ValidateProject(nullptr) to it and read Records.
class TRecordingErrorList : public Kestro::Core::TInterfacedObject,
                            public virtual Kestro::Core::IQXActionValidateErrorList {
 public:
  int32_t GetErrorCount() override { return static_cast<int32_t>(Records.size()); }
  void Clear() override { Records.clear(); }
  // The ID applies to the entries added after this call, so it has to be set before
  // AddActionValidationError.
  void SetActionList(const std::string& actionListID, const std::string&) override { FListID = actionListID; }
  TRef<Kestro::Core::IQXActionValidationError> AddActionValidationError(
      const TRef<Kestro::Core::IQXAction>& action) override {
    // The entry is recorded even if no error follows; tests that want only real errors skip
    // records whose Errors is empty.
    Records.push_back(TRecordedError{action, FListID, {}});
    return Kestro::Core::MakeObject<TRecordingValidationError>(Records.back());
  }
  void Remove(const TRef<Kestro::Core::IQXActionValidationError>&) override {}
  TRef<Kestro::Core::IQXActionValidationError> GetValidationErrors(int32_t) override { return nullptr; }

  // A deque, because push_back leaves references to its elements valid. In a vector, growth would
  // move the records and leave the FRecord of earlier error objects dangling.
  std::deque<TRecordedError> Records;

 private:
  std::string FListID;
};

// A file set with fixed files, counting its resets.
class TFakeFileSet : public FakeFileSetBase {
 public:
  TFakeFileSet(std::string name, std::vector<std::string> files) : Name(std::move(name)), Files(std::move(files)) {}
  std::string Get_Category() override { return "FileSetObject"; }
  std::string Get_Name() override { return Name; }
  void Set_Name(const std::string& value) override { Name = value; }
  // Empties the set as well as counting, so a test can see a reset in both Resets and GetCount.
  void Reset() override {
    ++Resets;
    Files.clear();
  }
  int32_t GetCount() override { return static_cast<int32_t>(Files.size()); }
  std::string GetFileName(int32_t index) override {
    // The range is checked while the index is still signed; cast first, -1 would become a huge
    // position.
    return index >= 0 && index < GetCount() ? Files[static_cast<size_t>(index)] : std::string();
  }
  TRef<Kestro::Core::IInterfacedStringList> GetFileList() override { return nullptr; }
  Kestro::Core::TFileSetQuoteType GetOutputQuoting() override { return Kestro::Core::TFileSetQuoteType::qtNone; }
  Kestro::Core::TFileSetSepType GetOutputSeparator() override { return Kestro::Core::TFileSetSepType::spComma; }
  using FakeFileSetBase::GetFileListAsString;
  // Ignores both arguments and joins with commas: {"x", "y"} gives "x,y". The comma depends on the
  // text so far, so an empty first name adds none: {"", "a"} gives "a".
  std::string GetFileListAsString(Kestro::Core::TFileSetQuoteType, Kestro::Core::TFileSetSepType) override {
    std::string text;
    for (const std::string& f : Files) text += (text.empty() ? "" : ",") + f;
    return text;
  }
  std::string Name;
  std::vector<std::string> Files;
  int Resets = 0;
};

// Makes an action of class T and appends it to `parent`.
template <class T>
TRef<T> AddActionTo(const TRef<Kestro::Core::IQXAction>& parent) {
  TRef<T> a = Kestro::Core::MakeObject<T>();
  // Setting the parent is what puts the action among the parent's children; there is no separate
  // add call.
  a->SetParent(parent);
  return a;
}

}  // namespace KestroTest
