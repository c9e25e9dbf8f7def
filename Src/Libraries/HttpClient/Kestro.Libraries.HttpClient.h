// The HTTP client library's interfaces: requests built with fluent calls,
// responses, the client, and the shared routines (`UrlEncode`,
// `HttpMethodToString`, `ClientErrorToString`). Failures are
// `EHttpClientException`s carrying an error code from the table of
// `ClientErrorToString`.
//
// A client sends one request at a time and blocks the calling thread until
// the response is complete, its time-out passes or a cancellation token
// fires (see Kestro.Libraries.HttpClient.Curl.h for the details of a send).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.URI.h"

namespace Kestro::HttpClient {

// The names are also the method texts sent on the wire.
enum class THttpMethod { GET, POST, PUT, PATCH, DELETE };

enum class THttpAuthType { None, Basic, NegotiateOrNtlm };

class EHttpClientException : public Core::Exception {
 public:
  EHttpClientException(std::string message, uint32_t errorCode) : Exception(std::move(message)), FError(errorCode) {}
  uint32_t ErrorCode() const noexcept { return FError; }
  const char* ClassName() const noexcept override { return "EHttpClientException"; }

 private:
  uint32_t FError;
};

class ENotImplemented : public Core::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ENotImplemented"; }
};

// Error codes the library reports (the texts are those of ClientErrorToString).
namespace HttpError {
inline constexpr uint32_t CallbackFailed = 1;  // an exception while a response was received
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t ResponseTooLarge = 122;
inline constexpr uint32_t Timeout = 12002;
inline constexpr uint32_t InternalError = 12004;
inline constexpr uint32_t InvalidUrl = 12005;
inline constexpr uint32_t UnrecognizedScheme = 12006;
inline constexpr uint32_t NameNotResolved = 12007;
inline constexpr uint32_t LoginFailure = 12015;
inline constexpr uint32_t OperationCancelled = 12017;
inline constexpr uint32_t CannotConnect = 12029;
inline constexpr uint32_t ConnectionError = 12030;
inline constexpr uint32_t InvalidServerResponse = 12152;
inline constexpr uint32_t InvalidHeader = 12153;
inline constexpr uint32_t RedirectFailed = 12156;
inline constexpr uint32_t SecureFailure = 12157;
inline constexpr uint32_t HeaderSizeOverflow = 12182;
inline constexpr uint32_t ChunkedEncodingError = 12183;
inline constexpr uint32_t CertificateError = 12175;
}  // namespace HttpError

// Encodes text as UTF-8 and writes A-Z, a-z, 0-9, "-", ".", "_" and "~"
// as themselves, a space as "+", every other byte as "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(std::string_view text);
std::string HttpMethodToString(THttpMethod method);
// message, ": " and the text of the code ("Unknown Error 0x" and eight
// hexadecimal digits for a code not in the table).
std::string ClientErrorToString(const std::string& message, uint32_t errorCode);
// The charset name sent for a body encoding ("utf-8" ...), empty for none.
std::string CharsetName(const Core::TEncoding* encoding);

class IContentDisposition : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IContentDisposition, "{BC849CF0-F39F-4258-9964-C6A48FC9F0C2}")
  virtual std::string GetDispositionType() = 0;
  virtual std::string GetFileName() = 0;
};

class IHttpResponse : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IHttpResponse, "{CAF07179-6432-4AFA-8157-CC8DE8600EA9}")
  virtual std::string GetContentType() = 0;
  // The content in memory, positioned at 0; null when the content went to a
  // file.
  virtual Core::TStream* GetResponseStream() = 0;
  // The content decoded as UTF-8 (empty for a file response).
  virtual std::string GetResponse() = 0;
  virtual int GetStatusCode() = 0;
  virtual Core::TStringList& GetHeaders() = 0;
  // False when a Content-Disposition header names a file.
  virtual bool GetIsStringResponse() = 0;
  virtual std::string GetFileName() = 0;
  virtual int64_t GetContentLength() = 0;
  virtual Core::TRef<IContentDisposition> GetContentDisposition() = 0;
  // Empty for a status from 200 to 299, else the status text.
  virtual std::string GetErrorMessage() = 0;
  // Writes the content to `folder` (created when missing) under `fileName`,
  // or, when that is empty, under the plain file name of the
  // Content-Disposition header (never a path the server chose).
  virtual void SaveTo(const std::string& folder, const std::string& fileName) = 0;
};

class IHttpResponseInternal : public virtual IHttpResponse {
 public:
  KS_INTERFACE(IHttpResponseInternal, "{CD23F38C-69E8-40F5-99B6-6308B57C2F34}")
  virtual void SetContent(Core::TStream& stream) = 0;
  virtual void SetHeaders(const std::string& text) = 0;
  virtual void SetStatusCode(int value) = 0;
  virtual void SetMaxResponseSize(uint64_t value) = 0;
  // Raises EHttpClientException "Response size exceeds maximum allowed
  // size" (122) past the maximum.
  virtual void WriteBuffer(const void* bytes, int64_t count) = 0;
  virtual void FinalizeContent() = 0;
};

class IHttpRequest : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IHttpRequest, "{6F143FFA-3F48-44C5-8462-4D8DF5B041BB}")
  // Name=value lists with case-insensitive names; an empty value removes the
  // line. Header lines are checked again when the request is sent.
  virtual Core::TStringList& GetHeaders() = 0;
  virtual Core::TStringList& GetParameters() = 0;
  virtual Core::TStringList& GetUrlSegments() = 0;
  virtual std::string GetContentType() = 0;
  virtual std::string GetAccept() = 0;
  virtual std::string GetAcceptCharSet() = 0;
  virtual std::string GetAcceptEncoding() = 0;
  virtual std::string GetAcceptLanguage() = 0;
  virtual bool GetFollowRedirects() = 0;
  virtual bool GetAllowHttpDowngrade() = 0;
  virtual THttpMethod GetHttpMethod() = 0;
  virtual std::string GetSaveAsFile() = 0;
  // "/" and the URI's path (no query).
  virtual std::string GetResource() = 0;
  virtual int32_t GetConnectionTimeout() = 0;
  virtual int32_t GetSendTimeout() = 0;
  virtual int32_t GetResponseTimeout() = 0;
  // Header setters raise EHttpClientException "Invalid header" (12153) for
  // CR, LF or NUL in a value or a name that is not an HTTP token.
  virtual void SetAccept(const std::string& value) = 0;
  virtual void SetAcceptCharSet(const std::string& value) = 0;
  virtual void SetAcceptEncoding(const std::string& value) = 0;
  virtual void SetAcceptLanguage(const std::string& value) = 0;
  virtual void SetContentType(const std::string& value) = 0;
  virtual void SetFollowRedirects(bool value) = 0;
  virtual void SetAllowHttpDowngrade(bool value) = 0;
  virtual void SetHttpMethod(THttpMethod value) = 0;
  virtual void SetSaveAsFile(const std::string& value) = 0;
  // The URI's path (without a leading "/").
  virtual void SetResource(const std::string& value) = 0;
  virtual void SetConnectionTimeout(int32_t value) = 0;
  virtual void SetSendTimeout(int32_t value) = 0;
  virtual void SetResponseTimeout(int32_t value) = 0;
  // The size of GetBody, 0 without one.
  virtual int64_t GetContentLength() = 0;
  // Builds the body on first use (none for GET): the caller's body, else a
  // multipart body when there are files (or form data is forced), else the
  // URL-encoded parameters. The same stream comes back every time,
  // positioned at 0.
  virtual Core::TStream* GetBody() = 0;
  virtual std::string GetCharSet() = 0;
  virtual Core::TRef<IHttpRequest> WithAccept(const std::string& value) = 0;
  virtual Core::TRef<IHttpRequest> WithAcceptEncoding(const std::string& value) = 0;
  virtual Core::TRef<IHttpRequest> WithAcceptCharSet(const std::string& value) = 0;
  virtual Core::TRef<IHttpRequest> WithAcceptLanguage(const std::string& value) = 0;
  virtual Core::TRef<IHttpRequest> WithContentType(const std::string& value, const std::string& charSet = {}) = 0;
  virtual Core::TRef<IHttpRequest> WithHeader(const std::string& name, const std::string& value) = 0;
  // The text encoded with `encoding` (UTF-8 when null), without a mark.
  virtual Core::TRef<IHttpRequest> WithBody(const std::string& value, const Core::TEncoding* encoding = nullptr) = 0;
  // A stream as the body; with `takeOwnership` the request frees it.
  virtual Core::TRef<IHttpRequest> WithBody(Core::TStream* value, bool takeOwnership,
                                            const Core::TEncoding* encoding = nullptr) = 0;
  virtual Core::TRef<IHttpRequest> AddUrlSegement(const std::string& name, const std::string& value) = 0;
  virtual Core::TRef<IHttpRequest> WithParameter(const std::string& name, const std::string& value) = 0;
  // An empty field name becomes the file name part of the path.
  virtual Core::TRef<IHttpRequest> WithFile(const std::string& filePath, const std::string& fieldName = {},
                                            const std::string& contentType = {}) = 0;
  virtual Core::TRef<IHttpRequest> WillSaveAsFile(const std::string& fileName) = 0;
  virtual Core::TRef<IHttpRequest> WillFollowRedirects() = 0;
  virtual Core::TRef<IHttpRequest> WillNotFollowRedirects() = 0;
  virtual Core::TRef<IHttpRequest> ForceFormData(bool value = true) = 0;
};

// A serializer for request and response objects (not implemented by the
// library).
class IRestSerializer : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IRestSerializer, "{80EFB40E-4D10-4E8C-8C61-D2E663391913}")
};
using TUseSerializerFunc = std::function<Core::TRef<IRestSerializer>()>;

class IHttpClient : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IHttpClient, "{27ED69B0-7294-45F8-9DE8-DD0648B2EA80}")
  virtual bool GetAllowSelfSignedCertificates() = 0;
  // Trusts a server certificate that no known authority signed; the host
  // name must still match the certificate.
  virtual void SetAllowSelfSignedCertificates(bool value) = 0;
  virtual std::string GetBaseUri() = 0;
  virtual void SetBaseUri(const std::string& value) = 0;
  virtual std::string GetUserAgent() = 0;
  virtual void SetUserAgent(const std::string& value) = 0;
  virtual void SetAuthType(THttpAuthType value) = 0;
  virtual THttpAuthType GetAuthType() = 0;
  virtual bool GetUseHttp2() = 0;
  virtual void SetUseHttp2(bool value) = 0;
  virtual bool GetEnableTLS1_3() = 0;
  virtual void SetEnableTLS1_3(bool value) = 0;
  virtual bool GetEnableCertificateRevocationCheck() = 0;
  virtual void SetEnableCertificateRevocationCheck(bool value) = 0;
  virtual std::string GetUserName() = 0;
  virtual void SetUserName(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual std::string GetProxyUserName() = 0;
  virtual void SetProxyUserName(const std::string& value) = 0;
  virtual std::string GetProxyPassword() = 0;
  virtual void SetProxyPassword(const std::string& value) = 0;
  // Without a proxy URL the environment's proxy settings apply (http_proxy,
  // https_proxy, all_proxy and no_proxy, as libcurl reads them).
  virtual std::string GetProxyUrl() = 0;
  virtual void SetProxyUrl(const std::string& value) = 0;
  // Hosts reached without the proxy, separated by ";" (or ","); "<local>"
  // stands for the loopback names.
  virtual std::string GetProxyBypass() = 0;
  virtual void SetProxyBypass(const std::string& value) = 0;
  virtual int32_t GetConnectionTimeout() = 0;
  virtual void SetConnectionTimeout(int32_t value) = 0;
  virtual int32_t GetSendTimeout() = 0;
  virtual void SetSendTimeout(int32_t value) = 0;
  virtual int32_t GetResponseTimeout() = 0;
  virtual void SetResponseTimeout(int32_t value) = 0;
  // 0: no limit.
  virtual uint64_t GetMaxResponseSize() = 0;
  virtual void SetMaxResponseSize(uint64_t value) = 0;
  // An empty resource gives a request on the client's own URI (shared).
  virtual Core::TRef<IHttpRequest> CreateRequest(const std::string& resource) = 0;
  virtual Core::TRef<IHttpRequest> CreateRequest(const Core::TRef<IUri>& uri) = 0;
  virtual void UseSerializer(const Core::TRef<IRestSerializer>& serializer) = 0;
  virtual void UseSerializer(const TUseSerializerFunc& func) = 0;
  virtual Core::TRef<IHttpResponse> Get(const Core::TRef<IHttpRequest>& request,
                                        const Core::TRef<ICancellationToken>& token = nullptr) = 0;
  virtual Core::TRef<IHttpResponse> Post(const Core::TRef<IHttpRequest>& request,
                                         const Core::TRef<ICancellationToken>& token = nullptr) = 0;
  virtual Core::TRef<IHttpResponse> Patch(const Core::TRef<IHttpRequest>& request,
                                          const Core::TRef<ICancellationToken>& token = nullptr) = 0;
  virtual Core::TRef<IHttpResponse> Put(const Core::TRef<IHttpRequest>& request,
                                        const Core::TRef<ICancellationToken>& token = nullptr) = 0;
  virtual Core::TRef<IHttpResponse> Delete(const Core::TRef<IHttpRequest>& request,
                                           const Core::TRef<ICancellationToken>& token = nullptr) = 0;
  virtual Core::TRef<IHttpResponse> Send(const Core::TRef<IHttpRequest>& request,
                                         const Core::TRef<ICancellationToken>& token = nullptr) = 0;
};

class IHttpClientInternal : public virtual Core::IInterface {
 public:
  KS_INTERFACE(IHttpClientInternal, "{1F09A9A8-A32E-41F3-811B-BA7D5B352185}")
  virtual Core::TRef<IHttpResponse> Send(const Core::TRef<IHttpRequest>& request,
                                         const Core::TRef<ICancellationToken>& token = nullptr) = 0;
  virtual std::string GetBaseUri() = 0;
  virtual Core::TRef<IUri> GetUri() = 0;
};

class THttpClientFactory {
 public:
  THttpClientFactory() = delete;
  // Raises EArgumentOutOfRangeException "Invalid Uri : <message>" for a text
  // that does not parse.
  static Core::TRef<IHttpClient> CreateClient(const std::string& uri);
  static Core::TRef<IHttpClient> CreateClient(const Core::TRef<IUri>& uri);

  // The time-outs of new clients, in milliseconds (60000 each).
  static int32_t DefaultConnectionTimeout();
  static int32_t DefaultSendTimeout();
  static int32_t DefaultResponseTimeout();
};

}  // namespace Kestro::HttpClient
