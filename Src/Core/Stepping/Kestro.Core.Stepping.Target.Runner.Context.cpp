// TTargetRunner as the run context of its actions: the messages it posts
// for them and the objects it hands them.
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Stepping/Kestro.Core.Stepping.Dependencies.h"
#include "Core/Stepping/Kestro.Core.Stepping.Stepper.h"
#include "Core/Utils/Kestro.Core.Utils.LockList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Stepping/Kestro.Core.Stepping.Target.Runner.Internal.h"

namespace Kestro::Core {

using namespace TargetRunnerInternal;

// --- action context ---------------------------------------------------------------------

std::string TTargetRunner::ListIDOf(bool targetID) {
  // Both IDs are cached for the target they were read from, and targetID picks which one is
  // returned. Without a target the result is empty and the cache is left alone.
  ITarget* target = FTarget.Get();
  if (!target) return std::string();
  std::lock_guard<std::mutex> lock(FMessageNamesLock);
  // A different target object refreshes both IDs together, so a pair never mixes two targets. For
  // the same object the stored strings are used without asking it again.
  if (FNamedTarget != target) {
    FListID = target->GetID();
    FListTargetID = target->GetTargetID();
    FNamedTarget = target;
  }
  return targetID ? FListTargetID : FListID;
}

namespace TargetRunnerInternal {

// Works out a class's facts from the first action of that class and keeps them for later ones,
// which saves the interface queries on each message.
const TActionClassFacts& ClassFactsOf(const TRef<IQXAction>& a) {
  // By the name of the object's type rather than its type information: a
  // plug-in's classes may go with its module and come again.
  struct TNameHash {
    using is_transparent = void;
    // Together with the transparent equal_to this lets find take the string_view directly, without
    // building a std::string for each lookup.
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  static std::shared_mutex lock;
  static std::unordered_map<std::string, TActionClassFacts, TNameHash, std::equal_to<>> known;
  static const TActionClassFacts none;
  // A null action gets the shared empty facts, so callers can use the reference without a check.
  if (!a) return none;
  const auto& object = *a.Get();
  const std::string_view type = typeid(object).name();
  {
    std::shared_lock<std::shared_mutex> reading(lock);
    auto it = known.find(type);
    // The reference stays good after the lock is released: an unordered_map does not move its
    // elements when it grows, and entries are not erased or changed here.
    if (it != known.end()) return it->second;
  }
  // Worked out with no lock held, since the queries call into the action. Two threads may do this
  // for the same class at once; try_emplace then keeps the first entry and both get that one.
  TActionClassFacts facts;
  facts.UserAction = static_cast<bool>(a.As<IQXBaseUserAction>());
  facts.ScriptBased = static_cast<bool>(a.As<IQXScriptBasedAction>());
  // The class name stays at its default when the implementing object is not a TInterfacedObject.
  if (auto* impl = dynamic_cast<TInterfacedObject*>(a->GetObjectImplmentation())) facts.ClassName = impl->ClassName();
  std::unique_lock<std::shared_mutex> writing(lock);
  return known.try_emplace(std::string(type), std::move(facts)).first->second;
}

}  // namespace TargetRunnerInternal

int32_t TTargetRunner::ListInstance() { return FTarget ? FTarget->GetRunInstance() : 0; }

namespace {
// The parent instance ID is a GUID in braces (38 characters) followed by the
// parent's run count.
void SplitParentInstance(const std::string& parentInstanceID, std::string& id, int32_t& instance) {
  // A GUID followed by "12" is 40 characters long: the first 38 become the ID and the rest gives
  // instance 12. With 38 characters or fewer the whole string is the ID and the instance is 0, as
  // it is when the tail is not a number.
  id = parentInstanceID.substr(0, std::min<size_t>(38, parentInstanceID.size()));
  instance = parentInstanceID.size() > 38 ? StrToIntDef(parentInstanceID.substr(38), 0) : 0;
}
}  // namespace

void TTargetRunner::SendListStart() {
  // SendListEnd makes the same test, so a pseudo list posts neither message and starts and ends
  // stay paired.
  if (!FTarget || FTarget->GetIsPseudoActionList()) return;
  // Comes before ListInstance is read below, so the start message carries the number of this run.
  // An asynchronous run leaves the count as it is.
  if (!FIsAsync) FTarget->IncRunInstance();
  // These arguments are neutral fillers; the real values are assigned by field name below, and a
  // field left out there keeps its filler. The other messages built this way follow the same
  // pattern.
  TCoreActionListStartMessage m("", "", 0, "", "", 0, false);
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.IsAsync = FIsAsync;
  SplitParentInstance(FTarget->GetParentInstanceID(), m.ParentActionID, m.ParentActionInstance);
  m.ActionListName = FTarget->GetListName();
  m.ActionListInstance = ListInstance();
  Post(std::move(m));
}

void TTargetRunner::SendListEnd() {
  if (!FTarget || FTarget->GetIsPseudoActionList()) return;
  TCoreActionListEndMessage m("", "", 0, "", false, false);
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  // A stopped list reports the result chosen for the stop, not its own: stopped with True while
  // FRunResult is False, it is posted as True.
  m.ActionListResult = FState->GetBuildStopped() ? FState->GetBuildStoppedResult() : FRunResult;
  m.IsAsync = FIsAsync;
  m.ActionListName = FTarget->GetListName();
  m.ActionListInstance = ListInstance();
  Post(std::move(m));
}

void TTargetRunner::SendTargetStatusMessage(const std::string& text, TStatusTag tag) {
  TCoreTargetStatusMessage m("", "", "", 0, "", false, TStatusTag::Information, "");
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.MessageText = text;
  m.Status = tag;
  m.IsAsync = FIsAsync;
  m.TargetName = FTarget ? FTarget->GetListName() : std::string();
  // Without a target the parent fields keep their empty values, but the message is still posted.
  if (FTarget) SplitParentInstance(FTarget->GetParentInstanceID(), m.ParentTargetID, m.ParentTargetInstance);
  Post(std::move(m));
}

void TTargetRunner::SendBreakPoint(const TRef<IQXAction>& action) {
  if (!action) return;
  // The action's status changes as well as the message being posted; SendEndBreakPoint does not
  // touch the status.
  action->SetActionStatus(TQXActionStatus::bsBreak);
  TCoreActionBreakPointMessage m("", "");
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetID = ListTargetID();
  Post(std::move(m));
}

void TTargetRunner::SendEndBreakPoint(const TRef<IQXAction>& action) {
  if (!action) return;
  TCoreActionEndBreakPointMessage m("", "");
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetID = ListTargetID();
  Post(std::move(m));
}

void TTargetRunner::SendRunPausing(const TRef<IQXAction>& action) {
  // The pause belongs to the whole run and is posted even for a null action; the breakpoint
  // message needs an action. SendRunContinuing keeps the same order.
  Post(TCoreBuildPauseMessage(0));
  SendBreakPoint(action);
}

void TTargetRunner::SendRunContinuing(const TRef<IQXAction>& action) {
  Post(TCoreBuildContinueMessage(0));
  SendEndBreakPoint(action);
}


void TTargetRunner::SendMessage(const TRef<IQXAction>& action, const std::string& text, TStatusTag tag) {
  // An action that suppresses its status messages drops the text here. Hidden actions are still
  // posted, with a flag in the message.
  if (!action || action->GetSuppressStatusMessages()) return;
  TCoreActionStatusMessage m("", 0, "", "", "", 0, TStatusTag::Information, "", false, false);
  m.ActionID = action->GetObjectID();
  // An action may run more than once, so its run count goes with the ID to tell one run from
  // another.
  m.ActionInstance = action->GetRunCount();
  m.ActionClassName = ClassNameOf(action);
  m.TargetCurrentID = ListID();
  m.TargetID = ListTargetID();
  m.ActionListInstance = ListInstance();
  m.Status = tag;
  m.MessageText = text;
  m.ActionHidden = action->GetHideActionFromLog();
  m.ActionIgnoreErrors = action->GetIgnoreFailure();
  Post(std::move(m));
}

void TTargetRunner::SendProgress(const TRef<IQXAction>& action, const std::string& statusText, int32_t progress) {
  if (!action) return;
  TCoreActionProgressMessage m("", "", "", "", 0, TStatusTag::Information);
  m.ActionID = action->GetObjectID();
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetID = ListTargetID();
  m.MessageText = statusText;
  // Values outside the range are pulled to its ends: -5 becomes 0 and 130 becomes 100.
  m.Progress = std::clamp(progress, 0, 100);
  m.Status = TStatusTag::Information;
  Post(std::move(m));
}

void TTargetRunner::SendMetricInt(const TRef<IQXAction>& action, const std::string& category,
                                  const std::string& metric, int32_t value, bool singleton) {
  if (!action) return;
  TCoreMetricsDataMessage m(action->GetObjectID(), action->GetRunCount(), category, metric, TCoreMetricType::mtInt,
                            singleton, "", value, 0);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.Category = category;
  m.Name = metric;
  m.MetricType = TCoreMetricType::mtInt;
  m.Singleton = singleton;
  // MetricType says which of the three value fields counts; the other two are kept neutral here
  // and in SendMetricString.
  m.StringValue.clear();
  m.IntValue = value;
  m.FloatValue = 0;
  Post(std::move(m));
}

void TTargetRunner::SendMetricString(const TRef<IQXAction>& action, const std::string& category,
                                     const std::string& metric, const std::string& value, bool singleton) {
  if (!action) return;
  TCoreMetricsDataMessage m(action->GetObjectID(), action->GetRunCount(), category, metric,
                            TCoreMetricType::mtString, singleton, value, 0, 0);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.Category = category;
  m.Name = metric;
  m.MetricType = TCoreMetricType::mtString;
  m.Singleton = singleton;
  m.StringValue = value;
  m.IntValue = 0;
  m.FloatValue = 0;
  Post(std::move(m));
}

void TTargetRunner::SendActionGroupEndMessage(const TRef<IQXAction>& action, bool result) {
  if (!action) return;
  TRef<IQXAction> parent = action->GetParent();
  TCoreActionEndGroupMessage m("", 0, "", TQXActionStatus::bsReady, false, "", 0, "", 0);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionResult = result;
  m.ActionStatus = action->GetActionStatus();
  m.OriginalActionID = action->GetOriginalActionID();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.ParentActionID = action->GetParentActionID();
  // An action without a parent object reports parent instance 0.
  m.ParentActionInstance = parent ? parent->GetRunCount() : 0;
  Post(std::move(m));
}

void TTargetRunner::SendActionPausingMessage(const TRef<IQXAction>& action) {
  if (!action) return;
  // The state learns whether this pause can be skipped, and sends its update, before the pausing
  // message goes out, so whoever reacts to that message finds the state already current.
  FState->SetCurrentActionCanSkipPause(action->CanSkipPause());
  FState->SendStateUpdate();
  Post(TCoreActionPausingMessage(action->GetPauseInterval()));
}

void TTargetRunner::SendActionContinuingMessage(const TRef<IQXAction>&) { Post(TCoreActionContinuingMessage(0)); }

void TTargetRunner::SendSetLogTitleMessage(const std::string& title) { Post(TCoreBuildSetLogTitleMessage(title)); }

void TTargetRunner::SendSetActionLogTitleMessage(const TRef<IQXAction>& action, const std::string& title) {
  if (!action) return;
  TCoreActionSetLogTitleMessage m("", 0, "", 0, "");
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.LogTitle = title;
  Post(std::move(m));
}

void TTargetRunner::SendExportLogMessage() {
  TRef<IQXAction> next = GetNextAction();
  // Names the action that comes next, or passes an empty ID when there is none.
  Post(TCoreBuildExportLogMessage(next ? next->GetObjectID() : std::string()));
}

void TTargetRunner::SendStartMessageGroup(const TRef<IQXAction>& action, const std::string& groupName,
                                          TMessageGroupType groupType, TStatusTag statusTag) {
  // Pushed even for a null action, because SendEndMessageGroup also pops before its null check;
  // moving either behind the check would put the names out of step.
  FGroupMsgStack.push_back(groupName);
  if (!action) return;
  TCoreActionStartMessageGroupMessage m("", 0, "", 0, TMessageGroupType::gtMessages, "", TStatusTag::Information,
                                        false);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionHidden = action->GetHideActionFromLog();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.MessageGroupType = groupType;
  m.MessageGroupName = groupName;
  m.Status = statusTag;
  Post(std::move(m));
}

void TTargetRunner::SendEndMessageGroup(const TRef<IQXAction>& action, TStatusTag statusTag) {
  std::string name;
  // Groups close in reverse order: after starting "A" and then "B", the first end names "B" and
  // the second "A". An end without a start is posted with an empty name.
  if (!FGroupMsgStack.empty()) {
    name = FGroupMsgStack.back();
    FGroupMsgStack.pop_back();
  }
  if (!action) return;
  TCoreActionEndMessageGroupMessage m("", "", 0, "", 0, TStatusTag::Information, false);
  m.ActionID = action->GetObjectID();
  m.ActionInstance = action->GetRunCount();
  m.ActionHidden = action->GetHideActionFromLog();
  m.TargetCurrentID = ListID();
  m.ActionListInstance = ListInstance();
  m.Status = statusTag;
  m.GroupName = name;
  Post(std::move(m));
}

// These getters hand out plain IInterface references, so the caller has to query for the interface
// it needs.
TRef<IInterface> TTargetRunner::GetApplicationInstance() { return TRef<IInterface>(FApplicationInstance.Get()); }
TRef<IInterface> TTargetRunner::GetDependencyChain() { return TRef<IInterface>(FDependencyChain.Get()); }
TRef<IInterface> TTargetRunner::GetStepper() { return TRef<IInterface>(FStepper.Get()); }
TRef<IInterface> TTargetRunner::GetCurrentActionList() { return TRef<IInterface>(FTarget.Get()); }
std::string TTargetRunner::GetCurrentActionListID() { return ListID(); }

void TTargetRunner::Synchronize(const std::function<void()>& method) {
  // Without a synchronizer the method is not run at all, so a caller must not rely on results it
  // was meant to set.
  if (FSynchronize) FSynchronize(method);
}

// Locks go by name, so the matching UnLockObject call must pass the same string.
void TTargetRunner::LockObject(const std::string& name) { LockList()->Lock(name); }
void TTargetRunner::UnLockObject(const std::string& name) { LockList()->Unlock(name); }

}  // namespace Kestro::Core
