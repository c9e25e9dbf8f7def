/*
 * Collects the settings of a request and turns them into a body on demand. Construction resolves
 * the URI, takes over its query parameters and copies the client's timeouts; the fluent calls then
 * change the same object. GetBody picks the first source that applies: content already present, a
 * multipart form, or URL-encoded parameters. A body it builds is kept, so asking for the length
 * and then for the body builds it once.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Request.h"

#include <filesystem>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.MultipartFormData.h"

namespace Kestro::HttpClient {

using Core::TRef;

namespace {
// The parameter is unsigned so that bytes above 127 stay out of the ranges; they are not in the
// list of signs either and are refused.
bool IsTokenChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

// An empty name is invalid, but an empty value is accepted.
void CheckHeader(const std::string& name, const std::string& value) {
  bool valid = !name.empty();
  for (unsigned char c : name) valid = valid && IsTokenChar(c);
  for (char c : value) valid = valid && c != '\r' && c != '\n' && c != '\0';
  if (!valid) throw EHttpClientException("Invalid header", HttpError::InvalidHeader);
}

TRequest::TRequest(const TRef<IHttpClient>& client, const std::string& resource) {
  TRef<IHttpClientInternal> internal = client.As<IHttpClientInternal>();
  if (!internal) throw Core::Exception("Client does not implement interface!");
  std::string base = internal->GetBaseUri();
  std::string text;
  if (base.empty()) {
    text = resource;
  } else {
    // Both ends are examined so that "api/" with "/users" and "api" with "users" each give
    // "api/users". An empty resource counts as having no slash, so "api" becomes "api/".
    bool baseSlash = base.back() == '/';
    bool resourceSlash = !resource.empty() && resource.front() == '/';
    if (!baseSlash && !resourceSlash)
      text = base + "/" + resource;
    else if (baseSlash && resourceSlash)
      text = base + resource.substr(1);
    else
      text = base + resource;
  }
  TRef<IUri> uri;
  try {
    uri = TUriFactory::Parse(text, true);
  } catch (const Core::Exception& e) {
    throw Core::EArgumentException("Invalid Uri : " + e.Message());
  }
  Init(client, uri);
}

TRequest::TRequest(const TRef<IHttpClient>& client, const TRef<IUri>& uri) { Init(client, uri); }

void TRequest::Init(const TRef<IHttpClient>& client, const TRef<IUri>& uri) {
  FURI = uri;
  // Query parameters join the list that WithParameter fills, so GetBody also writes them into a
  // form body.
  for (const TQueryParam& p : uri->GetQueryParams()) FRequestParams.SetValue(p.Name, p.Value);
  FConnectionTimeout = client->GetConnectionTimeout();
  FSendTimeout = client->GetSendTimeout();
  FResponseTimeout = client->GetResponseTimeout();
}

TRequest::~TRequest() { ReleaseContent(); }

// Clearing both members makes a repeated call harmless and prevents a second delete.
void TRequest::ReleaseContent() {
  if (FOwnsContent) delete FContent;
  FContent = nullptr;
  FOwnsContent = false;
}

void TRequest::SetHeader(const std::string& name, const std::string& value) {
  CheckHeader(name, value);
  FHeaders.SetValue(name, value);
}

// Asking for the length can build the body and set Content-Type, because it goes through GetBody.
int64_t TRequest::GetContentLength() {
  Core::TStream* body = GetBody();
  return body ? body->GetSize() : 0;
}

Core::TStream* TRequest::GetBody() {
  // A GET has no body even when content, files or parameters were set; they stay stored.
  if (FHttpMethod == THttpMethod::GET) return nullptr;
  // Present content takes precedence over files and parameters. The rewind lets it be read again
  // from the start.
  if (FContent) {
    FContent->SetPosition(0);
    return FContent;
  }
  if (!FFiles.empty() || FForceFormData) {
    TRef<IMultipartFormDataGenerator> generator = TMultipartFormDataFactory::Create();
    for (int i = 0; i < FRequestParams.Count(); ++i)
      generator->AddField(FRequestParams.Names(i), FRequestParams.ValueFromIndex(i));
    for (const TFileEntry& f : FFiles) generator->AddFile(f.FieldName, f.FilePath, f.ContentType);
    // The stream leaves its smart pointer here, so FOwnsContent must be set for ReleaseContent to
    // delete it.
    FContent = generator->GenerateStream().release();
    FOwnsContent = true;
    // The header must name the boundary used in this body, so it replaces a Content-Type set
    // earlier.
    SetHeader("Content-Type", generator->GetMimeTypeHeader());
    return FContent;
  }
  if (FRequestParams.Count() > 0) {
    FEncoding = Core::TEncoding::UTF8();
    SetHeader("Content-Type", "application/x-www-form-urlencoded");
    std::string text;
    for (int i = 0; i < FRequestParams.Count(); ++i) {
      // Names and values are encoded separately, so the "&" and "=" written here remain the only
      // separators: a=1 and b=2 give "a=1&b=2".
      if (i > 0) text += "&";
      text += UrlEncode(FRequestParams.Names(i)) + "=" + UrlEncode(FRequestParams.ValueFromIndex(i));
    }
    auto stream = std::make_unique<Core::TMemoryStream>();
    stream->WriteBytes(text);
    stream->SetPosition(0);
    FContent = stream.release();
    FOwnsContent = true;
    return FContent;
  }
  return nullptr;
}

TRef<IHttpRequest> TRequest::WithAccept(const std::string& value) {
  SetAccept(value);
  return Self();
}
TRef<IHttpRequest> TRequest::WithAcceptEncoding(const std::string& value) {
  SetAcceptEncoding(value);
  return Self();
}
TRef<IHttpRequest> TRequest::WithAcceptCharSet(const std::string& value) {
  SetAcceptCharSet(value);
  return Self();
}
TRef<IHttpRequest> TRequest::WithAcceptLanguage(const std::string& value) {
  SetAcceptLanguage(value);
  return Self();
}
TRef<IHttpRequest> TRequest::WithContentType(const std::string& value, const std::string& charSet) {
  SetHeader("Content-Type", charSet.empty() ? value : value + "; charset=" + charSet);
  return Self();
}
TRef<IHttpRequest> TRequest::WithHeader(const std::string& name, const std::string& value) {
  SetHeader(name, value);
  return Self();
}

TRef<IHttpRequest> TRequest::WithBody(const std::string& value, const Core::TEncoding* encoding) {
  ReleaseContent();
  // A null encoding means UTF-8 here, whereas the stream overload stores null as it is.
  FEncoding = encoding ? encoding : Core::TEncoding::UTF8();
  auto stream = std::make_unique<Core::TMemoryStream>();
  stream->WriteBytes(FEncoding->GetBytes(value));
  stream->SetPosition(0);
  FContent = stream.release();
  FOwnsContent = true;
  return Self();
}

TRef<IHttpRequest> TRequest::WithBody(Core::TStream* value, bool takeOwnership, const Core::TEncoding* encoding) {
  ReleaseContent();
  // Without ownership the caller must keep the stream alive while this request can still use it.
  FContent = value;
  FOwnsContent = takeOwnership;
  FEncoding = encoding;
  return Self();
}

TRef<IHttpRequest> TRequest::AddUrlSegement(const std::string& name, const std::string& value) {
  FUrlSegments.SetValue(name, value);
  return Self();
}

TRef<IHttpRequest> TRequest::WithParameter(const std::string& name, const std::string& value) {
  FRequestParams.SetValue(name, value);
  return Self();
}

TRef<IHttpRequest> TRequest::WithFile(const std::string& filePath, const std::string& fieldName,
                                      const std::string& contentType) {
  // The file is not opened until GetBody runs, so a missing one is reported there.
  std::string field = fieldName.empty() ? std::filesystem::path(filePath).filename().string() : fieldName;
  FFiles.push_back({field, filePath, contentType});
  return Self();
}

TRef<IHttpRequest> TRequest::WillSaveAsFile(const std::string& fileName) {
  FSaveAsFile = fileName;
  return Self();
}
TRef<IHttpRequest> TRequest::WillFollowRedirects() {
  FFollowRedirects = true;
  return Self();
}
TRef<IHttpRequest> TRequest::WillNotFollowRedirects() {
  FFollowRedirects = false;
  return Self();
}
TRef<IHttpRequest> TRequest::ForceFormData(bool value) {
  FForceFormData = value;
  return Self();
}

}  // namespace Kestro::HttpClient
