#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

const char* StatusName(TQXActionStatus s) {
  switch (s) {
    case TQXActionStatus::bsReady: return "bsReady";
    case TQXActionStatus::bsBreak: return "bsBreak";
    case TQXActionStatus::bsRunning: return "bsRunning";
    case TQXActionStatus::bsSkipped: return "bsSkipped";
    case TQXActionStatus::bsCompleted: return "bsCompleted";
    case TQXActionStatus::bsError: return "bsError";
    case TQXActionStatus::bsErrorIgnored: return "bsErrorIgnored";
    case TQXActionStatus::bsCompletedSkipped: return "bsCompletedSkipped";
    default: return "bsUnknown";
  }
}

const char* TagName(TStatusTag t) {
  switch (t) {
    case TStatusTag::Information: return "Information";
    case TStatusTag::Success: return "Success";
    case TStatusTag::Warning: return "Warning";
    case TStatusTag::Error: return "Error";
    case TStatusTag::Debug: return "Debug";
  }
  return "Unknown";
}

const char* ScopeName(TVariableScope s) {
  switch (s) {
    case TVariableScope::vtLocal: return "vtLocal";
    case TVariableScope::vtParameters: return "vtParameters";
    case TVariableScope::vtProject: return "vtProject";
    case TVariableScope::vtSystem: return "vtSystem";
    case TVariableScope::vtEnvironment: return "vtEnvironment";
    case TVariableScope::vtInvalid: return "vtInvalid";
  }
  return "vtInvalid";
}

// `prefix` and `value` as `digits` upper-case hexadecimal digits.
void AppendHexEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

std::string Hex(uint32_t id) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%04X", id);
  return buf;
}

// Marks the end of what the host waits for; no engine record uses this
// number.
using THostMarkerMessage = TCoreHeaderOnlyMessage<0x7F01>;

// A line of the host's own (a run-message record), queued with the channels'
// records.
struct THostLineMessage : TCoreMessageHeader {
  static constexpr uint32_t ID = 0x7F02;
  TTranscriptLine Line;
  explicit THostLineMessage(TTranscriptLine line) : TCoreMessageHeader(ID), Line(std::move(line)) {}
};

TTranscriptLine Line(uint32_t id, const char* name) { return TTranscriptLine{"MSG", Hex(id), name, {}}; }

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, TEscapeStyle style) {
  const bool json = style == TEscapeStyle::Json;
  const bool quotesStay = style == TEscapeStyle::Message;
  size_t pos = 0;
  while (pos < s.size()) {
    // A run of printable ASCII that needs no escape is copied whole.
    size_t plain = pos;
    while (plain < s.size()) {
      const unsigned char b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b >= 0x7F || ((b == '"' || b == '\\') && !quotesStay)) break;
      ++plain;
    }
    if (plain != pos) {
      out.append(s.data() + pos, plain - pos);
      pos = plain;
      if (pos == s.size()) break;
    }
    const size_t start = pos;
    const char32_t c = DecodeUtf8(s, pos);
    if (c == ReplacementChar && pos == start + 1) {
      // A byte that is not part of valid UTF-8.
      AppendHexEscape(out, json ? "\\u00" : "\\x", static_cast<unsigned char>(s[start]), 2);
      continue;
    }
    switch (c) {
      case '"':
      case '\\':
        if (style != TEscapeStyle::Message) out += '\\';
        out += static_cast<char>(c);
        continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
      AppendHexEscape(out, "\\u", static_cast<unsigned>(c), 4);
    else
      out.append(s.substr(start, pos - start));
  }
}

void TTranscriptLine::AppendTo(std::string& s, TTranscriptFormat format) const {
  if (format == TTranscriptFormat::Text) {
    s += Kind;
    if (!Number.empty()) s.append(1, ' ').append(Number);
    if (!Name.empty()) s.append(1, ' ').append(Name);
    for (const auto& f : Fields) {
      s.append(1, ' ').append(f.Key).append(1, '=');
      if (f.Quoted) {
        s += '"';
        AppendEscaped(s, f.Value, TEscapeStyle::Text);
        s += '"';
      } else {
        s += f.Value;
      }
    }
    return;
  }
  auto quoted = [&s](std::string_view text) {
    s += '"';
    AppendEscaped(s, text, TEscapeStyle::Json);
    s += '"';
  };
  s += "{\"kind\":";
  quoted(Kind);
  if (!Number.empty()) {
    s += ",\"id\":";
    quoted(Number);
  }
  if (!Name.empty()) {
    s += ",\"record\":";
    quoted(Name);
  }
  for (const auto& f : Fields) {
    s += ',';
    quoted(f.Key);
    s += ':';
    quoted(f.Value);
  }
  s += '}';
}

std::string TTranscriptLine::Format(TTranscriptFormat format) const {
  std::string s;
  AppendTo(s, format);
  return s;
}

void TTranscriptWriter::Write(const TTranscriptLine& line) {
  // One buffer per writing thread, kept: a line costs no allocation.
  thread_local std::string text;
  text.clear();
  line.AppendTo(text, FFormat);
  text += '\n';
  std::lock_guard<std::mutex> lock(FLock);
  std::fwrite(text.data(), 1, text.size(), FOut);
}

void TTranscriptWriter::Flush() {
  std::lock_guard<std::mutex> lock(FLock);
  std::fflush(FOut);
}

// --- TChannelTranscript ---------------------------------------------------------------

TChannelTranscript::TChannelTranscript(TTranscriptWriter& writer, const TRef<IMessageChannel>& actions,
                                       const TRef<IMessageChannel>& variables)
    : FWriter(writer), FActionChannel(actions), FVariableChannel(variables) {
  FDispatcher = TMessageDispatcherFactory::CreateDispatcher();
  FDispatcher->SetTarget(this);
  FDispatcher->SetChannel(actions);
  variables->Subscribe(FDispatcher);
}

TChannelTranscript::~TChannelTranscript() { Detach(); }

void TChannelTranscript::Detach() {
  if (!FDispatcher) return;
  FVariableChannel->UnSubscribe(FDispatcher);
  FDispatcher->SetChannel(nullptr);
  FDispatcher->SetTarget(nullptr);
  FDispatcher = nullptr;
}

void TChannelTranscript::Post(TTranscriptLine line) {
  if (TRef<IMessageDispatcherPost> post = FDispatcher ? FDispatcher.As<IMessageDispatcherPost>() : nullptr)
    post->PostMessage(TRef<IMessage>(MakeObject<TKSMessageWrapper<THostLineMessage>>(THostLineMessage(std::move(line)))));
}

TChannelTranscript::TActionNames TChannelTranscript::Names(const std::string& id) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FNames.find(id);
  return it == FNames.end() ? TActionNames{} : it->second;
}

// An action record names the action by its description and by its log
// title as last expanded.
TTranscriptLine TChannelTranscript::ActionLine(uint32_t id, const char* name, const std::string& actionID) {
  TActionNames names = Names(actionID);
  TTranscriptLine line = Line(id, name);
  line.Text("description", names.Description).Text("title", names.Title);
  return line;
}

void TChannelTranscript::DefaultHandler(const TKSMessageHeader& m) {
  TTranscriptLine line;
  switch (m.MsgID) {
    case TCoreBuildStartMessage::ID: {
      auto& r = static_cast<const TCoreBuildStartMessage&>(m);
      line = Line(m.MsgID, "BuildStart");
      line.Text("project", std::filesystem::path(r.ProjectFile).filename().string())
          .Flag("auto", r.IsAutoStart)
          .Flag("restart", r.IsRestart);
      break;
    }
    case TCoreBuildEndMessage::ID: {
      auto& r = static_cast<const TCoreBuildEndMessage&>(m);
      line = Line(m.MsgID, "BuildEnd");
      line.Text("error", Names(r.ErrorActionID).Title)
          .Bare("instance", std::to_string(r.ErrorActionInstance))
          .Flag("result", r.BuildResult)
          .Flag("stopped", r.BuildStopped);
      break;
    }
    case TCoreBuildSetLogTitleMessage::ID:
      line = Line(m.MsgID, "BuildSetLogTitle");
      line.Text("title", static_cast<const TCoreBuildSetLogTitleMessage&>(m).LogTitle);
      break;
    case TCoreActionListStartMessage::ID: {
      auto& r = static_cast<const TCoreActionListStartMessage&>(m);
      line = Line(m.MsgID, "ActionListStart");
      line.Text("list", r.ActionListName)
          .Bare("instance", std::to_string(r.ActionListInstance))
          .Flag("async", r.IsAsync);
      break;
    }
    case TCoreActionListEndMessage::ID: {
      auto& r = static_cast<const TCoreActionListEndMessage&>(m);
      line = Line(m.MsgID, "ActionListEnd");
      line.Text("list", r.ActionListName).Flag("result", r.ActionListResult);
      break;
    }
    case TCoreTargetStatusMessage::ID: {
      auto& r = static_cast<const TCoreTargetStatusMessage&>(m);
      line = Line(m.MsgID, "ActionListStatus");
      line.Bare("tag", TagName(r.Status)).Text("text", r.MessageText);
      break;
    }
    case TCoreActionStartMessage::ID: {
      auto& r = static_cast<const TCoreActionStartMessage&>(m);
      {
        std::lock_guard<std::mutex> lock(FLock);
        FNames[r.ActionID] = TActionNames{r.ActionDescription, !r.ActionLogTitle.empty() ? r.ActionLogTitle : r.ActionName};
      }
      line = ActionLine(m.MsgID, "ActionStart", r.ActionID);
      line.Bare("status", StatusName(r.ActionStatus));
      break;
    }
    case TCoreActionEndMessage::ID: {
      auto& r = static_cast<const TCoreActionEndMessage&>(m);
      line = ActionLine(m.MsgID, "ActionEnd", r.ActionID);
      line.Flag("result", r.ActionResult).Bare("status", StatusName(r.ActionStatus));
      break;
    }
    case TCoreActionChildrenDoneMessage::ID: {
      auto& r = static_cast<const TCoreActionChildrenDoneMessage&>(m);
      line = ActionLine(m.MsgID, "ActionChildrenDone", r.ActionID);
      line.Flag("result", r.ActionResult);
      break;
    }
    case TCoreActionStatusMessage::ID: {
      auto& r = static_cast<const TCoreActionStatusMessage&>(m);
      line = Line(m.MsgID, "ActionStatus");
      line.Bare("tag", TagName(r.Status)).Text("text", r.MessageText);
      break;
    }
    case TCoreActionProgressMessage::ID: {
      auto& r = static_cast<const TCoreActionProgressMessage&>(m);
      line = Line(m.MsgID, "ActionProgress");
      line.Text("text", r.MessageText).Bare("progress", std::to_string(r.Progress));
      break;
    }
    case TCoreActionStartMessageGroupMessage::ID: {
      auto& r = static_cast<const TCoreActionStartMessageGroupMessage&>(m);
      line = Line(m.MsgID, "MessageGroupStart");
      line.Text("group", r.MessageGroupName).Bare("tag", TagName(r.Status));
      break;
    }
    case TCoreActionEndMessageGroupMessage::ID:
      line = Line(m.MsgID, "MessageGroupEnd");
      break;
    case TCoreVariableChangeMessage::ID: {
      auto& r = static_cast<const TCoreVariableChangeMessage&>(m);
      line = TTranscriptLine{"VAR", Hex(m.MsgID), "VariableChange", {}};
      line.Text("name", r.Name).Text("value", VarToStr(r.Value)).Bare("scope", ScopeName(r.VariableScope)).Flag("reset", r.IsReset);
      break;
    }
    case TCoreActionSetLogTitleMessage::ID: {
      auto& r = static_cast<const TCoreActionSetLogTitleMessage&>(m);
      {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FNames.find(r.ActionID);
        if (it != FNames.end()) it->second.Title = r.LogTitle;
      }
      line = Line(m.MsgID, "ActionSetLogTitle");
      line.Text("title", r.LogTitle);
      break;
    }
    case THostLineMessage::ID:
      line = static_cast<const THostLineMessage&>(m).Line;
      break;
    case THostMarkerMessage::ID: {
      FWriter.Flush();
      std::lock_guard<std::mutex> lock(FLock);
      ++FMarkers;
      FChanged.notify_all();
      return;
    }
    default:
      // Records the transcript has no fields for are shown by number.
      line = Line(m.MsgID, "Record");
      break;
  }
  FWriter.Write(line);
}

bool TChannelTranscript::Flush(int timeoutMs) {
  int expected;
  {
    std::lock_guard<std::mutex> lock(FLock);
    expected = FMarkers + 1;
  }
  TRef<IMessageDispatcherPost> post = FDispatcher ? FDispatcher.As<IMessageDispatcherPost>() : nullptr;
  if (!post) return true;
  post->PostMessage(TRef<IMessage>(MakeObject<TKSMessageWrapper<THostMarkerMessage>>(THostMarkerMessage(0))));
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FMarkers >= expected; });
}

// --- TRunMessageTranscript ------------------------------------------------------------

void TRunMessageTranscript::OnProjectRunnerMessage(const TProjectRunnerMessage& message) {
  TTranscriptLine line{"RUN", std::to_string(message.Msg), "", {}};
  if (message.Msg == TProjectStartedMessage::ID) {
    auto& r = static_cast<const TProjectStartedMessage&>(message);
    line.Name = "ProjectStarted";
    line.Bare("mode", ProjectStartModeName(r.StartMode)).Flag("included", r.IsIncludedProject);
  } else if (message.Msg == TProjectCompletedMessage::ID) {
    auto& r = static_cast<const TProjectCompletedMessage&>(message);
    line.Name = "ProjectCompleted";
    line.Flag("result", r.Result).Flag("included", r.IsIncludedProject);
  } else {
    line.Name = "Record";
  }
  FChannels.Post(std::move(line));
}

}  // namespace Kestro::Tools
