/*
 * Splits URI texts into their parts and composes them again. ParseUriText turns Windows paths into
 * "file:" texts, cuts off the scheme, then the authority, and searches the remainder from its end
 * for fragment and query. TUriImpl keeps the path without its leading "/" when there is an
 * authority, and the getters put it back. SetBaseUriString and SetPathAndQuery run their text
 * through the same parser before they change a field.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Uri.Impl.h"

#include <algorithm>
#include <charconv>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::HttpClient {

using Core::TRef;

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters, size_t maxCount,
                                     TStringSplitOptions options) {
  std::vector<std::string> result;
  result.reserve(32);
  auto add = [&](std::string_view piece) {
    if (piece.empty() && options == TStringSplitOptions::ExcludeEmpty) return;
    result.emplace_back(piece);
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Text beyond the limit is dropped, not joined to the last piece: "a:b:c" at ":" with a limit
    // of 2 gives "a" and "b".
    if (maxCount != 0 && result.size() >= maxCount) return result;
    if (delimiters.find(text[i]) != std::string_view::npos) {
      add(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // A trailing delimiter adds no empty piece, even with None: "a&" gives "a", while "a&&b" gives
  // "a", "" and "b".
  if (start < text.size() && (maxCount == 0 || result.size() < maxCount)) add(text.substr(start));
  return result;
}

TQueryParams SplitQuery(std::string_view text) {
  TQueryParams params;
  if (text.empty()) return params;
  for (const std::string& piece : SplitString(text, "&", 0, TStringSplitOptions::None)) {
    std::vector<std::string> parts = SplitString(piece, "=", 0, TStringSplitOptions::None);
    TQueryParam p;
    // An empty piece splits into no parts at all, so "a=1&&b" yields a=1, a parameter with empty
    // name and value, and b with an empty value.
    if (!parts.empty()) p.Name = parts[0];
    if (parts.size() > 1) p.Value = parts[1];
    params.push_back(std::move(p));
  }
  return params;
}

// FPort starts at 0 here, while the parser uses -1 for no port; the composing methods test for
// `FPort > 0` and so treat both alike.
TUriImpl::TUriImpl(std::string originalString) : FOriginal(std::move(originalString)) {}

TUriImpl::TUriImpl(std::string originalString, bool decoded, std::string scheme, std::string username,
                   std::string password, std::string host, std::string path, std::string fragement, int32_t port,
                   TQueryParams queryParams, bool hasAuthority)
    : FOriginal(std::move(originalString)),
      FDecoded(decoded),
      FScheme(std::move(scheme)),
      FUsername(std::move(username)),
      FPassword(std::move(password)),
      FHost(std::move(host)),
      FPort(port),
      FPath(std::move(path)),
      FFragment(std::move(fragement)),
      FQueryParams(std::move(queryParams)),
      FHasAuthority(hasAuthority) {}

int32_t TUriImpl::GetDefaultPortForScheme(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

std::string TUriImpl::GetAbsoluteUri() {
  std::string s;
  if (!FScheme.empty()) s = FHasAuthority ? Core::LowerCaseAZ(FScheme) + "://" : FScheme + ":";
  // A password is written just when there is a user name to go with it.
  if (!FUsername.empty()) s += FPassword.empty() ? FUsername + "@" : FUsername + ":" + FPassword + "@";
  s += FHost;
  if (FPort > 0 && FPort != GetDefaultPortForScheme(FScheme) && (FScheme == "http" || FScheme == "https"))
    s += ":" + std::to_string(FPort);
  // With an authority the "/" dropped by the parser is added again; without one, as in "mailto:a",
  // the path was stored whole and is written unchanged.
  if (!FPath.empty()) s += FHasAuthority ? "/" + FPath : FPath;
  if (!FQueryParams.empty()) s += "?" + GetQueryString();
  if (!FFragment.empty()) s += "#" + FFragment;
  return s;
}

std::string TUriImpl::GetLocalPath() {
  if (FScheme != "file") return "/" + FPath;
  std::string path = FPath;
  bool drivePath = path.size() >= 2 && path[1] == ':' &&
                   ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z') || path[0] == '_');
  // A local file without drive letter or server is a Linux path.
  if (FHost.empty() && !drivePath) return "/" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  if (!FHost.empty()) path = "\\\\" + FHost + "\\" + path;
  return path;
}

std::string TUriImpl::GetQueryString() {
  std::string s;
  for (size_t i = 0; i < FQueryParams.size(); ++i) {
    if (i > 0) s += "&";
    // The "=" is written even for an empty value, so a parameter parsed from "b" comes out as
    // "b=".
    s += FQueryParams[i].Name + "=" + FQueryParams[i].Value;
  }
  return s;
}

// Leaves out user name and password, which is why SetPathAndQuery, which parses this text again,
// does not touch those two fields.
std::string TUriImpl::GetBaseUriString() {
  std::string s = FScheme + "://" + FHost;
  if (FPort > 0 && ((FScheme == "http" && FPort != 80) || (FScheme == "https" && FPort != 443)))
    s += ":" + std::to_string(FPort);
  return s;
}

std::string TUriImpl::GetPathAndQuery() {
  std::string s = GetAbsolutePath();
  std::string query = GetQueryString();
  if (!query.empty()) s += "?" + query;
  // The fragment is part of the result too, for example "/a?x=1#f".
  if (!FFragment.empty()) s += "#" + FFragment;
  return s;
}

namespace {
// Parses a text for the setters; a failure raises "Invalid baseuri : ".
TRef<IUri> ParseForSetter(const std::string& text) {
  TRef<IUri> parsed;
  std::string error;
  if (!TUriFactory::TryParseWithError(text, true, parsed, error))
    throw Core::EArgumentOutOfRangeException("Invalid baseuri : " + error);
  return parsed;
}
}  // namespace

void TUriImpl::SetBaseUriString(const std::string& value) {
  // Parsing first means a failure raises before a field changes. User name, password, path, query
  // and fragment keep their values.
  TRef<IUri> parsed = ParseForSetter(value);
  FScheme = parsed->GetScheme();
  FHost = parsed->GetHost();
  FPort = parsed->GetPort();
}

void TUriImpl::SetPathAndQuery(const std::string& value) {
  std::string text = GetBaseUriString();
  if (!value.empty()) text += "/" + value;
  TRef<IUri> parsed = ParseForSetter(text);
  FScheme = parsed->GetScheme();
  FHost = parsed->GetHost();
  FPort = parsed->GetPort();
  FPath = parsed->GetPath();
  FFragment = parsed->GetFragment();
  FQueryParams = parsed->GetQueryParams();
}

// --- the parser ------------------------------------------------------------

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TRef<IUri> ParseUriText(const std::string& text, bool decode) {
  if (text.empty()) throw Core::EArgumentException("Empty uri string");
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    std::string converted = text;
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return ParseUriText("file:" + converted, decode);
  }
  if (text.size() > 2 && (IsAsciiLetter(text[0]) || text[0] == '_') && text[1] == ':' && text[2] == '\\') {
    std::string converted = text;
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return ParseUriText("file:///" + converted, decode);
  }
  if (!IsAsciiLetter(text[0]) && text[0] != '_')
    throw Core::EArgumentException("Uri must start with alpha character [a..z,A..Z]");

  size_t colon = std::string::npos;
  // The first colon ends the scheme, and any "/" or other foreign character before it raises.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      colon = i;
      break;
    }
    if (!(IsAsciiLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'))
      throw Core::EArgumentException("Non scheme characters found in scheme.");
  }
  if (colon == std::string::npos) throw Core::EArgumentException("Invalid Uri : " + text);

  std::string scheme = text.substr(0, colon);
  std::string_view rest = std::string_view(text).substr(colon + 1);
  std::string username, password, host, path, fragment;
  TQueryParams params;
  int32_t port = -1;

  // Without "//" the whole remainder is the path, with "?" and "#" left in it: "localhost:80"
  // gives scheme "localhost", path "80" and port -1.
  if (rest.substr(0, 2) != "//") {
    path = std::string(rest);
    return Core::MakeInterface<IUri, TUriImpl>(text, decode, scheme, username, password, host, path, fragment,
                                               port, params, /*hasAuthority=*/false);
  }
  rest.remove_prefix(2);
  // An empty authority after "file" means a local file; here too "?" and "#" stay in the path.
  if (scheme == "file" && !rest.empty() && rest[0] == '/') {
    path = std::string(rest.substr(1));
    return Core::MakeInterface<IUri, TUriImpl>(text, decode, scheme, username, password, host, path, fragment,
                                               port, params, /*hasAuthority=*/true);
  }

  size_t end = rest.find_first_of("/,?#");
  if (end == std::string_view::npos) end = rest.size();
  std::string authority(rest.substr(0, end));
  rest.remove_prefix(end);
  // Separates a missing port, which gets the scheme's default, from one that was present but did
  // not fit, which stays -1.
  bool portFound = false;
  if (!authority.empty()) {
    size_t at = authority.find('@');
    if (at != std::string::npos) {
      std::string userInfo = authority.substr(0, at);
      std::vector<std::string> parts = SplitString(userInfo, ":", 0, TStringSplitOptions::None);
      // "u:p" gives user name and password. With any other number of pieces, as in "u:p:q", the
      // whole text is the user name.
      if (parts.size() == 2) {
        username = parts[0];
        password = parts[1];
      } else {
        username = userInfo;
      }
      authority.erase(0, at + 1);
    }
    bool bracketHost = false;
    // The bracketed address is removed before the port search, or its own colons would be taken
    // for the port's. "[::1]:8080" gives host "[::1]", brackets included, and leaves ":8080".
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.rfind(']');
      if (close == std::string::npos) throw Core::Exception("Missing closing ] for ipv6 address");
      host = authority.substr(0, close + 1);
      authority.erase(0, close + 1);
      bracketHost = true;
    }
    size_t portColon = authority.rfind(':');
    if (portColon != std::string::npos) {
      size_t digitsEnd = portColon + 1;
      while (digitsEnd < authority.size() && IsDigit(authority[digitsEnd])) ++digitsEnd;
      if (digitsEnd == portColon + 1) throw Core::Exception("Invalid url, found : but no port");
      int32_t value = -1;
      auto [ptr, ec] = std::from_chars(authority.data() + portColon + 1, authority.data() + digitsEnd, value);
      // Digits beyond the int32_t range, such as 99999999999, make from_chars fail and give -1.
      port = (ec == std::errc() && ptr == authority.data() + digitsEnd) ? value : -1;
      portFound = true;
      authority.erase(portColon, digitsEnd - portColon);
    }
    if (!bracketHost) {
      host = authority;
      if (host.empty()) throw Core::Exception("No host segment found");
    }
  }
  if (!rest.empty()) {
    // Just one separator is dropped. A leading "?" or "#" must stay, because the searches below
    // look for it.
    if (rest[0] == '/' || rest[0] == ',') rest.remove_prefix(1);
    // The fragment goes first, so a "?" inside it is not taken for the query. Both searches use
    // the last match: "a?b?c=1" gives path "a?b" and parameter c=1.
    size_t hash = rest.rfind('#');
    if (hash != std::string_view::npos) {
      fragment = std::string(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    size_t question = rest.rfind('?');
    if (question != std::string_view::npos) {
      params = SplitQuery(rest.substr(question + 1));
      rest = rest.substr(0, question);
    }
    path = std::string(rest);
  }
  if (!portFound) port = TUriImpl::GetDefaultPortForScheme(scheme);
  return Core::MakeInterface<IUri, TUriImpl>(text, decode, scheme, username, password, host, path, fragment, port,
                                             params, /*hasAuthority=*/true);
}

}  // namespace Kestro::HttpClient
