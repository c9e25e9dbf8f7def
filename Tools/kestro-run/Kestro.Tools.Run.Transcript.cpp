#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

#include <chrono>
#include <cstdint>
#include <filesystem>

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

// A text in double quotes with backslash, quote and control characters
// escaped (the same escapes serve text and JSON).
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Hex(uint32_t id) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%04X", id);
  return buf;
}

// Marks the end of what the host waits for on a channel; no engine record
// uses this number.
using THostMarkerMessage = TCoreHeaderOnlyMessage<0x7F01>;

TTranscriptLine Line(uint32_t id, const char* name) { return TTranscriptLine{"MSG", Hex(id), name, {}}; }

}  // namespace

std::string TTranscriptLine::Format(TTranscriptFormat format) const {
  if (format == TTranscriptFormat::Text) {
    std::string s = Kind;
    if (!Number.empty()) s += " " + Number;
    if (!Name.empty()) s += " " + Name;
    for (const auto& f : Fields) s += " " + f.Key + "=" + (f.Quoted ? Quote(f.Value) : f.Value);
    return s;
  }
  std::string s = "{\"kind\":" + Quote(Kind);
  if (!Number.empty()) s += ",\"id\":" + Quote(Number);
  if (!Name.empty()) s += ",\"name\":" + Quote(Name);
  for (const auto& f : Fields) s += "," + Quote(f.Key) + ":" + Quote(f.Value);
  return s + "}";
}

void TTranscriptWriter::Write(const TTranscriptLine& line) {
  std::string text = line.Format(FFormat) + "\n";
  std::lock_guard<std::mutex> lock(FLock);
  std::fputs(text.c_str(), FOut);
  std::fflush(FOut);
}

// --- TChannelTranscript ---------------------------------------------------------------

TChannelTranscript::TChannelTranscript(TTranscriptWriter& writer, const TRef<IMessageChannel>& actions,
                                       const TRef<IMessageChannel>& variables)
    : FWriter(writer), FActionChannel(actions), FVariableChannel(variables) {
  FActions = TMessageDispatcherFactory::CreateDispatcher();
  FActions->SetTarget(this);
  FActions->SetChannel(actions);
  FVariables = TMessageDispatcherFactory::CreateDispatcher();
  FVariables->SetTarget(this);
  FVariables->SetChannel(variables);
}

TChannelTranscript::~TChannelTranscript() { Detach(); }

void TChannelTranscript::Detach() {
  for (TRef<IMessageDispatcher>* d : {&FActions, &FVariables}) {
    if (!*d) continue;
    (*d)->SetChannel(nullptr);
    (*d)->SetTarget(nullptr);
    *d = nullptr;
  }
}

std::string TChannelTranscript::ActionName(const std::string& id) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FNames.find(id);
  return it == FNames.end() ? std::string() : it->second;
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
      line.Text("error", ActionName(r.ErrorActionID))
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
      std::string name = !r.ActionLogTitle.empty() ? r.ActionLogTitle : r.ActionName;
      {
        std::lock_guard<std::mutex> lock(FLock);
        FNames[r.ActionID] = name;
      }
      line = Line(m.MsgID, "ActionStart");
      line.Text("action", name).Bare("status", StatusName(r.ActionStatus));
      break;
    }
    case TCoreActionEndMessage::ID: {
      auto& r = static_cast<const TCoreActionEndMessage&>(m);
      line = Line(m.MsgID, "ActionEnd");
      line.Text("action", ActionName(r.ActionID)).Flag("result", r.ActionResult).Bare("status", StatusName(r.ActionStatus));
      break;
    }
    case TCoreActionChildrenDoneMessage::ID: {
      auto& r = static_cast<const TCoreActionChildrenDoneMessage&>(m);
      line = Line(m.MsgID, "ActionChildrenDone");
      line.Text("action", ActionName(r.ActionID)).Flag("result", r.ActionResult);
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
      TTranscriptLine v{"VAR", Hex(m.MsgID), "VariableChange", {}};
      v.Text("name", r.Name).Text("value", VarToStr(r.Value)).Bare("scope", ScopeName(r.VariableScope)).Flag("reset", r.IsReset);
      std::lock_guard<std::mutex> lock(FLock);
      FVariableLines.push_back(std::move(v));
      return;
    }
    case TCoreActionSetLogTitleMessage::ID:
      line = Line(m.MsgID, "ActionSetLogTitle");
      line.Text("title", static_cast<const TCoreActionSetLogTitleMessage&>(m).LogTitle);
      break;
    case THostMarkerMessage::ID: {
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
    expected = FMarkers + 2;
  }
  FActionChannel->GetQueue().PostMessage(THostMarkerMessage(0));
  FVariableChannel->GetQueue().PostMessage(THostMarkerMessage(0));
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FMarkers >= expected; });
}

std::vector<TTranscriptLine> TChannelTranscript::VariableLines() {
  std::lock_guard<std::mutex> lock(FLock);
  return FVariableLines;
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
  std::lock_guard<std::mutex> lock(FLock);
  FLines.push_back(std::move(line));
}

std::vector<TTranscriptLine> TRunMessageTranscript::Lines() {
  std::lock_guard<std::mutex> lock(FLock);
  return FLines;
}

}  // namespace Kestro::Tools
