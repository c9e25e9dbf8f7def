// The stack/queue actions that work on one named list: Log Items, Push,
// Pop, Peek, get Count, Insert, is Empty, Clear and Contains. The shared
// base finds the list by name in the project's object service, holds it
// (acquire/release) for the whole operation and reports failures; each
// action supplies DoListOperation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.Lists.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"

namespace Kestro::Core {

enum class TListEmptyFailCondition : uint8_t { lfFailIfEmpty = 0, lfFailIfNotEmpty, lfDontFail };
KS_ENUM_INFO(TListEmptyFailCondition, "lfFailIfEmpty", "lfFailIfNotEmpty", "lfDontFail")
enum class TListContainsFailCondition : uint8_t { lcFailIfContains = 0, lcFailIfNotContains, lcDontFail };
KS_ENUM_INFO(TListContainsFailCondition, "lcFailIfContains", "lcFailIfNotContains", "lcDontFail")

// The object service of the action's project (found through its ancestors
// when the action itself was never given one; else the run's project);
// null without any.
TRef<IProjectObjectService> ListObjectService(TQXAction& action);

// "Queue" or "Stack" after the type of the list `name` means to the action
// (looked up without holding it), else "List".
std::string ListTypeText(TQXAction& action, const std::string& name);

// The list `name` means to the action (FindProjectObject, among the objects
// of ListObjectService), held (acquired) from construction to destruction.
// List() is null when there is no such list (Error() then says why, where
// the name means several); an object of another kind is not taken.
class TAcquiredList {
 public:
  TAcquiredList(TQXAction& action, const std::string& name);

  const TRef<IQXList>& List() const { return FList; }
  const std::string& Error() const { return FHeld.Error(); }

 private:
  THeldProjectObject FHeld;
  TRef<IQXList> FList;
};

class TListBaseAction : public TQXAction {
  KS_REFLECT(TListBaseAction)

 public:
  std::string GetQuickHelpFilename() override { return "Plugins\\StackAndQueues.html"; }
  std::string ListName;

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override;
  // The words in front of the type text in the description ("Push items
  // on"); empty for the display name alone.
  virtual std::string Verb() { return {}; }
  virtual bool DoListOperation(const TRef<IQXList>& list) = 0;
  std::string TypeText() { return ListTypeText(*this, ListName); }
  // Reports `text` and the error's text as Errors; false.
  bool Fail(const std::string& text, const std::exception& e);
};

class TQXListLogItemsAction : public TListBaseAction {
  KS_REFLECT(TQXListLogItemsAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Log Items"; }
  int32_t GetHelpTopicID() override { return 7090; }

 protected:
  std::string Verb() override { return "Log items on"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListPushAction : public TListBaseAction {
  KS_REFLECT(TQXListPushAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Push Item"; }
  int32_t GetHelpTopicID() override { return 7010; }
  std::string Item;
  bool ExpandVars = true;
  bool AddMultipleItems = false;

 protected:
  std::string Verb() override { return "Push items on"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListPopAction : public TListBaseAction {
  KS_REFLECT(TQXListPopAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Pop"; }
  int32_t GetHelpTopicID() override { return 7020; }
  TVariableName SaveToVariable;
  bool ExpandVars = false;
  // Seconds to wait for an item inside an asynchronous branch.
  uint32_t WaitTime = 0;
  // Where the wait inside an asynchronous branch takes its time from.
  void SetClock(std::shared_ptr<TWaitClock> clock) { FClock = std::move(clock); }

 protected:
  bool Execute() override;
  std::string Verb() override { return "Pop item from"; }
  bool DoListOperation(const TRef<IQXList>& list) override;

 private:
  // Expands, logs and stores a popped value.
  bool Deliver(std::string value);
  bool WaitAndPop();
  std::shared_ptr<TWaitClock> FClock;
};

class TQXListPeekAction : public TListBaseAction {
  KS_REFLECT(TQXListPeekAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Peek"; }
  int32_t GetHelpTopicID() override { return 7030; }
  TVariableName SaveToVariable;
  bool ExpandVars = false;

 protected:
  std::string Verb() override { return "Peek item from"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListGetCountAction : public TListBaseAction {
  KS_REFLECT(TQXListGetCountAction)

 public:
  static std::string GetActionName() { return "Stack/Queue get Count"; }
  int32_t GetHelpTopicID() override { return 7050; }
  TVariableName SaveToVariable;

 protected:
  std::string Verb() override { return "Count items on"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListInsertAction : public TListBaseAction {
  KS_REFLECT(TQXListInsertAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Insert item"; }
  int32_t GetHelpTopicID() override { return 7040; }
  std::string Item;
  std::string Index;
  bool ExpandVars = false;

 protected:
  std::string Verb() override { return "Insert item into"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListIsEmptyAction : public TListBaseAction {
  KS_REFLECT(TQXListIsEmptyAction)

 public:
  static std::string GetActionName() { return "Stack/Queue is Empty"; }
  int32_t GetHelpTopicID() override { return 7060; }
  TVariableName SaveToVariable;
  TListEmptyFailCondition FailIfCondition = TListEmptyFailCondition::lfFailIfEmpty;

 protected:
  std::string Verb() override { return "Check emptiness of"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListClearAction : public TListBaseAction {
  KS_REFLECT(TQXListClearAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Clear"; }
  int32_t GetHelpTopicID() override { return 7070; }

 protected:
  std::string Verb() override { return "Clear"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

class TQXListContainsAction : public TListBaseAction {
  KS_REFLECT(TQXListContainsAction)

 public:
  static std::string GetActionName() { return "Stack/Queue Contains"; }
  TVariableName SaveToVariable;
  std::string ContainsValue;
  TListContainsFailCondition FailIfCondition = TListContainsFailCondition::lcFailIfContains;

 protected:
  std::string GetFormattedDescription() override;
  std::string Verb() override { return "Contains"; }
  bool DoListOperation(const TRef<IQXList>& list) override;
};

namespace Actions::ListBase {
// The nine actions, in this order: Log Items, Push, Pop, Peek, get Count,
// Insert, is Empty, Clear, Contains.
void RegisterActions();
}  // namespace Actions::ListBase

}  // namespace Kestro::Core
