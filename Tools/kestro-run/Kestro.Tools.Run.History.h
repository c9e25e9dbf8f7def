// kestro-run and the run history: the history's file, the damaged logs set
// aside, and the export of the run's log (--export-log).
//
// Contract: the export never replaces the project file or a file of its
// history (checked before the run, ExportTargetError); it is written once
// the history's writer has written everything the run posted (ExportRunLog),
// in the format its name's ending asks for (.html/.htm, .txt, else XML).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Options.h"

namespace Kestro::Tools {

// The run history's file: the one the instance opened (or tried to), else
// the one the project's settings name.
std::string LogFileName(const Core::TRef<Core::IQXApplicationInstance>& app);

// Names on standard error each damaged log file the archive renamed aside
// since the last call (`reported` counts those already named).
void ReportSetAsideLogs(Core::IQXLogArchive& archive, size_t& reported);

// The other project files of the project's folder whose run history is
// this project's too: the history's name keeps of a project file's name
// only blanks, "-", "_", the digits and the letters A-Z and a-z, each other
// character made "_" ("Build ä.rvp5" and "Build ö.rvp5" both record into
// "Build _.log5"). Only histories beside their projects are compared (none
// where a project's .rvlcfg file may put its history elsewhere, nor for a
// project of an older format, which records into a history of its own);
// the same name in another format (Build.rvx5 beside Build.rvp5) is the
// same project. Gives the history and the others' paths, sorted (none when
// no other shares it).
std::vector<std::string> OtherProjectsOfHistory(const std::string& projectFile, std::string& logFile);

// The error of an --export-log that names the project file or a file of its
// run history; empty when it names none of them.
std::string ExportTargetError(const TRunOptions& options, const Core::TRef<Core::IQXApplicationInstance>& app);

// Why --export-log cannot be written, found before the run: it names a
// descriptor the user did not hand in, or, with --format jsonl, the
// standard output (the export is no JSON line). Empty when it can.
std::string ExportNameError(const TRunOptions& options);

// Waits until the history's writer has written everything the run posted;
// then, when --export-log asks for it, writes the export. Gives the
// export's error (said on standard error), empty when there is none;
// `ended` says that the export was not written because its wait for the
// output was ended (a stop or terminate, see GiveUpStalledOutputAfter).
std::string WaitForHistoryAndExport(const TRunOptions& options, const Core::TRef<Core::IQXApplicationInstance>& app,
                                    bool& ended);

// For a run the host gives up after its grace period, once its end was
// posted to the history: writes the export --export-log asks for from what
// the history recorded, then closes the history (its lock file and
// write-ahead log go with the close), both within `waitMs` (the run's own
// threads may hold the history). What could not be done in time, or at
// all, is said on standard error; gives whether the export asked for was
// written.
bool FinishGivenUpHistory(const TRunOptions& options, const Core::TRef<Core::IQXApplicationInstance>& app,
                          int waitMs);

}  // namespace Kestro::Tools
