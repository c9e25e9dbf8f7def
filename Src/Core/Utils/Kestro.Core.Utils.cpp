#include "Core/Utils/Kestro.Core.Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Platform/System/Kestro.Platform.PrivateFolders.h"

namespace Kestro::Core {

namespace {

std::mutex gHookLock;  // guards gErrorProc and gStackTraceProc
TQXErrorHandlingProc gErrorProc;
TQXGetStackTraceProc gStackTraceProc = nullptr;

std::mutex gIniWritableLock;  // guards gIniWritableTested and gIniWritable
bool gIniWritableTested = false;
bool gIniWritable = false;

constexpr size_t MaxBugReportChars = 0x80000;  // 524288 UTF-16 units

// The old reports, read only from a regular file of our own (never through
// a link another user may have planted in a shared temporary folder).
std::string ReadOwnFile(const std::string& fileName) {
  // Without following a link and without waiting on a named pipe.
  TOwnedFd fd(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
  THandleStream in(fd.Get());
  std::string bytes;
  try {
    bytes = in.ReadToEnd();
  } catch (const std::exception&) {
    // Old reports that cannot be read are dropped; the new report is still
    // written.
    bytes.clear();
  }
  fd.Reset();
  const TEncoding* encoding = nullptr;
  bool bom = false;
  return TFileReader::DecodeBytes(bytes, encoding, bom);
}

}  // namespace

void AssignGlobalErrorReportingProcedure(TQXErrorHandlingProc proc) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gErrorProc = proc;
}

void RemoveGlobalErrorReportingProcedure(TQXErrorHandlingProc proc) {
  std::lock_guard<std::mutex> guard(gHookLock);
  if (gErrorProc && gErrorProc.Code == proc.Code) gErrorProc = {};
}

void ReportGlobalError(const std::string& text) {
  TQXErrorHandlingProc proc;
  {
    std::lock_guard<std::mutex> guard(gHookLock);
    proc = gErrorProc;
  }
  if (!proc) throw Exception("Unable to report global error : " + text);
  proc(text);
}

void AssignStackTraceProc(TQXGetStackTraceProc proc) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gStackTraceProc = proc;
}

std::string GetStackTrace(bool hideUglyItems, bool showRelativeAddrs, bool showRelativeLines) {
  TQXGetStackTraceProc proc;
  {
    std::lock_guard<std::mutex> guard(gHookLock);
    proc = gStackTraceProc;
  }
  return proc ? proc(hideUglyItems, showRelativeAddrs, showRelativeLines) : std::string();
}

std::string GetBugReportFileName() {
  // Each user's report lives in a private folder of that user's own: in the
  // temporary folder, or, when another user took that name first, in the
  // user's cache folder.
  std::vector<Kestro::Platform::TPrivateFolderCandidate> places = {
      {TPathUtils::GetTemporaryPath(), "kestro-" + std::to_string(::geteuid())}};
  for (const auto& c : Kestro::Platform::PrivateFolderCandidates("kestro", "reports", std::string()))
    if (!c.Below.empty() && c.Base != places[0].Base) places.push_back(c);
  std::string folder = Kestro::Platform::FirstPrivateFolder(places, "the bug report");
  return TPathUtils::Combine(folder, LowerCaseAZ("Runvale") + " BugReport.txt");
}

void WriteBugReportFile(const std::string& text) {
  try {
    std::string fileName = GetBugReportFileName();
    TStringList lines;
    std::string old = ReadOwnFile(fileName);
    if (!old.empty()) {
      lines.SetText(old);
      std::string loaded = lines.Text();
      if (Utf16Length(loaded) > MaxBugReportChars) {
        lines.SetText(Utf16Copy(loaded, 1, static_cast<ptrdiff_t>(MaxBugReportChars)));
        lines.Add("(Excess information trimmed.)");
      }
    }
    lines.Insert(0, text);
    const TEncoding* unicode = TEncoding::Unicode();
    // Readable by its user only (it may quote anything the program held).
    // The report is the engine's own file: a link or pipe at its name is
    // replaced, never followed or waited on (a crash path must not hang).
    ReplaceFileContents(fileName, unicode->GetPreamble() + unicode->GetBytes(lines.Text()), 0600,
                        TReplaceMode::Tighten, TOutputName::Own);
  } catch (...) {
    // A bug report must never raise a new error.
  }
}

std::string GetProductIniFileName() {
  return TPathUtils::GetCommonAppDataFolder() + "Kestro/" + "Runvale5" + "/" + "Runvale5.ini";
}

std::string GetProductUserIniFileName() {
  return TPathUtils::GetUserAppDataFolder() + "/" + "Runvale5" + "/" + "Runvale5.ini";
}

std::string GetQXUserVariablesIniFileName() {
  return TPathUtils::GetUserAppDataFolder() + "/" + "Runvale5" + "/" + "UserVariables.ini";
}

std::string GetUserPersistentVarFile() {
  return TPathUtils::GetUserAppDataFolder() + "/" + "Runvale5" + "/" + "PersistentVars.xml";
}

bool IsCarrowmarkINIWritable() {
  std::lock_guard<std::mutex> guard(gIniWritableLock);
  if (!gIniWritableTested) {
    bool writable = false;
    try {
      TFileStream f(GetProductIniFileName(), fmOpenWrite | fmShareDenyNone);
      writable = true;
    } catch (...) {
      writable = false;
    }
    gIniWritable = writable;
    gIniWritableTested = true;
  }
  return gIniWritable;
}

std::string GetDefaultProjectDir() {
  try {
    std::string docs = TPathUtils::GetMyDocumentsFolder();
    std::string dir = !docs.empty() ? TPathUtils::IncludeTrailingSeparator(docs) + "Runvale" + " Projects/"
                                    : TPathUtils::GetAppPath() + "Projects/";
    TPathUtils::ForceDirectories(dir);
    return TPathUtils::DirectoryExists(dir) ? dir : std::string();
  } catch (...) {
    return {};
  }
}

std::string NewGUIDString() { return TGUID::NewGuid().ToString(); }

}  // namespace Kestro::Core
