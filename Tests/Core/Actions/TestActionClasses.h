// Small action classes for the action framework's tests.
#pragma once

#include <functional>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core::Testing {

// An action whose work is a function set by the test (false when unset).
class TScriptedTestAction : public TQXAction {
  KS_REFLECT(TScriptedTestAction)

 public:
  static std::string GetActionName() { return "Scripted Test Action"; }
  static std::string GetActionKeywords() { return "test scripted"; }
  std::function<bool(TScriptedTestAction&)> Work;
  int ExecuteCount = 0;
  TQXActionType Type = TQXActionType::atStandardAction;
  std::string Folder;
  std::string Secret;
  std::string UserPassword;
  TQXActionType GetActionType() override { return Type; }
  // Exposed for tests.
  using TQXAction::GetRunEvent;

 protected:
  bool Execute() override {
    ++ExecuteCount;
    return Work ? Work(*this) : false;
  }
};

// A comment action: only the "Condition" event.
class TCommentTestAction : public TQXAction {
  KS_REFLECT(TCommentTestAction)

 public:
  static std::string GetActionName() { return "Comment Test"; }
  static bool IsComment() { return true; }
};

// Registers the action base, the script events and the classes above with
// the serialization registry (once per program).
void EnsureTestClassesRegistered();

}  // namespace Kestro::Core::Testing
