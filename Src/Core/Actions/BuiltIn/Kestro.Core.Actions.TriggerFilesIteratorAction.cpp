/*
 * Runs a loop over the trigger files and hands the details of the current one to variables.
 * BeforeFirstIteration takes the number of files as the iteration count; GetCurrentValue then
 * fills the named variables for the current iteration and returns the file name as the loop value.
 * SetFileNameVariable writes the same name to QXVariable, so the loop variable needs no entry of
 * its own in the project or the property list.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.TriggerFilesIteratorAction.h"

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TTrigerFilesIteratorAction, TQXBaseIterator)
  using A = TTrigerFilesIteratorAction;
  KS_ACTION_CLASS(TTrigerFilesIteratorAction);
  c.Attribute(SerializeAs("action.qxserver.triggerfiles.iterate"));
  // The loop variable follows FileNameVariable and is not stored itself.
  c.Property("QXVariable", TypeInfos::TVariableName(), &A::GetQXVariable, &A::SetQXVariable)
      .Stored(false)
      .Attribute(TVariableToWriteAttribute());
  c.Property("FileNameVariable", TypeInfos::TVariableName(), &A::GetFileNameVariable, &A::SetFileNameVariable)
      .Attribute(TVariableToWriteAttribute());
  c.Property("VersionVariable", TypeInfos::TVariableName(), &A::VersionVariable, &A::VersionVariable)
      .Attribute(TVariableToWriteAttribute());
  c.Property("UserNameVariable", TypeInfos::TVariableName(), &A::UserNameVariable, &A::UserNameVariable)
      .Attribute(TVariableToWriteAttribute());
  c.Property("CommentVariable", TypeInfos::TVariableName(), &A::CommentVariable, &A::CommentVariable)
      .Attribute(TVariableToWriteAttribute());
  c.Property("ActionVariable", TypeInfos::TVariableName(), &A::ActionVariable, &A::ActionVariable)
      .Attribute(TVariableToWriteAttribute());
KS_END_CLASS

void TTrigerFilesIteratorAction::GetHiddenProperties(TStringList& props) {
  TQXBaseIterator::GetHiddenProperties(props);
  props.Add("QXVariable");
}

// Being the registered setter of FileNameVariable, this also refills the unstored QXVariable
// whenever the property is set through the class description.
void TTrigerFilesIteratorAction::SetFileNameVariable(const std::string& value) {
  FFileNameVariable = value;
  SetQXVariable(value);
}

bool TTrigerFilesIteratorAction::BeforeFirstIteration() {
  try {
    const int32_t count = TriggerFiles()->GetCount();
    // With no trigger files the count is 0 and the method still returns true: an empty list is no
    // error.
    SetIterationCount(count);
    SendMessage(std::to_string(count) + " items in Trigger Files", TStatusTag::Information);
    return true;
  } catch (const std::exception& e) {
    SendMessage(std::string("Error initialising: ") + e.what(), TStatusTag::Error);
    return false;
  }
}

Variant TTrigerFilesIteratorAction::GetCurrentValue() {
  try {
    // Iterations count from 1 and the list from 0, so iteration 3 reads item 2.
    TRef<IQXTriggerFileInfo> file = TriggerFiles()->GetItem(GetCurrentIteration() - 1);
    if (!file) throw Exception("No trigger file " + std::to_string(GetCurrentIteration()));
    // All five values are read before the first variable is stored, so a getter that throws leaves
    // the variables as they were.
    const std::pair<const std::string*, std::string> values[] = {
        {&FFileNameVariable, file->GetFileName()}, {&VersionVariable, file->GetVersion()},
        {&UserNameVariable, file->GetUserName()},  {&CommentVariable, file->GetComment()},
        {&ActionVariable, file->GetAction()}};
    // An empty variable name means that this detail is not wanted.
    for (const auto& [name, value] : values)
      if (!name->empty()) StoreVariable(*name, Variant(value), true);
    return Variant(file->GetFileName());
  } catch (const std::exception& e) {
    throw EIteratorException(std::string("Error Setting Variable: ") + e.what());
  }
}

namespace Actions::TriggerFilesIterator {
void RegisterAction() { TSerializationRegistry::RegisterClass(TTrigerFilesIteratorAction::StaticClassInfo()); }
}  // namespace Actions::TriggerFilesIterator

}  // namespace Kestro::Core
