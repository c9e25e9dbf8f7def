// The names of run-history log files: the rules that both the archive and
// the application instance (which chooses the log file of a project) apply.
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace LogFileNamesDetail {

// Position of the extension's dot in the file-name part, or npos.
inline size_t ExtensionPos(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

inline std::string Sanitise(const std::string& fileName, bool allowBlankAndDash) {
  size_t slash = fileName.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = ExtensionPos(fileName);
  size_t end = dot == std::string::npos ? fileName.size() : dot;
  std::string out = fileName.substr(0, start);
  // One "_" for each character (code point), whatever its length in bytes.
  const std::string_view name = std::string_view(fileName).substr(0, end);
  for (size_t i = start; i < end;) {
    const char32_t c = DecodeUtf8(name, i);
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                    (allowBlankAndDash && (c == ' ' || c == '-'));
    out += ok ? static_cast<char>(c) : '_';
  }
  return out;
}

}  // namespace LogFileNamesDetail

// The file's folder and its name without extension, with every character
// (code point) other than blank, "-", "0"-"9", "A"-"Z", "_" and "a"-"z"
// replaced by one "_".
inline std::string SanitiseText(const std::string& fileName) { return LogFileNamesDetail::Sanitise(fileName, true); }

// The same with the older character set, which also replaces blanks and "-".
inline std::string SanitiseTextOld(const std::string& fileName) {
  return LogFileNamesDetail::Sanitise(fileName, false);
}

// SanitiseText of the name with the name's own extension put back.
inline std::string SanitiseLogFileName(const std::string& fileName) {
  size_t dot = LogFileNamesDetail::ExtensionPos(fileName);
  return SanitiseText(fileName) + (dot == std::string::npos ? std::string() : fileName.substr(dot));
}

// Whether the extension is ".log5" or ".log4" (ignoring case).
inline bool IsQXLogArchiveDB(const std::string& fileName) {
  size_t dot = LogFileNamesDetail::ExtensionPos(fileName);
  if (dot == std::string::npos) return false;
  std::string ext = fileName.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext == ".log5" || ext == ".log4";
}

}  // namespace Kestro::Core
