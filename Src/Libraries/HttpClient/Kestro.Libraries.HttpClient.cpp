/*
 * Turns the library's values into the texts that go into requests and error messages, and builds
 * clients. The text routines keep no state except one constant table of error texts, so they can
 * be called in any order. A client for a URI text is made in two steps: the text is parsed first,
 * and only a parsed URI reaches the second overload, which creates the client and gives it the
 * three default time-outs.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"

#include <cstdio>
#include <unordered_map>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Curl.h"

namespace Kestro::HttpClient {

using Core::TRef;

std::string UrlEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Three characters per input byte is the most the loop can write, so the appends below need no
  // further allocation.
  out.reserve(text.size() * 3);
  // Read as unsigned, a byte from 0x80 up stays positive, so that c >> 4 is an index from 0 to 15;
  // a signed char could give a negative one.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // The high four bits come first: "/" is 0x2F and becomes "%2F", and the two UTF-8 bytes C3
      // A9 become "%C3%A9".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string HttpMethodToString(THttpMethod method) {
  switch (method) {
    case THttpMethod::GET: return "GET";
    case THttpMethod::POST: return "POST";
    case THttpMethod::PUT: return "PUT";
    case THttpMethod::PATCH: return "PATCH";
    case THttpMethod::DELETE: return "DELETE";
  }
  // Reached only for a number cast to the enum that names none of its members.
  return "GET";
}

std::string ClientErrorToString(const std::string& message, uint32_t errorCode) {
  // Built on the first call and shared by all later ones.
  static const std::unordered_map<uint32_t, const char*> texts = {
      {12001, "Out of handles."},
      {12002, "Timeout."},
      {12004, "Internal error."},
      {12005, "Invalid url."},
      {12006, "Unrecognized scheme."},
      {12007, "Name not resolved."},
      {12009, "Invalid option."},
      {12011, "Option not settable."},
      {12012, "Shutdown."},
      {12015, "Login failure."},
      {12017, "Operation cancelled."},
      {12018, "Incorrect handle type."},
      {12019, "Incorrect handle state."},
      {12029, "Cannot connect."},
      {12030, "Connection error."},
      {12032, "Resend Request."},
      {12037, "A required certificate is not within its validity period."},
      {12038, "A certificate CN name does not match the passed value."},
      {12044, "The server requires SSL client Authentication."},
      {12045, "A certificate chain was processed, but terminated in a root certificate that is not trusted by the "
              "trust provider."},
      {12057, "Certificate revocation cannot be checked because the revocation server was offline."},
      {12100, "Cannot call before open."},
      {12101, "Cannot call before send."},
      {12102, "Cannot call after send."},
      {12103, "Cannot call after open."},
      {12150, "Header not found."},
      {12152, "Invalid server response."},
      {12153, "Invalid header"},
      {12154, "Invalid query request."},
      {12155, "Header already exists"},
      {12156, "Redirect failed."},
      {12157, "An error occurred with a secure channel."},
      {12166, "An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file."},
      {12167, "The PAC file cannot be downloaded."},
      {12169, "Invalid certificate."},
      {12170, "A certificate has been revoked"},
      {12172, "Not Initialized."},
      {12175, "One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server."},
      {12178, "A proxy for the specified URL cannot be located."},
      {12179, "A certificate is not valid for the requested usage"},
      {12180, "a proxy for the specified URL cannot be located."},
      {12181, "A larger number of headers were present in a response than WinHTTP could receive."},
      {12182, "The size of headers received exceeds the limit for the request handle"},
      {12183, "An overflow condition is encountered in the course of parsing chunked encoding."},
      {12184, "An incoming response exceeds an internal WinHTTP size limit."},
      {12185, "The context for the SSL client certificate does not have a private key associated with it. The "
              "client certificate may have been imported to the computer without the private key."},
      {12186, "The application does not have the required privileges to access the private key associated with the "
              "client certificate."},
      {0x8000FFFFu, "Unexpected value"},
  };
  auto it = texts.find(errorCode);
  if (it != texts.end()) return message + ": " + it->second;
  // Eight digits and the closing zero fit in 16 characters. Code 122 is not in the table, so its
  // message ends in "Unknown Error 0x0000007A".
  char code[16];
  std::snprintf(code, sizeof code, "%08X", errorCode);
  return message + ": Unknown Error 0x" + code;
}

std::string CharsetName(const Core::TEncoding* encoding) {
  if (!encoding) return {};
  switch (encoding->CodePage()) {
    case 65001: return "utf-8";
    case 1200: return "utf-16";
    case 1201: return "utf-16BE";
    case 20127: return "us-ascii";
    case 1252: return "windows-1252";
    // A code page not listed above is written by number, so 1250 gives "cp1250".
    default: return "cp" + std::to_string(encoding->CodePage());
  }
}

TRef<IHttpClient> THttpClientFactory::CreateClient(const std::string& uri) {
  TRef<IUri> parsed;
  std::string error;
  // The parser reports failure by its result and a message, which become an exception here so that
  // no client is made from a bad URI.
  if (!TUriFactory::TryParseWithError(uri, true, parsed, error))
    throw Core::EArgumentOutOfRangeException("Invalid Uri : " + error);
  return CreateClient(parsed);
}

TRef<IHttpClient> THttpClientFactory::CreateClient(const TRef<IUri>& uri) {
  auto client = Core::MakeObject<THttpClient>(uri);
  // Set on each new client, so that a later change of one client's time-outs leaves the others
  // alone.
  client->SetConnectionTimeout(DefaultConnectionTimeout());
  client->SetSendTimeout(DefaultSendTimeout());
  client->SetResponseTimeout(DefaultResponseTimeout());
  return TRef<IHttpClient>(client.Get());
}

int32_t THttpClientFactory::DefaultConnectionTimeout() { return 60000; }
int32_t THttpClientFactory::DefaultSendTimeout() { return 60000; }
int32_t THttpClientFactory::DefaultResponseTimeout() { return 60000; }

}  // namespace Kestro::HttpClient
