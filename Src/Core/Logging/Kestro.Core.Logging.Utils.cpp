#include "Core/Logging/Kestro.Core.Logging.Utils.h"

namespace Kestro::Core {

namespace {

// Position of the extension's dot in the file-name part, or npos.
size_t ExtensionPos(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

std::string Sanitise(const std::string& fileName, bool allowBlankAndDash) {
  size_t slash = fileName.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = ExtensionPos(fileName);
  size_t end = dot == std::string::npos ? fileName.size() : dot;
  std::string out = fileName.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    char c = fileName[i];
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
              (allowBlankAndDash && (c == ' ' || c == '-'));
    out += ok ? c : '_';
  }
  return out;
}

}  // namespace

std::string SanitiseText(const std::string& fileName) { return Sanitise(fileName, true); }

std::string SanitiseTextOld(const std::string& fileName) { return Sanitise(fileName, false); }

std::string SanitiseLogFileName(const std::string& fileName) {
  size_t dot = ExtensionPos(fileName);
  return SanitiseText(fileName) + (dot == std::string::npos ? std::string() : fileName.substr(dot));
}

std::string SafeSQLString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\'' || c == '"') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsQXLogArchiveDB(const std::string& fileName) {
  size_t dot = ExtensionPos(fileName);
  if (dot == std::string::npos) return false;
  std::string ext = fileName.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext == ".log5" || ext == ".log4";
}

}  // namespace Kestro::Core
