// The client against a real server on the loopback interface: status codes,
// bodies, redirects, authentication, time-outs, cancellation, size limits,
// broken responses and TLS.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"
#include "Libraries/HttpClient/LoopbackServer.h"
#include "TestSupport.h"

using namespace Kestro::HttpClient;
using KestroTest::TCertificateDates;
using KestroTest::THttpRequestRecord;
using KestroTest::TLoopbackConnection;
using KestroTest::TLoopbackServer;
using Kestro::Core::TRef;

namespace {

// The loopback server is reached directly, whatever proxy the environment
// of the test run names.
class TNoProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The upper-case HTTP_PROXY is not in the list because libcurl reads that variable in lower
    // case only.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(name);
  }
};
// GoogleTest takes ownership of the environment object and runs its SetUp before the first test.
// The variable exists only so that the registration happens during static initialisation.
const auto* const NoProxy = ::testing::AddGlobalTestEnvironment(new TNoProxyEnvironment);

// The error code and text of the EHttpClientException that `f` raises.
template <class F>
std::pair<uint32_t, std::string> ClientError(F&& f) {
  // Only EHttpClientException is turned into a pair. Another exception type passes through and
  // fails the calling test.
  try {
    f();
  } catch (const EHttpClientException& e) {
    return {e.ErrorCode(), e.Message()};
  }
  // Code 0 marks a call that did not throw, so a comparison with an expected error fails with a
  // readable text.
  return {0, "no exception"};
}

// A one-shot flag a test thread can wait on.
class TSignal {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(FLock);
    // The flag is kept under the lock, so a Set that comes before Wait is not lost.
    FSet = true;
    FCond.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(FLock);
    // The predicate is tested before sleeping and after each wake-up, which covers both an early
    // Set and a spurious wake-up.
    FCond.wait(g, [&] { return FSet; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSet = false;
};

TEST(HttpClientSend, StatusBodiesAndWireForm) {
  TLoopbackServer server([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    if (r.Target == "/chunked") {
      // The chunk sizes are hexadecimal: 5 bytes of "hello" and 6 of " world", then the zero chunk
      // that ends the body. The client must return the 11 joined bytes without the framing.
      c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
              "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    } else if (r.Target == "/missing") {
      c.Write(TLoopbackServer::Response(404, "nope"));
    } else {
      // Echoes method, target and body with single spaces between them, so one comparison covers
      // the request as sent. An empty body leaves a trailing space.
      c.Write(TLoopbackServer::Response(200, r.Method + " " + r.Target + " " + r.Body, "X-Reply: yes\r\n"));
    }
  });
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  // The placeholder {ID} is matched by "id" whatever the letter case. For a GET the parameter goes
  // into the query, where the space becomes a plus sign.
  auto get = client->CreateRequest("/items/{ID}")->AddUrlSegement("id", "7")->WithParameter("q", "two words");
  auto response = client->Get(get);
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(response->GetErrorMessage(), "");
  EXPECT_EQ(response->GetResponse(), "GET /items/7?q=two+words ");
  EXPECT_EQ(response->GetHeaders().Values("X-Reply"), "yes");

  // The same calls give another result for a POST: the placeholder is not replaced, so its braces
  // arrive percent-encoded as %7B and %7D, and the parameter moves from the query into the form
  // body.
  auto post = client->CreateRequest("/items/{ID}")->AddUrlSegement("id", "7")->WithParameter("q", "two words");
  EXPECT_EQ(client->Post(post)->GetResponse(), "POST /items/%7BID%7D q=two+words");
  auto del = client->CreateRequest("/gone");
  EXPECT_EQ(client->Delete(del)->GetResponse(), "DELETE /gone ");

  auto chunked = client->Get(client->CreateRequest("chunked"));
  EXPECT_EQ(chunked->GetResponse(), "hello world");
  EXPECT_EQ(chunked->GetContentType(), "text/plain");
  // An error status is a normal response, not an exception. The reason phrase becomes the error
  // message, which is empty for the 200 above.
  auto missing = client->Get(client->CreateRequest("missing"));
  EXPECT_EQ(missing->GetStatusCode(), 404);
  EXPECT_EQ(missing->GetErrorMessage(), "Not Found");

  auto requests = server.Requests();
  // An assertion that stops the test, because the lines below index the copy: 0 is the GET, 1 the
  // POST and 2 the DELETE.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "Kestro.HttpClient");
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_FALSE(requests[1].HasHeader("Expect"));
  EXPECT_FALSE(requests[2].HasHeader("Content-Type"));
}

// libcurl is not loaded with the library but by the first request, in a
// process of its own (the test program is started again for the block).
TEST(HttpClientSend, LibcurlIsLoadedByTheFirstRequest) {
  // The other style, "fast", forks this process, in which an earlier test may already have loaded
  // libcurl. The child would then fail its first check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the check does
  // not itself load libcurl.
  auto loaded = [] { return dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
  // The child passes only if it exits with code 0 and "done" appears on its standard error. Each
  // early exit writes its own text, which shows the step that failed.
  EXPECT_EXIT(
      {
        if (loaded()) {
          std::fprintf(stderr, "loaded at start\n");
          // Ends the child at once, without running destructors or exit handlers.
          std::_Exit(1);
        }
        TLoopbackServer server([](const THttpRequestRecord&, TLoopbackConnection& c) {
          c.Write(TLoopbackServer::Response(200, "up"));
        });
        auto client = THttpClientFactory::CreateClient(server.BaseUrl());
        auto request = client->CreateRequest("/");
        if (loaded()) {
          std::fprintf(stderr, "loaded before the request\n");
          std::_Exit(1);
        }
        bool answered = client->Get(request)->GetResponse() == "up";
        std::fprintf(stderr, answered && loaded() ? "done\n" : "no answer\n");
        std::_Exit(answered && loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "done");
}

TEST(HttpClientSend, MultipartUploadArrivesByteForByte) {
  TLoopbackServer server([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    // Sends the upload back as the body and its content type in a header, because the client
    // chooses the boundary and the test has to learn it.
    c.Write(TLoopbackServer::Response(200, r.Body, "X-Type: " + r.Header("Content-Type") + "\r\n"));
  });
  // The process ID in the name keeps test runs that overlap out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("kestro-up-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "data.bin").string();
  // The length is given because the text starts with a NUL, which would otherwise end it at once.
  // The six bytes also hold CR LF and two dashes, which resemble the start of a boundary line, and
  // 0xFF, which is not valid UTF-8.
  std::string bytes("\0\r\n--\xff", 6);
  std::ofstream(path, std::ios::binary) << bytes;
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  auto request = client->CreateRequest("up")->WithFile(path, "file", "application/x-test");
  auto response = client->Put(request);
  // The prefix "multipart/form-data; boundary=" is 30 characters long (19 + 2 + 9), so what is
  // left is the boundary itself.
  std::string boundary = response->GetHeaders().Values("X-Type").substr(30);
  EXPECT_EQ(response->GetResponseStream()->ReadToEnd(), "--" + boundary +
                                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"data.bin\"\r\n"
                                         "Content-Type: application/x-test\r\n\r\n" + bytes + "\r\n--" + boundary +
                                         "--\r\n");
  std::filesystem::remove_all(dir);
}

TEST(HttpClientSend, RedirectsAndTheHttpsDowngrade) {
  TLoopbackServer plain([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    if (r.Target == "/loop") {
      c.Write(TLoopbackServer::Response(302, "", "Location: /loop\r\n"));
    } else if (r.Target == "/see-other") {
      c.Write(TLoopbackServer::Response(303, "moved body", "Location: /target\r\n"));
    } else if (r.Target == "/moved") {
      c.Write(TLoopbackServer::Response(307, "moved body", "Location: /target\r\n"));
    } else {
      c.Write(TLoopbackServer::Response(200, r.Method + " " + r.Target + " " + r.Body));
    }
  });
  // Declared before the TLS server, whose handler refers to it. Locals are destroyed in reverse
  // order, so the string outlives that server.
  std::string plainUrl = plain.BaseUrl();
  TLoopbackServer secure(
      [&](const THttpRequestRecord&, TLoopbackConnection& c) {
        c.Write(TLoopbackServer::Response(302, "", "Location: " + plainUrl + "/down\r\n"));
      },
      /*tls=*/true);

  auto client = THttpClientFactory::CreateClient(plainUrl);
  EXPECT_EQ(client->Get(client->CreateRequest("moved"))->GetResponse(), "GET /target ");
  auto post = client->CreateRequest("see-other")->WithBody("payload");
  // A 303 turns the POST into a GET and drops its body, hence nothing after the last space. The
  // 307 below repeats both method and body.
  EXPECT_EQ(client->Post(post)->GetResponse(), "GET /target ");
  auto kept = client->CreateRequest("moved")->WithBody("payload");
  EXPECT_EQ(client->Post(kept)->GetResponse(), "POST /target payload");
  // With following turned off, the redirect response itself comes back, including its own body.
  auto stay = client->Get(client->CreateRequest("moved")->WillNotFollowRedirects());
  EXPECT_EQ(stay->GetStatusCode(), 307);
  EXPECT_EQ(stay->GetResponse(), "moved body");
  // The target redirects to itself, so the send can end only when the client gives up, which it
  // reports as an error and not as a 302 response.
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("loop")); }),
            std::make_pair(12156u, std::string(": Redirect failed.")));

  auto tls = THttpClientFactory::CreateClient(secure.BaseUrl());
  tls->SetAllowSelfSignedCertificates(true);
  auto refused = tls->Get(tls->CreateRequest("x"));
  // By default a redirect from https to http is not followed. The caller gets the 302 and no
  // exception, and only the request's own permission below lets the client go on to the plain
  // server.
  EXPECT_EQ(refused->GetStatusCode(), 302);
  auto request = tls->CreateRequest("x");
  request->SetAllowHttpDowngrade(true);
  EXPECT_EQ(tls->Get(request)->GetResponse(), "GET /down ");
}

TEST(HttpClientSend, AuthenticationIsAnsweredOnce) {
  TLoopbackServer server([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    bool good = r.Header("Authorization") == "Basic dXNlcjpwdw==";  // user:pw
    // Any target other than /open is refused even with the right credentials, which lets the test
    // see what happens after a failed login.
    if (r.Target == "/open" && good)
      c.Write(TLoopbackServer::Response(200, "welcome"));
    else
      c.Write(TLoopbackServer::Response(401, "denied", "WWW-Authenticate: Basic realm=\"k\"\r\n"));
  });
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  EXPECT_EQ(client->Get(client->CreateRequest("open"))->GetStatusCode(), 401);  // no auth type: plain answer

  client->SetAuthType(THttpAuthType::Basic);
  client->SetUserName("user");
  client->SetPassword("pw");
  // This count is also the index of the next request, so the two records of the login can be
  // examined below.
  size_t before = server.Requests().size();
  auto ok = client->Get(client->CreateRequest("open"));
  EXPECT_EQ(ok->GetStatusCode(), 200);
  EXPECT_EQ(ok->GetResponse(), "welcome");
  auto requests = server.Requests();
  // The credentials are sent only after a challenge: the first request goes without them and gets
  // the 401, the second carries them.
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_FALSE(requests[before].HasHeader("Authorization"));
  EXPECT_TRUE(requests[before + 1].HasHeader("Authorization"));

  before = requests.size();
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("closed")); }),
            std::make_pair(12015u, std::string(": Login failure.")));
  // Again two requests: after its credentials are refused the client raises the login error and
  // does not try again.
  EXPECT_EQ(server.Requests().size(), before + 2);

  client->SetAuthType(THttpAuthType::NegotiateOrNtlm);  // the server offers neither
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("open")); }).first, 12015u);
}

TEST(HttpClientSend, ProxyChallengesAreAnsweredOnceWithTheProxyUser) {
  TLoopbackServer proxy([](const THttpRequestRecord&, TLoopbackConnection& c) {
    c.Write(TLoopbackServer::Response(407, "", "Proxy-Authenticate: Basic realm=\"p\"\r\n"));
  });
  // The top-level domain "invalid" is reserved and does not resolve, so an answer can come only
  // through the proxy.
  auto client = THttpClientFactory::CreateClient("http://example.invalid");
  client->SetProxyUrl(proxy.BaseUrl());
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("x")); }).first, 12015u);
  // For plain http the proxy receives the whole URL as the target, not just the path.
  EXPECT_EQ(proxy.Requests().at(0).Target, "http://example.invalid/x");
  // The same through a tunnel (CONNECT) for https, and with credentials the
  // proxy refuses twice.
  auto tunnel = THttpClientFactory::CreateClient("https://example.invalid");
  tunnel->SetProxyUrl(proxy.BaseUrl());
  // For https the client first asks the proxy for a tunnel, so the 407 answers the CONNECT and no
  // TLS handshake with the target takes place.
  EXPECT_EQ(ClientError([&] { tunnel->Get(tunnel->CreateRequest("x")); }).first, 12015u);
  EXPECT_EQ(proxy.Requests().back().Method, "CONNECT");
  tunnel->SetProxyUserName("u");
  tunnel->SetProxyPassword("p");
  size_t before = proxy.Requests().size();
  EXPECT_EQ(ClientError([&] { tunnel->Get(tunnel->CreateRequest("x")); }).first, 12015u);
  // At least two more requests arrive and the last one carries the proxy credentials, so the
  // client answered the challenge before it gave up.
  EXPECT_GE(proxy.Requests().size(), before + 2);
  EXPECT_TRUE(proxy.Requests().back().HasHeader("Proxy-Authorization"));
}

TEST(HttpClientSend, TimeoutsAndLimits) {
  TLoopbackServer server([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    if (r.Target == "/stall") {
      // Announces 10 bytes but sends 3 and keeps the connection open, so the client goes on
      // waiting for the other 7.
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      // Returns early once the client closes the connection after its time-out, so the server
      // thread need not sit out the 10 seconds.
      c.WaitForStop(10000);
      c.CloseAfterResponse();
    } else {
      c.Write(TLoopbackServer::Response(200, std::string(100, 'x')));
    }
  });
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  auto stall = client->CreateRequest("stall");
  stall->SetResponseTimeout(200);
  EXPECT_EQ(ClientError([&] { client->Get(stall); }), std::make_pair(12002u, std::string("Timed out: Timeout.")));

  auto negative = client->CreateRequest("x");
  // The setter accepts the value. The call that raises the error is the send below, which is why
  // only that one is wrapped.
  negative->SetSendTimeout(-1);
  EXPECT_EQ(ClientError([&] { client->Get(negative); }),
            std::make_pair(87u, std::string("Timeout values must be non-negative")));

  client->SetMaxResponseSize(99);
  // The body has 100 bytes, one more than the limit. The limit is inclusive: the same body passes
  // when it is set to 100 below.
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("x")); }),
            std::make_pair(1u, std::string(": Unknown Error 0x00000001")));
  client->SetMaxResponseSize(100);
  EXPECT_EQ(client->Get(client->CreateRequest("x"))->GetContentLength(), 100);
}

TEST(HttpClientSend, AnUploadThatStallsEndsAfterTheSendTimeout) {
  // A listener that never accepts: the kernel takes the connection and
  // buffers what it can, then the upload stalls.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port is left at zero, so the kernel picks a free one, and getsockname below reads it back.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto client = THttpClientFactory::CreateClient("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  // 32 << 20 is 33,554,432 bytes, meant to be more than the socket buffers of both sides can take.
  // A body that fitted into them would not stall.
  auto request = client->CreateRequest("up")->WithBody(std::string(32 << 20, 'b'));
  request->SetSendTimeout(200);
  request->SetResponseTimeout(0);  // no limit on the whole wait: the send time-out ends it
  EXPECT_EQ(ClientError([&] { client->Post(request); }), std::make_pair(12002u, std::string("Timed out: Timeout.")));
  close(listener);
}

TEST(HttpClientSend, CancellationEndsAWaitingSendAtOnce) {
  // Declared before the server, because the handler refers to it and runs on the server's threads
  // until the server is destroyed.
  TSignal arrived;
  TLoopbackServer server([&](const THttpRequestRecord& r, TLoopbackConnection& c) {
    if (r.Target == "/never") {
      // Set only once the request has been read, so the first send is certainly in progress when
      // the other thread tries a second one.
      arrived.Set();
      c.WaitForStop(30000);  // never answers
      c.CloseAfterResponse();
    } else {
      c.Write(TLoopbackServer::Response(200, "fine"));
    }
  });
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  auto source = TCancellationTokenSourceFactory::Create();
  auto request = client->CreateRequest("never");
  request->SetResponseTimeout(20000);  // only a guard: the cancel ends the send
  std::thread canceller([&] {
    arrived.Wait();
    // A second send on the same client while the first waits fails at once;
    // another client proceeds.
    EXPECT_EQ(KestroTest::MessageOf([&] { client->Get(client->CreateRequest("other")); }),
              "Exception: A request is in progress.. winhttp is not reentrant!");
    auto other = THttpClientFactory::CreateClient(server.BaseUrl());
    EXPECT_EQ(other->Get(other->CreateRequest("other"))->GetResponse(), "fine");
    // Comes last in the thread: the first send has to stay blocked while the two checks above run.
    source->Cancel();
  });
  // Blocks the main thread until the other thread cancels. The error has its own code, 12017, so
  // callers can tell it from a time-out (12002).
  EXPECT_EQ(ClientError([&] { client->Get(request, source->Token()); }),
            std::make_pair(12017u, std::string("Request cancelled")));
  canceller.join();
  source->Reset();
  // The same client and the same token work again after the Reset, so a cancelled send does not
  // leave the client marked as busy.
  EXPECT_EQ(client->Get(client->CreateRequest("ok"), source->Token())->GetResponse(), "fine");
}

TEST(HttpClientSend, BrokenResponsesFailClearly) {
  TLoopbackServer server([](const THttpRequestRecord& r, TLoopbackConnection& c) {
    // Takes effect only when the handler returns, so one call at the top covers each branch below,
    // including the one that sends nothing.
    c.CloseAfterResponse();
    if (r.Target == "/short")
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
    else if (r.Target == "/badchunk")
      c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n");
    else if (r.Target == "/hugeheader")
      c.Write("HTTP/1.1 200 OK\r\nX-Big: " + std::string(300000, 'a') + "\r\nContent-Length: 0\r\n\r\n");
    else if (r.Target == "/garbage")
      c.Write("this is not http\r\n\r\n");
    else
      c.Write("");  // closes without an answer
  });
  // One client serves the whole list, so a failed response must also leave it fit for the next
  // send.
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  for (const char* target : {"short", "badchunk", "hugeheader", "garbage", "nothing"}) {
    auto [code, text] = ClientError([&] { client->Get(client->CreateRequest(target)); });
    // The code differs with the kind of damage, so only a failure is required here. A call that
    // did not throw would fail both checks, with code 0 and a text that starts with "no".
    EXPECT_NE(code, 0u) << target;
    EXPECT_EQ(text.substr(0, 2), ": ") << target;
  }
  // Relies on nothing listening on port 1 of the loopback interface, so that the connection is
  // refused.
  auto unreachable = THttpClientFactory::CreateClient("http://127.0.0.1:1");
  EXPECT_EQ(ClientError([&] { unreachable->Get(unreachable->CreateRequest("x")); }),
            std::make_pair(12029u, std::string(": Cannot connect.")));
}

TEST(HttpClientSend, SelfSignedCertificatesKeepTheHostNameCheck) {
  TLoopbackServer secure(
      [](const THttpRequestRecord&, TLoopbackConnection& c) { c.Write(TLoopbackServer::Response(200, "secret")); },
      /*tls=*/true);
  auto client = THttpClientFactory::CreateClient(secure.BaseUrl());
  // Without the option, the self-signed certificate is refused. The send after it shows that the
  // option alone makes the difference to trust.
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("x")); }).first, 12175u);
  client->SetAllowSelfSignedCertificates(true);
  client->SetEnableTLS1_3(true);
  EXPECT_EQ(client->Get(client->CreateRequest("x"))->GetResponse(), "secret");
  client->SetUseHttp2(true);  // the server speaks HTTP/1.1 only: the client falls back
  EXPECT_EQ(client->Get(client->CreateRequest("x"))->GetResponse(), "secret");
  // Turned off again, the check holds: no connection made under the relaxed
  // check is reused.
  client->SetAllowSelfSignedCertificates(false);
  // The client has just completed sends to this same server, so a connection kept from them would
  // let this request through without a new check.
  EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("x")); }).first, 12175u);
  // The certificate names "localhost", not the address.
  auto byAddress = THttpClientFactory::CreateClient("https://127.0.0.1:" + std::to_string(secure.Port()));
  // Trust is relaxed here as well, so the refusal can come only from the mismatch between the
  // address in the URL and the name in the certificate.
  byAddress->SetAllowSelfSignedCertificates(true);
  EXPECT_EQ(ClientError([&] { byAddress->Get(byAddress->CreateRequest("x")); }).first, 12175u);
}

// Allowing self-signed certificates drops only the need for a trusted
// authority: a certificate out of its validity period is still refused.
TEST(HttpClientSend, SelfSignedCertificatesKeepTheDateCheck) {
  for (TCertificateDates dates : {TCertificateDates::Expired, TCertificateDates::NotYetValid}) {
    TLoopbackServer secure(
        [](const THttpRequestRecord&, TLoopbackConnection& c) { c.Write(TLoopbackServer::Response(200, "secret")); },
        /*tls=*/true, dates);
    auto client = THttpClientFactory::CreateClient(secure.BaseUrl());
    // With self-signed certificates allowed, the dates are the only thing left to object to.
    // Without this line the test would pass for the wrong reason.
    client->SetAllowSelfSignedCertificates(true);
    EXPECT_EQ(ClientError([&] { client->Get(client->CreateRequest("x")); }).first, 12175u)
        << (dates == TCertificateDates::Expired ? "expired" : "not yet valid");
    // No request was recorded, so the client broke off during the handshake and sent no HTTP data
    // over the connection.
    EXPECT_TRUE(secure.Requests().empty());
  }
}

TEST(HttpClientSend, SaveAsFileAndContentDisposition) {
  TLoopbackServer server([](const THttpRequestRecord&, TLoopbackConnection& c) {
    c.Write(TLoopbackServer::Response(200, "file body",
                                      "Content-Disposition: attachment; filename=\"../../../escape.txt\"\r\n"));
  });
  auto dir = std::filesystem::temp_directory_path() / ("kestro-save-" + std::to_string(getpid()));
  auto client = THttpClientFactory::CreateClient(server.BaseUrl());
  // The test creates neither the directory nor "sub", so the client has to make the missing
  // directories before it writes.
  auto streamed = client->Get(client->CreateRequest("f")->WillSaveAsFile((dir / "sub/streamed.txt").string()));
  // The body went to the file and is not kept in memory, so the response reports a length of 0.
  EXPECT_EQ(streamed->GetContentLength(), 0);
  std::ifstream in(dir / "sub/streamed.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "file body");

  auto inMemory = client->Get(client->CreateRequest("f"));
  EXPECT_FALSE(inMemory->GetIsStringResponse());
  // The name is returned just as the server sent it, path parts included. Code that builds a path
  // from it must strip them itself, as SaveTo does below.
  EXPECT_EQ(inMemory->GetFileName(), "../../../escape.txt");
  // The empty name makes SaveTo use the one from the header, cut down to its last part:
  // "../../../escape.txt" becomes "escape.txt" inside "downloads".
  inMemory->SaveTo((dir / "downloads").string(), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "downloads/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace
