// The return codes with which host programs end a run, and their names, so
// that every host prints the same words.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

inline constexpr int32_t RC_OK = 0;
inline constexpr int32_t RC_BUILDFAILED = 1;
inline constexpr int32_t RC_INVALIDARGS = 2;
inline constexpr int32_t RC_FILENOTFOUND = 3;
inline constexpr int32_t RC_EXPECTEDLOGFILE = 4;
inline constexpr int32_t RC_LOGFILEPROBLEM = 5;
inline constexpr int32_t RC_INVALIDPROJECT = 6;
inline constexpr int32_t RC_PROJTHREADEXCEPTION = 7;
inline constexpr int32_t RC_RUNABORTED = 8;
inline constexpr int32_t RC_PROJECTLOADERROR = 9;
inline constexpr int32_t RC_INITERROR = 10;
inline constexpr int32_t RC_VALIDATIONERROR = 11;
inline constexpr int32_t RC_PACKAGEERROR = 12;
inline constexpr int32_t RC_REQUIREDPACKAGENOTLOADED = 13;
inline constexpr int32_t RC_ERRORSETTINGVARIABLE = 14;
inline constexpr int32_t RC_UNHANDLEDEXCEPTION = 15;
inline constexpr int32_t RC_PARAMFILEMISSING = 16;
inline constexpr int32_t RC_PARAMFILEERROR = 17;
inline constexpr int32_t RC_PROJECTINFOREADONLY = 21;
inline constexpr int32_t RC_EMPTYMAINACTIONLIST = 23;
inline constexpr int32_t RC_NOMSXML = 25;
inline constexpr int32_t RC_TERMINATED = 9999;

// The name of a return code ("OK", "BUILDFAILED" ...); "Unknown Error Code"
// for a code not in the table.
std::string ReturnCodeToText(int32_t code);

// A code the hosts add beyond the table above (which keeps naming it
// "Unknown Error Code"): the run succeeded, but its log could not be
// exported to the file the host was asked for.
inline constexpr int32_t RC_LOGEXPORTFAILED = 30;

// The name of a code as a host prints it: ReturnCodeToText's, and the names
// of the hosts' own codes ("LOGEXPORTFAILED").
std::string HostReturnCodeToText(int32_t code);

}  // namespace Kestro::Core
