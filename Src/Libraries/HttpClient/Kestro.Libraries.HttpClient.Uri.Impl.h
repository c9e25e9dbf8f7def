// The implementation of `IUri` and the split routines it uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.URI.h"

namespace Kestro::HttpClient {

enum class TStringSplitOptions { None, ExcludeEmpty };

// Splits `text` at any of `delimiters` into at most `maxCount` pieces (0: no
// limit). The piece after the last delimiter is kept when it is not empty;
// an empty text gives no pieces.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters, size_t maxCount,
                                     TStringSplitOptions options);
// Splits a query text into parameters at "&", each at its first "=" (text
// after a second "=" is dropped).
TQueryParams SplitQuery(std::string_view text);

// Parses a URI text (see TUriFactory::Parse).
Core::TRef<IUri> ParseUriText(const std::string& text, bool decode);

class TUriImpl : public Core::TInterfacedObject, public IUri {
 public:
  explicit TUriImpl(std::string originalString);
  TUriImpl(std::string originalString, bool decoded, std::string scheme, std::string username,
           std::string password, std::string host, std::string path, std::string fragement, int32_t port,
           TQueryParams queryParams, bool hasAuthority);

  // 80 for "http", 443 for "https", -1 for any other (exact case).
  static int32_t GetDefaultPortForScheme(std::string_view scheme);

  std::string GetOriginal() override { return FOriginal; }
  std::string GetScheme() override { return FScheme; }
  std::string GetUsername() override { return FUsername; }
  std::string GetPassword() override { return FPassword; }
  std::string GetHost() override { return FHost; }
  int32_t GetPort() override { return FPort; }
  std::string GetFragment() override { return FFragment; }
  const TQueryParams& GetQueryParams() override { return FQueryParams; }
  bool GetHasAuthority() override { return FHasAuthority; }
  bool GetIsEmpty() override { return FScheme.empty(); }
  bool GetIsUnc() override { return FScheme == "file" && !FHost.empty(); }
  bool GetIsFile() override { return FScheme == "file"; }
  std::string GetAbsoluteUri() override;
  std::string GetLocalPath() override;
  std::string GetAbsolutePath() override { return "/" + FPath; }
  std::string GetQueryString() override;
  std::string GetBaseUriString() override;
  std::string GetPath() override { return FPath; }
  std::string GetPathAndQuery() override;
  void SetBaseUriString(const std::string& value) override;
  std::string ToString() override { return GetAbsoluteUri(); }
  void SetScheme(const std::string& value) override { FScheme = value; }
  void SetUsername(const std::string& value) override { FUsername = value; }
  void SetPassword(const std::string& value) override { FPassword = value; }
  void SetHost(const std::string& value) override { FHost = value; }
  void SetPort(int32_t value) override { FPort = value; }
  void SetPath(const std::string& value) override { FPath = value; }
  void SetFragment(const std::string& value) override { FFragment = value; }
  void SetQueryParams(const TQueryParams& value) override { FQueryParams = value; }
  void SetQueryString(const std::string& value) override { FQueryParams = SplitQuery(value); }
  void SetPathAndQuery(const std::string& value) override;

 private:
  std::string FOriginal;
  bool FDecoded = false;  // stored only
  std::string FScheme, FUsername, FPassword, FHost;
  int32_t FPort = 0;
  std::string FPath;
  std::string FFragment;
  TQueryParams FQueryParams;
  bool FHasAuthority = false;
};

}  // namespace Kestro::HttpClient
