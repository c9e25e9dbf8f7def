// TQXAction: messages and logging through the run context (status
// messages and their script, progress, metrics, message groups, errors).
#include "Core/Actions/Kestro.Core.Actions.Base.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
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
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Actions/Kestro.Core.Actions.Base.Internal.h"

namespace Kestro::Core {

using namespace ActionBaseInternal;

namespace {

constexpr const char* cCRLF = "\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// TActionStatusMessageScriptImpl
// ---------------------------------------------------------------------------

TActionStatusMessageScriptImpl::TActionStatusMessageScriptImpl(const std::string& text, TStatusTag tag,
                                                               const std::string& title)
    : FMessageTitle(title), FStatusTag(tag) {
  // Filling FLines through SetMessageText, not storing the raw text, means GetMessageText returns
  // the line form from the start, even when no script touches the message.
  SetMessageText(text);
}

// Tests for the line form without allocating, in two memchr passes: the first checks and counts
// the CRs, the second counts the LFs. "a\r\nb" gives 1 and 1 and passes; "a\nb" gives 0 and 1 and
// fails. An empty text passes with 0 and 0.
bool TActionStatusMessageScriptImpl::IsLineForm(std::string_view text) {
  // Each CR stands right before an LF, each LF right after a CR (there are
  // as many LFs as CRs), and no line break ends the text: split into lines
  // and joined again, it is unchanged.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  size_t crs = 0;
  for (const char* p = begin; p < end; ++p, ++crs) {
    p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    // Leaving by break skips the loop's increment, so a search that finds nothing adds nothing to
    // the count.
    if (!p) break;
    // At least three characters must remain: the CR, its LF and one more, since a final line break
    // is not in line form. For "a\r\n" only two remain at the CR. The length test also comes first
    // so that p[1] is never read past the end.
    if (end - p < 3 || p[1] != '\n') return false;
  }
  size_t lfs = 0;
  for (const char* p = begin; p < end; ++p, ++lfs) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!p) break;
  }
  // By now each CR is known to have its LF, so a difference can only come from LFs standing alone:
  // "a\r\nb\nc" gives 1 and 2.
  return crs == lfs;
}

std::string TActionStatusMessageScriptImpl::InLineForm(std::string text) {
  if (IsLineForm(text)) return text;
  // The slow path splits and rejoins the text through a temporary message object; its tag and
  // title play no part in the result.
  return TActionStatusMessageScriptImpl(text, TStatusTag::Information, std::string()).GetMessageText();
}

std::string TActionStatusMessageScriptImpl::GetMessageText() const {
  std::string result;
  for (int i = 0; i < FLines.Count(); ++i) {
    // The break goes between lines only, so the result does not gain one at its end, and an empty
    // list gives an empty text.
    if (i > 0) result += cCRLF;
    result += FLines[i];
  }
  return result;
}

void TActionStatusMessageScriptImpl::SetMessageText(const std::string& value) { FLines.SetText(value); }

// These are the properties a script sees on the message object. Lines and MessageText are two
// views of the same FLines, and HandleStatusMessage reads the text and tag back from the object
// after the script has run.
KS_BEGIN_CLASS(TActionStatusMessageScriptImpl, TInterfacedObject)
  c.Property("Lines", TypeInfos::TStrings(), &TActionStatusMessageScriptImpl::FLines);
  c.Property("MessageText", &TActionStatusMessageScriptImpl::GetMessageText,
             &TActionStatusMessageScriptImpl::SetMessageText);
  c.Property("MessageTitle", &TActionStatusMessageScriptImpl::GetMessageTitle,
             &TActionStatusMessageScriptImpl::SetMessageTitle);
  c.Property("StatusTag", &TActionStatusMessageScriptImpl::GetStatusTag,
             &TActionStatusMessageScriptImpl::SetStatusTag);
KS_END_CLASS
// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

namespace {

// Adds a message's text to the action's log capture, when there is one
// (`capture`, guarded by `lock`).
void CaptureLine(std::mutex& lock, const TRef<IQXStringBuilder>& capture, const std::string& text) {
  std::lock_guard captureGuard(lock);
  // The capture comes in by reference so that it is first read here, under the lock: DoExecute and
  // EndAction clear FLogCapture under the same lock.
  if (!capture) return;
  try {
    capture->AddLine(text);
  } catch (const std::exception& e) {
    throw Exception("Could not send log message : " + ExceptionText(e) + " [" + text + "]");
  }
}

}  // namespace

// A message passes the error record, then the output monitors, then HandleStatusMessage, which
// runs the script, captures the text and hands it to the context. Without a context, or during
// destruction, it is dropped before anything is counted.
void TQXAction::SendMessage(const std::string& value, TStatusTag statusTag) {
  if (GetObjectStates().Contains(osDestroying) || !FContext) return;
  if (statusTag == TStatusTag::Error) {
    // The error text is the message of the action's exception, which a
    // Catch hands on in a variable: it holds no secret.
    const std::string error = TSecretTexts::Mask(value);
    // The error is recorded with the text and tag the caller gave, before the monitors run, so it
    // counts even if a monitor then suppresses or retags it.
    std::lock_guard guard(FMessageStateLock);
    ++FErrorCount;
    if (!FErrors) FErrors = std::make_unique<TBoundedLines>();
    FErrors->Add(error);
  }
  std::string text = value;
  TStatusTag tag = statusTag;
  bool suppress = FSuppressStatusMessages;
  // Monitors see nothing while monitoring is suspended or the action suppresses its messages.
  if (FMonitoringSuspended == 0 && !suppress && !FOutputMonitors.empty()) {
    uint32_t tagCopy = static_cast<uint32_t>(tag);
    TMonitorExpandExpressionProc expand = [this](const std::string& v, bool raise) { return ExpandExpression(v, raise); };
    TRef<IInterface> self(static_cast<IQXAction*>(this));
    for (const auto& monitor : FOutputMonitors) {
      // The flag starts afresh for each monitor, so a later one cannot undo an earlier one's
      // suppression. Text and tag, in contrast, are handed on as the previous monitor left them.
      bool monitorSuppress = false;
      monitor->MonitorOutput(self, expand, text, tagCopy, monitorSuppress);
      if (monitorSuppress) suppress = true;
    }
    tag = static_cast<TStatusTag>(tagCopy);
  }
  // A message that only a monitor suppressed goes neither to the log nor to the capture.
  if (!suppress) {
    HandleStatusMessage(std::move(text), tag);
    // HandleStatusMessage takes the tag by value, so the group's status follows the tag the
    // monitors left, not one the OnStatusMessage script sets.
    CheckStatusStack(tag);
  } else if (FSuppressStatusMessages) {
    // Not shown, still captured, in the form the log would have shown it.
    CaptureLine(FMessageStateLock, FLogCapture, TActionStatusMessageScriptImpl::InLineForm(std::move(text)));
  }
}

void TQXAction::HandleStatusMessage(std::string text, TStatusTag tag) {
  // The text goes on as the lines an OnStatusMessage script would see,
  // joined with CRLF; the script's message object is made only when there
  // is a script to run (a program's output passes here line batch by line
  // batch).
  bool formed = false;
  // The flag stops recursion: a message sent while the script runs comes back here, finds it set,
  // and goes straight to the context without script or capture. ReportUnhandled sets the same flag
  // to get this path.
  if (!FInStatusHandler.exchange(true)) {
    struct TGuard {
      std::atomic<bool>& F;
      ~TGuard() { F.store(false); }
    } guard{FInStatusHandler};
    if (FContext) {
      TRef<IQXActionScript> script = FindMadeScript("OnStatusMessage");
      if (script && HasText(script->GetScript())) {
        TRef<TActionStatusMessageScriptImpl> message = MakeObject<TActionStatusMessageScriptImpl>(text, tag, std::string());
        TRef<IQXActionScriptParams> params = script->GetParams();
        TRef<ICoreScriptingService> scripting = CoreScriptingService();
        if (auto p = params->GetParamByName("Action"))
          p->SetParamValue(scripting->GetDispatchWrapper(TRef<IInterface>(static_cast<IQXAction*>(this)), false));
        if (auto p = params->GetParamByName("StatusMessage"))
          p->SetParamValue(scripting->GetDispatchWrapper(TRef<IInterface>(message.Get()), false));
        Variant scriptResult;
        bool ran = false;
        try {
          ran = ExecuteScript("OnStatusMessage", scriptResult);
        } catch (const std::exception& e) {
          throw Exception("Could not execute OnStatusMessage script : " + ExceptionText(e));
        }
        // Raising here, or above, means the message reaches neither the capture nor the context;
        // the guard still clears the flag.
        if (!ran) throw Exception("OnStatusMessage script failed to compile.");
        // The script may have rewritten the message, so its text and tag replace the originals
        // before the capture and the context get them.
        text = message->GetMessageText();
        tag = message->GetStatusTag();
        formed = true;
      }
    }
    if (!formed) text = TActionStatusMessageScriptImpl::InLineForm(std::move(text));
    formed = true;
    CaptureLine(FMessageStateLock, FLogCapture, text);
  }
  // Still unformed here only when the flag was already set and the block above was passed over.
  if (!formed) text = TActionStatusMessageScriptImpl::InLineForm(std::move(text));
  if (FContext) FContext->SendMessage(Self(), text, tag);
}

// Raises the innermost open group's tag when the new one ranks higher, and never lowers it. The
// comparison uses the numeric values of TStatusTag, so their order matters.
void TQXAction::CheckStatusStack(TStatusTag tag) {
  std::lock_guard guard(FMessageStateLock);
  if (FStatusTagStack.empty()) return;
  if (static_cast<int>(FStatusTagStack.back()) < static_cast<int>(tag)) FStatusTagStack.back() = tag;
}

// One argument is sent as Information; a second one is taken as the tag's number. With any other
// argument count nothing is sent.
void TQXAction::SendMessageFromScript(const TScriptMethodArgs& args) {
  if (args.size() == 1)
    SendMessage(args[0].ToString(), TStatusTag::Information);
  else if (args.size() == 2)
    SendMessage(args[0].ToString(), static_cast<TStatusTag>(args[1].ToInt64()));
}

void TQXAction::SendProgress(const std::string& statusText, int32_t progress) {
  if (IsConsoleProcess()) return;
  // Drops a repeated figure that brings no text. ResetBuildStatus sets FLastProgress to 254,
  // outside 0 to 100, so the first report of a run gets through.
  if (progress == FLastProgress && statusText.empty()) return;
  if (!FContext) return;
  // Only the remembered figure is clamped, to fit its byte; the context receives the progress as
  // given.
  FLastProgress = static_cast<uint8_t>(std::clamp(progress, 0, 100));
  FContext->SendProgress(Self(), statusText, progress);
}

void TQXAction::SendMetricInt(const std::string& metricCategory, const std::string& metric, int32_t intValue,
                              bool singleton) {
  if (FContext) FContext->SendMetricInt(Self(), metricCategory, metric, intValue, singleton);
}

void TQXAction::SendMetricString(const std::string& metricCategory, const std::string& metric,
                                 const std::string& value, bool singleton) {
  if (FContext) FContext->SendMetricString(Self(), metricCategory, metric, value, singleton);
}

void TQXAction::SetLogTitle(const std::string& value) {
  if (FContext) FContext->SendSetLogTitleMessage(value);
}

void TQXAction::StartMessageGroup(const std::string& groupName, TMessageGroupType groupType, TStatusTag statusTag) {
  // A suppressed group is not pushed either, so its EndMessageGroup finds no group of its own to
  // close.
  if (!FContext || FSuppressStatusMessages) return;
  FContext->SendStartMessageGroup(Self(), groupName, groupType, statusTag);
  // Locked only after the context call: FMessageStateLock is a plain mutex, and a message sent
  // back to this action from that call would need it too.
  std::lock_guard guard(FMessageStateLock);
  FStatusTagStack.push_back(statusTag);
}

void TQXAction::EndMessageGroup(TStatusTag statusTag) {
  if (!IsInMessageGroup() || !FContext) return;
  FContext->SendEndMessageGroup(Self(), statusTag);
  {
    std::lock_guard guard(FMessageStateLock);
    if (!FStatusTagStack.empty()) FStatusTagStack.pop_back();
  }
  // With the closed group popped, its tag now counts towards the enclosing group, so a problem in
  // an inner group shows on the outer ones.
  CheckStatusStack(statusTag);
}

// Closes the innermost group with the highest tag it has gathered. The lock is released before the
// other overload is called, since that one takes the same mutex again.
void TQXAction::EndMessageGroup() {
  TStatusTag top;
  {
    std::lock_guard guard(FMessageStateLock);
    if (FStatusTagStack.empty()) return;
    top = FStatusTagStack.back();
  }
  EndMessageGroup(top);
}

bool TQXAction::IsInMessageGroup() {
  std::lock_guard guard(FMessageStateLock);
  return !FStatusTagStack.empty();
}

int32_t TQXAction::GetErrorCount() { return GuardedGet(FMessageStateLock, FErrorCount); }

std::string TQXAction::GetErrors() {
  std::lock_guard guard(FMessageStateLock);
  return FErrors ? FErrors->Text() : std::string();
}

// InternalExecute calls this with an empty text before each attempt, so the texts are those of the
// latest attempt. FErrorCount is left alone and adds up over retries.
void TQXAction::SetErrors(const std::string& value) {
  std::lock_guard guard(FMessageStateLock);
  FErrors.reset();
  if (value.empty()) return;
  FErrors = std::make_unique<TBoundedLines>();
  FErrors->Add(value);
}

// Suspensions nest: after two of them it takes two resumes before monitors see messages again, and
// a surplus resume does nothing.
void TQXAction::SuspendMonitoring() { ++FMonitoringSuspended; }
void TQXAction::ResumeMonitoring() {
  if (FMonitoringSuspended > 0) --FMonitoringSuspended;
}

void TQXAction::Synchronize(const std::function<void()>& method) {
  // Without a context the method is not run at all. In a console process it runs directly on the
  // calling thread.
  if (!FContext) return;
  if (IsConsoleProcess())
    method();
  else
    FContext->Synchronize(method);
}

void TQXAction::SetProjectModified() {
  // The local reference keeps the context alive through the calls below even if FContext is
  // cleared meanwhile.
  TRef<IQXActionContext> context = FContext;
  if (!context) return;
  TRef<IInterface> app = context->GetApplicationInstance();
  if (auto flag = app ? app.As<IQXProjectModifiedFlag>() : nullptr) flag->SetModified(true);
}

}  // namespace Kestro::Core
