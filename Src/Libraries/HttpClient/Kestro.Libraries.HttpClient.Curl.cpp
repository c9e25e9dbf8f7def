#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Curl.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <vector>

#include "RTL/Kestro.RTL.DynamicLibrary.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Request.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Response.h"

namespace Kestro::HttpClient {

using Core::TRef;

namespace {

constexpr int MaxRedirects = 10;

[[noreturn]] void RaiseClientError(const std::string& message, uint32_t code) {
  throw EHttpClientException(ClientErrorToString(message, code), code);
}

uint32_t ErrorCodeOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::NameNotResolved;
    case CURLE_COULDNT_CONNECT: return HttpError::CannotConnect;
    case CURLE_URL_MALFORMAT: return HttpError::InvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::UnrecognizedScheme;
    case CURLE_TOO_MANY_REDIRECTS: return HttpError::RedirectFailed;
    case CURLE_SSL_CONNECT_ERROR: return HttpError::SecureFailure;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpError::CertificateError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return HttpError::ConnectionError;
    case CURLE_WEIRD_SERVER_REPLY: return HttpError::InvalidServerResponse;
    case CURLE_ABORTED_BY_CALLBACK: return HttpError::OperationCancelled;
    case CURLE_LOGIN_DENIED: return HttpError::LoginFailure;
    default: return HttpError::InternalError;
  }
}

// libcurl, and the OpenSSL it speaks TLS through, are loaded when the first
// request needs them rather than with the library: with what they depend on
// they are some twenty-five shared libraries whose loading would otherwise
// weigh on every start, HTTP or not. The entry points are looked up by name.
#define KS_CURL_ENTRY_POINTS(X)                                                                       \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo)               \
  X(easy_strerror) X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle)             \
  X(multi_perform) X(multi_poll) X(multi_info_read) X(slist_append) X(slist_free_all) X(url) X(url_set) \
  X(url_get) X(url_cleanup) X(free)
#define KS_SSL_ENTRY_POINTS(X) X(SSL_CTX_get_verify_mode) X(SSL_CTX_set_verify)
#define KS_CRYPTO_ENTRY_POINTS(X) X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_set_error)

struct TCurlApi {
#define KS_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
#define KS_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  KS_CURL_ENTRY_POINTS(KS_CURL_MEMBER)
  KS_SSL_ENTRY_POINTS(KS_OPENSSL_MEMBER)
  KS_CRYPTO_ENTRY_POINTS(KS_OPENSSL_MEMBER)
#undef KS_CURL_MEMBER
#undef KS_OPENSSL_MEMBER
};

TCurlApi LoadCurl() {
  TCurlApi api;
  Core::TDynamicLibrary curl("libcurl.so.4");
  Core::TDynamicLibrary ssl("libssl.so.3");
  Core::TDynamicLibrary crypto("libcrypto.so.3");
#define KS_CURL_BIND(name) curl.Bind(api.name, "curl_" #name);
#define KS_SSL_BIND(name) ssl.Bind(api.name, #name);
#define KS_CRYPTO_BIND(name) crypto.Bind(api.name, #name);
  KS_CURL_ENTRY_POINTS(KS_CURL_BIND)
  KS_SSL_ENTRY_POINTS(KS_SSL_BIND)
  KS_CRYPTO_ENTRY_POINTS(KS_CRYPTO_BIND)
#undef KS_CURL_BIND
#undef KS_SSL_BIND
#undef KS_CRYPTO_BIND
  for (const Core::TDynamicLibrary* library : {&curl, &ssl, &crypto})
    if (!library->Error().empty())
      RaiseClientError("The HTTP client cannot start: " + library->Error(), HttpError::InternalError);
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// The loaded libraries, with libcurl's global set-up done once; raises the
// client's error when they cannot be loaded (a later call tries again).
const TCurlApi& Curl() {
  static const TCurlApi api = LoadCurl();
  return api;
}

// Escapes what may not stand in a request target (controls, space,
// non-ASCII bytes and a few delimiters) and keeps everything else, "%"
// included, so that text already percent-encoded goes out unchanged.
std::string EscapeTarget(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"#<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Replaces every "{name}" (letter case ignored) by `value`.
std::string ReplaceSegment(const std::string& text, const std::string& name, const std::string& value) {
  std::string key = Core::LowerCaseAZ("{" + name + "}");
  std::string lower = Core::LowerCaseAZ(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = lower.find(key, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += value;
    pos = hit + key.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Calls `fn` with the value of every line named `name` of a raw header
// block, until `fn` returns false.
template <class F>
void ForEachHeaderValue(const std::string& rawHeaders, std::string_view name, F&& fn) {
  size_t start = 0;
  while (start < rawHeaders.size()) {
    size_t end = rawHeaders.find('\n', start);
    if (end == std::string::npos) end = rawHeaders.size();
    std::string_view line(rawHeaders.data() + start, end - start);
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !Core::SameTextAZ(line.substr(0, colon), name)) continue;
    if (!fn(line.substr(colon + 1))) return;
  }
}

// The authentication schemes offered in the header lines named `header`.
std::vector<std::string> OfferedSchemes(const std::string& rawHeaders, std::string_view header) {
  std::vector<std::string> schemes;
  ForEachHeaderValue(rawHeaders, header, [&](std::string_view value) {
    // Each challenge begins with a scheme name: the first word of the value
    // or of a comma-separated piece that is not a parameter (name=value).
    size_t p = 0;
    while (p <= value.size()) {
      size_t comma = value.find(',', p);
      if (comma == std::string_view::npos) comma = value.size();
      std::string_view piece = value.substr(p, comma - p);
      size_t b = piece.find_first_not_of(" \t\r");
      if (b != std::string_view::npos) {
        piece.remove_prefix(b);
        std::string_view word = piece.substr(0, piece.find_first_of(" \t\r"));
        if (word.find('=') == std::string_view::npos) schemes.emplace_back(word);
      }
      p = comma + 1;
    }
    return true;
  });
  return schemes;
}

bool Offers(const std::vector<std::string>& schemes, std::string_view name) {
  return std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) { return Core::SameTextAZ(s, name); });
}

// "scheme://host:port" of a URL, lower-cased, for same-origin checks.
std::string OriginOf(const std::string& url) {
  TRef<IUri> uri;
  std::string error;
  if (!TUriFactory::TryParseWithError(url, true, uri, error)) return url;
  return Core::LowerCaseAZ(uri->GetScheme() + "://" + uri->GetHost() + ":" + std::to_string(uri->GetPort()));
}

// The value of the first header line named `name` in a raw block, trimmed.
std::string HeaderValue(const std::string& rawHeaders, std::string_view name) {
  std::string result;
  ForEachHeaderValue(rawHeaders, name, [&](std::string_view value) {
    size_t b = value.find_first_not_of(" \t");
    size_t e = value.find_last_not_of(" \t\r");
    if (b != std::string_view::npos) result = std::string(value.substr(b, e - b + 1));
    return false;
  });
  return result;
}

// `location` resolved against `base` (empty when either does not parse).
std::string ResolveLocation(const std::string& base, const std::string& location) {
  if (location.empty()) return {};
  CURLU* url = Curl().url();
  std::string result;
  char* text = nullptr;
  if (Curl().url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      Curl().url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
      Curl().url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
    result = text;
  Curl().free(text);
  Curl().url_cleanup(url);
  return result;
}

std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : Core::LowerCaseAZ(url.substr(0, colon));
}

// The peer check when self-signed certificates are allowed: a chain that
// ends at no trusted authority (a self-signed certificate, or one whose
// issuer is unknown here) is taken; every other check (the validity dates,
// the signatures, the key usage) still refuses, and so does the host-name
// check libcurl makes after the handshake.
extern "C" int AcceptUntrustedAuthority(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  switch (Curl().X509_STORE_CTX_get_error(store)) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      Curl().X509_STORE_CTX_set_error(store, X509_V_OK);
      return 1;
    default: return 0;
  }
}

extern "C" CURLcode AllowSelfSignedContext(CURL*, void* sslContext, void*) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
  Curl().SSL_CTX_set_verify(ctx, Curl().SSL_CTX_get_verify_mode(ctx), AcceptUntrustedAuthority);
  return CURLE_OK;
}

}  // namespace

// A session's connections keep the certificate check they were made with,
// so a session serves one setting of AllowSelfSignedCertificates.
struct THttpClient::TSession {
  CURL* Easy = nullptr;
  CURLM* Multi = nullptr;
  bool AllowSelfSigned = false;
  ~TSession() {
    if (Multi) Curl().multi_cleanup(Multi);
    if (Easy) Curl().easy_cleanup(Easy);
  }
};

// The state of one send, shared with libcurl's callbacks (which run on the
// sending thread, inside curl_multi_perform).
struct THttpClient::TSend {
  enum class TBlock { Interim, Final, Challenge, Redirect };

  CURL* Easy = nullptr;
  bool FollowRedirects = true;
  bool AllowDowngrade = false;
  bool ChallengeOn401 = false;
  std::string CurrentUrl;
  TRef<IHttpResponseInternal> Response;
  bool CallbackFailed = false;

  // The header block being received (reset by every status line).
  std::string RawHeaders;
  TBlock Kind = TBlock::Interim;
  long Status = 0;
  std::string RedirectUrl;

  // Upload progress, for the send time-out.
  curl_off_t Uploaded = 0;
  curl_off_t UploadTotal = 0;
  uint64_t LastUploadTick = 0;

  void EndOfHeaders() {
    Curl().easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status);
    if (Status < 200) {
      Kind = TBlock::Interim;
      return;
    }
    if (Status == 407 || (Status == 401 && ChallengeOn401)) {
      Kind = TBlock::Challenge;
      return;
    }
    if (FollowRedirects && (Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308)) {
      std::string target = ResolveLocation(CurrentUrl, HeaderValue(RawHeaders, "Location"));
      if (!target.empty()) {
        std::string to = SchemeOf(target);
        bool allowed = (to == "http" || to == "https") &&
                       !(SchemeOf(CurrentUrl) == "https" && to == "http" && !AllowDowngrade);
        if (allowed) {
          Kind = TBlock::Redirect;
          RedirectUrl = target;
          return;
        }
      }
    }
    Kind = TBlock::Final;
    Response->SetStatusCode(static_cast<int>(Status));
    Response->SetHeaders(RawHeaders);
  }

  static size_t OnHeader(char* buffer, size_t size, size_t count, void* data) {
    auto* self = static_cast<TSend*>(data);
    size_t length = size * count;
    try {
      std::string_view line(buffer, length);
      if (line.substr(0, 5) == "HTTP/") {
        self->RawHeaders.clear();
        self->Kind = TBlock::Interim;
      }
      if (line == "\r\n" || line == "\n")
        self->EndOfHeaders();
      else
        self->RawHeaders.append(line);
    } catch (...) {
      // Reported as error 1 when the transfer ends; an exception may not
      // cross libcurl.
      self->CallbackFailed = true;
      return 0;
    }
    return length;
  }

  static size_t OnData(char* buffer, size_t size, size_t count, void* data) {
    auto* self = static_cast<TSend*>(data);
    size_t length = size * count;
    // The bodies of challenges, redirects and interim answers are dropped.
    if (self->Kind != TBlock::Final) return length;
    try {
      self->Response->WriteBuffer(buffer, static_cast<int64_t>(length));
    } catch (...) {
      // As above: the send ends with error 1.
      self->CallbackFailed = true;
      return 0;
    }
    return length;
  }

  static int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<TSend*>(data);
    if (ulnow != self->Uploaded) self->LastUploadTick = Core::GetTickCount64();
    self->Uploaded = ulnow;
    self->UploadTotal = ultotal;
    return 0;
  }
};

THttpClient::THttpClient(TRef<IUri> uri) : FUri(std::move(uri)) {}

THttpClient::~THttpClient() { delete FSession; }

TRef<IHttpRequest> THttpClient::CreateRequest(const std::string& resource) {
  TRef<IHttpClient> self(this);
  if (resource.empty()) return Core::MakeInterface<IHttpRequest, TRequest>(self, FUri);
  return Core::MakeInterface<IHttpRequest, TRequest>(self, resource);
}

TRef<IHttpRequest> THttpClient::CreateRequest(const TRef<IUri>& uri) {
  return Core::MakeInterface<IHttpRequest, TRequest>(TRef<IHttpClient>(this), uri);
}

void THttpClient::UseSerializer(const TRef<IRestSerializer>&) {
  throw ENotImplemented("Serialization not implemented yet");
}

void THttpClient::UseSerializer(const TUseSerializerFunc&) {
  throw ENotImplemented("Serialization not implemented yet");
}

TRef<IHttpResponse> THttpClient::Get(const TRef<IHttpRequest>& request, const TRef<ICancellationToken>& token) {
  request->SetHttpMethod(THttpMethod::GET);
  return Send(request, token);
}
TRef<IHttpResponse> THttpClient::Post(const TRef<IHttpRequest>& request, const TRef<ICancellationToken>& token) {
  request->SetHttpMethod(THttpMethod::POST);
  return Send(request, token);
}
TRef<IHttpResponse> THttpClient::Patch(const TRef<IHttpRequest>& request, const TRef<ICancellationToken>& token) {
  request->SetHttpMethod(THttpMethod::PATCH);
  return Send(request, token);
}
TRef<IHttpResponse> THttpClient::Put(const TRef<IHttpRequest>& request, const TRef<ICancellationToken>& token) {
  request->SetHttpMethod(THttpMethod::PUT);
  return Send(request, token);
}
TRef<IHttpResponse> THttpClient::Delete(const TRef<IHttpRequest>& request, const TRef<ICancellationToken>& token) {
  request->SetHttpMethod(THttpMethod::DELETE);
  return Send(request, token);
}

TRef<IHttpResponse> THttpClient::Send(const TRef<IHttpRequest>& request, const TRef<ICancellationToken>& token) {
  std::unique_lock<std::mutex> lock(FRequestLock, std::try_to_lock);
  if (!lock.owns_lock()) throw Core::Exception("A request is in progress.. winhttp is not reentrant!");

  if (FSession && FSession->AllowSelfSigned != FAllowSelfSignedCertificates) {
    delete FSession;
    FSession = nullptr;
  }
  if (!FSession) {
    auto session = std::make_unique<TSession>();
    session->Easy = Curl().easy_init();
    session->Multi = Curl().multi_init();
    session->AllowSelfSigned = FAllowSelfSignedCertificates;
    if (!session->Easy || !session->Multi) RaiseClientError("Error opening session", 12001);
    FSession = session.release();
  }
  CURL* easy = FSession->Easy;
  CURLM* multi = FSession->Multi;
  Curl().easy_reset(easy);

  long tls = static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
             (FEnableTLS1_3 ? static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3) : static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  if (CURLcode rc = Curl().easy_setopt(easy, CURLOPT_SSLVERSION, tls); rc != CURLE_OK)
    RaiseClientError("Error setting secure protocol options", ErrorCodeOfCurl(rc));

  // The server: the client's base URI.
  std::string base = FUri->GetBaseUriString();
  std::string scheme = Core::LowerCaseAZ(FUri->GetScheme());
  if (scheme != "http" && scheme != "https") RaiseClientError("Error parsing Uri", HttpError::UnrecognizedScheme);
  if (FUri->GetHost().empty()) RaiseClientError("Error parsing Uri", HttpError::InvalidUrl);

  const THttpMethod method = request->GetHttpMethod();
  std::string resource = request->GetResource();
  if (method == THttpMethod::GET) {
    Core::TStringList& segments = request->GetUrlSegments();
    for (int i = 0; i < segments.Count(); ++i)
      resource = ReplaceSegment(resource, segments.Names(i), segments.ValueFromIndex(i));
    resource = EscapeTarget(resource);
    Core::TStringList& params = request->GetParameters();
    for (int i = 0; i < params.Count(); ++i)
      resource += (i == 0 ? "?" : "&") + UrlEncode(params.Names(i)) + "=" + UrlEncode(params.ValueFromIndex(i));
  } else {
    resource = EscapeTarget(resource);
  }

  if (request->GetConnectionTimeout() < 0 || request->GetSendTimeout() < 0 || request->GetResponseTimeout() < 0)
    throw EHttpClientException("Timeout values must be non-negative", HttpError::InvalidParameter);
  const int32_t responseTimeout = request->GetResponseTimeout();
  const int32_t sendTimeout = request->GetSendTimeout();

  // Building the body may set the Content-Type header, so it comes first.
  std::string body;
  if (method != THttpMethod::GET) {
    if (Core::TStream* stream = request->GetBody()) {
      stream->SetPosition(0);
      body = stream->ReadToEnd();
      stream->SetPosition(0);
    }
  }

  TSend send;
  send.Easy = easy;
  send.FollowRedirects = request->GetFollowRedirects();
  send.AllowDowngrade = request->GetAllowHttpDowngrade();
  send.ChallengeOn401 = FAuthTyp != THttpAuthType::None;
  send.CurrentUrl = base + resource;

  // The header lines, checked again here since the lists can be changed
  // directly. libcurl's own defaults that the request did not ask for are
  // suppressed by empty entries.
  // `withBody`: a body follows; `dropContentType`: the request became a GET
  // without its body (after a See Other redirect).
  auto buildHeaders = [&](bool withBody, bool dropContentType) {
    curl_slist* list = nullptr;
    Core::TStringList& headers = request->GetHeaders();
    const std::string charset = request->GetCharSet();
    bool hasAccept = false, hasContentType = false;
    for (int i = 0; i < headers.Count(); ++i) {
      std::string name = headers.Names(i), value = headers.ValueFromIndex(i);
      CheckHeader(name, value);
      if (Core::SameTextAZ(name, "Accept")) hasAccept = true;
      if (name == "Content-Type") {
        if (dropContentType) continue;
        hasContentType = true;
        if (!charset.empty() && Core::LowerCaseAZ(value).find("charset=") == std::string::npos)
          value += "; charset=" + charset;
      }
      list = Curl().slist_append(list, (name + ": " + value).c_str());
    }
    if (!hasAccept) list = Curl().slist_append(list, "Accept:");
    if (withBody) {
      if (!hasContentType) list = Curl().slist_append(list, "Content-Type:");
      list = Curl().slist_append(list, "Expect:");
    }
    return list;
  };
  struct TSlist {
    curl_slist* List = nullptr;
    ~TSlist() { Curl().slist_free_all(List); }
    void Set(curl_slist* list) {
      Curl().slist_free_all(List);
      List = list;
    }
  } headerList;
  headerList.Set(buildHeaders(method != THttpMethod::GET, /*dropContentType=*/false));

  std::string proxyBypass;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = Curl().easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, send.CurrentUrl.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPHEADER, headerList.List);
  set(CURLOPT_USERAGENT, FUserAgent.c_str());
  set(CURLOPT_HTTP_VERSION, FUseHttp2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->GetConnectionTimeout()));
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A self-signed certificate is trusted without an authority, but its host
  // name and dates are still checked. A TLS library that cannot take the
  // relaxed check fails the request rather than check less.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  if (FAllowSelfSignedCertificates) set(CURLOPT_SSL_CTX_FUNCTION, &AllowSelfSignedContext);
  if (FEnableCertificateRevocationCheck) set(CURLOPT_SSL_VERIFYSTATUS, 1L);
  if (!FProxyUrl.empty()) {
    set(CURLOPT_PROXY, FProxyUrl.c_str());
    for (char c : FProxyBypass) proxyBypass += (c == ';') ? ',' : c;
    size_t local = Core::LowerCaseAZ(proxyBypass).find("<local>");
    if (local != std::string::npos) proxyBypass.replace(local, 7, "localhost,127.0.0.1,::1");
    if (!proxyBypass.empty()) set(CURLOPT_NOPROXY, proxyBypass.c_str());
    if (!FProxyUserName.empty()) {
      set(CURLOPT_PROXYUSERNAME, FProxyUserName.c_str());
      set(CURLOPT_PROXYPASSWORD, FProxyPassword.c_str());
      set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &TSend::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&send));
  set(CURLOPT_WRITEFUNCTION, &TSend::OnData);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&send));
  if (!body.empty() && sendTimeout > 0) {
    // Upload progress, for the send time-out.
    set(CURLOPT_XFERINFOFUNCTION, &TSend::OnProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&send));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (method == THttpMethod::GET) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, HttpMethodToString(method).c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
  }
  if (rc != CURLE_OK) throw Core::Exception("Could not configure request : " + std::string(Curl().easy_strerror(rc)));

  send.Response = Core::MakeInterface<IHttpResponseInternal, THttpResponse>(0, "", "", request->GetSaveAsFile());
  send.Response->SetMaxResponseSize(FMaxResponseSize);

  const uint64_t start = Core::GetTickCount64();
  const uint64_t deadline = responseTimeout >= 1 ? start + static_cast<uint64_t>(responseTimeout) : 0;
  int lastChallenge = 0;
  int redirects = 0;
  std::string userPassword;
  for (;;) {
    send.RawHeaders.clear();
    send.Kind = TSend::TBlock::Interim;
    send.Status = 0;
    send.LastUploadTick = Core::GetTickCount64();
    send.Uploaded = 0;
    send.UploadTotal = 0;

    // One transfer, driven on this thread; the wait also watches the token.
    if (Curl().multi_add_handle(multi, easy) != CURLM_OK) RaiseClientError("", HttpError::InternalError);
    struct TAttached {
      CURLM* Multi;
      CURL* Easy;
      ~TAttached() { Curl().multi_remove_handle(Multi, Easy); }
    } attached{multi, easy};
    for (;;) {
      int running = 0;
      if (Curl().multi_perform(multi, &running) != CURLM_OK) RaiseClientError("", HttpError::InternalError);
      if (running == 0) break;
      int waitMs = 1000;
      uint64_t now = Core::GetTickCount64();
      if (deadline != 0) {
        if (now >= deadline) RaiseClientError("Timed out", HttpError::Timeout);
        waitMs = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(waitMs), deadline - now));
      }
      if (sendTimeout > 0 && send.UploadTotal > 0 && send.Uploaded < send.UploadTotal) {
        uint64_t idle = now - send.LastUploadTick;
        if (idle >= static_cast<uint64_t>(sendTimeout)) RaiseClientError("Timed out", HttpError::Timeout);
        waitMs = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(waitMs), sendTimeout - idle));
      }
      curl_waitfd extra{};
      unsigned extraCount = 0;
      if (token) {
        extra.fd = token->GetHandle();
        extra.events = CURL_WAIT_POLLIN;
        extraCount = 1;
      }
      Curl().multi_poll(multi, extraCount ? &extra : nullptr, extraCount, waitMs, nullptr);
      if (token && ((extra.revents & CURL_WAIT_POLLIN) || token->IsCancelled()))
        throw EHttpClientException("Request cancelled", HttpError::OperationCancelled);
    }
    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = Curl().multi_info_read(multi, &pending))
      if (message->msg == CURLMSG_DONE) result = message->data.result;

    if (send.CallbackFailed) RaiseClientError("", HttpError::CallbackFailed);
    long connectCode = 0;
    Curl().easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    bool proxyChallenge = (result == CURLE_OK && send.Kind == TSend::TBlock::Challenge && send.Status == 407) ||
                          (result != CURLE_OK && connectCode == 407);
    if (result != CURLE_OK && !proxyChallenge) RaiseClientError("", ErrorCodeOfCurl(result));

    if (proxyChallenge) {
      // Answered once, with the proxy credentials and the best scheme the
      // proxy offers (Negotiate, then NTLM, then Basic).
      if (lastChallenge == 407 || FProxyUserName.empty()) RaiseClientError("", HttpError::LoginFailure);
      lastChallenge = 407;
      set(CURLOPT_PROXYUSERNAME, FProxyUserName.c_str());
      set(CURLOPT_PROXYPASSWORD, FProxyPassword.c_str());
      set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM | CURLAUTH_BASIC));
      if (rc != CURLE_OK) RaiseClientError("", ErrorCodeOfCurl(rc));
      continue;
    }
    if (send.Kind == TSend::TBlock::Challenge) {
      if (lastChallenge == 401) RaiseClientError("", HttpError::LoginFailure);
      std::vector<std::string> offered = OfferedSchemes(send.RawHeaders, "WWW-Authenticate");
      long scheme401 = 0;
      if (FAuthTyp == THttpAuthType::Basic && Offers(offered, "Basic")) scheme401 = static_cast<long>(CURLAUTH_BASIC);
      if (FAuthTyp == THttpAuthType::NegotiateOrNtlm)
        scheme401 = Offers(offered, "Negotiate") ? static_cast<long>(CURLAUTH_NEGOTIATE)
                    : Offers(offered, "NTLM")    ? static_cast<long>(CURLAUTH_NTLM)
                                                 : 0;
      if (scheme401 == 0 || FUserName.empty()) RaiseClientError("", HttpError::LoginFailure);
      lastChallenge = 401;
      set(CURLOPT_HTTPAUTH, scheme401);
      set(CURLOPT_USERNAME, FUserName.c_str());
      set(CURLOPT_PASSWORD, FPassword.c_str());
      if (rc != CURLE_OK) RaiseClientError("", ErrorCodeOfCurl(rc));
      continue;
    }
    if (send.Kind == TSend::TBlock::Redirect) {
      if (++redirects > MaxRedirects) RaiseClientError("", HttpError::RedirectFailed);
      // Credentials given to one server never go to another.
      if (OriginOf(send.RedirectUrl) != OriginOf(send.CurrentUrl)) {
        set(CURLOPT_USERNAME, static_cast<const char*>(nullptr));
        set(CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
      }
      send.CurrentUrl = send.RedirectUrl;
      set(CURLOPT_URL, send.CurrentUrl.c_str());
      // See Other, and Moved or Found after a POST, continue as a GET
      // without body.
      if (send.Status == 303 || ((send.Status == 301 || send.Status == 302) && method == THttpMethod::POST)) {
        set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
        set(CURLOPT_HTTPGET, 1L);
        headerList.Set(buildHeaders(/*withBody=*/false, /*dropContentType=*/true));
        set(CURLOPT_HTTPHEADER, headerList.List);
      }
      if (rc != CURLE_OK) RaiseClientError("", ErrorCodeOfCurl(rc));
      continue;
    }
    break;
  }
  send.Response->FinalizeContent();
  return TRef<IHttpResponse>(send.Response.Get());
}

}  // namespace Kestro::HttpClient
