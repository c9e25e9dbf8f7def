// TQXFlowControlAction: the base of actions that steer a run. They have no
// event scripts, cannot ignore a failure, and a failure always ends their
// action list; retrying makes no sense for them, so the retry settings are
// hidden.
#pragma once

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TQXFlowControlAction : public TQXAction {
  KS_REFLECT(TQXFlowControlAction)

 public:
  bool GetCanHaveScripts() override { return false; }
  bool GetCanIgnoreFailure() override { return false; }
  bool GetIsErrorFatal() override { return true; }
  void GetHiddenProperties(TStringList& props) override;
};

// The previous and next siblings that count for the structure of a block:
// enabled and not comments. Null when there is none.
TRef<IQXAction> PrevCountedSibling(const TRef<IQXAction>& action);
TRef<IQXAction> NextCountedSibling(const TRef<IQXAction>& action);

}  // namespace Kestro::Core
