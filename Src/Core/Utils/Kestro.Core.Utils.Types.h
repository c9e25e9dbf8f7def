// Small enumerations shared by every layer of the engine. They are declared
// here, at the bottom, because the engine's message records carry them and
// the messaging layer sits below the variables and actions that own them.
// Values are stored and compared by ordinal: never reorder them.
#pragma once

#include <cstdint>

namespace Kestro::Core {

// The state of one action in the current run.
enum class TQXActionStatus : uint8_t {
  bsReady = 0,
  bsBreak = 1,
  bsDoNotUseRemoved_CheckCondition = 2,
  bsRunning = 3,
  bsSkipped = 4,
  bsCompleted = 5,
  bsError = 6,
  bsErrorIgnored = 7,
  bsDoNotUseRemoved_SwitchingList = 8,
  bsCompletedSkipped = 9,
};

// The severity of a message; for message groups a higher ordinal is more
// severe.
enum class TStatusTag : uint8_t {
  Information = 0,
  Success = 1,
  Warning = 2,
  Error = 3,
  Debug = 4,
};

// The kind of a message group in the log.
enum class TMessageGroupType : uint8_t {
  gtMessages = 0,
  gtConsole = 1,
  gtActionProperties = 2,
  gtTestResults = 3,
  gtExecuteCondition = 4,
  gtOther = 5,
};

// Where a variable lives.
enum class TVariableScope : uint8_t {
  vtLocal = 0,
  vtParameters = 1,
  vtProject = 2,
  vtSystem = 3,
  vtEnvironment = 4,
  vtInvalid = 5,
};

// The declared type of a variable's value.
enum class TVariableType : uint8_t {
  btVariant = 0,
  btString = 1,
  btInteger = 2,
  btDouble = 3,
  btDateTime = 4,
  btBoolean = 5,
  btPassword = 6,
};

struct TVariableTypeHelper {
  // The type's name as users see it ("Variant", "String" ...); raises
  // EArgumentException "Invalid Variable Type" for a value outside the type.
  static const char* Name(TVariableType type);
};

// Formats of exported logs.
enum class TExportFormat : uint8_t { efXML = 0, efHTML = 1, efText = 2 };
// The colour theme of HTML log exports; Unset follows the host's theme.
enum class TLogExportHtmlTheme : uint8_t { Dark = 0, Light = 1, Unset = 2 };
// The layout of HTML log exports; Custom uses a stylesheet of the user's.
enum class TLogExportHTMLStyle : uint8_t { Flat = 0, Tree = 1, Custom = 2 };

// What a log export holds. The values are bit masks; a set of them is a
// `TQXLogExportOptions` (16 bits).
enum TQXLogExportOption : uint16_t {
  eoErrorActionsOnly = 1u << 0,
  eoIncludeHiddedActions = 1u << 1,
  eoIncludeActionOutput = 1u << 2,
  eoIncludeActionType = 1u << 3,
  eoIncludeActionStartTime = 1u << 4,
  eoIncludeActionEndTime = 1u << 5,
  eoIncludeActionRunTime = 1u << 6,
  eoIncludeXMLRoot = 1u << 7,
  eoIncludeSummary = 1u << 8,
  eoIncludeHeading = 1u << 9,
  eoExportFromRoot = 1u << 10,
  eoExportFromTarget = 1u << 11,
  eoIncludeLineNumbers = 1u << 12,
  eoIncludeSearch = 1u << 13,
};
using TQXLogExportOptions = uint16_t;

}  // namespace Kestro::Core
