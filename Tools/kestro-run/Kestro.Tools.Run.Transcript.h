// The transcript of a run: one line per message, as readable text or as one
// JSON object per line. Action and list IDs are replaced by their names, and
// no times are printed, so two runs of one project give the same lines.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Stepping/Kestro.Core.Stepping.RunMessages.h"

namespace Kestro::Tools {

enum class TTranscriptFormat { Text, JsonLines };

// One transcript line: its stream ("MSG", "RUN", "VAR", "RESULT"), the
// message number, the record name and its fields. Quoted fields are texts;
// the others are numbers, flags and enumeration names.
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
};

// Writes lines to a file, one writer at a time.
class TTranscriptWriter {
 public:
  TTranscriptWriter(std::FILE* out, TTranscriptFormat format) : FOut(out), FFormat(format) {}
  void Write(const TTranscriptLine& line);

 private:
  std::mutex FLock;
  std::FILE* FOut;
  TTranscriptFormat FFormat;
};

// Receives the action channel (printed as the records arrive, in posting
// order) and the variable channel (kept until the run ended).
class TChannelTranscript : public Core::TMessageTarget {
 public:
  TChannelTranscript(TTranscriptWriter& writer, const Core::TRef<Core::IMessageChannel>& actions,
                     const Core::TRef<Core::IMessageChannel>& variables);
  ~TChannelTranscript() override;
  void DefaultHandler(const Core::TKSMessageHeader& message) override;
  // Posts a marker behind everything already posted on both channels and
  // waits up to `timeoutMs` until both markers were delivered.
  bool Flush(int timeoutMs);
  // The variable records, in delivery order.
  std::vector<TTranscriptLine> VariableLines();
  void Detach();

 private:
  std::string ActionName(const std::string& id);
  TTranscriptWriter& FWriter;
  Core::TRef<Core::IMessageDispatcher> FActions;
  Core::TRef<Core::IMessageDispatcher> FVariables;
  std::mutex FLock;
  std::condition_variable FChanged;
  Core::TRef<Core::IMessageChannel> FActionChannel, FVariableChannel;
  int FMarkers = 0;
  std::map<std::string, std::string> FNames;  // action ID -> shown name
  std::vector<TTranscriptLine> FVariableLines;
};

// Keeps the run-message service's records (they come on the engine's
// threads, so they are printed after the run).
class TRunMessageTranscript : public Core::TInterfacedObject, public Core::IProjectRunnerMessageSubscriber {
 public:
  void OnProjectRunnerMessage(const Core::TProjectRunnerMessage& message) override;
  std::vector<TTranscriptLine> Lines();

 private:
  std::mutex FLock;
  std::vector<TTranscriptLine> FLines;
};

}  // namespace Kestro::Tools
