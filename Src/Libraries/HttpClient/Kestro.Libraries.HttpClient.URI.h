// The URI type: a parser that splits a URI text (also a Windows drive path
// or UNC path) into scheme, user name, password, host, port, path, query
// parameters and fragment, and an object that gives the parts back, lets
// them be changed and composes the text again.
//
// The type never percent-encodes or decodes: every component stays, and is
// written, exactly as it stood in the text. `GetAbsoluteUri` and `ToString`
// include the password: never log them.
#pragma once

#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::HttpClient {

struct TQueryParam {
  std::string Name;
  std::string Value;
  friend bool operator==(const TQueryParam&, const TQueryParam&) = default;
};
using TQueryParams = std::vector<TQueryParam>;

class IUri : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IUri, "{48515EE4-EA48-4BDB-B7B0-FB9D0A3E26CD}")
  virtual std::string GetOriginal() = 0;
  virtual std::string GetScheme() = 0;
  virtual std::string GetUsername() = 0;
  virtual std::string GetPassword() = 0;
  virtual std::string GetHost() = 0;
  // -1: no port.
  virtual int32_t GetPort() = 0;
  virtual std::string GetFragment() = 0;
  virtual const TQueryParams& GetQueryParams() = 0;
  virtual bool GetHasAuthority() = 0;
  // True when the scheme is empty.
  virtual bool GetIsEmpty() = 0;
  // Scheme exactly "file" and a host.
  virtual bool GetIsUnc() = 0;
  // Scheme exactly "file".
  virtual bool GetIsFile() = 0;
  virtual std::string GetAbsoluteUri() = 0;
  // For "file" URIs the local path: a drive path or UNC path with
  // backslashes, or on Linux a "/"-separated absolute path; else "/" and the
  // path.
  virtual std::string GetLocalPath() = 0;
  // "/" and the path.
  virtual std::string GetAbsolutePath() = 0;
  // The parameters as name=value joined by "&", without "?".
  virtual std::string GetQueryString() = 0;
  // Scheme, "://", host, and the port when it is not the scheme's default.
  virtual std::string GetBaseUriString() = 0;
  // The path without its leading "/".
  virtual std::string GetPath() = 0;
  virtual std::string GetPathAndQuery() = 0;
  // Takes scheme, host and port from the parsed text; raises
  // EArgumentOutOfRangeException "Invalid baseuri : <message>".
  virtual void SetBaseUriString(const std::string& value) = 0;
  virtual std::string ToString() = 0;
  virtual void SetScheme(const std::string& value) = 0;
  virtual void SetUsername(const std::string& value) = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual void SetHost(const std::string& value) = 0;
  virtual void SetPort(int32_t value) = 0;
  // Stored unchanged; give the path without a leading "/".
  virtual void SetPath(const std::string& value) = 0;
  virtual void SetFragment(const std::string& value) = 0;
  virtual void SetQueryParams(const TQueryParams& value) = 0;
  virtual void SetQueryString(const std::string& value) = 0;
  // Parses base URI, "/" and the text; takes scheme, host, port, path,
  // fragment and query from it. Raises EArgumentOutOfRangeException
  // "Invalid baseuri : <message>" and leaves the URI unchanged on failure.
  virtual void SetPathAndQuery(const std::string& value) = 0;
};

class TUriFactory {
 public:
  TUriFactory() = delete;

  static Core::TRef<IUri> Create();
  static Core::TRef<IUri> Empty();
  // Raises EArgumentException for the checks of the text's start and scheme
  // and Exception for the authority checks. The text is not trimmed.
  static Core::TRef<IUri> Parse(const std::string& uriString, bool decode);
  // Trims white space and control characters from both ends first; any
  // exception gives False and null.
  static bool TryParse(const std::string& uriString, bool decode, Core::TRef<IUri>& value);
  // As TryParse, but only engine exceptions are caught; their message goes
  // to `error` (empty on success).
  static bool TryParseWithError(const std::string& uriString, bool decode, Core::TRef<IUri>& value,
                                std::string& error);
};

}  // namespace Kestro::HttpClient
