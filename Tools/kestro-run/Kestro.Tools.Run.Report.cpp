// What kestro-run says of a run's end (see Kestro.Tools.Run.Report.h).
#include "Tools/kestro-run/Kestro.Tools.Run.Report.h"

#include <cstdio>

#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Signals.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"

using namespace Kestro::Core;

namespace Kestro::Tools {

namespace {
TTranscriptFormat gErrorFormat = TTranscriptFormat::Text;
bool gRunStarted = false;
}  // namespace

TTranscriptLine ResultLine(int code, const std::string& error) {
  TTranscriptLine line{"RESULT", std::to_string(code), HostReturnCodeToText(code), {}};
  if (!error.empty()) line.Text("error", error);
  return line;
}

void WriteResult(TTranscriptWriter& out, int code, const std::string& error) {
  // The one RESULT line: a signal or a limit that comes from here on (an
  // error before the run, --validate) no longer ends the host with one of
  // its own, but bounds the waits for an output, as after a run.
  SetSignalPhase(TSignalPhase::AfterRun);
  EndStreamRecords();
  out.Write(ResultLine(code, error));
  out.Flush();
}

void PrintResult(TTranscriptWriter& out, int code, const std::string& error) {
  PythonHost::HoldScriptThreads(200);
  WriteResult(out, code, error);
}

std::string PrintError(const std::string& message) {
  std::string text = TSecretTexts::Mask(message);  // an error may quote a password
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string line = "kestro-run: ";
  AppendEscaped(line, text, TEscapeStyle::Message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), HostErr());
  return text;
}

int Fail(int code, const std::string& message, const char* hint) {
  // Before the run the error decides the host's end from the moment it is
  // known: a signal or a limit handled from here on (one already on its way
  // too) only bounds the waits for an output. Were it to end the host with
  // a RESULT of its own after the error's line, the user would read two
  // causes and get the code of the second.
  if (!gRunStarted) SetSignalPhase(TSignalPhase::AfterRun);
  const std::string text = PrintError(message);
  if (hint) std::fprintf(HostErr(), "%s\n", hint);
  if (!gRunStarted) {
    PauseForTest("error");
    TTranscriptWriter out(HostOut(), gErrorFormat);
    PrintResult(out, code, text);
  }
  return code;
}

void SetErrorFormat(TTranscriptFormat format) { gErrorFormat = format; }
void MarkRunStarted() { gRunStarted = true; }

}  // namespace Kestro::Tools
