// The transcript of a run: one line per message, as readable text or as one
// JSON object per line, printed as the messages come. Action and list IDs are
// replaced by their names, and no times are printed, so two runs of one
// project give the same lines.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunMessages.h"

namespace Kestro::Tools {

enum class TTranscriptFormat { Text, JsonLines };

// How a text is escaped: inside double quotes in the text transcript or in
// JSON, or bare in a one-line error message (quotes and backslashes stay).
enum class TEscapeStyle { Text, Json, Message };

// Appends `s` so that it shows as one line and nothing in it reaches the
// terminal or a JSON reader as anything but text, by the rule of
// Kestro.Tools.Run.Escape.h: control characters (C0, DEL and C1) are
// escaped, and every byte that is not part of valid UTF-8 is written as
// \xNN (in JSON with the backslash escaped: a reader reads \xNN).
void AppendEscaped(std::string& out, std::string_view s, TEscapeStyle style);

// Formats one transcript line straight into a text: its stream, message
// number and record name first, then its fields in order; End closes it
// (without a line end). TTranscriptLine::AppendTo gives the same text.
class TLineFormatter {
 public:
  TLineFormatter(std::string& out, TTranscriptFormat format, std::string_view kind, std::string_view number,
                 std::string_view name);
  TLineFormatter& Text(std::string_view key, std::string_view value);
  TLineFormatter& Bare(std::string_view key, std::string_view value);
  TLineFormatter& Flag(std::string_view key, bool value) { return Bare(key, value ? "1" : "0"); }
  void End();

 private:
  void Quoted(std::string_view text);
  std::string& FOut;
  bool FJson;
};

// One transcript line: its stream ("MSG", "RUN", "VAR", "RESULT"), the
// message number, the record name and its fields. Quoted fields are texts;
// the others are numbers, flags and enumeration names. In JSON the stream,
// number and record name are the keys "kind", "id" and "record", followed
// by one key per field.
struct TTranscriptLine {
  std::string Kind;
  std::string Number;
  std::string Name;
  struct TField {
    std::string Key;
    std::string Value;
    bool Quoted;
  };
  std::vector<TField> Fields;

  TTranscriptLine& Text(const std::string& key, const std::string& value) {
    Fields.push_back({key, value, true});
    return *this;
  }
  TTranscriptLine& Bare(const std::string& key, const std::string& value) {
    Fields.push_back({key, value, false});
    return *this;
  }
  TTranscriptLine& Flag(const std::string& key, bool value) { return Bare(key, value ? "1" : "0"); }
  std::string Format(TTranscriptFormat format) const;
  // Appends the line as Format gives it.
  void AppendTo(std::string& out, TTranscriptFormat format) const;
};

// A line of output that did not come through the engine (what the host's
// own standard streams received), shown as a program's output line is: an
// action status record with the tag Information for standard output, Error
// for standard error.
TTranscriptLine OutputRecord(Core::TStatusTag tag, std::string_view text);

// Writes lines to a file, one writer at a time. Lines are buffered; Flush
// hands them to the file.
class TTranscriptWriter {
 public:
  TTranscriptWriter(std::FILE* out, TTranscriptFormat format) : FOut(out), FFormat(format) {}
  void Write(const TTranscriptLine& line);
  // Writes `text`, lines already formatted (each with its line end).
  void WriteText(std::string_view text);
  void Flush();
  TTranscriptFormat Format() const { return FFormat; }

 private:
  std::mutex FLock;
  std::FILE* FOut;
  TTranscriptFormat FFormat;
};

// Prints the records of the action and variable channels, and the lines
// handed to Post, as they are delivered. A program's output comes in
// messages of one or more lines (inside the action's "Output from" group);
// each of its lines is printed as a record of its own, so a transcript does
// not depend on how the lines were grouped on the way. One dispatcher
// receives both channels, so the lines keep the order in which a thread
// posted them. The
// output is flushed whenever delivery pauses (and at every marker), not
// after every line: a run that posts thousands of records a second is not
// held up by a write to the terminal per line, and a pause shows everything
// delivered so far.
class TChannelTranscript : public Core::TMessageTarget {
 public:
  TChannelTranscript(TTranscriptWriter& writer, const Core::TRef<Core::IMessageChannel>& actions,
                     const Core::TRef<Core::IMessageChannel>& variables);
  ~TChannelTranscript() override;
  void DefaultHandler(const Core::TKSMessageHeader& message) override;
  void DeliveryIdle() override { FWriter.Flush(); }
  // Queues a line behind everything already posted on the two channels;
  // `written`, when given, is called on the delivery thread once the line
  // has been written (or has failed).
  void Post(TTranscriptLine line, void (*written)() = nullptr);
  // Queues a marker behind everything already posted and waits up to
  // `timeoutMs` until it was delivered.
  bool Flush(int timeoutMs);
  void Detach();

 private:
  struct TActionNames {
    std::string Description;
    std::string Title;  // the log title, expanded
  };
  // Begins a line of the action channel's stream in FText.
  TLineFormatter Line(uint32_t id, const char* name);
  // Begins the line of an action record: the record names the action by its
  // description and by its log title as last expanded.
  TLineFormatter ActionLine(uint32_t id, const char* name, const std::string& actionID);
  TTranscriptWriter& FWriter;
  std::string FText;  // the line being formatted (delivery thread only)
  Core::TRef<Core::IMessageDispatcher> FDispatcher;
  Core::TRef<Core::IMessageChannel> FActionChannel, FVariableChannel;
  std::mutex FLock;
  std::condition_variable FChanged;
  int FMarkers = 0;
  std::unordered_map<std::string, TActionNames> FNames;  // by action ID
  // The message groups open per action instance, innermost last: whether
  // each holds a program's output (delivery thread only).
  std::unordered_map<std::string, std::vector<bool>> FGroups;
};

// Hands the run-message service's records (sent on the engine's threads)
// to the channel transcript, behind what the sending thread posted before.
class TRunMessageTranscript : public Core::TInterfacedObject, public Core::IProjectRunnerMessageSubscriber {
 public:
  explicit TRunMessageTranscript(TChannelTranscript& channels) : FChannels(channels) {}
  void OnProjectRunnerMessage(const Core::TProjectRunnerMessage& message) override;

 private:
  TChannelTranscript& FChannels;
};

}  // namespace Kestro::Tools
