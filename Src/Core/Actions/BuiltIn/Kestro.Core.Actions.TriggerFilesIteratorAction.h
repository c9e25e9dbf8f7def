// Trigger Files Iterator: a loop over the trigger files of a build-server
// run (the files whose change started it), setting chosen variables to each
// file's name, version, user name, comment and action. The file-name
// variable is the loop variable.
//
// The action list does not offer it; it is known to the project formats so
// that projects holding it load and save.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.BaseIterator.h"

namespace Kestro::Core {

class TTrigerFilesIteratorAction : public TQXBaseIterator {
  KS_REFLECT(TTrigerFilesIteratorAction)

 public:
  static std::string GetActionName() { return "Trigger Files Iterator"; }
  int32_t GetHelpTopicID() override { return 0; }
  void GetHiddenProperties(TStringList& props) override;

  std::string GetFileNameVariable() const { return FFileNameVariable; }
  // Also sets the loop variable.
  void SetFileNameVariable(const std::string& value);
  std::string VersionVariable;
  std::string UserNameVariable;
  std::string CommentVariable;
  std::string ActionVariable;

  Variant GetCurrentValue() override;
  bool BeforeFirstIteration() override;
  // What a trigger file holds came from the build server.
  bool LoopValuesFromOutside() override { return true; }

 private:
  std::string FFileNameVariable;
};

namespace Actions::TriggerFilesIterator {
// Makes the class known to the project formats only: the action list does
// not offer this action.
void RegisterAction();
}  // namespace Actions::TriggerFilesIterator

}  // namespace Kestro::Core
