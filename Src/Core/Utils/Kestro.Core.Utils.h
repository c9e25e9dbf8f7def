// Host-facing settings of the library: the error-reporting and stack-trace
// hooks a host installs, the bug-report file, the names of the option files
// and of the default project folder, and GUID text.
//
// The hooks are set by the host before it starts runs; every thread may read
// them afterwards.
#pragma once

#include <string>

namespace Kestro::Core {

// A method to report an error: an object and a function called with it.
struct TQXErrorHandlingProc {
  void* Data = nullptr;
  void (*Code)(void* data, const std::string& errorMessage) = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()(const std::string& errorMessage) const { Code(Data, errorMessage); }

  // The method `M` of `object`.
  template <class T, void (T::*M)(const std::string&)>
  static TQXErrorHandlingProc Of(T* object) {
    return {object, [](void* data, const std::string& text) { (static_cast<T*>(data)->*M)(text); }};
  }
};

// A function that returns the current stack trace as text.
using TQXGetStackTraceProc = std::string (*)(bool hideUglyItems, bool showRelativeAddrs, bool showRelativeLines);

// Installs the global error procedure, replacing any other.
void AssignGlobalErrorReportingProcedure(TQXErrorHandlingProc proc);
// Uninstalls the installed procedure when its code part is `proc`'s.
void RemoveGlobalErrorReportingProcedure(TQXErrorHandlingProc proc);
// Calls the installed procedure with `text`; raises Exception
// "Unable to report global error : " + text when none is installed.
void ReportGlobalError(const std::string& text);

void AssignStackTraceProc(TQXGetStackTraceProc proc);
// The installed function's result; "" when none is installed.
std::string GetStackTrace(bool hideUglyItems, bool showRelativeAddrs, bool showRelativeLines);

// Puts `text` on top of the bug-report file "runvale BugReport.txt" in the
// temporary folder (UTF-16 with byte-order mark), keeping at most 524288
// characters of the older reports. Never raises.
void WriteBugReportFile(const std::string& text);
// The bug-report file's full name.
std::string GetBugReportFileName();

// The machine-wide options file: <common application-data>/Kestro/Runvale5/Runvale5.ini.
std::string GetProductIniFileName();
// The per-user options file: <user application-data>/Runvale5/Runvale5.ini.
std::string GetProductUserIniFileName();
std::string GetQXUserVariablesIniFileName();
std::string GetUserPersistentVarFile();
// Whether the machine-wide options file can be opened for writing; tested on
// the first call only. Never raises.
bool IsCarrowmarkINIWritable();
// The default folder for new projects (created when missing); "" when it
// cannot be had. Never raises.
std::string GetDefaultProjectDir();
// A new GUID in registry text form ("{...}", upper case, 38 characters).
std::string NewGUIDString();

}  // namespace Kestro::Core
