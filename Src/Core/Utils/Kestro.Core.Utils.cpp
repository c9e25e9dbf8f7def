#include "Core/Utils/Kestro.Core.Utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "Core/Utils/RTL/Kestro.Core.RTL.Exceptions.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.StringList.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

namespace Kestro::Core {

namespace {

std::mutex gHookLock;
TQXErrorHandlingProc gErrorProc;
TQXGetStackTraceProc gStackTraceProc = nullptr;

std::mutex gIniWritableLock;
bool gIniWritableTested = false;
bool gIniWritable = false;

constexpr size_t MaxBugReportChars = 0x80000;  // 524288 UTF-16 units

// The old reports, read only from a regular file of our own (never through
// a link another user may have planted in a shared temporary folder).
std::string ReadOwnFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return {};
  }
  THandleStream in(fd);
  std::string bytes;
  try {
    bytes = in.ReadToEnd();
  } catch (const std::exception&) {
    bytes.clear();
  }
  ::close(fd);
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
  return TPathUtils::Combine(TPathUtils::GetTemporaryPath(), LowerCaseAZ("Runvale") + " BugReport.txt");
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
    TFileWriter::SaveToFile(fileName, lines.Text(), TEncoding::Unicode(), true);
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
