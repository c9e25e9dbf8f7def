// Requests, responses, Content-Disposition and multipart bodies, without a
// server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Headers.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.MultipartFormData.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Request.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Response.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"
#include "TestSupport.h"

using namespace Kestro::HttpClient;
using Kestro::Core::MakeObject;
using Kestro::Core::TRef;

namespace {

std::string BodyText(const TRef<IHttpRequest>& r) {
  Kestro::Core::TStream* body = r->GetBody();
  return body ? body->ReadToEnd() : std::string("<none>");
}

// The folder is named after the process id, so test programs running at the same time don't share
// one. Two objects alive in the same process would share it, though, and the first one destroyed
// would delete the files of both. Each test therefore makes a single one.
class TempDir {
 public:
  TempDir() : FPath(std::filesystem::temp_directory_path() / ("kestro-http-" + std::to_string(getpid()))) {
    // An existing folder is no error here, so one left by an aborted run with the same process id
    // is reused.
    std::filesystem::create_directories(FPath);
  }
  ~TempDir() { std::filesystem::remove_all(FPath); }
  // The name may hold further separators, as in "out/evil.txt". The result is a plain string,
  // ready to be passed to the library or joined to an expected message.
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

TEST(HttpValues, UrlEncodeAndMethods) {
  // The space becomes a plus sign, and é is encoded byte by byte: its UTF-8 form C3 A9 gives
  // %C3%A9. This source must therefore stay saved as UTF-8.
  EXPECT_EQ(UrlEncode("a b&é~"), "a+b%26%C3%A9~");
  // The slash is encoded too, so the function suits a single name or value and not a whole path.
  EXPECT_EQ(UrlEncode("AZaz09-._/"), "AZaz09-._%2F");
  EXPECT_EQ(HttpMethodToString(THttpMethod::PATCH), "PATCH");
  EXPECT_EQ(HttpMethodToString(THttpMethod::DELETE), "DELETE");
  EXPECT_EQ(ClientErrorToString("Timed out", 12002), "Timed out: Timeout.");
  // A code without a known text is shown as eight hex digits. The separator stays even when the
  // message before it is empty.
  EXPECT_EQ(ClientErrorToString("", 1), ": Unknown Error 0x00000001");
  EXPECT_EQ(ClientErrorToString("x", 0x8000FFFF), "x: Unexpected value");
}

TEST(HttpValues, RequestListsAndBodies) {
  auto client = THttpClientFactory::CreateClient("http://h:81/base");
  // The query part of a resource is taken apart into parameters: keep=1 is stored, while drop=,
  // having no value, is left out.
  auto r = client->CreateRequest("items/{ID}?keep=1&drop=");
  EXPECT_EQ(r->GetResource(), "/items/{ID}");
  EXPECT_EQ(r->GetParameters().Text(), "keep=1\r\n");
  // Header and parameter names match without regard to case, and the later call wins. Only "a" is
  // left in the body checked below, in the spelling of the second call.
  r->WithHeader("X-A", "1")->WithHeader("x-a", "2")->WithParameter("A", "1")->WithParameter("a", "1");
  EXPECT_EQ(r->GetHeaders().Values("X-A"), "2");
  EXPECT_EQ(r->GetHeaders().Count(), 1);
  // Setting a header to an empty value removes it.
  r->WithHeader("X-A", "");
  EXPECT_EQ(r->GetHeaders().Count(), 0);
  r->WithParameter("b", "two words");
  // Asking for the body of a GET request settles nothing: after the switch to POST the next call
  // builds one from the parameters.
  EXPECT_EQ(BodyText(r), "<none>");  // GET has no body
  r->SetHttpMethod(THttpMethod::POST);
  EXPECT_EQ(BodyText(r), "keep=1&a=1&b=two+words");
  EXPECT_EQ(r->GetContentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(r->GetCharSet(), "utf-8");
  // keep=1, a=1 and b=two+words take 6, 3 and 11 bytes, which with two ampersands makes 22. The
  // length is that of the encoded text.
  EXPECT_EQ(r->GetContentLength(), 22);
  // The body, once made, stays.
  r->WithParameter("c", "3");
  EXPECT_EQ(BodyText(r), "keep=1&a=1&b=two+words");

  auto j = client->CreateRequest("/j");
  j->SetHttpMethod(THttpMethod::PUT);
  j->WithContentType("application/json", "utf-8")->WithBody("{\"é\":1}");
  EXPECT_EQ(BodyText(j), "{\"é\":1}");
  EXPECT_EQ(j->GetContentType(), "application/json; charset=utf-8");
  // The unique_ptr guards the stream until release() hands it over. With takeOwnership set the
  // request has to delete it, so nothing here may keep or free the pointer afterwards.
  auto own = std::make_unique<Kestro::Core::TMemoryStream>();
  own->WriteBytes("raw");
  j->WithBody(own.release(), /*takeOwnership=*/true);
  EXPECT_EQ(BodyText(j), "raw");
  // The character set given with the earlier text body does not carry over to a stream body.
  EXPECT_EQ(j->GetCharSet(), "");

  // Header names must be tokens; values may not hold line breaks.
  EXPECT_EQ(KestroTest::MessageOf([&] { r->WithHeader("X-B", "a\r\nInjected: 1"); }),
            "EHttpClientException: Invalid header");
  // A space is not allowed in a header token, so the name alone is enough to refuse the call.
  EXPECT_EQ(KestroTest::MessageOf([&] { r->WithHeader("Bad Name", "v"); }), "EHttpClientException: Invalid header");
  EXPECT_EQ(KestroTest::MessageOf([&] { r->WithContentType("text/plain\n", ""); }),
            "EHttpClientException: Invalid header");
}

TEST(HttpValues, RequestJoinsBaseAndResourceWithOneSlash) {
  auto client = THttpClientFactory::CreateClient("http://h");
  EXPECT_EQ(client->CreateRequest("a")->GetResource(), "/a");
  EXPECT_EQ(client->CreateRequest("/a")->GetResource(), "/a");
  EXPECT_EQ(KestroTest::MessageOf([&] { client->CreateRequest("a:b@/c"); }), "no exception");
  // An empty resource shares the client's URI.
  auto shared = client->CreateRequest("");
  // The change is made through the request but read back through the client. Code that sets the
  // resource on such a request therefore also moves the client's own address.
  shared->SetResource("p/q");
  EXPECT_EQ(client.As<IHttpClientInternal>()->GetUri()->GetPath(), "p/q");
  // The client factory puts its own exception type and the prefix "Invalid Uri : " around the
  // parser's message.
  EXPECT_EQ(KestroTest::MessageOf([] { THttpClientFactory::CreateClient("1x"); }),
            "EArgumentOutOfRangeException: Invalid Uri : Uri must start with alpha character [a..z,A..Z]");
  EXPECT_EQ(client->GetConnectionTimeout(), 60000);
  EXPECT_EQ(client->GetSendTimeout(), 60000);
  EXPECT_EQ(client->GetResponseTimeout(), 60000);
  EXPECT_EQ(client->GetUserAgent(), "Kestro.HttpClient");
  EXPECT_EQ(KestroTest::MessageOf([&] { client->UseSerializer(TRef<IRestSerializer>()); }),
            "ENotImplemented: Serialization not implemented yet");
}

TEST(HttpValues, MultipartRequestBody) {
  TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the request reads it. Binary mode keeps the bytes exactly as written.
  std::ofstream(dir / "a.txt", std::ios::binary) << "file-bytes";
  auto client = THttpClientFactory::CreateClient("http://h");
  auto r = client->CreateRequest("up");
  r->SetHttpMethod(THttpMethod::POST);
  // Adding a file turns the body from a URL-encoded form into multipart, with the ordinary
  // parameters sent as parts of their own ahead of the file.
  r->WithParameter("n", "v")->WithFile(dir / "a.txt");
  std::string body = BodyText(r);
  std::string type = r->GetContentType();
  // rfind with position 0 can match at the very start only, so this is a prefix test. It is an
  // ASSERT because the substr below relies on it.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  // The prefix "multipart/form-data; boundary=" is 30 characters long, so the rest is the
  // boundary.
  std::string b = type.substr(30);
  // Without a field name the file part takes the file's own name for it, and its content type
  // follows from the .txt extension.
  EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" + b +
                      "\r\nContent-Disposition: form-data; name=\"a.txt\"; filename=\"a.txt\"\r\n"
                      "Content-Type: text/plain\r\n\r\nfile-bytes\r\n--" + b + "--\r\n");
  auto missing = client->CreateRequest("up");
  missing->SetHttpMethod(THttpMethod::POST);
  // Naming a file that does not exist passes without complaint. The file is looked for when the
  // body is built, so the error comes from GetBody.
  missing->WithFile(dir / "none.bin", "f");
  EXPECT_EQ(KestroTest::MessageOf([&] { missing->GetBody(); }),
            "EArgumentException: File not found: " + (dir / "none.bin"));
}

TEST(HttpValues, MultipartLayout) {
  auto g = TMultipartFormDataFactory::Create();
  std::string b = g->GetBoundary();
  // 11 dashes, 32 characters in the middle and 11 more dashes make 54. The closing dashes
  // therefore start at 11 + 32 = 43.
  EXPECT_EQ(b.size(), 54u);
  EXPECT_EQ(b.substr(0, 11), std::string(11, '-'));
  EXPECT_EQ(b.substr(43), std::string(11, '-'));
  EXPECT_NE(b, TMultipartFormDataFactory::Create()->GetBoundary());
  EXPECT_EQ(g->GetMimeTypeHeader(), "multipart/form-data; boundary=" + b);
  g->AddField("n", "v");
  auto s = g->GenerateStream();
  // ReadToEnd starts at the current position, so the generator must hand its stream over rewound.
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->ReadToEnd(), "--" + b + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" + b + "--\r\n");

  auto two = TMultipartFormDataFactory::Create();
  Kestro::Core::TMemoryStream one, second;
  one.WriteBytes("AB");
  second.WriteBytes("CD");
  // With no content type given, it is looked up from the extension of the file name, ignoring
  // case: .PDF gives application/pdf.
  two->AddStream("x", one, "", "report.PDF");
  // A quote in a name would end the quoted value early, so it is written as %22. An empty file
  // name leaves out the filename attribute, and the type falls back to application/octet-stream.
  two->AddStream("q\"t", second, "", "");
  std::string all = two->GenerateStream()->ReadToEnd();
  std::string b2 = two->GetBoundary();
  EXPECT_EQ(all, "--" + b2 + "\r\nContent-Disposition: form-data; name=\"x\"; filename=\"report.PDF\"\r\n"
                 "Content-Type: application/pdf\r\n\r\nAB\r\n--" + b2 +
                 "\r\nContent-Disposition: form-data; name=\"q%22t\"\r\nContent-Type: application/octet-stream\r\n\r\nCD"
                 "\r\n--" + b2 + "--\r\n");
  // Names with line breaks are refused.
  auto bad = TMultipartFormDataFactory::Create();
  // A line break in the name would let the caller's text start a header line of its own, so
  // AddField throws at once and does not wait for the stream to be generated.
  EXPECT_EQ(KestroTest::MessageOf([&] { bad->AddField("a\r\nX-Injected: 1", "v"); }),
            "EArgumentException: Invalid multipart field name: it holds a line break or NUL");
}

TEST(HttpValues, ContentTypeTable) {
  // An empty path means that no mime.types file is read, so this counts the built-in entries
  // alone.
  TMimeTypeTable table = TMultipartFormData::BuildMimeTypes("");
  EXPECT_EQ(table.size(), 384u);
  // Keys normally carry the leading dot, and the dot matters: ".bin" and "bin" are separate
  // entries with different types.
  const std::pair<const char*, const char*> telling[] = {
      {".txt", "text/plain"}, {".zip", "multipart/x-zip"}, {".mp3", "video/x-mpeg"}, {".jpg", "image/pjpeg"},
      {".bin", "application/x-macbinary"}, {".a", "audio/x-au"}, {".tsv", "text/tab-separated-values"},
      {"bin", "application/octet-stream"}};
  for (const auto& [ext, type] : telling) EXPECT_EQ(table[ext], type) << ext;
  TempDir dir;
  // Each line names a type and then its extensions, written without dots and separated by one or
  // more spaces. Extensions are stored in lower case with a dot, so ZIPX is found as .zipx.
  std::ofstream(dir / "mime.types") << "# comment\napplication/zip zip ZIPX\ntext/x-new  newext\n";
  TMimeTypeTable overlaid = TMultipartFormData::BuildMimeTypes(dir / "mime.types");
  // An entry from the file replaces the built-in one, which was multipart/x-zip.
  EXPECT_EQ(overlaid[".zip"], "application/zip");
  EXPECT_EQ(overlaid[".zipx"], "application/zip");
  EXPECT_EQ(overlaid[".newext"], "text/x-new");
  EXPECT_EQ(TMultipartFormData::GetContentTypeForFile("noextension"), "application/octet-stream");
  EXPECT_EQ(TMultipartFormData::GetContentTypeForFile("x.unknownext"), "application/octet-stream");
}

TEST(HttpValues, ResponseHeadersStatusAndSize) {
  auto r = MakeObject<THttpResponse>(404, "", "", "");
  EXPECT_EQ(r->GetErrorMessage(), "Not Found");
  // Each change of status renews the message, so no text from the previous code is left behind.
  r->SetStatusCode(416);
  EXPECT_EQ(r->GetErrorMessage(), "Range Not Satisfiaable");
  r->SetStatusCode(299);
  EXPECT_EQ(r->GetErrorMessage(), "");
  r->SetStatusCode(300);
  EXPECT_EQ(r->GetErrorMessage(), "Multiple Choices");
  r->SetStatusCode(299999);
  EXPECT_EQ(r->GetErrorMessage(), "Unknown error.");

  // The status line and the GET line have no colon and are skipped, leaving three headers.
  // Put-Token must survive although it begins like an HTTP method.
  r->SetHeaders("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nPut-Token: 5\r\nGET /x HTTP/1.1\r\n"
                "Content-Disposition: attachment; filename=\"my report.txt\"\r\n");
  EXPECT_EQ(r->GetHeaders().Count(), 3);
  EXPECT_EQ(r->GetContentType(), "text/plain");
  EXPECT_EQ(r->GetHeaders().Values("put-token"), "5");
  EXPECT_FALSE(r->GetIsStringResponse());
  EXPECT_EQ(r->GetFileName(), "my report.txt");
  EXPECT_EQ(r->GetContentDisposition()->GetDispositionType(), "attachment");

  auto limited = MakeObject<THttpResponse>(200, "", "", "");
  // The limit applies to the sum of all writes: 5 + 5 reaches 10 and is allowed, and a single byte
  // more is refused.
  limited->SetMaxResponseSize(10);
  limited->WriteBuffer("12345", 5);
  limited->WriteBuffer("67890", 5);
  // A try block is used here because the error code is checked as well as the message.
  try {
    limited->WriteBuffer("x", 1);
    FAIL() << "no exception";
  } catch (const EHttpClientException& e) {
    EXPECT_EQ(e.Message(), "Response size exceeds maximum allowed size");
    EXPECT_EQ(e.ErrorCode(), 122u);
  }
  // The refused byte was not stored, so the response still holds the ten accepted ones and remains
  // usable.
  limited->FinalizeContent();
  EXPECT_EQ(limited->GetResponse(), "1234567890");
  EXPECT_EQ(limited->GetContentLength(), 10);
}

TEST(HttpValues, ContentDispositionParsing) {
  // Parameter names ignore case. Inside quotes a backslash escapes the next character and a
  // semicolon does not end the value, so q\"x;y.txt is read as one name and the size after it is
  // passed over.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"attachment; filename=\"a b.txt\"", "attachment", "a b.txt"},
      {"attachment;filename=plain.txt", "attachment", "plain.txt"},
      {"inline; FileName=\"q\\\"x;y.txt\"; size=3", "inline", "q\"x;y.txt"},
      {"attachment", "attachment", ""},
  };
  for (const auto& [value, type, name] : cases) {
    TContentDisposition d(value);
    EXPECT_EQ(d.GetDispositionType(), type) << value;
    EXPECT_EQ(d.GetFileName(), name) << value;
  }
}

TEST(HttpValues, SaveToKeepsServerNamesInTheCallersFolder) {
  TempDir dir;
  auto r = MakeObject<THttpResponse>(200, "", "", "");
  r->WriteBuffer("data", 4);
  r->FinalizeContent();
  EXPECT_EQ(KestroTest::MessageOf([&] { r->SaveTo(dir / "out", ""); }),
            "EArgumentException: Filename parameter is empty and content-disposition header did not provide a "
            "filename");
  // Joined as it stands to the out folder, this name would climb through the test folder into its
  // parent. SaveTo keeps just the last component, so the file lands in out.
  r->SetHeaders("Content-Disposition: attachment; filename=\"../../evil.txt\"\r\n");
  r->SaveTo(dir / "out", "");
  EXPECT_TRUE(std::filesystem::exists(dir / "out/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path().parent_path() / "evil.txt"));
  // A name passed by the caller takes precedence over the one in the header.
  r->SaveTo(dir / "out", "given.bin");
  std::ifstream in(dir / "out/given.bin");
  // The extra parentheses around the first iterator stop the line from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "data");

  auto dots = MakeObject<THttpResponse>(200, "", "", "");
  // Taking the last component does not help here, as ".." has no separator and would name the
  // parent folder. It has to be refused outright.
  dots->SetHeaders("Content-Disposition: attachment; filename=\"..\"\r\n");
  EXPECT_EQ(KestroTest::MessageOf([&] { dots->SaveTo(dir / "out", ""); }),
            "EArgumentException: The content-disposition file name is not a plain file name: ..");
}

}  // namespace
