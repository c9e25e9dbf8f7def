// The vocabulary every action, the run engine, hosts and plug-in packages
// share: the kinds of action, the states of an action in a run, message
// severities and groups, script parameter kinds, and a few small types and
// constants. Enumerations are stored and compared by ordinal: never reorder
// them, and keep the placeholder values that are no longer used.
//
// Used by the action framework and by every layer above it (project model,
// run engine, built-in actions, scripting, run history, packages).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStore.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace Kestro::Core {

// What kind of action an action is; the run engine steers control flow by it.
enum class TQXActionType : uint8_t {
  atStandardAction = 0,
  atCommentAction = 1,
  atTryAction = 2,
  atCatchAction = 3,
  atFinallyAction = 4,
  atEndAction = 5,
  atIfThenAction = 6,
  atSwitchAction = 7,
  atCaseAction = 8,
  atElseAction = 9,
  atAsyncAction = 10,
  atStopAction = 11,
  atExitActionListAction = 12,
  atRunActionListAction = 13,
  atIteratorAction = 14,
  atCheckIfAction = 15,
  atCustomAction = 16,
  atExitLoop = 17,
  atIncludeProjectAction = 18,
};

// How a script parameter is passed: ptConst in only; ptVar in and out (the
// script may change it and the engine reads it back).
enum class TScriptParamType : uint8_t { ptConst = 0, ptVar = 1 };

// The shape of a script event.
enum class TScriptType : uint8_t { stProcedure = 0, stFunction = 1 };

// What a file-set scan includes.
enum class TIncludedAttributes : uint8_t { FilesOnly = 0, DirectoriesOnly = 1, FilesAndDirectories = 2 };

// Display texts of TIncludedAttributes, indexed by ordinal.
inline constexpr const char* TIncludedAttributesVal[3] = {"Files only", "Directories only",
                                                          "Files & directories"};

// CRLFToken ("@@-^-@@", a line break inside single-line text, exported for
// hosts and packages) is declared with the action-list parameter values of
// the variables layer, included here.

// Type information of the shared enumerations (their value names as the
// stored formats and scripts spell them).
KS_ENUM_INFO(TQXActionType, "atStandardAction", "atCommentAction", "atTryAction", "atCatchAction",
             "atFinallyAction", "atEndAction", "atIfThenAction", "atSwitchAction", "atCaseAction",
             "atElseAction", "atAsyncAction", "atStopAction", "atExitActionListAction",
             "atRunActionListAction", "atIteratorAction", "atCheckIfAction", "atCustomAction", "atExitLoop",
             "atIncludeProjectAction")
KS_ENUM_INFO(TQXActionStatus, "bsReady", "bsBreak", "bsDoNotUseRemoved_CheckCondition", "bsRunning",
             "bsSkipped", "bsCompleted", "bsError", "bsErrorIgnored", "bsDoNotUseRemoved_SwitchingList",
             "bsCompletedSkipped")
KS_ENUM_INFO(TStatusTag, "Information", "Success", "Warning", "Error", "Debug")
KS_ENUM_INFO(TMessageGroupType, "gtMessages", "gtConsole", "gtActionProperties", "gtTestResults",
             "gtExecuteCondition", "gtOther")
KS_ENUM_INFO(TScriptParamType, "ptConst", "ptVar")
KS_ENUM_INFO(TScriptType, "stProcedure", "stFunction")
KS_ENUM_INFO(TIncludedAttributes, "FilesOnly", "DirectoriesOnly", "FilesAndDirectories")

// A property that holds the name of a variable (editors offer variable
// names for it). Same storage as a string; its own type information
// (TypeInfos::TVariableName()).
using TVariableName = std::string;

class IQXAction;
// A selection of actions (validation of several actions at once).
using TQXActionArray = std::vector<TRef<IQXAction>>;

class TQXAction;
// The class of an action: its class information (the registry creates
// actions through it). Null stands for no class.
using TQXActionClass = const TClassInfo*;

// The argument list of the script-callable methods SendMessageFromScript and
// ExpandExpressionFromScript.
using TScriptMethodArgs = std::vector<Variant>;

// Called with the new value when an action's can-terminate flag changes.
using TCanTerminateChangedCallback = std::function<void(bool value)>;

// Expands a text for an output monitor (an action passes its own
// ExpandExpression).
using TMonitorExpandExpressionProc = std::function<std::string(const std::string& value, bool raiseExceptions)>;

// The designer's search over action properties: tests one text, and records
// one hit (property name and the text found).
using TSearchTestStringFunc = std::function<bool(const std::string& text)>;
using TSearchRegisterResultProc = std::function<void(const std::string& propertyName, const std::string& text)>;

// ConstToXMLPropType: see Kestro.Core.Actions.PropertyStore.h.

// Raised by an action to fail with a message: the action boundary turns the
// message into an Error message and a False result.
KS_DECLARE_EXCEPTION(EFailAction, Exception);

}  // namespace Kestro::Core
