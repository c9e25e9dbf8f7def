// The HTTP client over libcurl.
//
// A send runs on the calling thread: the transfer is driven by a curl multi
// handle whose wait also watches the cancellation token's handle, so a
// cancel ends the send at once, even while a name is resolved or a
// connection is made. The connection (and TLS session) cache lives with the
// client between sends.
//
// A send in short: one send per client at a time (a second one fails at
// once); the URL is the client's base URI and the request's resource (for
// GET with URL segments replaced and the parameters as query); the whole
// wait is limited by the request's response time-out (0: no limit), the
// connect phase by its connection time-out, and a body upload that makes no
// progress for its send time-out ends the send. Redirects are followed (at
// most 10) unless the request says otherwise; a redirect from https to http
// is not followed unless the request allows the downgrade: the redirect
// response itself is returned then. A 401 (with an authentication type set)
// or 407 is answered at most once with the client's credentials; a second
// one ends with "Login failure.". Cookies are never stored or sent.
#pragma once

#include <mutex>
#include <string>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"

namespace Kestro::HttpClient {

class THttpClient : public Core::TInterfacedObject, public IHttpClient, public IHttpClientInternal {
 public:
  explicit THttpClient(Core::TRef<IUri> uri);
  ~THttpClient() override;

  bool GetAllowSelfSignedCertificates() override { return FAllowSelfSignedCertificates; }
  void SetAllowSelfSignedCertificates(bool value) override { FAllowSelfSignedCertificates = value; }
  std::string GetBaseUri() override { return FUri->GetBaseUriString(); }
  void SetBaseUri(const std::string& value) override { FUri->SetBaseUriString(value); }
  std::string GetUserAgent() override { return FUserAgent; }
  void SetUserAgent(const std::string& value) override { FUserAgent = value; }
  void SetAuthType(THttpAuthType value) override { FAuthTyp = value; }
  THttpAuthType GetAuthType() override { return FAuthTyp; }
  bool GetUseHttp2() override { return FUseHttp2; }
  void SetUseHttp2(bool value) override { FUseHttp2 = value; }
  bool GetEnableTLS1_3() override { return FEnableTLS1_3; }
  void SetEnableTLS1_3(bool value) override { FEnableTLS1_3 = value; }
  bool GetEnableCertificateRevocationCheck() override { return FEnableCertificateRevocationCheck; }
  void SetEnableCertificateRevocationCheck(bool value) override { FEnableCertificateRevocationCheck = value; }
  std::string GetUserName() override { return FUserName; }
  void SetUserName(const std::string& value) override { FUserName = value; }
  std::string GetPassword() override { return FPassword; }
  void SetPassword(const std::string& value) override { FPassword = value; }
  std::string GetProxyUserName() override { return FProxyUserName; }
  void SetProxyUserName(const std::string& value) override { FProxyUserName = value; }
  std::string GetProxyPassword() override { return FProxyPassword; }
  void SetProxyPassword(const std::string& value) override { FProxyPassword = value; }
  std::string GetProxyUrl() override { return FProxyUrl; }
  void SetProxyUrl(const std::string& value) override { FProxyUrl = value; }
  std::string GetProxyBypass() override { return FProxyBypass; }
  void SetProxyBypass(const std::string& value) override { FProxyBypass = value; }
  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value) override { FConnectionTimeout = value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t value) override { FSendTimeout = value; }
  int32_t GetResponseTimeout() override { return FResponseTimeout; }
  void SetResponseTimeout(int32_t value) override { FResponseTimeout = value; }
  uint64_t GetMaxResponseSize() override { return FMaxResponseSize; }
  void SetMaxResponseSize(uint64_t value) override { FMaxResponseSize = value; }
  Core::TRef<IHttpRequest> CreateRequest(const std::string& resource) override;
  Core::TRef<IHttpRequest> CreateRequest(const Core::TRef<IUri>& uri) override;
  void UseSerializer(const Core::TRef<IRestSerializer>& serializer) override;
  void UseSerializer(const TUseSerializerFunc& func) override;
  Core::TRef<IHttpResponse> Get(const Core::TRef<IHttpRequest>& request,
                                const Core::TRef<ICancellationToken>& token) override;
  Core::TRef<IHttpResponse> Post(const Core::TRef<IHttpRequest>& request,
                                 const Core::TRef<ICancellationToken>& token) override;
  Core::TRef<IHttpResponse> Patch(const Core::TRef<IHttpRequest>& request,
                                  const Core::TRef<ICancellationToken>& token) override;
  Core::TRef<IHttpResponse> Put(const Core::TRef<IHttpRequest>& request,
                                const Core::TRef<ICancellationToken>& token) override;
  Core::TRef<IHttpResponse> Delete(const Core::TRef<IHttpRequest>& request,
                                   const Core::TRef<ICancellationToken>& token) override;
  Core::TRef<IHttpResponse> Send(const Core::TRef<IHttpRequest>& request,
                                 const Core::TRef<ICancellationToken>& token) override;
  Core::TRef<IUri> GetUri() override { return FUri; }

 private:
  struct TSession;
  struct TSend;

  Core::TRef<IUri> FUri;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FResponseTimeout = 0;
  uint64_t FMaxResponseSize = 0;
  std::string FUserAgent = "Kestro.HttpClient";
  THttpAuthType FAuthTyp = THttpAuthType::None;
  std::string FUserName, FPassword, FProxyUserName, FProxyPassword, FProxyUrl, FProxyBypass;
  bool FUseHttp2 = false;
  bool FEnableTLS1_3 = false;
  bool FEnableCertificateRevocationCheck = false;
  bool FAllowSelfSignedCertificates = false;
  // Admits one send at a time; tried, never waited for. Guards FSession.
  std::mutex FRequestLock;
  // The curl handles, made on the first send and kept until destruction.
  TSession* FSession = nullptr;
};

}  // namespace Kestro::HttpClient
