// kestro-run and the run history (see Kestro.Tools.Run.History.h).
#include "Tools/kestro-run/Kestro.Tools.Run.History.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.FileNames.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Outputs.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Report.h"
#include "Tools/kestro-run/Kestro.Tools.Run.Streams.h"

using namespace Kestro::Core;

namespace Kestro::Tools {

namespace {

// The history a project file records into where it lies beside it, by the
// rule the engine names one by (the older name where a file of that name
// is there); "" where the project's .rvlcfg file may put it elsewhere, and
// for a project that is no project file of the current formats.
std::string HistoryBesideProject(const std::string& projectFile) {
  namespace fs = std::filesystem;
  const std::string format = ProjectFormatOf(projectFile);
  if (format.empty() || format.starts_with("an older")) return {};
  std::error_code ec;
  if (fs::exists(fs::path(projectFile).replace_extension(".rvlcfg"), ec)) return {};
  const std::string older = SanitiseTextOld(projectFile) + ".log5";
  return fs::exists(older, ec) ? older : SanitiseText(projectFile) + ".log5";
}

// Whether `file` names one of `guarded` (the same path once made absolute
// and links followed, or the same existing file under another name).
bool NamesAnyOf(const std::string& file, const std::vector<std::string>& guarded) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(file, ec), ec);
  struct stat targetStat {};
  const bool targetExists = ::stat(file.c_str(), &targetStat) == 0;
  for (const std::string& g : guarded) {
    if (g.empty()) continue;
    if (fs::weakly_canonical(fs::absolute(g, ec), ec) == target) return true;
    struct stat st {};
    if (targetExists && ::stat(g.c_str(), &st) == 0 && st.st_dev == targetStat.st_dev && st.st_ino == targetStat.st_ino)
      return true;
  }
  return false;
}

// The export's format, by the ending of its name in any letter case
// (Report.HTML).
TExportFormat ExportFormatOf(const std::string& file) {
  const std::string lower = LowerCaseAZ(file);
  auto endsWith = [&](std::string_view ext) { return lower.ends_with(ext); };
  return endsWith(".html") || endsWith(".htm") ? TExportFormat::efHTML
         : endsWith(".txt")                    ? TExportFormat::efText
                                               : TExportFormat::efXML;
}

}  // namespace

namespace {

// The run history's file as the project's settings name it.
std::string ConfiguredLogFileName(const TRef<IQXApplicationInstance>& app) {
  TRef<IQXApplicationLogFiles> files = app.As<IQXApplicationLogFiles>();
  return files ? SanitiseLogFileName(files->GetLogFileName(TProjectFileVersion::pfInvalid, TProjectLogMode::UseConfig))
               : std::string();
}

}  // namespace

std::string LogFileName(const TRef<IQXApplicationInstance>& app) {
  if (TRef<IQXLogArchive> archive = app->GetLogFile())
    if (std::string name = archive->GetFileName(); !name.empty()) return name;
  return ConfiguredLogFileName(app);
}

void ReportSetAsideLogs(IQXLogArchive& archive, size_t& reported) {
  const std::vector<std::string> setAside = archive.GetSetAsideFiles();
  for (; reported < setAside.size(); ++reported)
    std::fprintf(HostErr(), "kestro-run: warning: %s\n", TSecretTexts::Mask(setAside[reported]).c_str());
}

std::vector<std::string> OtherProjectsOfHistory(const std::string& projectFile, std::string& logFile) {
  namespace fs = std::filesystem;
  std::vector<std::string> others;
  logFile = HistoryBesideProject(projectFile);
  if (logFile.empty()) return others;
  const fs::path project(projectFile);
  std::error_code ec;
  for (fs::directory_iterator it(project.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path other = it->path();
    if (other.stem() == project.stem()) continue;
    std::error_code typeError;
    if (fs::is_regular_file(other, typeError) && HistoryBesideProject(other.string()) == logFile)
      others.push_back(other.string());
  }
  std::sort(others.begin(), others.end());
  return others;
}

std::string ExportTargetError(const TRunOptions& options, const TRef<IQXApplicationInstance>& app) {
  if (options.ExportLog.empty()) return {};
  const std::string log = LogFileName(app);
  const std::vector<std::string> guarded = {
      options.ProjectFile, log, log + "-wal", log + "-shm", log + "-journal",
      // where a new history is made before it takes its place
      log + "-new", log + "-new-wal", log + "-new-shm", log + "-new-journal",
      std::filesystem::path(log).replace_extension(".rv5lck").string()};
  if (!NamesAnyOf(options.ExportLog, guarded)) return {};
  return "--export-log " + options.ExportLog + " names the project file or its run history; export to another file";
}

namespace {

// The source of the host's own requests to the log receiver.
const std::string cHostSource = "kestro-run";

// Writes the export --export-log asks for from what the history holds now.
// Gives the export's error (said on standard error), empty when there is
// none; `ended` tells an export whose wait for its output was ended (a
// stop or terminate) from one that failed.
std::string ExportRunLog(const TRunOptions& options, const TRef<IQXApplicationInstance>& app, bool& ended) {
  const std::string& file = options.ExportLog;
  const TQXLogExportOptions exportOptions = eoIncludeActionOutput | eoIncludeXMLRoot | eoIncludeSummary |
                                            eoIncludeHeading | eoIncludeActionType | eoIncludeActionRunTime;
  // Standard output or error named as the file (/dev/stdout) is the user's,
  // not the host's capture of what scripts print; the transcript so far
  // goes first.
  const TUserStreamsNamed userStreams;
  std::fflush(HostOut());
  std::fflush(HostErr());
  ended = false;
  try {
    if (!app->ExportCurrentLog(nullptr, file, ExportFormatOf(file), TLogExportHTMLStyle::Tree,
                               TLogExportHtmlTheme::Light, exportOptions, nullptr, "", cHostSource,
                               /*waitForCompletion=*/false))
      throw Exception("the export wrote nothing");
  } catch (const std::exception& e) {
    if ((ended = OutputWaitEnded()))
      return PrintError("the log was not exported to " + file +
                        ": kestro-run was told to end while it waited for the output to take it (" + e.what() + ")");
    return PrintError("Cannot export the log to " + file + ": " + e.what());
  }
  return {};
}

}  // namespace

std::string WaitForHistoryAndExport(const TRunOptions& options, const TRef<IQXApplicationInstance>& app,
                                    bool& ended) {
  ended = false;
  TRef<IQXLogReceiver> receiver = app->GetLogReceiver();
  if (!receiver) return {};
  // The log receiver writes on its own thread: wait until it has written
  // everything the run posted, then export when asked.
  app->GetActionMessageChannel()->GetQueue().PostMessage(TCoreBuildExportLogMessage(cHostSource));
  receiver->WaitForExportReady(cHostSource);
  return options.ExportLog.empty() ? std::string() : ExportRunLog(options, app, ended);
}

std::string ExportNameError(const TRunOptions& options) {
  if (options.ExportLog.empty()) return {};
  if (const std::string error = UnhandedDescriptorError(options.ExportLog); !error.empty())
    return "--export-log " + error + "; hand it in (as 3>FILE does for 3) or export to a file";
  if (options.Format == TTranscriptFormat::JsonLines && NamesUserOutput(options.ExportLog))
    return "--export-log " + options.ExportLog +
           " is standard output, which holds the transcript's JSON lines with --format jsonl; export to a file";
  return {};
}

bool FinishGivenUpHistory(const TRunOptions& options, const TRef<IQXApplicationInstance>& app, int waitMs) {
  TRef<IQXLogArchive> archive = options.RecordRun ? app->GetLogFile() : nullptr;
  if (!archive) return false;
  // On a thread of its own, which the host does not wait for past
  // `waitMs`: the host ends then, and the thread with it.
  struct TFinish {
    std::mutex Lock;  // guards the rest
    std::condition_variable Changed;
    bool Exported = false, ExportFailed = false, Closed = false;
  };
  auto finish = std::make_shared<TFinish>();
  const bool exportAsked = !options.ExportLog.empty();
  // Named as the settings name it: the history itself gives its name only
  // under its lock, which a thread of the run may hold for ever (one
  // writing into a named pipe nobody reads).
  const std::string history = ConfiguredLogFileName(app);
  std::thread([finish, options, app, archive, exportAsked] {
    if (exportAsked) {
      bool ended = false;
      const bool failed = !ExportRunLog(options, app, ended).empty();
      std::lock_guard<std::mutex> g(finish->Lock);
      finish->Exported = !failed;
      finish->ExportFailed = failed;
      finish->Changed.notify_all();
    }
    archive->Close();
    std::lock_guard<std::mutex> g(finish->Lock);
    finish->Closed = true;
    finish->Changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> g(finish->Lock);
  finish->Changed.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return finish->Closed; });
  if (exportAsked && !finish->Exported && !finish->ExportFailed)
    PrintError("the log was not exported to " + options.ExportLog + ": the run's history was still in use " +
               std::to_string(waitMs) + " ms after the run was given up");
  else if (!finish->Closed)
    PrintError("the run's history " + history + " was still in use " + std::to_string(waitMs) +
               " ms after the run was given up: it is left open (the next run in its folder finishes it)");
  return finish->Exported;
}

}  // namespace Kestro::Tools
