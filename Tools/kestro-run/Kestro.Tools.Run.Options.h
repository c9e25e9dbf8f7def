// The command line of kestro-run, read with the command-line library.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Tools/kestro-run/Kestro.Tools.Run.Transcript.h"

namespace Kestro::Tools {

struct TRunOptions {
  std::string ProjectFile;
  std::vector<std::string> Lists;                            // --list, in order
  std::vector<std::pair<std::string, std::string>> Variables;  // --set and --set-file, in order
  TTranscriptFormat Format = TTranscriptFormat::Text;
  // kestro-run's own limits, from its start (-1: none; see StartRunLimits).
  long long StopAfterMs = -1;
  long long TerminateAfterMs = -1;
  // A terminated run that has not ended after this long ends the host.
  long long TerminateGraceMs = 10000;
  bool RunWhatLoaded = false;  // run a project even though parts of it could not be loaded
  bool Validate = false;
  bool RecordRun = true;   // --log none turns the run history off
  std::string ExportLog;   // --export-log FILE: the run's log, after the run
  std::string TriggerFiles;  // --trigger-files FILE: the trigger XML file
  std::string BuildContext;  // --build-context FILE: the build server's context file
  std::string PackageFolder;  // --packages FOLDER: action-definition packages to load
};

enum class TParseOutcome { Run, Help, Error };

// The project file formats the host runs, by extension, as one text for
// messages; and the format a file is read as by its extension ("" for an
// extension of none of them).
extern const char* const ProjectFormats;
std::string ProjectFormatOf(const std::string& fileName);

// The transcript format the arguments ask for, read before the rest of
// them (reading the rest may wait: --set-file of a named pipe).
TTranscriptFormat TranscriptFormatOf(int argc, char** argv);

// kestro-run's own limits as the arguments give them, read before the rest
// of them too, as they bound that wait: -1 for one not given, or given as
// no number of milliseconds (which the reading of the rest refuses).
struct TRunLimits {
  long long StopAfterMs = -1;
  long long TerminateAfterMs = -1;
};
TRunLimits RunLimitsOf(int argc, char** argv);

// Reads the arguments; on Error, `error` holds one line.
TParseOutcome ParseRunOptions(int argc, char** argv, TRunOptions& options, std::string& error);
void PrintRunUsage(std::FILE* out);

}  // namespace Kestro::Tools
