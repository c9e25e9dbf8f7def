/*
 * Splits a Content-Disposition value into its disposition type and its file name. The constructor
 * cuts the text at semicolons while it tracks quotes, then searches the trimmed items for the file
 * name. Quotes and escapes stay in the items until Unquote removes them from the one value that is
 * kept.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Headers.h"

#include <vector>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::HttpClient {

namespace {

std::string Trim(std::string_view s) { return std::string(Core::TrimControlsAndSpaces(s)); }

// A quoted text without its quotes and escapes; other text as it is.
std::string Unquote(const std::string& value) {
  if (value.size() < 2 || value.front() != '"') return value;
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (c == '"') {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

TContentDisposition::TContentDisposition(const std::string& headerValue) {
  std::vector<std::string> items;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < headerValue.size(); ++i) {
    char c = headerValue[i];
    // The backslash stays in the item because Unquote needs it later. Taking the next character
    // along with it keeps an escaped quote from flipping the quoted state.
    if (quoted && c == '\\' && i + 1 < headerValue.size()) {
      current += c;
      current += headerValue[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      items.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // No semicolon follows the last item, so it is stored here.
  items.push_back(Trim(current));
  if (!items.empty()) FDisposition = items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    size_t eq = items[i].find('=');
    if (eq == std::string::npos) continue;
    if (Core::SameTextAZ(Trim(std::string_view(items[i]).substr(0, eq)), "filename")) {
      FFileName = Unquote(Trim(std::string_view(items[i]).substr(eq + 1)));
      break;
    }
  }
}

}  // namespace Kestro::HttpClient
