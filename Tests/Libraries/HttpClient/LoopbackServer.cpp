/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or over TLS, so that client code can
 * be tested against real sockets. The constructor binds a port and starts an accept thread, which
 * starts one thread for each connection. That thread reads a request, records it under FLock and
 * calls the handler, which answers through the connection object. The stop event is polled beside
 * the sockets and is never read, so one write to it wakes all the waiting threads and Stop can
 * join them.
 */
#include "Libraries/HttpClient/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace KestroTest {

namespace {

// The casts matter because tolower is undefined for negative values, which a plain char above 127
// may have.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One TLS context per process and validity period, with a new self-signed
// certificate for "localhost".
SSL_CTX* MakeServerContext(long notBeforeSeconds, long notAfterSeconds) {
  {
    // The key maker takes the curve name as a variadic char*.
    char curve[] = "P-256";
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
    X509* cert = X509_new();
    // The stored value 2 means X.509 version 3, which extensions such as the alternative name
    // below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), notAfterSeconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Subject and issuer are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // The signature covers the fields and extensions, so it must come after all of them are set.
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(c, cert);
    SSL_CTX_use_PrivateKey(c, key);
    // The context holds its own references to the certificate and key, so the local ones can be
    // released.
    X509_free(cert);
    EVP_PKEY_free(key);
    return c;
  }
}

// Each context is built on first use, by one thread even if several ask at once, and is kept until
// the process ends. Dates count from that moment: the expired certificate was valid from 30 days
// ago until one day ago.
SSL_CTX* ServerContext(TCertificateDates dates) {
  constexpr long Day = 3600L * 24;
  switch (dates) {
    case TCertificateDates::Expired: {
      static SSL_CTX* expired = MakeServerContext(-30 * Day, -Day);
      return expired;
    }
    case TCertificateDates::NotYetValid: {
      static SSL_CTX* future = MakeServerContext(Day, 30 * Day);
      return future;
    }
    case TCertificateDates::Current: break;
  }
  static SSL_CTX* current = MakeServerContext(-3600, Day);
  return current;
}

// The socket and the TLS session are borrowed; Serve releases them after its loop. FBuffer keeps
// bytes that arrive past the end of one request for the next.
class TConnection : public TLoopbackConnection {
 public:
  TConnection(int fd, int stopEvent, SSL* ssl) : FFd(fd), FStop(stopEvent), FSsl(ssl) {}

  void Write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a signal that would end the process.
      ssize_t n = FSsl ? SSL_write(FSsl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                       : send(FFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        FClosed = true;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
  void CloseAfterResponse() override { FClose = true; }
  // True means that the server is stopping or the peer has closed; false means that the time ran
  // out. Handlers that delay an answer should wait here, because Stop joins their threads.
  bool WaitForStop(int ms) override {
    pollfd p[2] = {{FStop, POLLIN, 0}, {FFd, POLLRDHUP, 0}};
    return poll(p, 2, ms) > 0;
  }

  // Reads some bytes into FBuffer; false at the end, on error or at stop.
  bool Fill() {
    // Bytes that TLS has already decrypted no longer make the socket readable, so polling for them
    // could wait forever.
    if (!FSsl || SSL_pending(FSsl) == 0) {
      pollfd p[2] = {{FFd, POLLIN, 0}, {FStop, POLLIN, 0}};
      while (poll(p, 2, -1) < 0)
        if (errno != EINTR) return false;
      if (p[1].revents) return false;
    }
    char buf[16384];
    ssize_t n = FSsl ? SSL_read(FSsl, buf, sizeof buf) : recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    FBuffer.append(buf, static_cast<size_t>(n));
    return true;
  }

  bool ReadRequest(THttpRequestRecord& r) {
    size_t end;
    while ((end = FBuffer.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return false;
    std::string head = FBuffer.substr(0, end);
    FBuffer.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // "GET /a HTTP/1.1" splits at the first and last space into "GET" and "/a". A line with fewer
    // than two spaces is refused.
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    r.Method = first.substr(0, s1);
    r.Target = first.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The last header has no line end of its own, since the cut above removed it with the blank
      // line.
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.Headers.emplace_back(line.substr(0, colon), value);
      }
      pos = e + 2;
    }
    // Without a Content-Length header the body is taken as empty.
    size_t length = r.HasHeader("Content-Length") ? std::stoul(r.Header("Content-Length")) : 0;
    while (FBuffer.size() < length)
      if (!Fill()) return false;
    r.Body = FBuffer.substr(0, length);
    FBuffer.erase(0, length);
    return true;
  }

  bool Closed() const { return FClose || FClosed; }

 private:
  int FFd;
  int FStop;
  SSL* FSsl;
  std::string FBuffer;
  bool FClose = false;
  bool FClosed = false;
};

}  // namespace

std::string THttpRequestRecord::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameText(n, name)) return v;
  return {};
}

bool THttpRequestRecord::HasHeader(std::string_view name) const {
  for (const auto& h : Headers)
    if (SameText(h.first, name)) return true;
  return false;
}

TLoopbackServer::TLoopbackServer(TLoopbackHandler handler, bool tls, TCertificateDates dates)
    : FHandler(std::move(handler)), FTls(tls), FDates(dates) {
  FStopEvent = eventfd(0, EFD_CLOEXEC);
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FListen, 64) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  // Port 0 was bound, so the system chose a free one, which is read back here.
  socklen_t len = sizeof addr;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
  FPort = ntohs(addr.sin_port);
  // The certificate is made before the first client connects, so no handshake has to wait for it.
  if (FTls) ServerContext(FDates);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() { Stop(); }

std::string TLoopbackServer::BaseUrl() const {
  // The certificate names only "localhost", so a client that checks the host name needs that form
  // under TLS.
  return (FTls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(FPort);
}

std::vector<THttpRequestRecord> TLoopbackServer::Requests() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests;
}

void TLoopbackServer::SetOnRequest(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnRequest = std::move(hook);
}

void TLoopbackServer::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (FStopped.exchange(true)) return;
  uint64_t one = 1;
  ssize_t n = write(FStopEvent, &one, sizeof one);
  (void)n;
  // Once the accept thread has ended, no more threads can be added to FThreads. The list is then
  // swapped out so that the joins run without FLock, which a connection thread may still need to
  // record a request.
  if (FAcceptThread.joinable()) FAcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(FLock);
    threads.swap(FThreads);
  }
  for (auto& t : threads) t.join();
  close(FListen);
  close(FStopEvent);
}

void TLoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{FListen, POLLIN, 0}, {FStopEvent, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> guard(FLock);
    FThreads.emplace_back([this, fd] { Serve(fd); });
  }
}

void TLoopbackServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (FTls) {
    ssl = SSL_new(ServerContext(FDates));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) <= 0) {
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  TConnection connection(fd, FStopEvent, ssl);
  for (;;) {
    THttpRequestRecord request;
    if (!connection.ReadRequest(request)) break;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(FLock);
      // The request is recorded before the handler runs, so a test that has its answer also finds
      // the request. The hook is copied and called outside the lock, so it may call Requests
      // itself.
      FRequests.push_back(request);
      hook = FOnRequest;
    }
    if (hook) hook();
    FHandler(request, connection);
    if (connection.Closed() || SameText(request.Header("Connection"), "close")) break;
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  close(fd);
}

// Each extra header must bring its own line end, because only the blank line before the body is
// added after them. Status 200 with body "ok" gives "Content-Length: 2".
std::string TLoopbackServer::Response(int status, std::string_view body, std::string_view extraHeaders) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n" + std::string(extraHeaders) + "\r\n";
  r += body;
  return r;
}

}  // namespace KestroTest
