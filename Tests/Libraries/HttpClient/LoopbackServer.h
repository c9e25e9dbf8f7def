// A small HTTP/1.1 server on the loopback interface for the HTTP client's
// tests and benchmark: plain or TLS (with a self-signed certificate for
// "localhost" made when first needed, current, expired or not yet valid), one thread per connection, keep-alive,
// and a handler that writes raw bytes, so that tests can send well-formed and
// broken responses alike.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace KestroTest {

struct THttpRequestRecord {
  std::string Method;
  std::string Target;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // The first header of that name (letter case ignored), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class TLoopbackConnection {
 public:
  virtual ~TLoopbackConnection() = default;
  // Writes raw bytes to the client.
  virtual void Write(std::string_view bytes) = 0;
  // Closes the connection once the handler returns.
  virtual void CloseAfterResponse() = 0;
  // Waits until the server stops or the client closes the connection (true),
  // or `ms` milliseconds pass (false).
  virtual bool WaitForStop(int ms) = 0;
};

using TLoopbackHandler = std::function<void(const THttpRequestRecord& request, TLoopbackConnection& connection)>;

// The validity period of the TLS server's certificate: in force now, ended a
// day ago, or starting tomorrow.
enum class TCertificateDates { Current, Expired, NotYetValid };

class TLoopbackServer {
 public:
  explicit TLoopbackServer(TLoopbackHandler handler, bool tls = false,
                           TCertificateDates dates = TCertificateDates::Current);
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" or "https://localhost:<port>".
  std::string BaseUrl() const;
  std::vector<THttpRequestRecord> Requests() const;
  // Called when a request has been read, before the handler runs.
  void SetOnRequest(std::function<void()> hook);
  // Stops accepting, wakes every waiting handler and joins all threads.
  void Stop();

  // "HTTP/1.1 <status> <reason>", Content-Length, the extra header lines
  // (each ending in CR LF) and the body.
  static std::string Response(int status, std::string_view body, std::string_view extraHeaders = {});

 private:
  struct TImpl;
  void AcceptLoop();
  void Serve(int fd);

  TLoopbackHandler FHandler;
  bool FTls;
  TCertificateDates FDates;
  int FListen = -1;
  int FStopEvent = -1;  // eventfd, readable once the server stops
  int FPort = 0;
  std::atomic<bool> FStopped{false};
  std::thread FAcceptThread;
  mutable std::mutex FLock;  // guards FRequests, FThreads, FOnRequest
  std::vector<THttpRequestRecord> FRequests;
  std::vector<std::thread> FThreads;
  std::function<void()> FOnRequest;
};

}  // namespace KestroTest
