// The engine's message records and their delivery by message ID.
//
// Every record starts with a message ID and a 12-byte reserved filler; all
// but the variable change then carry the local time at which the record was
// filled. A poster fills a record on its own stack and posts it through a
// channel (Kestro.Core.Messaging.h), which copies it once; handlers receive
// the copy read-only.
//
// Delivery: a target class derives from `TMessageTarget` and binds handler
// methods to record types:
//
//   class TMyLog : public TMessageTarget {
//     KS_MESSAGE_TARGET(TMyLog, TMessageTarget)
//     static void BindMessageHandlers(TMessageHandlerTable& table) {
//       table.Bind<&TMyLog::BuildStarted>();
//     }
//     void BuildStarted(const TCoreBuildStartMessage& msg);
//   };
//
// A derived class inherits its parent's handlers and replaces those bound
// to the same ID; IDs without a handler go to `DefaultHandler`, which does
// nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"

namespace Kestro::Core {

// The constructors of the action end and children-done records take this value from the poster;
// the group end record keeps msNone unless the poster assigns the field afterwards.
enum class TCoreEndActionMessageSubType : uint8_t { msNone = 0, msEndSwitchList = 1, msExceptionHandled = 2 };
// There is no tag for FloatValue, which a metrics record carries whatever its type says.
enum class TCoreMetricType : uint8_t { mtInt = 0, mtString = 1 };

using TMessageFiller = std::array<uint8_t, 12>;

// The head of every record.
struct TKSMessageHeader {
  // Dispatch looks up a handler by the low 16 bits. The records in this header use IDs from 0x1401
  // to 0x1446, so for them the cut loses nothing.
  uint32_t MsgID = 0;
  // Zeroed by the braces, so a new record has no undefined bytes here. With the four bytes of
  // MsgID the header comes to 16 bytes.
  TMessageFiller Dummy{};  // reserved

 protected:
  // Protected, so a bare header cannot be built from an ID. A copy made through a header reference
  // would keep just the ID and the filler, and there is no virtual destructor, so a record must be
  // held and destroyed as its own type, as TKSMessageWrapper does with its member.
  explicit TKSMessageHeader(uint32_t id) : MsgID(id) {}
};

// The head of every record that carries the time it was filled.
struct TCoreMessageHeader : TKSMessageHeader {
  // Set while the record is constructed, before it is posted. Copies keep the value, so time spent
  // at the closed gate or in a queue does not move it.
  TDateTime MessageDateTime = 0;

 protected:
  // Sets the ID and the current local time.
  explicit TCoreMessageHeader(uint32_t id);
};

namespace detail {
// An ID followed by the decimal instance number, no separator.
inline std::string InstanceID(const std::string& id, int32_t instance) { return id + std::to_string(instance); }
}  // namespace detail

struct TCoreBuildStartMessage : TCoreMessageHeader {
  // Used on both ends of the delivery: the constructor writes it into MsgID, and
  // TMessageHandlerTable::Bind reads it from the handler's parameter type. The two must agree,
  // because the bound function casts the header back to the record type on the strength of this
  // number alone. The other records follow the same pattern.
  static constexpr uint32_t ID = 0x1401;
  std::string ProjectFile;
  std::string ServerProjectID;
  std::string StartedBy;
  bool IsAutoStart = false;
  bool IsRestart = false;

  // The flags come as restart, then auto start, the reverse of the field order; both are bool, so
  // a swapped pair compiles without a word. The strings are taken by value and moved into the
  // fields: a temporary is not copied again, and a caller's variable stays intact.
  TCoreBuildStartMessage(std::string projectFile, std::string serverProjectID, std::string startedBy, bool isRestart,
                         bool isAutoStart)
      : TCoreMessageHeader(ID),
        ProjectFile(std::move(projectFile)),
        ServerProjectID(std::move(serverProjectID)),
        StartedBy(std::move(startedBy)),
        IsAutoStart(isAutoStart),
        IsRestart(isRestart) {}
};

struct TCoreBuildEndMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1402;
  // Together with ErrorActionInstance this names one action instance, but the record has no method
  // that joins the two, so a handler that keys on instance IDs has to build the text itself in the
  // form detail::InstanceID uses.
  std::string ErrorActionID;
  int32_t ErrorActionInstance = 0;
  bool BuildResult = false;  // true: the run succeeded
  bool BuildStopped = false;

  // The result and the stopped flag are stored as given and not checked against each other, so a
  // handler should read both and not derive one from the other.
  TCoreBuildEndMessage(std::string errorActionID, int32_t errorActionInstance, bool buildResult, bool buildStopped)
      : TCoreMessageHeader(ID),
        ErrorActionID(std::move(errorActionID)),
        ErrorActionInstance(errorActionInstance),
        BuildResult(buildResult),
        BuildStopped(buildStopped) {}
};

// A record with the header only. The constructor's integer is not used.
template <uint32_t Id>
struct TCoreHeaderOnlyMessage : TCoreMessageHeader {
  // The ID is a template argument so that each number makes a type of its own. Bind finds the ID
  // through the parameter type, and one shared struct for pause and continue would leave it
  // nothing to tell them apart by.
  static constexpr uint32_t ID = Id;
  // An argument must still be passed, as there is no default constructor:
  // TCoreBuildPauseMessage(0) and TCoreBuildPauseMessage(5) differ at most in their time. Being
  // explicit, it keeps a plain integer from turning into a record by accident.
  explicit TCoreHeaderOnlyMessage(int32_t /*unused*/) : TCoreMessageHeader(ID) {}
};

using TCoreBuildPauseMessage = TCoreHeaderOnlyMessage<0x1403>;
using TCoreBuildContinueMessage = TCoreHeaderOnlyMessage<0x1404>;

struct TCoreBuildSetLogTitleMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1405;
  std::string LogTitle;

  // Explicit, so a std::string passed where a record is expected does not silently become one.
  explicit TCoreBuildSetLogTitleMessage(std::string logTitle) : TCoreMessageHeader(ID), LogTitle(std::move(logTitle)) {}
};

struct TCoreBuildExportLogMessage : TCoreMessageHeader {
  // The IDs in this header have gaps, here after 0x1405, so a new record's number cannot be worked
  // out from its position. Compare it with the existing ones: two records with the same low 16
  // bits would share one table entry.
  static constexpr uint32_t ID = 0x1407;
  std::string CallingActionID;

  explicit TCoreBuildExportLogMessage(std::string callingActionID)
      : TCoreMessageHeader(ID), CallingActionID(std::move(callingActionID)) {}
};

struct TCoreActionListStartMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1414;
  // This ID, not TargetID, goes into the list instance ID, together with ActionListInstance.
  std::string TargetCurrentID;
  std::string TargetID;
  int32_t ActionListInstance = 0;
  std::string ActionListName;
  std::string ParentActionID;
  int32_t ParentActionInstance = 0;
  bool IsAsync = false;  // the list runs in an asynchronous branch

  // Four of the seven arguments are strings and two are integers, so the compiler does not notice
  // a swap within either kind. The list's own instance stands before its name, the parent's
  // instance after the parent's ID.
  TCoreActionListStartMessage(std::string targetCurrentID, std::string targetID, int32_t actionListInstance,
                              std::string actionListName, std::string parentActionID, int32_t parentActionInstance,
                              bool isAsync)
      : TCoreMessageHeader(ID),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        ActionListInstance(actionListInstance),
        ActionListName(std::move(actionListName)),
        ParentActionID(std::move(parentActionID)),
        ParentActionInstance(parentActionInstance),
        IsAsync(isAsync) {}

  // Computed anew at each call from the current fields, so a later change to either shows up. With
  // TargetCurrentID "T" and instance 3 it gives "T3". The text does not mark where the number
  // starts; read the two fields when the parts are needed.
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
  // Built by the same rule as an action's own ActionInstanceID, so equal ID and instance give
  // equal text and a handler can look up the parent action under the key it stored for it.
  std::string ParentActionInstanceID() const { return detail::InstanceID(ParentActionID, ParentActionInstance); }
};

// Repeats the identifying fields of the list start record but not its parent, so a handler that
// needs the parent at the end has to remember it from the start.
struct TCoreActionListEndMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1415;
  std::string TargetCurrentID;
  std::string TargetID;
  int32_t ActionListInstance = 0;
  std::string ActionListName;
  bool IsAsync = false;
  bool ActionListResult = false;

  // Two bools end the list: the async flag first, then the result.
  TCoreActionListEndMessage(std::string targetCurrentID, std::string targetID, int32_t actionListInstance,
                            std::string actionListName, bool isAsync, bool result)
      : TCoreMessageHeader(ID),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        ActionListInstance(actionListInstance),
        ActionListName(std::move(actionListName)),
        IsAsync(isAsync),
        ActionListResult(result) {}

  // Joins the same two fields as the start record does. When the poster fills them alike, both
  // records give the same key, and a handler can close the entry it opened at the start.
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
};

struct TCoreTargetStatusMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1418;
  std::string TargetCurrentID;
  std::string TargetID;
  std::string MessageText;
  TStatusTag Status = TStatusTag::Information;
  // Stays 0 after construction, and ActionListInstanceID reads it. A poster that wants that ID to
  // match the one of a started list assigns the field before posting, since the wrapper then holds
  // its own copy and handlers see it read-only.
  int32_t TargetInstance = 0;  // not set by the constructor
  std::string TargetName;
  std::string ParentTargetID;
  int32_t ParentTargetInstance = 0;
  bool IsAsync = false;

  // The argument actionListName ends up in TargetName. The parent's ID and instance come before
  // that name, and the text comes last although its field stands near the top.
  TCoreTargetStatusMessage(std::string targetCurrentID, std::string targetID, std::string parentTargetID,
                           int32_t parentTargetInstance, std::string actionListName, bool isAsync, TStatusTag status,
                           std::string messageText)
      : TCoreMessageHeader(ID),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        MessageText(std::move(messageText)),
        Status(status),
        TargetName(std::move(actionListName)),
        ParentTargetID(std::move(parentTargetID)),
        ParentTargetInstance(parentTargetInstance),
        IsAsync(isAsync) {}

  // Uses TargetInstance, so a record straight from the constructor with TargetCurrentID "T" gives
  // "T0"; after TargetInstance is set to 2 it gives "T2".
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, TargetInstance); }
};

// Carries the description of an action as it starts: class, name, title and image. The action end
// record has just the log title of these, so a handler that shows the others later keeps them from
// here under ActionInstanceID.
struct TCoreActionStartMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x141E;
  std::string ActionID;
  int32_t ActionInstance = 0;
  int32_t ActionImageIndex = 0;  // the action type's image
  std::string ActionClassName;
  std::string ActionName;
  std::string ActionDescription;
  std::string ActionLogTitle;
  std::string OriginalActionID;
  // The default holds just until the constructor's initialiser list runs, which overwrites it with
  // the poster's value.
  TQXActionStatus ActionStatus = TQXActionStatus::bsReady;
  bool ActionHidden = false;
  std::string ParentActionID;
  int32_t ParentActionInstance = 0;
  std::string TargetCurrentID;
  std::string TargetID;
  // Takes the place that ActionListInstance has in the other action records; ActionListInstanceID
  // joins it with TargetCurrentID in the same way.
  int32_t TargetInstance = 0;
  bool IsAsync = false;
  bool IgnoreErrors = false;

  // Seventeen arguments, in the order of the fields. The instance and the image index are
  // neighbouring integers, and five strings follow one another from the class name to the original
  // ID, so a slip in the order there still compiles. Compare a new call argument by argument.
  TCoreActionStartMessage(std::string actionID, int32_t actionInstance, int32_t actionImageIndex,
                          std::string actionClassName, std::string actionName, std::string actionDescription,
                          std::string actionLogTitle, std::string originalActionID, TQXActionStatus actionStatus,
                          bool actionHidden, std::string parentActionID, int32_t parentActionInstance,
                          std::string targetCurrentID, std::string targetID, int32_t targetInstance, bool isAsync,
                          bool ignoreErrors)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionImageIndex(actionImageIndex),
        ActionClassName(std::move(actionClassName)),
        ActionName(std::move(actionName)),
        ActionDescription(std::move(actionDescription)),
        ActionLogTitle(std::move(actionLogTitle)),
        OriginalActionID(std::move(originalActionID)),
        ActionStatus(actionStatus),
        ActionHidden(actionHidden),
        ParentActionID(std::move(parentActionID)),
        ParentActionInstance(parentActionInstance),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        TargetInstance(targetInstance),
        IsAsync(isAsync),
        IgnoreErrors(ignoreErrors) {}

  // Joins ActionID, not OriginalActionID, with the instance: "A" and 12 give "A12". The action's
  // later records that offer this method join the same two fields, which lets a handler tie them
  // to this start.
  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, TargetInstance); }
  std::string ParentActionInstanceID() const { return detail::InstanceID(ParentActionID, ParentActionInstance); }
};

// Closes what the action start record opened. It repeats the IDs of the action, its list and its
// parent, so a handler can find all three without having kept the start record.
struct TCoreActionEndMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x141F;
  std::string ActionID;
  int32_t ActionInstance = 0;
  bool ActionResult = false;
  // Travels beside ActionResult, and the constructor does not derive one from the other; the
  // poster is responsible for a pair that fits together.
  TQXActionStatus ActionStatus = TQXActionStatus::bsReady;
  bool ActionHidden = false;
  std::string OriginalActionID;
  std::string TargetCurrentID;
  std::string TargetID;
  int32_t ActionListInstance = 0;
  std::string ActionLogTitle;
  std::string ParentActionID;
  int32_t ParentActionInstance = 0;
  TCoreEndActionMessageSubType MessageSubType = TCoreEndActionMessageSubType::msNone;

  // The argument order is not the field order: the log title comes third, the status precedes the
  // result, and the hidden flag comes last. The initialiser list follows the fields, which is the
  // order in which C++ initialises members whatever the list says.
  TCoreActionEndMessage(std::string actionID, int32_t actionInstance, std::string actionLogTitle,
                        std::string originalActionID, TQXActionStatus actionStatus, bool actionResult,
                        TCoreEndActionMessageSubType messageSubType, std::string parentActionID,
                        int32_t parentActionInstance, std::string targetCurrentID, std::string targetID,
                        int32_t actionListInstance, bool actionHidden)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionResult(actionResult),
        ActionStatus(actionStatus),
        ActionHidden(actionHidden),
        OriginalActionID(std::move(originalActionID)),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        ActionListInstance(actionListInstance),
        ActionLogTitle(std::move(actionLogTitle)),
        ParentActionID(std::move(parentActionID)),
        ParentActionInstance(parentActionInstance),
        MessageSubType(messageSubType) {}

  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  // Joins TargetCurrentID with ActionListInstance. The start record calls its number
  // TargetInstance, but the text comes out the same when the values do.
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
  std::string ParentActionInstanceID() const { return detail::InstanceID(ParentActionID, ParentActionInstance); }
};

// A shorter relative of the action end record: it has no TargetID, log title or hidden flag. Since
// it is a type with its own ID, a target needs a separate handler for it; one bound to the action
// end record does not receive it.
struct TCoreActionEndGroupMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1420;
  std::string ActionID;
  int32_t ActionInstance = 0;
  bool ActionResult = false;
  TQXActionStatus ActionStatus = TQXActionStatus::bsReady;
  std::string OriginalActionID;
  std::string TargetCurrentID;
  int32_t ActionListInstance = 0;
  std::string ParentActionID;
  int32_t ParentActionInstance = 0;
  TCoreEndActionMessageSubType MessageSubType = TCoreEndActionMessageSubType::msNone;  // not set by the constructor

  // The status comes before the result, as in the action end record. There is no argument for the
  // sub-type, so a value other than msNone is assigned after construction and before posting.
  TCoreActionEndGroupMessage(std::string actionID, int32_t actionInstance, std::string originalActionID,
                             TQXActionStatus actionStatus, bool actionResult, std::string parentActionID,
                             int32_t parentActionInstance, std::string targetCurrentID, int32_t actionListInstance)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionResult(actionResult),
        ActionStatus(actionStatus),
        OriginalActionID(std::move(originalActionID)),
        TargetCurrentID(std::move(targetCurrentID)),
        ActionListInstance(actionListInstance),
        ParentActionID(std::move(parentActionID)),
        ParentActionInstance(parentActionInstance) {}

  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
  // An instance number is appended even when it is 0, so the result is not empty for a record
  // without a parent. Test ParentActionID when the question is whether there is one.
  std::string ParentActionInstanceID() const { return detail::InstanceID(ParentActionID, ParentActionInstance); }
};

// A breakpoint reached or left.
template <uint32_t Id>
struct TCoreBreakPointMessageRecord : TCoreMessageHeader {
  // As with the header-only records, the number makes each alias a separate type. Reached (0x1421)
  // and left (0x1422) can therefore be bound to two handlers although their fields are the same.
  static constexpr uint32_t ID = Id;
  // The record has no instance number, so it cannot tell apart two running instances of the same
  // action and offers no instance ID.
  std::string OriginalActionID;
  std::string TargetID;

  TCoreBreakPointMessageRecord(std::string originalActionID, std::string targetID)
      : TCoreMessageHeader(ID), OriginalActionID(std::move(originalActionID)), TargetID(std::move(targetID)) {}
};

using TCoreActionBreakPointMessage = TCoreBreakPointMessageRecord<0x1421>;
using TCoreActionEndBreakPointMessage = TCoreBreakPointMessageRecord<0x1422>;

// One line of status for an action. It names the action and its list by instance but not the
// parent, which a handler looks up from the action start record.
struct TCoreActionStatusMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1423;
  std::string ActionID;
  int32_t ActionInstance = 0;
  std::string ActionClassName;
  std::string TargetCurrentID;
  std::string TargetID;
  int32_t ActionListInstance = 0;
  // The text and its status travel separately, so a handler can choose by Status without reading
  // MessageText.
  TStatusTag Status = TStatusTag::Information;
  std::string MessageText;
  bool ActionHidden = false;
  bool ActionIgnoreErrors = false;

  // The argument className fills ActionClassName. Of the two closing bools the first is the hidden
  // flag, the second the one for ignored errors.
  TCoreActionStatusMessage(std::string actionID, int32_t actionInstance, std::string className,
                           std::string targetCurrentID, std::string targetID, int32_t actionListInstance,
                           TStatusTag status, std::string messageText, bool actionHidden, bool actionIgnoreErrors)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionClassName(std::move(className)),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        ActionListInstance(actionListInstance),
        Status(status),
        MessageText(std::move(messageText)),
        ActionHidden(actionHidden),
        ActionIgnoreErrors(actionIgnoreErrors) {}

  // Gives the same text as in the start record for the same action instance, so status lines can
  // be filed under the action they belong to, also when records of several actions arrive mixed.
  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
};

// Carries no instance number, so unlike the status record it has no instance ID, and progress of
// two instances of one action cannot be told apart by it.
struct TCoreActionProgressMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1424;
  std::string ActionID;
  std::string OriginalActionID;
  std::string TargetID;
  std::string MessageText;
  // Stored as the poster gave it, with no limit applied here; a handler that needs a fixed range
  // has to clamp the value itself, negative numbers included.
  int32_t Progress = 0;
  TStatusTag Status = TStatusTag::Information;

  // Three ID strings and the text come first, all of one type, so their order is what keeps them
  // apart.
  TCoreActionProgressMessage(std::string actionID, std::string originalActionID, std::string targetID,
                             std::string messageText, int32_t progress, TStatusTag status)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        OriginalActionID(std::move(originalActionID)),
        TargetID(std::move(targetID)),
        MessageText(std::move(messageText)),
        Progress(progress),
        Status(status) {}
};

struct TCoreActionPausingMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1425;
  // Unsigned, so a negative length passed in would turn into a very long one. 1500 stands for one
  // and a half seconds, and the largest value for about 49.7 days.
  uint32_t Milliseconds = 0;  // length of the wait

  explicit TCoreActionPausingMessage(uint32_t milliseconds) : TCoreMessageHeader(ID), Milliseconds(milliseconds) {}
};

using TCoreActionContinuingMessage = TCoreHeaderOnlyMessage<0x1426>;

// Sets the title of one action instance, where the record with ID 0x1405 carries a title and no
// action at all.
struct TCoreActionSetLogTitleMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1427;
  std::string ActionID;
  int32_t ActionInstance = 0;
  std::string TargetCurrentID;
  int32_t ActionListInstance = 0;
  std::string LogTitle;

  // The list's ID and instance stand between the action's and the title. The first, third and
  // fifth arguments are strings and the others integers, so a shift by one place does not compile.
  TCoreActionSetLogTitleMessage(std::string actionID, int32_t actionInstance, std::string targetCurrentID,
                                int32_t actionListInstance, std::string logTitle)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        TargetCurrentID(std::move(targetCurrentID)),
        ActionListInstance(actionListInstance),
        LogTitle(std::move(logTitle)) {}

  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
};

// Opens a named group of messages below an action. The group has no ID of its own: the end record
// repeats the action instance and the name, and a handler matches the two by these.
struct TCoreActionStartMessageGroupMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1428;
  std::string ActionID;
  int32_t ActionInstance = 0;
  bool ActionHidden = false;
  std::string TargetCurrentID;
  int32_t ActionListInstance = 0;
  TMessageGroupType MessageGroupType = TMessageGroupType::gtMessages;
  std::string MessageGroupName;
  TStatusTag Status = TStatusTag::Information;

  // Type, name and status of the group follow the list's instance, and the hidden flag is last,
  // although its field stands third.
  TCoreActionStartMessageGroupMessage(std::string actionID, int32_t actionInstance, std::string targetCurrentID,
                                      int32_t actionListInstance, TMessageGroupType messageGroupType,
                                      std::string messageGroupName, TStatusTag status, bool actionHidden)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionHidden(actionHidden),
        TargetCurrentID(std::move(targetCurrentID)),
        ActionListInstance(actionListInstance),
        MessageGroupType(messageGroupType),
        MessageGroupName(std::move(messageGroupName)),
        Status(status) {}

  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
};

// Repeats the name but not the type of the group, so a handler that treats group types differently
// must remember the type from the start record.
struct TCoreActionEndMessageGroupMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x1429;
  std::string ActionID;
  int32_t ActionInstance = 0;
  bool ActionHidden = false;
  std::string TargetCurrentID;
  int32_t ActionListInstance = 0;
  TStatusTag Status = TStatusTag::Information;
  std::string GroupName;

  // The group name is the second argument here, right after the action ID, while the start record
  // takes it seventh. Both neighbours are strings, so a call modelled on the start record needs
  // its arguments rearranged.
  TCoreActionEndMessageGroupMessage(std::string actionID, std::string groupName, int32_t actionInstance,
                                    std::string targetCurrentID, int32_t actionListInstance, TStatusTag status,
                                    bool actionHidden)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionHidden(actionHidden),
        TargetCurrentID(std::move(targetCurrentID)),
        ActionListInstance(actionListInstance),
        Status(status),
        GroupName(std::move(groupName)) {}

  // Equal to the start record's result for the same action instance. Combine it with GroupName to
  // find the group, as one action may have several open.
  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
};

// Combines the fields of an action end record with a text and a status of its own. It has neither
// a log title nor a hidden flag, so a handler that needs them takes them from the start record.
struct TCoreActionChildrenDoneMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x142A;
  std::string ActionID;
  int32_t ActionInstance = 0;
  bool ActionResult = false;
  TQXActionStatus ActionStatus = TQXActionStatus::bsReady;
  std::string OriginalActionID;
  std::string TargetCurrentID;
  std::string TargetID;
  int32_t ActionListInstance = 0;
  std::string MessageText;
  std::string ParentActionID;
  int32_t ParentActionInstance = 0;
  TCoreEndActionMessageSubType MessageSubType = TCoreEndActionMessageSubType::msNone;
  TStatusTag Status = TStatusTag::Information;
  // Independent of ActionResult here: the constructor stores both as given, so a record can report
  // a good result together with child errors.
  bool HasChildErrors = false;

  // The result comes before the status, the reverse of the two action end constructors, so a call
  // cannot be carried over from those unchanged. The sub-type, status and child flag close the
  // list.
  TCoreActionChildrenDoneMessage(std::string actionID, int32_t actionInstance, bool actionResult,
                                 TQXActionStatus actionStatus, std::string originalActionID,
                                 std::string targetCurrentID, std::string targetID, int32_t actionListInstance,
                                 std::string messageText, std::string parentActionID, int32_t parentActionInstance,
                                 TCoreEndActionMessageSubType messageSubType, TStatusTag status, bool hasChildErrors)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        ActionResult(actionResult),
        ActionStatus(actionStatus),
        OriginalActionID(std::move(originalActionID)),
        TargetCurrentID(std::move(targetCurrentID)),
        TargetID(std::move(targetID)),
        ActionListInstance(actionListInstance),
        MessageText(std::move(messageText)),
        ParentActionID(std::move(parentActionID)),
        ParentActionInstance(parentActionInstance),
        MessageSubType(messageSubType),
        Status(status),
        HasChildErrors(hasChildErrors) {}

  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
  std::string ActionListInstanceID() const { return detail::InstanceID(TargetCurrentID, ActionListInstance); }
  // Lets a handler move from the action whose children are done to the action above it, by the
  // same "ID plus number" key.
  std::string ParentActionInstanceID() const { return detail::InstanceID(ParentActionID, ParentActionInstance); }
};

struct TCoreMetricsDataMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x143C;
  std::string ActionID;
  int32_t ActionInstance = 0;
  // The three value fields travel together whatever this says, and the constructor does not check
  // that the matching one was filled. A handler picks the field by this tag.
  TCoreMetricType MetricType = TCoreMetricType::mtInt;
  std::string StringValue;
  int32_t IntValue = 0;
  double FloatValue = 0;
  bool Singleton = false;
  std::string Category;
  std::string Name;

  // Category and name come before the type although their fields are the last two. The values come
  // as string, integer, double; an integer passed for the double converts silently, so check the
  // order of the last two.
  TCoreMetricsDataMessage(std::string actionID, int32_t actionInstance, std::string category, std::string name,
                          TCoreMetricType metricType, bool singleton, std::string stringValue, int32_t intValue,
                          double floatValue)
      : TCoreMessageHeader(ID),
        ActionID(std::move(actionID)),
        ActionInstance(actionInstance),
        MetricType(metricType),
        StringValue(std::move(stringValue)),
        IntValue(intValue),
        FloatValue(floatValue),
        Singleton(singleton),
        Category(std::move(category)),
        Name(std::move(name)) {}
  // A metric that no action reports: empty action ID, instance 0.
  TCoreMetricsDataMessage(std::string category, std::string name, TCoreMetricType metricType, bool singleton,
                          std::string stringValue, int32_t intValue, double floatValue)
      : TCoreMetricsDataMessage(std::string(), 0, std::move(category), std::move(name), metricType, singleton,
                                std::move(stringValue), intValue, floatValue) {}

  // For a metric that no action reports, the result is "0" and not an empty text, because the
  // number is appended regardless. Test ActionID to recognise such a metric.
  std::string ActionInstanceID() const { return detail::InstanceID(ActionID, ActionInstance); }
};

// The only record without a time.
struct TCoreVariableChangeMessage : TKSMessageHeader {
  // Derived straight from TKSMessageHeader, so code that receives a plain header, such as a
  // DefaultHandler, must not cast it to TCoreMessageHeader to read the time before ruling out this
  // ID.
  static constexpr uint32_t ID = 0x1446;
  std::string Name;  // the variable
  Variant Value;     // its new value
  TVariableScope VariableScope = TVariableScope::vtLocal;
  bool IsReset = false;  // the variable was reset to its default
  std::string ProjectID;

  // The value comes by reference and is copied into the record, so the variable may change again
  // while the record waits in a queue.
  TCoreVariableChangeMessage(std::string name, const Variant& value, TVariableScope scope, bool isReset,
                             std::string projectID)
      : TKSMessageHeader(ID),
        Name(std::move(name)),
        Value(value),
        VariableScope(scope),
        IsReset(isReset),
        ProjectID(std::move(projectID)) {}
};

// --- Delivery by message ID -------------------------------------------------

class TMessageTarget;

// Calls one bound handler with the record.
using TMessageHandler = void (*)(TMessageTarget& target, const TKSMessageHeader& message);

namespace detail {
// Declared without a body on purpose of the check it gives: a method that fits neither form below,
// for example one that returns a value or takes its record by value, fails to compile in Bind.
template <class M>
struct THandlerMethodTraits;
// Takes the class and the record type out of the type of a member pointer. For an inherited method
// C++ gives the class that declares it, so Class can be a base of the one that binds.
template <class C, class R>
struct THandlerMethodTraits<void (C::*)(const R&)> {
  using Class = C;
  using Record = R;
};
// Constness is part of a member pointer's type, so const handlers need a form of their own. So
// would noexcept ones since C++17; they match neither form.
template <class C, class R>
struct THandlerMethodTraits<void (C::*)(const R&) const> {
  using Class = C;
  using Record = R;
};
}  // namespace detail

// The handlers of one class, its inherited ones included: a look-up of the
// low 16 bits of a message ID.
class TMessageHandlerTable {
 public:
  // The empty table of TMessageTarget itself.
  TMessageHandlerTable() = default;
  // Starts from the parent's handlers, then lets `bind` add the class's own.
  TMessageHandlerTable(const TMessageHandlerTable& parent, void (*bind)(TMessageHandlerTable&));

  // Binds a member function `void C::Handler(const Record&)`; the ID is the
  // record type's ID.
  template <auto Method>
  void Bind() {
    using Traits = detail::THandlerMethodTraits<decltype(Method)>;
    using C = typename Traits::Class;
    using R = typename Traits::Record;
    // Stops a wrong parameter type at compile time with a readable message, before the casts below
    // depend on it.
    static_assert(std::is_base_of_v<TKSMessageHeader, R>, "a handler takes a message record");
    // Holds for the declaring class of the method: a handler inherited from a helper class that is
    // not itself a message target is refused.
    static_assert(std::is_base_of_v<TMessageTarget, C>, "a handler belongs to a message target");
    // Method is a template argument, so the lambda captures nothing and converts to the plain
    // function pointer the table stores. Its casts are not checked at run time: they hold because
    // the table belongs to the target's class and the ID names the record type. The ID is cut to
    // 16 bits as in Dispatch, so a record numbered 0x21401 would land on the entry of 0x1401.
    Bind(static_cast<uint16_t>(R::ID), [](TMessageTarget& target, const TKSMessageHeader& message) {
      (static_cast<C&>(target).*Method)(static_cast<const R&>(message));
    });
  }
  // Binds a handler to an ID; replaces one bound (or inherited) before.
  void Bind(uint16_t id, TMessageHandler handler);
  // The handler bound to `id`, or null.
  TMessageHandler Find(uint16_t id) const;

 private:
  // Sorted with one entry per ID, which both binary searches need; add entries through Bind alone.
  // With 0x1401 and 0x1423 present, binding 0x1405 inserts between them, while binding 0x1423
  // again overwrites its handler and leaves the size at two.
  std::vector<std::pair<uint16_t, TMessageHandler>> FHandlers;  // sorted by ID
};

// The base of every object that receives messages from a dispatcher.
class TMessageTarget {
 public:
  // Virtual, so a target can be deleted through a pointer to this base.
  virtual ~TMessageTarget() = default;

  // Calls the handler bound to the low 16 bits of the record's ID, nearest in
  // the class chain, or `DefaultHandler` when there is none.
  void Dispatch(const TKSMessageHeader& message);
  // Receives messages that no handler takes. Does nothing.
  virtual void DefaultHandler(const TKSMessageHeader& message);
  // Called by a threaded dispatcher's delivery thread when it has delivered
  // everything queued and no more came for a short while, just before it
  // sleeps: a target that holds work back for the next message (buffered
  // output) finishes it here. Not called by a dispatcher that delivers on
  // the main thread. Does nothing.
  virtual void DeliveryIdle() {}

  // Not virtual: KS_MESSAGE_TARGET hides it with one per class, so Parent::ClassMessageHandlers()
  // names exactly the parent's table. Each table is a local static, built at the first call under
  // the language's own lock, and asking for the parent's first guarantees it is complete before it
  // is copied. Afterwards it is const and shared by the objects of the class, so look-ups need no
  // lock.
  static const TMessageHandlerTable& ClassMessageHandlers();
  // The virtual step from an object to the table of its class. A class without KS_MESSAGE_TARGET
  // inherits its parent's answer, so its own BindMessageHandlers would not run and its messages
  // would go to the parent's handlers.
  virtual const TMessageHandlerTable& MessageHandlers() const { return ClassMessageHandlers(); }
};

// Declares the handler table of `Class`, chained to `Parent`'s. The class
// must define `static void BindMessageHandlers(TMessageHandlerTable&)`.
#define KS_MESSAGE_TARGET(Class, Parent)                                                                  \
 public:                                                                                                  \
  static const ::Kestro::Core::TMessageHandlerTable& ClassMessageHandlers() {                             \
    static const ::Kestro::Core::TMessageHandlerTable table(Parent::ClassMessageHandlers(),               \
                                                            &Class::BindMessageHandlers);                 \
    return table;                                                                                         \
  }                                                                                                       \
  const ::Kestro::Core::TMessageHandlerTable& MessageHandlers() const override {                          \
    return ClassMessageHandlers();                                                                        \
  }                                                                                                       \
                                                                                                          \
 private:

}  // namespace Kestro::Core
