/*
 * Matches an action's messages against a stored pattern and turns the hits into message tags,
 * hidden lines, a changed action result or a variable value. MonitorOutput takes one message at a
 * time, keeps the expression in step with the expanded match string and hands each line to
 * MonitorLine, which counts hits and collects text. GetResult is meant for the end of the run: it
 * reads the shared count, collected text and recorded error. Reset has to come between runs, or
 * these carry over into the next one.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.OutputMonitor.h"

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXActionOutputMonitor, TSerializableObject)
  c.Interfaces<IQXActionOutputMonitor>();
  using M = TQXActionOutputMonitor;
  c.Attribute(SerializeAs("action.outputmonitor"));
  c.Property("MatchMode", &M::GetMatchMode, &M::SetMatchMode).Default(TMonitorMatchMode::mmString);
  c.Property("Behaviour", &M::GetBehaviour, &M::SetBehaviour).Default(TMonitorBehaviour::mbFailIfFound);
  c.Property("MatchString", &M::GetMatchString, &M::SetMatchString);
  c.Property("CaseSensitive", &M::GetCaseSensitive, &M::SetCaseSensitive).Default(false);
  c.Property("WholeWords", &M::GetWholeWords, &M::SetWholeWords).Default(false);
  c.Property("VariableName", TypeInfos::TVariableName(), &M::GetVariableName, &M::SetVariableName);
KS_END_CLASS

namespace {
// Plain integers, so that -1 can stand beside them in a status variable as "no tag set".
constexpr int kInformation = static_cast<int>(TStatusTag::Information);
constexpr int kSuccess = static_cast<int>(TStatusTag::Success);
constexpr int kError = static_cast<int>(TStatusTag::Error);

// A program's output is data from outside the project: never command-line
// syntax where another program gets it.
void SetOutputVariable(const TRef<IQXAction>& owner, const std::string& name, const std::string& output) {
  // Without a variable name space the output is dropped silently.
  if (TRef<IVariableNameSpace> ns = owner->GetVariableNameSpace()) ns->SetVariableText(name, output);
}
}  // namespace

void TQXActionOutputMonitor::Reset() {
  FMatchCount = 0;
  FMatchedOutput.clear();
  FError.clear();
  FExpandedMatchString.clear();
  FActualMatchString.clear();
  // Dropping the expression forces a rebuild at the next message. The setters for mode, letter
  // case and whole words do not do this, so a change made after the expression is built takes
  // effect only after a Reset or a changed expansion.
  FRegExpr = nullptr;
}

void TQXActionOutputMonitor::RebuildRegex(const std::string& expanded) {
  FExpandedMatchString = expanded;
  std::string pattern = expanded;
  if (FMatchMode != TMonitorMatchMode::mmRegex) {
    pattern = RegEx::Escape(expanded, FMatchMode == TMonitorMatchMode::mmWildcard);
    // Applies to text and wildcard modes only. With whole words on, error becomes \berror\b, which
    // matches "an error" but not "errors"; a regular expression is used as written.
    if (FWholeWords) pattern = "\\b" + pattern + "\\b";
  }
  FActualMatchString = pattern;
  RegExOptions options{RegExOption::Compiled};
  if (!FCaseSensitive) options.Include(RegExOption::IgnoreCase);
  // Cleared first, so that a pattern that fails to compile does not leave the previous pattern's
  // expression in use.
  FRegExpr = nullptr;
  FRegExpr = RegEx::NewRegularExpression(pattern, options);
}

// All lines of one message share status, so the last line that sets it decides the tag of the
// whole message. With mbFailIfNotFound, a line without a match followed by one with a match ends
// as success; in the opposite order it ends as an error.
void TQXActionOutputMonitor::MonitorLine(const TRef<IQXAction>& action, const std::string& line, bool& suppress,
                                         int& status) {
  using B = TMonitorBehaviour;
  // Empty lines are neither counted nor tagged, and they stay visible even under
  // mbSuppressNonMatching.
  if (line.empty()) return;
  TRef<IMatchCollection> matches = FRegExpr->Matches(line);
  const int count = matches->Count();
  const bool regexMode = FMatchMode == TMonitorMatchMode::mmRegex;
  if (count == 0) {
    if (FBehaviour == B::mbFailIfNotFound) status = kError;
    if (FBehaviour == B::mbSucceedIfNotFound) status = kSuccess;
    if (FBehaviour == B::mbSuppressNonMatching) suppress = true;
    return;
  }
  // Counts matches, not lines: a line that holds the text twice adds 2.
  FMatchCount += count;
  switch (FBehaviour) {
    case B::mbFailIfFound:
    case B::mbSucceedIfNotFound:
      status = kError;
      break;
    case B::mbFailIfNotFound:
    case B::mbSucceedIfFound:
      status = kSuccess;
      break;
    case B::mbSuppress:
      suppress = true;
      break;
    case B::mbSuppressNonMatching:
      break;
    case B::mbTerminateIfFound:
      // After one refused termination, further hits only tag the message, so the request and its
      // error message are not repeated for each matching line.
      if (FTerminateFailed) {
        status = kError;
        break;
      }
      if (!action) break;
      // The line sent below contains the match itself, so monitoring is suspended around it to
      // keep it from being matched again. Setting suppress hides the original, which would
      // otherwise appear a second time.
      action->SuspendMonitoring();
      suppress = true;
      action->SendMessage(line, TStatusTag::Error);
      if (action->GetCanTerminate()) {
        action->TerminateAction();
      } else {
        action->SendMessage("Output Monitor Error : Cannot terminate this action.", TStatusTag::Error);
        FTerminateFailed = true;
      }
      action->ResumeMonitoring();
      break;
    case B::mbFirstMatchToVariable:
      status = kInformation;
      // Regex mode stores the matched text, the other modes the whole line. For \d+ on "took 12 of
      // 40", the first-match behaviour stores 12, the last-match one 40, and the all-matches one
      // both, on separate lines.
      if (FMatchedOutput.empty()) FMatchedOutput = regexMode ? matches->Item(0)->Value() : line;
      break;
    case B::mbLastMatchToVariable:
      status = kInformation;
      FMatchedOutput = regexMode ? matches->Item(count - 1)->Value() : line;
      break;
    case B::mbAllMatchesToVariable:
      status = kInformation;
      if (regexMode) {
        for (int i = 0; i < count; ++i) {
          if (!FMatchedOutput.empty()) FMatchedOutput += "\r\n";
          FMatchedOutput += matches->Item(i)->Value();
        }
      } else {
        if (!FMatchedOutput.empty()) FMatchedOutput += "\r\n";
        FMatchedOutput += line;
      }
      break;
    case B::mbMatchCountToVariable:
      status = kInformation;
      FMatchedOutput = std::to_string(FMatchCount);
      break;
  }
}

void TQXActionOutputMonitor::MonitorOutput(const TRef<IInterface>& action, const TMonitorExpandExpressionProc& expand,
                                           std::string& text, uint32_t& statusTag, bool& suppress) {
  suppress = false;
  if (!FError.empty()) return;
  try {
    // Expanded anew for each message, so a variable that changes during the run changes the
    // pattern; the comparison below avoids recompiling while the result stays the same.
    const std::string expanded = expand ? expand(FMatchString, true) : FMatchString;
    if (!FRegExpr || expanded != FExpandedMatchString) RebuildRegex(expanded);
    TRef<IQXAction> owner = action ? action.As<IQXAction>() : nullptr;
    int status = -1;
    // The result is built in locals and copied out at the end, so an exception part way leaves the
    // text and tag as they came in.
    std::string shown = text;
    bool hideAll = false;
    if (text.find("\r\n") != std::string::npos) {
      std::string kept;
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        bool lineSuppress = false;
        MonitorLine(owner, line, lineSuppress, status);
        // Each kept line gets its own line break: "a\r\nb" with the first line hidden becomes
        // "b\r\n".
        if (!lineSuppress) kept += line + "\r\n";
        // When the last line has no break, end is the text size, so this passes it and ends the
        // loop.
        start = end + 2;
      }
      shown = kept;
      hideAll = kept.empty();
    } else {
      MonitorLine(owner, text, hideAll, status);
    }
    text = shown;
    suppress = hideAll;
    // A line that no behaviour tags keeps the message's own tag.
    if (status >= 0) statusTag = static_cast<uint32_t>(status);
  } catch (const std::exception& e) {
    FError = e.what();
  }
}

bool TQXActionOutputMonitor::GetResult(bool actionResult, const TRef<IInterface>& action) {
  using B = TMonitorBehaviour;
  TRef<IQXAction> owner = action ? action.As<IQXAction>() : nullptr;
  // With no action to report to, the result passes through unchanged, even if an error was
  // recorded.
  if (!owner) return actionResult;
  owner->SuspendMonitoring();
  // Resumes monitoring on every way out of the method, including an exception. The messages sent
  // below quote the match string and could otherwise count as hits.
  struct TResume {
    TRef<IQXAction> Owner;
    ~TResume() { Owner->ResumeMonitoring(); }
  } resume{owner};
  const std::string m = "\"" + FMatchString + "\"";
  const bool found = FMatchCount > 0;
  auto say = [&](const std::string& text, TStatusTag tag) { owner->SendMessage("Output Monitor : " + text, tag); };
  // Tested before the behaviour, because monitoring stopped at the error and the match count may
  // be incomplete.
  if (!FError.empty()) {
    say("An error occurred while monitoring output : " + FError, TStatusTag::Error);
    return false;
  }
  switch (FBehaviour) {
    case B::mbFailIfFound:
      if (!found) break;
      say("Failing because " + m + " found.", TStatusTag::Error);
      return false;
    case B::mbFailIfNotFound:
      if (found) break;
      say("Failing because " + m + " not found.", TStatusTag::Error);
      return false;
    case B::mbSucceedIfFound:
      if (!found) break;
      say("Succeeding because " + m + " found", TStatusTag::Success);
      // Overrides the action's own result: an action that failed still counts as succeeded here.
      return true;
    case B::mbSucceedIfNotFound:
      if (found) break;
      say("Succeeding because " + m + " not found", TStatusTag::Success);
      return true;
    case B::mbTerminateIfFound:
      if (!found) break;
      if (FTerminateFailed) {
        say("Failing because " + m + " found. Unable to terminate action.", TStatusTag::Error);
      } else {
        owner->SendMessage("Ouptut Monitor : Terminated because " + m + " found.", TStatusTag::Error);
      }
      return false;
    case B::mbFirstMatchToVariable:
    case B::mbLastMatchToVariable:
      // Without a match the variable is not written and keeps its earlier value.
      if (!found) break;
      say("Matching string for " + m + " written to variable " + FVariableName, TStatusTag::Information);
      SetOutputVariable(owner, FVariableName, FMatchedOutput);
      break;
    case B::mbAllMatchesToVariable:
      if (!found) break;
      say(std::to_string(FMatchCount) + " matches for " + m + " written to variable " + FVariableName,
          TStatusTag::Information);
      SetOutputVariable(owner, FVariableName, FMatchedOutput);
      break;
    case B::mbMatchCountToVariable:
      say(std::to_string(FMatchCount) + " matches for " + m + ". Count written to variable " + FVariableName,
          TStatusTag::Information);
      // Written even when the count is 0, unlike the text behaviours above, and as a number rather
      // than as text.
      owner->SetVariable(FVariableName, Variant(FMatchCount));
      break;
    case B::mbSuppress:
    case B::mbSuppressNonMatching:
      break;
  }
  return actionResult;
}

namespace Actions::OutputMonitor {
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXActionOutputMonitor::StaticClassInfo());
  TCoreIoCRegister::RegisterType<IQXActionOutputMonitor, TQXActionOutputMonitor>(false);
}
}  // namespace Actions::OutputMonitor

}  // namespace Kestro::Core
