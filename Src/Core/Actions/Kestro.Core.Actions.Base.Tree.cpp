// TQXAction: the action tree (parent, children, siblings, moving, the
// next action to run).
#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// The action tree
// ---------------------------------------------------------------------------

TRef<IQXAction> TQXAction::GetParent() { return FParent ? FParent->Data() : nullptr; }

// Weak, so that a child does not keep its parent alive while the parent owns the child. A
// TQXAction target shares one reference object held in its FWeakSelf, which spares a separate one
// for each child; another implementation gets a new one.
TRef<IWeakReference<IQXAction>> TQXAction::WeakReferenceTo(const TRef<IQXAction>& action) {
  auto* target = dynamic_cast<TQXAction*>(action.Get());
  if (!target) return MakeObject<TWeakReference<IQXAction>>(action);
  return target->SharedWeakReference(target->FWeakSelf, action.Get());
}

// Sets the upward link only: the parent's child list is not changed and ParentChanged is not
// called. SetParent does the complete move.
void TQXAction::InternalSetParent(const TRef<IQXAction>& parent) {
  Assert(static_cast<bool>(parent), "InternalSetParent needs a parent");
  FParent = WeakReferenceTo(parent);
}

void TQXAction::SetParent(const TRef<IQXAction>& value) {
  // This strong reference must be taken before the old parent lets go, because its child list may
  // hold the last one and the action would be destroyed in the middle of the move.
  TRef<IQXAction> self = Self();
  if (TRef<IQXAction> old = GetParent()) old->RemoveChildAction(self);
  FParent = nullptr;
  if (!value) return;
  // The link is set before the action joins the new list, and ParentChanged comes last, so its
  // handlers see both directions in place. With a null value the action is just detached and no
  // notice is sent.
  FParent = WeakReferenceTo(value);
  value->AddChildAction(self);
  ParentChanged();
}

bool TQXAction::IsChild(const TRef<IQXAction>& action) {
  return action && SameObject(action->GetParent(), Self());
}

// Compares parents only, so an action with a parent counts as its own sibling.
bool TQXAction::IsSibling(const TRef<IQXAction>& action) {
  return action && SameObject(action->GetParent(), GetParent());
}

// Empty for an action at the top level as well as for one without a parent, so the root's ID does
// not show up here.
std::string TQXAction::GetParentActionID() {
  TRef<IQXAction> parent = GetParent();
  if (!parent || parent->GetIsRootAction()) return {};
  return parent->GetObjectID();
}

// The parent's ID with its run count appended, which tells the passes of a repeated parent apart:
// ID "A" in its third run gives "A3".
std::string TQXAction::GetParentInstanceID() {
  TRef<IQXAction> parent = GetParent();
  if (!parent || parent->GetIsRootAction()) return {};
  return parent->GetObjectID() + std::to_string(parent->GetRunCount());
}

// Tests whether a link was set, not whether the parent behind it can still be reached.
bool TQXAction::GetIsRootAction() { return !FParent; }

// Checks the direct children before it descends, so a match at this level wins over a deeper one
// under an earlier child. The action itself is not compared.
TRef<IQXAction> TQXAction::GetActionByOriginalID(const std::string& originalID) {
  for (const auto& child : FChildActions)
    if (SameTextAZ(child->GetOriginalActionID(), originalID)) return child;
  for (const auto& child : FChildActions)
    if (TRef<IQXAction> found = child->GetActionByOriginalID(originalID)) return found;
  return nullptr;
}

TRef<IQXAction> TQXAction::GetNextSibling() {
  TRef<IQXAction> parent = GetParent();
  if (!parent) return nullptr;
  return parent->GetChildAction(parent->GetChildActionIndexOf(Self()) + 1);
}

TRef<IQXAction> TQXAction::GetPrevSibling() {
  TRef<IQXAction> parent = GetParent();
  if (!parent) return nullptr;
  int32_t i = parent->GetChildActionIndexOf(Self());
  // The test covers the first child (0) and an action the parent does not list (-1) alike.
  return i > 0 ? parent->GetChildAction(i - 1) : nullptr;
}

TRef<IQXAction> TQXAction::GetChildAction(int32_t index) {
  if (index < 0 || index >= GetChildActionCount()) return nullptr;
  return FChildActions[static_cast<size_t>(index)];
}

int32_t TQXAction::GetChildActionCount() { return static_cast<int32_t>(FChildActions.size()); }
bool TQXAction::GetHasChildActions() { return !FChildActions.empty(); }

int32_t TQXAction::GetChildActionIndexOf(const TRef<IQXAction>& action) {
  // The run engine asks for a sibling of every action it steps, walking the
  // children in order: try where the last look-up ended and the place after
  // it. A long list then answers from its index; a short one compares the
  // interface pointers of all children (no casts), and only then looks for
  // the same object reached through another interface pointer.
  const IQXAction* wanted = action.Get();
  const size_t count = FChildActions.size();
  // The hint is only a guess that is checked against the pointer before use, so relaxed ordering
  // is enough: a stale value costs a search and not a wrong answer. After a hit at 4 the loop
  // tries 4 and 5.
  const size_t hint = static_cast<size_t>(FChildIndexHint.load(std::memory_order_relaxed));
  for (size_t i = hint; i < count && i <= hint + 1; ++i)
    if (FChildActions[i].Get() == wanted) return RememberChildIndex(i);
  if (!wanted) return -1;
  if (FChildIndex) {
    // The cast to void gives the address of the whole object, so the key is the same whichever
    // interface pointer the caller holds. ReindexChildren builds its keys the same way, and the
    // two must stay alike.
    auto found = FChildIndex->find(dynamic_cast<const void*>(wanted));
    return found == FChildIndex->end() ? -1 : RememberChildIndex(static_cast<size_t>(found->second));
  }
  for (size_t i = 0; i < count; ++i)
    if (FChildActions[i].Get() == wanted) return RememberChildIndex(i);
  for (size_t i = 0; i < count; ++i)
    if (SameObject(FChildActions[i], action)) return RememberChildIndex(i);
  return -1;
}

int32_t TQXAction::RememberChildIndex(size_t index) const {
  FChildIndexHint.store(static_cast<int32_t>(index), std::memory_order_relaxed);
  return static_cast<int32_t>(index);
}

namespace {
// Below this many children a scan costs less than keeping an index.
constexpr size_t ChildIndexFrom = 32;
}  // namespace

// Brings the index in line with the list from position first onwards; entries before it must still
// be right. It only writes entries, so the key of a removed child has to be erased by the caller.
void TQXAction::ReindexChildren(size_t first) {
  // With 31 children the index is dropped, and at 32 it is built from position 0 whatever first
  // says, since a new map knows none of the earlier children.
  if (FChildActions.size() < ChildIndexFrom) {
    FChildIndex.reset();
    return;
  }
  if (!FChildIndex) {
    FChildIndex = std::make_unique<std::unordered_map<const void*, int32_t>>();
    FChildIndex->reserve(FChildActions.size());
    first = 0;
  }
  for (size_t i = first; i < FChildActions.size(); ++i)
    (*FChildIndex)[dynamic_cast<const void*>(FChildActions[i].Get())] = static_cast<int32_t>(i);
}

// Ignores null and a child already listed; a second entry would leave the index with one position
// for two places. The child's own parent link is not set here, which is the part of SetParent.
void TQXAction::AddChildAction(const TRef<IQXAction>& action) {
  if (!action || IsChildAction(action)) return;
  FChildActions.push_back(action);
  ReindexChildren(FChildActions.size() - 1);
}

void TQXAction::RemoveChildAction(const TRef<IQXAction>& action) {
  int32_t i = GetChildActionIndexOf(action);
  if (i < 0) return;
  // The key is read from the list, so this must come before the entry is erased. Removing child 10
  // of 40 erases its key here and then rewrites positions 10 to 38.
  if (FChildIndex) FChildIndex->erase(dynamic_cast<const void*>(FChildActions[static_cast<size_t>(i)].Get()));
  FChildActions.erase(FChildActions.begin() + i);
  ReindexChildren(static_cast<size_t>(i));
}

bool TQXAction::IsChildAction(const TRef<IQXAction>& action) { return GetChildActionIndexOf(action) >= 0; }

// Walks up from the parent, so an action is not under itself.
bool TQXAction::IsUnder(const TRef<IQXAction>& action) {
  for (TRef<IQXAction> p = GetParent(); p; p = p->GetParent())
    if (SameObject(p, action)) return true;
  return false;
}

void TQXAction::ParentChanged() {
  HandleParentChanged();
  // Works on a copy, because a handler may add or remove children and that would invalidate the
  // iterators of the real list. The action handles the change before its children do.
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->ParentChanged();
}

TRef<IQXAction> TQXAction::GetFirstExcutableChildAction() {
  for (const auto& child : FChildActions)
    if (child->GetIsRunable()) return child;
  return nullptr;
}

// Starts behind the given action. One that is not a child has index -1 and would start the search
// at the first child, which is why GetNextAction checks IsChildAction beforehand.
TRef<IQXAction> TQXAction::GetNextExcutableChildAction(const TRef<IQXAction>& action) {
  for (int32_t i = GetChildActionIndexOf(action) + 1; i < GetChildActionCount(); ++i)
    if (FChildActions[static_cast<size_t>(i)]->GetIsRunable()) return FChildActions[static_cast<size_t>(i)];
  return nullptr;
}

// Lets the action and then its whole subtree prepare for deletion before the children are
// released. The loop runs over a copy, which also keeps each child alive during its own Clear.
void TQXAction::Clear() {
  BeforeDeletion();
  for (const auto& child : std::vector<TRef<IQXAction>>(FChildActions)) child->Clear();
  FChildActions.clear();
  FChildIndex.reset();
}

// Only lets go of the children: unlike Clear it neither calls BeforeDeletion nor descends into
// them. The index must go with the list, or look-ups would find children that are gone.
void TQXAction::RemoveChildren() {
  FChildActions.clear();
  FChildIndex.reset();
}

bool TQXAction::GetHasChildErrors() {
  for (const auto& child : FChildActions)
    if (child->GetActionStatus() == TQXActionStatus::bsError || child->GetHasChildErrors()) return true;
  return false;
}

// Refuses only one case: the new parent is asynchronous or lies below something that is, and this
// action or a descendant cannot run there. A null parent is accepted.
bool TQXAction::CanMoveTo(const TRef<IQXAction>& newParent) {
  return !newParent || !newParent->IsUnderAsync() || !IsActionOrKidsBannedUnderAsync();
}

// An asynchronous action counts as under itself, so CanMoveTo gets the right answer when such an
// action is the new parent.
bool TQXAction::IsUnderAsync() {
  if (GetActionType() == TQXActionType::atAsyncAction) return true;
  TRef<IQXAction> parent = GetParent();
  return parent && parent->IsUnderAsync();
}

bool TQXAction::IsActionOrKidsBannedUnderAsync() {
  if (!CanRunUnderAsync()) return true;
  for (const auto& child : FChildActions)
    if (child->IsActionOrKidsBannedUnderAsync()) return true;
  return false;
}

// Reads the parent's own flag and goes no higher, so a hidden grandparent alone does not hide this
// action.
bool TQXAction::IsHiddenFromLog() {
  if (FHideActionFromLog) return true;
  TRef<IQXAction> parent = GetParent();
  return parent && parent->GetHideActionFromLog();
}

void TQXAction::MoveChildBefore(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) {
  int32_t from = GetChildActionIndexOf(childAction);
  int32_t to = GetChildActionIndexOf(action);
  if (from < 0 || to < 0 || from == to) return;
  // Holds the child while it is out of the list, where the erased entry might have been its last
  // owner.
  TRef<IQXAction> moved = FChildActions[static_cast<size_t>(from)];
  FChildActions.erase(FChildActions.begin() + from);
  FChildActions.insert(FChildActions.begin() + to, moved);
  ReindexChildren(static_cast<size_t>(std::min(from, to)));
}

void TQXAction::MoveChildAfter(const TRef<IQXAction>& childAction, const TRef<IQXAction>& action) {
  int32_t from = GetChildActionIndexOf(childAction);
  int32_t to = GetChildActionIndexOf(action);
  if (from < 0 || to < 0 || from == to) return;
  TRef<IQXAction> moved = FChildActions[static_cast<size_t>(from)];
  FChildActions.erase(FChildActions.begin() + from);
  size_t pos = std::min(static_cast<size_t>(to + 1), FChildActions.size());
  FChildActions.insert(FChildActions.begin() + static_cast<ptrdiff_t>(pos), moved);
  ReindexChildren(static_cast<size_t>(std::min(from, to)));
}

// Runs the look-up with the given context in place of the action's own. The old one is put back by
// a destructor, so it returns on an exception too.
TRef<IQXAction> TQXAction::GetNextAction(const TRef<IQXActionContext>& context, const TRef<IQXAction>& action) {
  Assert(static_cast<bool>(action), "GetNextAction needs the current action");
  TRef<IQXActionContext> saved = FContext;
  FContext = context;
  struct TRestore {
    TQXAction& A;
    TRef<IQXActionContext>& Saved;
    ~TRestore() { A.FContext = Saved; }
  } restore{*this, saved};
  return GetNextAction(action);
}

// Turns the decision into an action to run. Null means nothing follows. Where this action has
// nothing more to offer, the parent is asked with this action as the one just finished, and so the
// walk climbs the tree.
TRef<IQXAction> TQXAction::ActOnNext(TQXNextAction next) {
  TRef<IQXAction> self = Self();
  TRef<IQXAction> parent = GetParent();
  switch (next) {
    case TQXNextAction::naNone:
      return nullptr;
    // Without a child that can run, the action counts as finished and the parent goes on behind
    // it.
    case TQXNextAction::naFirstChild:
      if (TRef<IQXAction> first = GetFirstExcutableChildAction()) return first;
      return parent ? parent->GetNextAction(self) : nullptr;
    case TQXNextAction::naSelf:
      return self;
    case TQXNextAction::naDelegateToParent:
      return parent ? parent->GetNextAction(self) : nullptr;
    // Tries this action's later siblings first, taking one that is enabled and not a comment. If
    // there is none, the grandparent continues as if the parent had finished, without asking the
    // parent for its own step after the children. Below the root the answer is null at once.
    case TQXNextAction::naParentNextSibling: {
      if (!parent || parent->GetIsRootAction()) return nullptr;
      for (TRef<IQXAction> s = GetNextSibling(); s; s = s->GetNextSibling())
        if (s->GetEnabled() && !ActionClassIsComment(TClassInfo::Of(s->GetObjectImplmentation()))) return s;
      TRef<IQXAction> grand = parent->GetParent();
      return grand ? grand->GetNextAction(FContext, parent) : nullptr;
    }
  }
  return nullptr;
}

// One step of the walk. Called with the action itself, it goes down to the children; called with a
// child, it goes on behind that child. For P with children A and B, A without children delegates
// to P, which answers B; after B, P passes the question to its own parent.
TRef<IQXAction> TQXAction::GetNextAction(const TRef<IQXAction>& action) {
  Assert(static_cast<bool>(action), "GetNextAction needs the current action");
  TRef<IQXAction> self = Self();
  bool takesPart = FEnabled && (FActionStatus == TQXActionStatus::bsReady ||
                                FActionStatus == TQXActionStatus::bsRunning ||
                                FActionStatus == TQXActionStatus::bsCompleted);
  // A disabled action, or one in another status, is passed over with its subtree: the parent is
  // asked for what follows it.
  if (!takesPart) {
    TRef<IQXAction> parent = GetParent();
    return parent ? parent->GetNextAction(self) : nullptr;
  }
  TQXNextAction next;
  if (SameObject(action, self)) {
    next = TQXNextAction::naFirstChild;
    // The default is set beforehand and the hook may replace it. In the state after the children,
    // naSelf gives this action again, which is how a repeat is made.
    GetNextActionSource(TQXNextActionSourceState::nsBeforeChildren, next);
    return ActOnNext(next);
  }
  if (!IsChildAction(action)) return nullptr;
  if (TRef<IQXAction> sibling = GetNextExcutableChildAction(action)) return sibling;
  next = TQXNextAction::naDelegateToParent;
  GetNextActionSource(TQXNextActionSourceState::nsAfterChildren, next);
  return ActOnNext(next);
}

}  // namespace Kestro::Core
