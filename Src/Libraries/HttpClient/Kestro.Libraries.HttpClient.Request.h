// The request a caller builds with fluent calls and hands to the client,
// with the rules that turn its parameters, files and body into the bytes
// sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"

namespace Kestro::HttpClient {

// Raises EHttpClientException "Invalid header" (12153) unless `name` is an
// HTTP token and `value` holds no CR, LF or NUL.
void CheckHeader(const std::string& name, const std::string& value);

// Holds everything about one request until the client reads it. The fluent calls and the plain
// setters write the same fields, so they can be mixed. The object may own its body stream through
// a raw pointer, and the pair FContent and FOwnsContent must always change together.
class TRequest : public Core::TInterfacedObject, public IHttpRequest {
 public:
  // The client's base URI joined with `resource` by exactly one "/"; raises
  // "Client does not implement interface!" for a client without
  // IHttpClientInternal and EArgumentException "Invalid Uri : <message>"
  // when the result does not parse.
  TRequest(const Core::TRef<IHttpClient>& client, const std::string& resource);
  // A request on `uri` (shared, not copied).
  TRequest(const Core::TRef<IHttpClient>& client, const Core::TRef<IUri>& uri);
  // Deletes the body only if the request owns it; a stream lent by the caller survives.
  ~TRequest() override;

  // The three list getters return the live lists, so changes made through them act on the request
  // itself.
  Core::TStringList& GetHeaders() override { return FHeaders; }
  Core::TStringList& GetParameters() override { return FRequestParams; }
  Core::TStringList& GetUrlSegments() override { return FUrlSegments; }
  // Reads the header list, so it shows the type GetBody chose only after GetBody has run.
  std::string GetContentType() override { return FHeaders.Values("Content-Type"); }
  std::string GetAccept() override { return FHeaders.Values("Accept"); }
  std::string GetAcceptCharSet() override { return FHeaders.Values("Accept-Charset"); }
  std::string GetAcceptEncoding() override { return FHeaders.Values("Accept-Encoding"); }
  std::string GetAcceptLanguage() override { return FHeaders.Values("Accept-Language"); }
  bool GetFollowRedirects() override { return FFollowRedirects; }
  bool GetAllowHttpDowngrade() override { return FAllowHttpDowngrade; }
  THttpMethod GetHttpMethod() override { return FHttpMethod; }
  std::string GetSaveAsFile() override { return FSaveAsFile; }
  std::string GetResource() override { return FURI->GetAbsolutePath(); }
  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  int32_t GetResponseTimeout() override { return FResponseTimeout; }
  void SetAccept(const std::string& value) override { SetHeader("Accept", value); }
  void SetAcceptCharSet(const std::string& value) override { SetHeader("Accept-Charset", value); }
  void SetAcceptEncoding(const std::string& value) override { SetHeader("Accept-Encoding", value); }
  void SetAcceptLanguage(const std::string& value) override { SetHeader("Accept-Language", value); }
  void SetContentType(const std::string& value) override { SetHeader("Content-Type", value); }
  void SetFollowRedirects(bool value) override { FFollowRedirects = value; }
  void SetAllowHttpDowngrade(bool value) override { FAllowHttpDowngrade = value; }
  void SetHttpMethod(THttpMethod value) override { FHttpMethod = value; }
  void SetSaveAsFile(const std::string& value) override { FSaveAsFile = value; }
  // Acts on the URI object itself. For a request made from a caller's URI the change is therefore
  // visible to the caller too.
  void SetResource(const std::string& value) override { FURI->SetPath(value); }
  void SetConnectionTimeout(int32_t value) override { FConnectionTimeout = value; }
  void SetSendTimeout(int32_t value) override { FSendTimeout = value; }
  void SetResponseTimeout(int32_t value) override { FResponseTimeout = value; }
  int64_t GetContentLength() override;
  Core::TStream* GetBody() override;
  // Follows the encoding last set by a WithBody call or by the building of a URL-encoded body; a
  // multipart body leaves it alone.
  std::string GetCharSet() override { return CharsetName(FEncoding); }
  Core::TRef<IHttpRequest> WithAccept(const std::string& value) override;
  Core::TRef<IHttpRequest> WithAcceptEncoding(const std::string& value) override;
  Core::TRef<IHttpRequest> WithAcceptCharSet(const std::string& value) override;
  Core::TRef<IHttpRequest> WithAcceptLanguage(const std::string& value) override;
  Core::TRef<IHttpRequest> WithContentType(const std::string& value, const std::string& charSet) override;
  Core::TRef<IHttpRequest> WithHeader(const std::string& name, const std::string& value) override;
  Core::TRef<IHttpRequest> WithBody(const std::string& value, const Core::TEncoding* encoding) override;
  Core::TRef<IHttpRequest> WithBody(Core::TStream* value, bool takeOwnership,
                                    const Core::TEncoding* encoding) override;
  // Only records the pair; this class does not put segments into the URI.
  Core::TRef<IHttpRequest> AddUrlSegement(const std::string& name, const std::string& value) override;
  Core::TRef<IHttpRequest> WithParameter(const std::string& name, const std::string& value) override;
  Core::TRef<IHttpRequest> WithFile(const std::string& filePath, const std::string& fieldName,
                                    const std::string& contentType) override;
  Core::TRef<IHttpRequest> WillSaveAsFile(const std::string& fileName) override;
  Core::TRef<IHttpRequest> WillFollowRedirects() override;
  Core::TRef<IHttpRequest> WillNotFollowRedirects() override;
  Core::TRef<IHttpRequest> ForceFormData(bool value) override;

 private:
  // A file still to be read. Only the path is kept, so the file must exist when the body is built,
  // not when it is added.
  struct TFileEntry {
    std::string FieldName;
    std::string FilePath;
    std::string ContentType;
  };

  // The shared end of both constructors. It needs a non-null client and URI, since it calls both.
  void Init(const Core::TRef<IHttpClient>& client, const Core::TRef<IUri>& uri);
  // The setters, the fluent calls and GetBody set headers through this method, so an invalid name
  // or value throws before the list changes.
  void SetHeader(const std::string& name, const std::string& value);
  void ReleaseContent();
  // Refers to this same object, not to a copy, so a chain of calls changes the request the caller
  // already holds.
  Core::TRef<IHttpRequest> Self() { return Core::TRef<IHttpRequest>(this); }

  // With this default a request has no body until another method is set.
  THttpMethod FHttpMethod = THttpMethod::GET;
  Core::TStringList FHeaders;
  // Filled from the query of the URI and by WithParameter; sent as form fields or as URL-encoded
  // text.
  Core::TStringList FRequestParams;
  // One entry is enough to make the body multipart. The entries are written in the order they were
  // added, after the parameters.
  std::vector<TFileEntry> FFiles;
  Core::TStringList FUrlSegments;
  // Null means that no body was given or built yet. Once set, it is reused until WithBody replaces
  // it.
  Core::TStream* FContent = nullptr;
  // True for streams made by this class and for those handed over with takeOwnership.
  bool FOwnsContent = false;
  std::string FSaveAsFile;
  // Not owned. It stays null until a text body or a URL-encoded body sets it, or a stream body
  // brings one.
  const Core::TEncoding* FEncoding = nullptr;
  // Makes parameters go out as multipart even when no file was added.
  bool FForceFormData = false;
  bool FFollowRedirects = true;
  bool FAllowHttpDowngrade = false;
  // The three timeouts are copied from the client at construction, so a later change on the client
  // does not reach this request.
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FResponseTimeout = 0;
  // Shared with whoever else holds the URI. The getters and setters of the resource use it without
  // a null test.
  Core::TRef<IUri> FURI;
};

}  // namespace Kestro::HttpClient
