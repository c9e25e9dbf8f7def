// The output monitor: a stored rule on an action that watches the action's
// messages (the output lines of a program it runs), matches a text, a
// wildcard pattern or a regular expression in each line, and per line tags,
// hides or acts on it; when the action has run it may change the action's
// result or write what it collected to a variable.
//
// A message holding line breaks (CR LF) is handled line by line. The first
// error (a regular expression that does not compile, an expansion that
// fails) stops the monitoring and fails the action when it ends. A monitor
// is used only by the thread that runs its action.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"

namespace Kestro::Core {

class TQXActionOutputMonitor : public TSerializableObject, public IQXActionOutputMonitor {
  KS_REFLECT(TQXActionOutputMonitor)

 public:
  bool GetResult(bool actionResult, const TRef<IInterface>& action) override;
  void MonitorOutput(const TRef<IInterface>& action, const TMonitorExpandExpressionProc& expand, std::string& text,
                     uint32_t& statusTag, bool& suppress) override;
  // Clears the matches, what was collected and the recorded error; a refused
  // terminate stays remembered.
  void Reset() override;
  TMonitorBehaviour GetBehaviour() override { return FBehaviour; }
  TMonitorMatchMode GetMatchMode() override { return FMatchMode; }
  void SetBehaviour(TMonitorBehaviour value) override { FBehaviour = value; }
  void SetMatchMode(TMonitorMatchMode value) override { FMatchMode = value; }
  std::string GetMatchString() override { return FMatchString; }
  void SetMatchString(const std::string& value) override { FMatchString = value; }
  bool GetCaseSensitive() override { return FCaseSensitive; }
  void SetCaseSensitive(bool value) override { FCaseSensitive = value; }
  std::string GetVariableName() override { return FVariableName; }
  void SetVariableName(const std::string& value) override { FVariableName = value; }
  bool GetWholeWords() override { return FWholeWords; }
  void SetWholeWords(bool value) override { FWholeWords = value; }

  // The expression built from the expanded match string (for tests).
  std::string GetActualMatchString() const { return FActualMatchString; }
  int32_t GetMatchCount() const { return FMatchCount; }

 private:
  void RebuildRegex(const std::string& expanded);
  // One line; `status` receives the tag a behaviour sets (-1: none).
  void MonitorLine(const TRef<IQXAction>& action, const std::string& line, bool& suppress, int& status);

  int32_t FMatchCount = 0;
  std::string FMatchedOutput;
  TMonitorMatchMode FMatchMode = TMonitorMatchMode::mmString;
  TMonitorBehaviour FBehaviour = TMonitorBehaviour::mbFailIfFound;
  std::string FMatchString;
  std::string FExpandedMatchString;
  std::string FActualMatchString;
  bool FCaseSensitive = false;
  bool FWholeWords = false;
  std::string FVariableName;
  std::string FError;
  TRef<IRegularExpression> FRegExpr;
  bool FTerminateFailed = false;
};

namespace Actions::OutputMonitor {
// Registers the class for storage and IQXActionOutputMonitor (a new monitor
// per request) with the service container.
void RegisterTypes();
}  // namespace Actions::OutputMonitor

}  // namespace Kestro::Core
