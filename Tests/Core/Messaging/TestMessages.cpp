// Message records: IDs, constructor argument orders, derived IDs, and
// delivery by ID through handler tables that follow the class chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"

using namespace Kestro::Core;

// Each record is built with empty or zero arguments, so the ID read back cannot have come from
// them. The temporaries live until the end of their row's expression, and the table keeps just the
// two numbers: actual first, expected second.
TEST(MessageRecords, EveryRecordCarriesItsID) {
  const std::vector<std::pair<uint32_t, uint32_t>> ids = {
      {TCoreBuildStartMessage("", "", "", false, false).MsgID, 0x1401},
      {TCoreBuildEndMessage("", 0, false, false).MsgID, 0x1402},
      {TCoreBuildPauseMessage(0).MsgID, 0x1403},
      {TCoreBuildContinueMessage(0).MsgID, 0x1404},
      {TCoreBuildSetLogTitleMessage("").MsgID, 0x1405},
      {TCoreBuildExportLogMessage("").MsgID, 0x1407},
      {TCoreActionListStartMessage("", "", 0, "", "", 0, false).MsgID, 0x1414},
      {TCoreActionListEndMessage("", "", 0, "", false, false).MsgID, 0x1415},
      {TCoreTargetStatusMessage("", "", "", 0, "", false, TStatusTag::Information, "").MsgID, 0x1418},
      {TCoreActionStartMessage("", 0, 0, "", "", "", "", "", TQXActionStatus::bsReady, false, "", 0, "", "", 0,
                               false, false)
           .MsgID,
       0x141E},
      {TCoreActionEndMessage("", 0, "", "", TQXActionStatus::bsReady, false, TCoreEndActionMessageSubType::msNone, "",
                             0, "", "", 0, false)
           .MsgID,
       0x141F},
      {TCoreActionEndGroupMessage("", 0, "", TQXActionStatus::bsReady, false, "", 0, "", 0).MsgID, 0x1420},
      {TCoreActionBreakPointMessage("", "").MsgID, 0x1421},
      {TCoreActionEndBreakPointMessage("", "").MsgID, 0x1422},
      {TCoreActionStatusMessage("", 0, "", "", "", 0, TStatusTag::Information, "", false, false).MsgID, 0x1423},
      {TCoreActionProgressMessage("", "", "", "", 0, TStatusTag::Information).MsgID, 0x1424},
      {TCoreActionPausingMessage(0).MsgID, 0x1425},
      {TCoreActionContinuingMessage(0).MsgID, 0x1426},
      {TCoreActionSetLogTitleMessage("", 0, "", 0, "").MsgID, 0x1427},
      {TCoreActionStartMessageGroupMessage("", 0, "", 0, TMessageGroupType::gtMessages, "", TStatusTag::Information,
                                           false)
           .MsgID,
       0x1428},
      {TCoreActionEndMessageGroupMessage("", "", 0, "", 0, TStatusTag::Information, false).MsgID, 0x1429},
      {TCoreActionChildrenDoneMessage("", 0, false, TQXActionStatus::bsReady, "", "", "", 0, "", "", 0,
                                      TCoreEndActionMessageSubType::msNone, TStatusTag::Information, false)
           .MsgID,
       0x142A},
      {TCoreMetricsDataMessage("", "", TCoreMetricType::mtInt, false, "", 0, 0.0).MsgID, 0x143C},
      {TCoreVariableChangeMessage("", Variant(), TVariableScope::vtLocal, false, "").MsgID, 0x1446},
  };
  // A new record needs a row and a higher count. ASSERT stops the test here if the two disagree,
  // before the loop compares a single row.
  ASSERT_EQ(ids.size(), 24u);
  // EXPECT lets the loop run on after a mismatch, so one run reports each wrong ID. The output
  // shows the two numbers and not the record's type.
  for (const auto& [actual, expected] : ids) EXPECT_EQ(actual, expected);
}

TEST(MessageRecords, ConstructorsStampTheLocalTime) {
  // The two readings bracket the construction. Both bounds are inclusive, because the clock may
  // show the same value for all three moments.
  const TDateTime before = Now();
  TCoreBuildSetLogTitleMessage msg("Nightly");
  const TDateTime after = Now();
  EXPECT_GE(msg.MessageDateTime, before);
  EXPECT_LE(msg.MessageDateTime, after);
}

// Many neighbouring arguments share a type, so swapping two of them still compiles. Distinct
// strings and numbers make such a swap show up as a wrong field.
TEST(MessageRecords, ConstructorArgumentOrdersDifferFromFieldOrders) {
  // The two flags get opposite values; with equal ones a swap of them would go unnoticed.
  TCoreBuildStartMessage start("p.kbp", "srv", "user", /*IsRestart*/ true, /*IsAutoStart*/ false);
  EXPECT_EQ(start.ProjectFile, "p.kbp");
  EXPECT_EQ(start.ServerProjectID, "srv");
  EXPECT_EQ(start.StartedBy, "user");
  EXPECT_TRUE(start.IsRestart);
  EXPECT_FALSE(start.IsAutoStart);

  TCoreTargetStatusMessage status("cur", "tgt", "parent", 3, "Main", true, TStatusTag::Warning, "text");
  EXPECT_EQ(status.TargetCurrentID, "cur");
  EXPECT_EQ(status.TargetID, "tgt");
  EXPECT_EQ(status.ParentTargetID, "parent");
  EXPECT_EQ(status.ParentTargetInstance, 3);
  EXPECT_EQ(status.TargetName, "Main");
  EXPECT_TRUE(status.IsAsync);
  EXPECT_EQ(status.Status, TStatusTag::Warning);
  EXPECT_EQ(status.MessageText, "text");
  EXPECT_EQ(status.TargetInstance, 0);  // not set by the constructor
  // The ID joins TargetCurrentID and TargetInstance, which is still 0, giving "cur0". The 3 passed
  // above belongs to the parent target and must not turn up here.
  EXPECT_EQ(status.ActionListInstanceID(), "cur0");

  // The instances 2, 4 and 5 belong to "A", "P" and "cur". The derived IDs checked at the end, A2,
  // P4 and cur5, show that each number was stored beside its own ID.
  TCoreActionEndMessage end("A", 2, "title", "orig", TQXActionStatus::bsError, true,
                            TCoreEndActionMessageSubType::msExceptionHandled, "P", 4, "cur", "tgt", 5, true);
  EXPECT_EQ(end.ActionID, "A");
  EXPECT_EQ(end.ActionInstance, 2);
  EXPECT_EQ(end.ActionLogTitle, "title");
  EXPECT_EQ(end.OriginalActionID, "orig");
  EXPECT_EQ(end.ActionStatus, TQXActionStatus::bsError);
  EXPECT_TRUE(end.ActionResult);
  EXPECT_EQ(end.MessageSubType, TCoreEndActionMessageSubType::msExceptionHandled);
  EXPECT_EQ(end.ParentActionID, "P");
  EXPECT_EQ(end.ParentActionInstance, 4);
  EXPECT_EQ(end.TargetCurrentID, "cur");
  EXPECT_EQ(end.TargetID, "tgt");
  EXPECT_EQ(end.ActionListInstance, 5);
  EXPECT_TRUE(end.ActionHidden);
  EXPECT_EQ(end.ActionInstanceID(), "A2");
  EXPECT_EQ(end.ActionListInstanceID(), "cur5");
  EXPECT_EQ(end.ParentActionInstanceID(), "P4");

  // Unlike the action end record, this constructor takes no title, message subtype, target ID or
  // hidden flag, so "orig" follows the instance directly.
  TCoreActionEndGroupMessage group("A", 1, "orig", TQXActionStatus::bsCompleted, true, "P", 2, "cur", 3);
  EXPECT_EQ(group.OriginalActionID, "orig");
  EXPECT_EQ(group.ActionStatus, TQXActionStatus::bsCompleted);
  EXPECT_TRUE(group.ActionResult);
  EXPECT_EQ(group.ParentActionInstanceID(), "P2");
  EXPECT_EQ(group.ActionListInstanceID(), "cur3");
  EXPECT_EQ(group.MessageSubType, TCoreEndActionMessageSubType::msNone);  // not set by the constructor

  // The group name stands between the action ID and its instance here. In the matching start
  // record below, the instance follows the action ID and the name comes after the group type.
  TCoreActionEndMessageGroupMessage endGroup("A", "Group", 7, "cur", 8, TStatusTag::Error, true);
  EXPECT_EQ(endGroup.GroupName, "Group");
  EXPECT_EQ(endGroup.ActionInstance, 7);
  EXPECT_EQ(endGroup.ActionListInstance, 8);
  EXPECT_EQ(endGroup.Status, TStatusTag::Error);
  EXPECT_TRUE(endGroup.ActionHidden);

  TCoreActionStartMessageGroupMessage startGroup("A", 1, "cur", 2, TMessageGroupType::gtConsole, "Console",
                                                 TStatusTag::Debug, true);
  EXPECT_EQ(startGroup.MessageGroupType, TMessageGroupType::gtConsole);
  EXPECT_EQ(startGroup.MessageGroupName, "Console");
  EXPECT_EQ(startGroup.Status, TStatusTag::Debug);
  EXPECT_TRUE(startGroup.ActionHidden);

  TCoreActionListEndMessage listEnd("cur", "tgt", 9, "List", true, false);
  EXPECT_TRUE(listEnd.IsAsync);
  EXPECT_FALSE(listEnd.ActionListResult);

  // This longer constructor puts an action ID and instance before the category. The shorter one,
  // used in the derived ID test, starts at the category.
  TCoreMetricsDataMessage metric("A", 3, "Cat", "Name", TCoreMetricType::mtString, true, "s", 12, 1.5);
  EXPECT_EQ(metric.Category, "Cat");
  EXPECT_EQ(metric.Name, "Name");
  EXPECT_EQ(metric.MetricType, TCoreMetricType::mtString);
  EXPECT_TRUE(metric.Singleton);
  EXPECT_EQ(metric.StringValue, "s");
  EXPECT_EQ(metric.IntValue, 12);
  EXPECT_EQ(metric.FloatValue, 1.5);

  TCoreVariableChangeMessage change("Counter", Variant(int32_t(5)), TVariableScope::vtProject, true, "proj");
  EXPECT_EQ(change.Name, "Counter");
  EXPECT_EQ(change.Value.ToInteger(), 5);
  EXPECT_EQ(change.VariableScope, TVariableScope::vtProject);
  EXPECT_TRUE(change.IsReset);
  EXPECT_EQ(change.ProjectID, "proj");
}

TEST(MessageRecords, DerivedIDsAppendTheDecimalInstance) {
  // The instance follows the ID with no separator: "{A}" and 12 give "{A}12".
  EXPECT_EQ(TCoreActionStatusMessage("{A}", 12, "", "", "", 0, TStatusTag::Information, "", false, false)
                .ActionInstanceID(),
            "{A}12");
  // Instance 0 is written out like any other number and not left off.
  EXPECT_EQ(
      TCoreActionStatusMessage("{A}", 0, "", "", "", 0, TStatusTag::Information, "", false, false).ActionInstanceID(),
      "{A}0");
  // A negative instance keeps its sign, and characters outside ASCII pass through unchanged.
  EXPECT_EQ(TCoreActionSetLogTitleMessage("é😀", -1, "L", 0, "").ActionInstanceID(), "é😀-1");

  // Without an action the ID part is empty and the instance is 0, so the derived ID is "0" and not
  // an empty string. Code that asks whether a metric has an action has to look at ActionID.
  TCoreMetricsDataMessage metric("Cat", "Name", TCoreMetricType::mtInt, false, "", 1, 0.0);
  EXPECT_EQ(metric.ActionID, "");
  EXPECT_EQ(metric.ActionInstance, 0);
  EXPECT_EQ(metric.ActionInstanceID(), "0");

  // The action start uses TargetInstance for its action list.
  TCoreActionStartMessage start("A", 1, 0, "", "", "", "", "", TQXActionStatus::bsRunning, false, "P", 2, "cur",
                                "tgt", 3, false, false);
  EXPECT_EQ(start.ActionInstanceID(), "A1");
  EXPECT_EQ(start.ParentActionInstanceID(), "P2");
  EXPECT_EQ(start.ActionListInstanceID(), "cur3");

  // The action list ID is built from "cur" and 4; the target ID "tgt" between them takes no part.
  TCoreActionListStartMessage listStart("cur", "tgt", 4, "List", "P", 5, false);
  EXPECT_EQ(listStart.ActionListInstanceID(), "cur4");
  EXPECT_EQ(listStart.ParentActionInstanceID(), "P5");
}

namespace {

// Each handler writes its class letter and one text field of the message to Calls, so a test sees
// which class handled a message, in what order and with what content.
class TTargetA : public TMessageTarget {
  // Names the class and its direct base. The classes here that bind handlers carry this line;
  // TTargetC and TCatchAll bind none and do without it.
  KS_MESSAGE_TARGET(TTargetA, TMessageTarget)
 public:
  std::vector<std::string> Calls;

  // No ID is given to Bind, so the message a handler serves follows from the handler's own
  // parameter type.
  static void BindMessageHandlers(TMessageHandlerTable& table) {
    table.Bind<&TTargetA::OnStatus>();
    table.Bind<&TTargetA::OnBuildEnd>();
  }
  void OnStatus(const TCoreActionStatusMessage& msg) { Calls.push_back("A.status:" + msg.MessageText); }
  void OnBuildEnd(const TCoreBuildEndMessage& msg) { Calls.push_back("A.end:" + msg.ErrorActionID); }
};

// OnStatus is not virtual, so this one hides the base method and does not override it. That B's
// version runs is due to B's own table entry being found before A's.
class TTargetB : public TTargetA {
  KS_MESSAGE_TARGET(TTargetB, TTargetA)
 public:
  // Binds just the handler that differs. OnBuildEnd is not repeated, since the search goes on to
  // A's table.
  static void BindMessageHandlers(TMessageHandlerTable& table) { table.Bind<&TTargetB::OnStatus>(); }
  void OnStatus(const TCoreActionStatusMessage& msg) { Calls.push_back("B.status:" + msg.MessageText); }
};

// Adds nothing of its own: inherits B's table.
class TTargetC : public TTargetB {};

// Binds nothing, so A's handlers still apply, and overrides the virtual DefaultHandler to note the
// ID of what they leave over.
class TCatchAll : public TTargetA {
 public:
  std::vector<uint32_t> Unhandled;
  void DefaultHandler(const TKSMessageHeader& msg) override { Unhandled.push_back(msg.MsgID); }
};

}  // namespace

TEST(MessageDelivery, NearestHandlerInTheClassChainWins) {
  TCoreActionStatusMessage status("A", 1, "", "", "", 0, TStatusTag::Information, "hello", false, false);
  TCoreBuildEndMessage end("E", 0, true, false);
  TCoreVariableChangeMessage change("v", Variant(), TVariableScope::vtLocal, false, "");

  TTargetA a;
  a.Dispatch(status);
  a.Dispatch(end);
  a.Dispatch(change);  // no handler anywhere: ignored
  EXPECT_EQ(a.Calls, (std::vector<std::string>{"A.status:hello", "A.end:E"}));

  TTargetC c;
  // Dispatching through the base type shows that the object's own class picks the table and not
  // the type of the reference. For status the search from C ends at B; for the build end it goes
  // on to A.
  TMessageTarget& asBase = c;
  asBase.Dispatch(status);
  asBase.Dispatch(end);
  asBase.Dispatch(change);
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"B.status:hello", "A.end:E"}));
}

TEST(MessageDelivery, OnlyTheLowSixteenBitsSelectTheHandler) {
  TCoreActionStatusMessage status("A", 1, "", "", "", 0, TStatusTag::Information, "high", false, false);
  // The ID becomes 0x00071423, whose low sixteen bits are still 0x1423, so B's status handler has
  // to be found.
  status.MsgID |= 0x00070000u;
  TTargetB b;
  b.Dispatch(status);
  EXPECT_EQ(b.Calls, (std::vector<std::string>{"B.status:high"}));
}

TEST(MessageDelivery, UnboundIDsGoToTheDefaultHandler) {
  TCatchAll target;
  target.Dispatch(TCoreBuildPauseMessage(0));
  target.Dispatch(TCoreBuildEndMessage("E", 0, true, false));
  // Both lists are checked: the pause message reaches just the default handler, and the bound
  // build end message does not reach it as well.
  EXPECT_EQ(target.Unhandled, (std::vector<uint32_t>{0x1403}));
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"A.end:E"}));
}
