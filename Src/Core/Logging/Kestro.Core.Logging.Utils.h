// Small text helpers of the run history: log file names and titles.
#pragma once

#include <string>

namespace Kestro::Core {

// The file's folder and its name without extension, with every character
// other than blank, "-", "0"-"9", "A"-"Z", "_" and "a"-"z" replaced by "_".
std::string SanitiseText(const std::string& fileName);
// The same with the older character set, which also replaces blanks and "-".
std::string SanitiseTextOld(const std::string& fileName);
// SanitiseText of the name with the name's own extension put back.
std::string SanitiseLogFileName(const std::string& fileName);
// Every "'", double quote and CR LF replaced by a blank.
std::string SafeSQLString(const std::string& text);
// Whether the extension is ".log5" or ".log4" (ignoring case).
bool IsQXLogArchiveDB(const std::string& fileName);

}  // namespace Kestro::Core
