// The response of a send, filled by the client while data arrives: status,
// headers and the content in memory or in a file.
#pragma once

#include <memory>
#include <string>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"

namespace Kestro::HttpClient {

// The status text of a code ("Unknown error." for codes not in the table).
std::string HttpStatusText(int statusCode);

class THttpResponse : public Core::TInterfacedObject, public IHttpResponseInternal {
 public:
  // `headers`: lines of "name: value". With `fileName` the content goes to
  // that file (its folder is created when missing, the file created or
  // truncated); without, to memory.
  THttpResponse(int httpResult, std::string errorMsg, const std::string& headers, std::string fileName);

  std::string GetContentType() override { return FHeaders.Values("Content-Type"); }
  Core::TStream* GetResponseStream() override { return FStream.get(); }
  std::string GetResponse() override;
  int GetStatusCode() override { return FStatusCode; }
  Core::TStringList& GetHeaders() override { return FHeaders; }
  bool GetIsStringResponse() override;
  std::string GetFileName() override;
  int64_t GetContentLength() override { return FStream ? FStream->GetSize() : 0; }
  Core::TRef<IContentDisposition> GetContentDisposition() override { return FContentDisposition; }
  std::string GetErrorMessage() override { return FErrorMessage; }
  void SaveTo(const std::string& folder, const std::string& fileName) override;

  void SetContent(Core::TStream& stream) override;
  void SetHeaders(const std::string& text) override;
  void SetStatusCode(int value) override;
  void SetMaxResponseSize(uint64_t value) override { FMaxResponseSize = value; }
  void WriteBuffer(const void* bytes, int64_t count) override;
  void FinalizeContent() override;

 private:
  Core::TStringList FHeaders;
  std::unique_ptr<Core::TStream> FStream;
  int FStatusCode;
  std::string FFileName;
  std::string FErrorMessage;
  bool FErrorMessageGiven;
  Core::TRef<IContentDisposition> FContentDisposition;
  uint64_t FMaxResponseSize = 0;
  int64_t FTotalBytesReceived = 0;
};

}  // namespace Kestro::HttpClient
