// A comment: a passive line in an action list. The run engine never runs
// it; decision and loop actions pass over it.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TCustomCommentAction : public TQXAction {
  KS_REFLECT(TCustomCommentAction)

 public:
  TCustomCommentAction();
  static bool IsComment() { return true; }
  TQXActionType GetActionType() override { return TQXActionType::atCommentAction; }
  bool GetCanIgnoreFailure() override { return false; }
  bool GetCanHaveScripts() override { return false; }
  void GetHiddenProperties(TStringList& props) override;

 protected:
  bool Execute() override { return true; }
};

class TCommentAction : public TCustomCommentAction {
  KS_REFLECT(TCommentAction)

 public:
  static std::string GetActionName() { return "Comment"; }
  std::string GetQuickHelpFilename() override { return "Comment.html"; }
  int32_t GetHelpTopicID() override { return 1580; }
};

namespace Actions::Comment {
void RegisterAction();
}  // namespace Actions::Comment

}  // namespace Kestro::Core
