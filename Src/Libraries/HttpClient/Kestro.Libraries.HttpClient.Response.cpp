/*
 * Collects one HTTP response: status and message, header lines stored as name=value, and a body
 * kept in memory or written to a file. The constructor opens the matching stream, SetHeaders and
 * SetStatusCode update the rest, and WriteBuffer adds each chunk under the size limit.
 * FinalizeContent comes last: it rewinds a memory body for readers but drops a file stream. From
 * then on a null FStream marks a file response, so GetResponse gives an empty string,
 * GetContentLength gives 0 and SaveTo raises.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Response.h"

#include <filesystem>
#include <unordered_map>

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Headers.h"

namespace Kestro::HttpClient {

namespace {

// Calls `fn` with every line of `text` (CR LF, CR or LF ends a line).
template <class F>
void ForEachLine(std::string_view text, F&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(start, end - start));
    // CR LF counts as one line end: in "A: 1\r\nB: 2" the CR is at 4, `end` moves to the LF at 5
    // and the next line starts at 6. Without this step an empty line would be reported in between.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

// "name=value" of a header line, both trimmed; false for a line without ":".
bool HeaderLine(std::string_view line, std::string& nameValue, std::string_view& name, std::string_view& value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = Core::TrimControlsAndSpaces(line.substr(0, colon));
  value = Core::TrimControlsAndSpaces(line.substr(colon + 1));
  nameValue.clear();
  nameValue.reserve(name.size() + 1 + value.size());
  nameValue.append(name).append(1, '=').append(value);
  return true;
}

// The last path component of a file name a server gave; empty when nothing
// usable is left (".", "..", control characters).
std::string PlainFileName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base == "." || base == "..") return {};
  // As unsigned char, UTF-8 bytes from 0x80 up stay above 0x20; as negative signed values they
  // would make the name be refused.
  for (unsigned char c : base)
    if (c < 0x20 || c == 0x7F) return {};
  return base;
}

}  // namespace

std::string HttpStatusText(int statusCode) {
  static const std::unordered_map<int, const char*> texts = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Moved Temporarily"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Time-out"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
      {414, "Request-URI Too Large"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiaable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {422, "Unprocessable Entity"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable for Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Time-out"},
      {505, "HTTP Version not supported"}, {506, "Variant Also Negotiates"}, {507, "Insuffcient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = texts.find(statusCode);
  return it == texts.end() ? "Unknown error." : it->second;
}

// FErrorMessageGiven is computed from the member because `errorMsg` has already been moved from.
// FErrorMessage must therefore stay declared before it in the class.
THttpResponse::THttpResponse(int httpResult, std::string errorMsg, const std::string& headers, std::string fileName)
    : FStatusCode(httpResult),
      FFileName(std::move(fileName)),
      FErrorMessage(std::move(errorMsg)),
      FErrorMessageGiven(!FErrorMessage.empty()) {
  std::string nameValue;
  std::string_view name, value;
  ForEachLine(headers, [&](std::string_view line) {
    if (HeaderLine(line, nameValue, name, value)) FHeaders.Add(nameValue);
  });
  if (!FErrorMessageGiven) SetStatusCode(httpResult);
  if (!FFileName.empty()) {
    // A bare name such as "out.bin" has an empty parent path, so no folder is created for it.
    std::filesystem::path folder = std::filesystem::path(FFileName).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    FStream = std::make_unique<Core::TFileStream>(FFileName, Core::fmCreate);
  } else {
    FStream = std::make_unique<Core::TMemoryStream>();
  }
}

std::string THttpResponse::GetResponse() {
  if (!FStream || !GetIsStringResponse()) return {};
  // Writing leaves the position at the end, so the read needs a rewind; the second rewind lets
  // users of GetResponseStream start at the first byte again.
  FStream->SetPosition(0);
  std::string bytes = FStream->ReadToEnd();
  FStream->SetPosition(0);
  return Core::SanitizeUtf8(bytes);
}

// A response counts as text unless its Content-Disposition carries a file name; a disposition
// without one still counts as text.
bool THttpResponse::GetIsStringResponse() {
  return !(FContentDisposition && !FContentDisposition->GetFileName().empty());
}

std::string THttpResponse::GetFileName() {
  // The name given to the constructor wins. Otherwise the header's name is stored on first use,
  // which does not affect where the body goes, as the stream was opened in the constructor.
  if (FFileName.empty() && FContentDisposition) FFileName = FContentDisposition->GetFileName();
  return FFileName;
}

void THttpResponse::SaveTo(const std::string& folder, const std::string& fileName) {
  std::string name = fileName;
  if (name.empty() && FContentDisposition) {
    std::string offered = FContentDisposition->GetFileName();
    // The server's name never leaves the caller's folder: only its last
    // path component is used.
    name = PlainFileName(offered);
    // Tells a name that was offered but refused, such as "..", from no name at all, which the next
    // check reports.
    if (name.empty() && !offered.empty())
      throw Core::EArgumentException("The content-disposition file name is not a plain file name: " + offered);
  }
  if (name.empty())
    throw Core::EArgumentException(
        "Filename parameter is empty and content-disposition header did not provide a filename");
  // Checked before the folder and file are created, so this failure leaves nothing on disk.
  if (!FStream) throw Core::EInvalidOperation("The response content was written to a file and is not in memory");
  std::filesystem::create_directories(folder);
  std::string target = (std::filesystem::path(folder) / name).string();
  Core::TFileStream out(target, Core::fmCreate);
  FStream->SetPosition(0);
  out.CopyFrom(*FStream, 0);
  FStream->SetPosition(0);
}

void THttpResponse::SetContent(Core::TStream& stream) {
  if (!FStream) return;
  FStream->CopyFrom(stream, 0);
  FStream->SetPosition(0);
}

void THttpResponse::SetHeaders(const std::string& text) {
  static constexpr std::string_view methods[] = {"GET ", "POST ", "PUT ", "PATCH ", "DELETE "};
  bool hasDisposition = false;
  std::string disposition;
  std::string nameValue;
  std::string_view name, value;
  ForEachLine(text, [&](std::string_view line) {
    for (std::string_view m : methods)
      if (Core::StartsTextAZ(m, line)) return;  // a request line
    if (!HeaderLine(line, nameValue, name, value)) return;
    // The first Content-Disposition decides; repeated ones are still added to FHeaders.
    if (!hasDisposition && Core::SameTextAZ(name, "Content-Disposition")) {
      hasDisposition = true;
      disposition = value;
    }
    FHeaders.Add(nameValue);
  });
  if (hasDisposition)
    FContentDisposition = Core::MakeInterface<IContentDisposition, TContentDisposition>(disposition);
}

void THttpResponse::SetStatusCode(int value) {
  FStatusCode = value;
  // Recomputed on every call unless the constructor got a message: 404 sets "Not Found", and a
  // later 200 clears it again.
  if (!FErrorMessageGiven) FErrorMessage = (value >= 200 && value <= 299) ? std::string() : HttpStatusText(value);
}

void THttpResponse::WriteBuffer(const void* bytes, int64_t count) {
  if (!FStream) return;
  // Tested before writing, so a chunk that is too big is not stored in part. With a limit of 100
  // and 90 bytes received, 10 more pass and 11 raise; a limit of 0 means none.
  if (FMaxResponseSize != 0 && static_cast<uint64_t>(FTotalBytesReceived + count) > FMaxResponseSize)
    throw EHttpClientException("Response size exceeds maximum allowed size", HttpError::ResponseTooLarge);
  FStream->WriteBuffer(bytes, count);
  FTotalBytesReceived += count;
}

void THttpResponse::FinalizeContent() {
  if (!FStream) return;
  // Destroying the file stream ends the writing, and a further call then returns at the null check
  // above.
  if (dynamic_cast<Core::TFileStream*>(FStream.get())) {
    FStream.reset();
  } else {
    FStream->SetPosition(0);
  }
}

}  // namespace Kestro::HttpClient
