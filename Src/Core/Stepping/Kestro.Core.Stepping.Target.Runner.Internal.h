// Helpers shared by the source files of TTargetRunner; not part of the
// runner's interface.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

template <class T>
void TTargetRunner::Post(T&& record) {
  if (FMessageChannel) FMessageChannel->GetQueue().PostMessage(std::forward<T>(record));
}

namespace TargetRunnerInternal {

// What the runner asks of the class of every action it steps, found out
// once per class: whether its actions are package-defined or script-based,
// and its class name.
struct TActionClassFacts {
  bool UserAction = false;
  bool ScriptBased = false;
  std::string ClassName;
};
const TActionClassFacts& ClassFactsOf(const TRef<IQXAction>& a);

// How messages name an action's class: a package-defined action by its
// action type ID, any other by the class name of its object.
inline std::string ClassNameOf(const TRef<IQXAction>& a) {
  const TActionClassFacts& facts = ClassFactsOf(a);
  return facts.UserAction ? a->GetActionTypeID() : facts.ClassName;
}

inline TStateActionFacts FactsOf(const TRef<IQXAction>& action) {
  TStateActionFacts f;
  f.ActionType = action->GetActionType();
  f.CanTerminate = action->GetCanTerminate();
  f.CanSkipPause = action->CanSkipPause();
  if (TCoreIoC::IsRegistered<IQXScriptEngineProvider>()) {
    try {
      auto engine = TCoreScripting::Provider()->FindEngineForAction(action);
      f.EngineIsRunning = engine && engine->IsRunning();
    } catch (const std::exception&) {
      // Without a usable provider no script engine runs for the action.
    }
  }
  return f;
}

}  // namespace TargetRunnerInternal

}  // namespace Kestro::Core
