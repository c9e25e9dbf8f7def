/*
 * Turns the messages of a run's channels, and lines the host posts itself, into records of plain
 * text or JSON on one output. The action and variable channels both feed one dispatcher, whose
 * target formats each message into FText and hands the finished text to the writer, which locks
 * around each write. Host lines and flush markers are posted through that same dispatcher, so they
 * pass through the same handler as the engine's records. Action names come with an action's start
 * record and are looked up by ID for later ones. FLock guards those names and the marker count;
 * FText and FGroups are used without it, so the handler must not run for two messages at once.
 */
#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "Core/Messaging/Kestro.Core.Messaging.ShownValue.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Escape.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

// A value that matches no listed status is shown as bsUnknown, so the record still gets a status
// field.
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

// The switch has no default, so a compiler that checks switches over enums can point out a tag
// missing here; the return after it serves values outside the enum.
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

// A value outside the enum reads the same as vtInvalid in the transcript.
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

// `id` as upper-case hexadecimal digits, at least four.
std::string Hex(uint32_t id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // Grows from four digits while higher ones are in use: 0x2A gives 002A, and 0x12345 gives five
  // digits, as shifting it by 16 leaves 1 and by 20 leaves 0. The limit of 8 also keeps the shift
  // below 32, beyond which it would be undefined for a 32-bit value.
  int digits = 4;
  while (digits < 8 && (id >> (4 * digits)) != 0) ++digits;
  std::string s(static_cast<size_t>(digits), '0');
  // Fills from the right, taking the lowest four bits of `id` each time and then shifting them
  // out.
  for (int i = digits - 1; i >= 0; --i, id >>= 4) s[static_cast<size_t>(i)] = hex[id & 15];
  return s;
}

// Which bytes a text copies as they are: printable ASCII, and quotes and
// backslashes only where they stay (a one-line error message).
struct TPlainBytes {
  // For text inside quotes (the Text and Json styles); AnyQuotedEscape must agree with this table,
  // or the two scans in AppendEscaped would differ on the same byte.
  bool Quoted[256] = {};
  bool Bare[256] = {};
  // Entries not set here stay false, so control bytes, DEL and all bytes from 0x80 up go through
  // the escape rule.
  constexpr TPlainBytes() {
    for (int b = 0x20; b < 0x7F; ++b) {
      Bare[b] = true;
      Quoted[b] = b != '"' && b != '\\';
    }
  }
};
constexpr TPlainBytes kPlainBytes;

// Whether any of the eight bytes of `w` needs an escape inside quotes: a
// control byte (below 0x20), DEL or a byte above it, a quote or a
// backslash.
inline bool AnyQuotedEscape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  // A zero byte borrows when 1 is taken from it and becomes 0xFF, while its complement has the
  // high bit too, so the mask keeps that bit. A borrow can also mark the byte above, but only when
  // a zero byte lies below it, so the yes or no for the whole word is exact.
  auto anyZero = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  // The same borrow trick with 0x20: 0x1F - 0x20 gives 0xFF, high bit set, while 0x20 gives 0.
  // Bytes from 0x80 up are masked out by ~w here and caught by the test of `highs` on the next
  // line.
  const bool below = ((w - ones * 0x20) & ~w & highs) != 0;
  // XOR with a byte repeated eight times turns each match into zero, which anyZero then finds. The
  // order of bytes in the word does not matter, as only their presence is asked.
  return below || (w & highs) != 0 || anyZero(w ^ (ones * 0x7F)) || anyZero(w ^ (ones * '"')) ||
         anyZero(w ^ (ones * '\\'));
}

// Marks the end of what the host waits for; no engine record uses this
// number.
using THostMarkerMessage = TCoreHeaderOnlyMessage<0x7F01>;

// A line of the host's own (a run-message record, or what reached the
// host's standard streams), queued with the channels' records; `Written`,
// when set, is called once it has been written.
struct THostLineMessage : TCoreMessageHeader {
  // DefaultHandler picks the cast by this number, so a message of another type that used it would
  // be read as a host line.
  static constexpr uint32_t ID = 0x7F02;
  TTranscriptLine Line;
  void (*Written)() = nullptr;
  THostLineMessage(TTranscriptLine line, void (*written)())
      : TCoreMessageHeader(ID), Line(std::move(line)), Written(written) {}
};

}  // namespace

// Alternates between copying a run of plain bytes and escaping one character, until `s` is used
// up. It appends to `out` and keeps what is there; `s` must not be a view into `out`, whose buffer
// may move as it grows.
void AppendEscaped(std::string& out, std::string_view s, TEscapeStyle style) {
  const bool* const plainByte = style == TEscapeStyle::Message ? kPlainBytes.Bare : kPlainBytes.Quoted;
  size_t pos = 0;
  while (pos < s.size()) {
    // A run of printable ASCII that needs no escape is copied whole.
    size_t plain = pos;
    // The Message style leaves quotes and backslashes as they are, and the word test would stop at
    // them, so it scans by single bytes only. For the others, a 20-byte text with a quote at index
    // 13 passes 0 to 7 as a word, stops at the word from 8, and the byte loop below walks on to
    // 13. memcpy lets the word be read at any alignment.
    if (style != TEscapeStyle::Message) {
      // Eight bytes at a time while none of them needs an escape.
      uint64_t w;
      while (plain + 8 <= s.size() && (std::memcpy(&w, s.data() + plain, 8), !AnyQuotedEscape(w))) plain += 8;
    }
    while (plain < s.size() && plainByte[static_cast<unsigned char>(s[plain])]) ++plain;
    if (plain != pos) {
      out.append(s.data() + pos, plain - pos);
      pos = plain;
      // A text that ends in plain bytes is done here; otherwise the escape call below would be
      // given zero bytes.
      if (pos == s.size()) break;
    }
    // One character that is not a plain byte, by the rule both program
    // images share.
    char form[KESTRO_ESCAPE_MAX];
    size_t written = 0;
    // The result is how many input bytes the character took, and moves `pos` past it; `written` is
    // the length of its escaped form in `form`.
    pos += KestroEscapeCharacter(s.data() + pos, s.size() - pos, style == TEscapeStyle::Json ? KESTRO_ESCAPE_JSON
                                                                  : style == TEscapeStyle::Text ? KESTRO_ESCAPE_TEXT
                                                                                                : KESTRO_ESCAPE_MESSAGE,
                                 form, &written);
    out.append(form, written);
  }
}

TLineFormatter::TLineFormatter(std::string& out, TTranscriptFormat format, std::string_view kind,
                               std::string_view number, std::string_view name)
    : FOut(out), FJson(format == TTranscriptFormat::JsonLines) {
  // The plain form starts with bare words split by spaces, such as RUN 3 ProjectStarted. Empty
  // parts are left out along with their space.
  if (!FJson) {
    FOut += kind;
    if (!number.empty()) FOut.append(1, ' ').append(number);
    if (!name.empty()) FOut.append(1, ' ').append(name);
    return;
  }
  // Opens an object that only End closes. The kind always comes first, so every later member can
  // start with a comma.
  FOut += "{\"kind\":";
  Quoted(kind);
  if (!number.empty()) {
    FOut += ",\"id\":";
    Quoted(number);
  }
  if (!name.empty()) {
    FOut += ",\"record\":";
    Quoted(name);
  }
}

void TLineFormatter::Quoted(std::string_view text) {
  FOut += '"';
  AppendEscaped(FOut, text, FJson ? TEscapeStyle::Json : TEscapeStyle::Text);
  FOut += '"';
}

TLineFormatter& TLineFormatter::Text(std::string_view key, std::string_view value) {
  if (FJson) {
    FOut += ',';
    Quoted(key);
    FOut += ':';
  } else {
    // In plain text the key is copied without quotes or escapes, so it must be a simple word
    // without spaces or an equals sign.
    FOut.append(1, ' ').append(key).append(1, '=');
  }
  Quoted(value);
  return *this;
}

TLineFormatter& TLineFormatter::Bare(std::string_view key, std::string_view value) {
  // JSON quotes every value.
  if (FJson) return Text(key, value);
  // The value is neither quoted nor escaped here, so pass only words and numbers: a space or line
  // break in it would break the record apart.
  FOut.append(1, ' ').append(key).append(1, '=').append(value);
  return *this;
}

// Adds no line break; whoever writes the record appends it.
void TLineFormatter::End() {
  if (FJson) FOut += '}';
}

void TTranscriptLine::AppendTo(std::string& s, TTranscriptFormat format) const {
  TLineFormatter line(s, format, Kind, Number, Name);
  for (const auto& f : Fields) {
    if (f.Quoted)
      line.Text(f.Key, f.Value);
    else
      line.Bare(f.Key, f.Value);
  }
  line.End();
}

// Uses the number, name and field order of the engine's own ActionStatus record, so a reader of
// the transcript handles both alike.
TTranscriptLine OutputRecord(TStatusTag tag, std::string_view text) {
  TTranscriptLine line{"MSG", Hex(TCoreActionStatusMessage::ID), "ActionStatus", {}};
  line.Bare("tag", TagName(tag)).Text("text", std::string(text));
  return line;
}

std::string TTranscriptLine::Format(TTranscriptFormat format) const {
  std::string s;
  AppendTo(s, format);
  return s;
}

void TTranscriptWriter::Write(const TTranscriptLine& line) {
  // One buffer per writing thread, kept: a line costs no allocation.
  thread_local std::string text;
  // The buffer still holds the thread's previous line; clearing drops the text but in practice
  // keeps the memory.
  text.clear();
  line.AppendTo(text, FFormat);
  // The line break goes into the same buffer, so that line and break reach the output in one
  // locked write and no other thread's line can come between them.
  text += '\n';
  WriteText(text);
}

void TTranscriptWriter::WriteText(std::string_view text) {
  // Held for the whole text, so a text of several lines stays together as well.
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
  // The target is set before either channel is attached, so the dispatcher has somewhere to
  // deliver from the first message on.
  FDispatcher->SetTarget(this);
  FDispatcher->SetChannel(actions);
  variables->Subscribe(FDispatcher);
}

TChannelTranscript::~TChannelTranscript() { Detach(); }

void TChannelTranscript::Detach() {
  // Makes a second call harmless, as when the destructor runs after an explicit Detach.
  if (!FDispatcher) return;
  // Both channels are let go before the target is cleared, the reverse of the constructor's order.
  FVariableChannel->UnSubscribe(FDispatcher);
  FDispatcher->SetChannel(nullptr);
  FDispatcher->SetTarget(nullptr);
  FDispatcher = nullptr;
}

void TChannelTranscript::Post(TTranscriptLine line, void (*written)()) {
  // Once detached there is no dispatcher: the line is dropped and `written` is not called.
  if (TRef<IMessageDispatcherPost> post = FDispatcher ? FDispatcher.As<IMessageDispatcherPost>() : nullptr)
    post->PostMessage(
        TRef<IMessage>(MakeObject<TKSMessageWrapper<THostLineMessage>>(THostLineMessage(std::move(line), written))));
}

TLineFormatter TChannelTranscript::Line(uint32_t id, const char* name) {
  // The formatter writes straight into FText, so its End must come before anything else is
  // appended. Hex returns a temporary, which is enough because the constructor copies the digits
  // out at once.
  return TLineFormatter(FText, FWriter.Format(), "MSG", Hex(id), name);
}

TLineFormatter TChannelTranscript::ActionLine(uint32_t id, const char* name, const std::string& actionID) {
  TLineFormatter line = Line(id, name);
  // Stands in for an action whose start was not seen; both fields are then still written, as empty
  // texts.
  static const TActionNames unknown;
  // Held until both names are written, as `names` refers into the map and another thread could
  // change the entry. The caller must not hold FLock already.
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FNames.find(actionID);
  const TActionNames& names = it == FNames.end() ? unknown : it->second;
  line.Text("description", names.Description).Text("title", names.Title);
  return line;
}

void TChannelTranscript::DefaultHandler(const TKSMessageHeader& m) {
  // Each case formats its line into FText and ends it.
  FText.clear();
  switch (m.MsgID) {
    case TCoreBuildStartMessage::ID: {
      auto& r = static_cast<const TCoreBuildStartMessage&>(m);
      // Only the last part of the path is shown: /work/demo/app.proj appears as app.proj.
      Line(m.MsgID, "BuildStart")
          .Text("project", std::filesystem::path(r.ProjectFile).filename().string())
          .Flag("auto", r.IsAutoStart)
          .Flag("restart", r.IsRestart)
          .End();
      break;
    }
    case TCoreBuildEndMessage::ID: {
      auto& r = static_cast<const TCoreBuildEndMessage&>(m);
      std::string error;
      {
        // The title is copied out so that the lock ends before formatting. An ID that is not in
        // the map leaves the error text empty.
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FNames.find(r.ErrorActionID);
        if (it != FNames.end()) error = it->second.Title;
      }
      Line(m.MsgID, "BuildEnd")
          .Text("error", error)
          .Bare("instance", std::to_string(r.ErrorActionInstance))
          .Flag("result", r.BuildResult)
          .Flag("stopped", r.BuildStopped)
          .End();
      break;
    }
    case TCoreBuildSetLogTitleMessage::ID:
      Line(m.MsgID, "BuildSetLogTitle").Text("title", static_cast<const TCoreBuildSetLogTitleMessage&>(m).LogTitle).End();
      break;
    case TCoreActionListStartMessage::ID: {
      auto& r = static_cast<const TCoreActionListStartMessage&>(m);
      Line(m.MsgID, "ActionListStart")
          .Text("list", r.ActionListName)
          .Bare("instance", std::to_string(r.ActionListInstance))
          .Flag("async", r.IsAsync)
          .End();
      break;
    }
    case TCoreActionListEndMessage::ID: {
      auto& r = static_cast<const TCoreActionListEndMessage&>(m);
      Line(m.MsgID, "ActionListEnd").Text("list", r.ActionListName).Flag("result", r.ActionListResult).End();
      break;
    }
    case TCoreTargetStatusMessage::ID: {
      auto& r = static_cast<const TCoreTargetStatusMessage&>(m);
      Line(m.MsgID, "ActionListStatus").Bare("tag", TagName(r.Status)).Text("text", r.MessageText).End();
      break;
    }
    case TCoreActionStartMessage::ID: {
      auto& r = static_cast<const TCoreActionStartMessage&>(m);
      {
        // This lock must end with its block, since ActionLine below takes the same mutex, which
        // one thread cannot lock twice.
        std::lock_guard<std::mutex> lock(FLock);
        // Creates the entry or overwrites the one from an earlier start of the same action, so
        // later records show the latest names.
        TActionNames& names = FNames[r.ActionID];
        names.Description = r.ActionDescription;
        names.Title = !r.ActionLogTitle.empty() ? r.ActionLogTitle : r.ActionName;
      }
      ActionLine(m.MsgID, "ActionStart", r.ActionID).Bare("status", StatusName(r.ActionStatus)).End();
      break;
    }
    case TCoreActionEndMessage::ID: {
      auto& r = static_cast<const TCoreActionEndMessage&>(m);
      ActionLine(m.MsgID, "ActionEnd", r.ActionID)
          .Flag("result", r.ActionResult)
          .Bare("status", StatusName(r.ActionStatus))
          .End();
      break;
    }
    case TCoreActionChildrenDoneMessage::ID: {
      auto& r = static_cast<const TCoreActionChildrenDoneMessage&>(m);
      ActionLine(m.MsgID, "ActionChildrenDone", r.ActionID).Flag("result", r.ActionResult).End();
      break;
    }
    case TCoreActionStatusMessage::ID: {
      auto& r = static_cast<const TCoreActionStatusMessage&>(m);
      const auto groups = FGroups.find(r.ActionInstanceID());
      // Only the innermost open group of the action's instance counts. Outside a console group the
      // message stays one record, and line breaks in it are escaped.
      if (groups == FGroups.end() || groups->second.empty() || !groups->second.back()) {
        Line(m.MsgID, "ActionStatus").Bare("tag", TagName(r.Status)).Text("text", r.MessageText).End();
        break;
      }
      // A program's output: the message holds one or more of its lines,
      // joined by CR LF as they were handed over; each is a line of its own.
      std::string_view text = r.MessageText;
      for (;;) {
        // With "one\r\ntwo", `end` is 3, "one" becomes a record and five bytes are removed; the
        // next search finds nothing, so substr takes the rest, "two", and the loop stops. A text
        // ending in CR LF gives a last record with empty text.
        const size_t end = text.find("\r\n");
        Line(m.MsgID, "ActionStatus").Bare("tag", TagName(r.Status)).Text("text", text.substr(0, end)).End();
        if (end == std::string_view::npos) break;
        // Separates this record from the next; the last one gets its line break at the end of the
        // function.
        FText += '\n';
        text.remove_prefix(end + 2);
      }
      break;
    }
    case TCoreMetricsDataMessage::ID: {
      auto& r = static_cast<const TCoreMetricsDataMessage&>(m);
      Line(m.MsgID, "Metric")
          .Text("category", r.Category)
          .Text("name", r.Name)
          .Text("value", r.MetricType == TCoreMetricType::mtString ? r.StringValue : std::to_string(r.IntValue))
          .End();
      break;
    }
    case TCoreActionProgressMessage::ID: {
      auto& r = static_cast<const TCoreActionProgressMessage&>(m);
      Line(m.MsgID, "ActionProgress").Text("text", r.MessageText).Bare("progress", std::to_string(r.Progress)).End();
      break;
    }
    case TCoreActionStartMessageGroupMessage::ID: {
      auto& r = static_cast<const TCoreActionStartMessageGroupMessage&>(m);
      // Every group is pushed, with true only for a console one, so that each end record pops the
      // entry of its own start.
      FGroups[r.ActionInstanceID()].push_back(r.MessageGroupType == TMessageGroupType::gtConsole);
      Line(m.MsgID, "MessageGroupStart").Text("group", r.MessageGroupName).Bare("tag", TagName(r.Status)).End();
      break;
    }
    case TCoreActionEndMessageGroupMessage::ID: {
      auto& r = static_cast<const TCoreActionEndMessageGroupMessage&>(m);
      // An end without a known start changes nothing here but is still shown. An instance with no
      // open group left is erased, so the map holds only those with groups open.
      if (auto groups = FGroups.find(r.ActionInstanceID()); groups != FGroups.end()) {
        if (!groups->second.empty()) groups->second.pop_back();
        if (groups->second.empty()) FGroups.erase(groups);
      }
      Line(m.MsgID, "MessageGroupEnd").End();
      break;
    }
    case TCoreVariableChangeMessage::ID: {
      auto& r = static_cast<const TCoreVariableChangeMessage&>(m);
      // A long value shows its start, and its length in bytes.
      std::string converted;
      // A string value is used directly, others are converted first. `converted` is declared
      // outside the expression so that `text`, and `start` which is compared with it, stay valid
      // until the record is written.
      const std::string& text = r.Value.IsString() ? r.Value.RawString() : (converted = VarToStr(r.Value));
      const std::string_view start = ShownValueStart(text);
      TLineFormatter line(FText, FWriter.Format(), "VAR", Hex(m.MsgID), "VariableChange");
      line.Text("name", r.Name).Text("value", start);
      // The field appears only when the value was cut, and gives the full length: its absence
      // tells a reader that the whole value is shown.
      if (start.size() < text.size()) line.Bare("bytes", std::to_string(text.size()));
      line.Bare("scope", ScopeName(r.VariableScope)).Flag("reset", r.IsReset).End();
      break;
    }
    case TCoreActionSetLogTitleMessage::ID: {
      auto& r = static_cast<const TCoreActionSetLogTitleMessage&>(m);
      {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FNames.find(r.ActionID);
        // Later records of the action, such as its ActionEnd, then carry the new title. An unknown
        // ID adds no entry, though the record itself is still written.
        if (it != FNames.end()) it->second.Title = r.LogTitle;
      }
      Line(m.MsgID, "ActionSetLogTitle").Text("title", r.LogTitle).End();
      break;
    }
    case THostLineMessage::ID: {
      auto& r = static_cast<const THostLineMessage&>(m);
      // Said also when the line fails: its poster is not kept waiting.
      struct TSay {
        void (*Written)();
        ~TSay() {
          if (Written) Written();
        }
      } say{r.Written};
      // The line brings its own kind, number and name. `say` is destroyed on the return below,
      // after the write, and that return also skips the shared end, which would write FText a
      // second time.
      r.Line.AppendTo(FText, FWriter.Format());
      FText += '\n';
      FWriter.WriteText(FText);
      return;
    }
    case THostMarkerMessage::ID: {
      // Flushed before the marker is counted, so a waiter that sees the new count knows the
      // output's buffer has been flushed.
      FWriter.Flush();
      std::lock_guard<std::mutex> lock(FLock);
      ++FMarkers;
      FChanged.notify_all();
      return;
    }
    default:
      // Records the transcript has no fields for are shown by number.
      Line(m.MsgID, "Record").End();
      break;
  }
  FText += '\n';
  FWriter.WriteText(FText);
}

bool TChannelTranscript::Flush(int timeoutMs) {
  int expected;
  {
    // The target count is read before the marker is posted: with 4 markers seen it is 5. Read
    // afterwards, it could already include this marker and ask for one too many. The lock is
    // released before posting, as handling the marker needs it.
    std::lock_guard<std::mutex> lock(FLock);
    expected = FMarkers + 1;
  }
  TRef<IMessageDispatcherPost> post = FDispatcher ? FDispatcher.As<IMessageDispatcherPost>() : nullptr;
  // Detached, there is no queue to wait for, which counts as success.
  if (!post) return true;
  post->PostMessage(TRef<IMessage>(MakeObject<TKSMessageWrapper<THostMarkerMessage>>(THostMarkerMessage(0))));
  std::unique_lock<std::mutex> lock(FLock);
  // The condition is checked before the first wait, so a marker handled in the meantime is not
  // missed, and again after each wake-up. Answers false if the count is not reached within
  // `timeoutMs`.
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FMarkers >= expected; });
}

// --- TRunMessageTranscript ------------------------------------------------------------

void TRunMessageTranscript::OnProjectRunnerMessage(const TProjectRunnerMessage& message) {
  // The number is decimal here, unlike the hexadecimal ones of channel records. The name stays
  // empty until the type of message is known.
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
  // Goes through the channels' dispatcher rather than straight to the writer, so it does not
  // overtake records still waiting there.
  FChannels.Post(std::move(line));
}

}  // namespace Kestro::Tools
