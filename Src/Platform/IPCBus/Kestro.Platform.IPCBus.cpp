#include "Platform/IPCBus/Kestro.Platform.IPCBus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Platform/System/Kestro.Platform.PrivateFolders.h"
#include "Platform/System/Kestro.Platform.WindowsFacts.h"

namespace Kestro::Platform {

using Kestro::Core::EOSError;

namespace {

constexpr size_t MessageSize = 12;
constexpr char AckByte = 'A';
// A connected peer that does not send its message within this time is
// dropped, so that one stuck sender cannot block a listener for long.
constexpr int ReceiveTimeoutMs = 1000;

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool PeerIsSameUser(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits until `fd` is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs) {
  struct pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return (p.revents & (events | POLLHUP)) != 0 && !(p.revents & POLLNVAL);
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string EnvAbsolute(const char* name) { return TProcessEnvironment::GetAbsolutePath(name); }

// The listeners of this process, called directly by its own broadcasts.
// gLocalLock guards gLocal.
std::mutex gLocalLock;
std::vector<std::weak_ptr<TIPCBusListener::TState>> gLocal;
std::atomic<uint32_t> gSocketSeq{0};

using Kestro::Core::TOwnedFd;
using Kestro::Core::TScopeExit;

}  // namespace

struct TIPCBusListener::TState {
  THandler Handler;
  std::string Path;
  int Fd = -1;
  int WakeRead = -1;
  int WakeWrite = -1;
  std::thread Thread;
  std::recursive_mutex CallLock;  // one handler call at a time, as one window would

  void Call(const TBusMessage& m) {
    std::lock_guard<std::recursive_mutex> guard(CallLock);
    try {
      Handler(m);
    } catch (...) {
      // A failing handler must not end the listener.
    }
  }

  void Serve(int conn) {
    if (!PeerIsSameUser(conn)) return;  // another user's notice: dropped
    if (!WaitFor(conn, POLLIN, ReceiveTimeoutMs)) return;
    unsigned char buf[MessageSize];
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n != static_cast<ssize_t>(MessageSize)) return;
    Call({GetU32(buf), GetU32(buf + 4), GetU32(buf + 8)});
    char ack = AckByte;
    (void)::send(conn, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void Run() {
    Kestro::Core::SetCurrentThreadName("IPCListener");
    for (;;) {
      struct pollfd fds[2] = {{Fd, POLLIN, 0}, {WakeRead, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        int conn = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        Serve(conn);
        ::close(conn);
      }
    }
  }
};

std::string IPCBusFolder() {
  std::string dir = EnvAbsolute(WindowsFacts::IpcDirEnv);
  if (dir.empty()) {
    // The runtime folder, else the user's cache folder, else the temporary
    // folder (passed over when another user took the name there first).
    return FirstPrivateFolder(PrivateFolderCandidates("kestro-ipc", "ipc", "kestro-ipc-" + std::to_string(::geteuid())),
                              "the message bus");
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Kestro::Core::RaiseLastOSError();
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) Kestro::Core::RaiseLastOSError();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw EOSError("The message bus folder \"" + dir + "\" is not a folder of the current user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) Kestro::Core::RaiseLastOSError();
  return dir;
}

TIPCBusListener::TIPCBusListener(THandler handler) : FState(std::make_shared<TState>()) {
  FState->Handler = std::move(handler);
  std::string dir = IPCBusFolder();
  FState->Path = dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(gSocketSeq++) + ".sock";
  sockaddr_un addr;
  if (!FillAddress(FState->Path, addr))
    throw EOSError("The message bus path \"" + FState->Path + "\" is too long for a socket");
  TOwnedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) Kestro::Core::RaiseLastOSError();
  ::unlink(FState->Path.c_str());
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    Kestro::Core::RaiseLastOSError();
  TScopeExit socketFile([&path = FState->Path] { ::unlink(path.c_str()); });
  if (::listen(fd.Get(), 64) != 0) Kestro::Core::RaiseLastOSError();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) Kestro::Core::RaiseLastOSError();
  TOwnedFd wakeRead(wake[0]), wakeWrite(wake[1]);
  FState->Fd = fd.Get();
  FState->WakeRead = wakeRead.Get();
  FState->WakeWrite = wakeWrite.Get();
  // Starting the thread can fail (no memory, too many threads): the guards
  // then close the descriptors and remove the socket file. Room in the
  // local list is made first, so nothing can fail once the thread runs.
  std::lock_guard<std::mutex> guard(gLocalLock);
  gLocal.reserve(gLocal.size() + 1);
  FState->Thread = std::thread([state = FState.get()] { state->Run(); });
  gLocal.push_back(FState);
  fd.Release();
  wakeRead.Release();
  wakeWrite.Release();
  socketFile.Dismiss();
}

TIPCBusListener::~TIPCBusListener() {
  {
    std::lock_guard<std::mutex> guard(gLocalLock);
    std::erase_if(gLocal, [&](const auto& w) {
      auto s = w.lock();
      return !s || s == FState;
    });
  }
  char b = 0;
  (void)!::write(FState->WakeWrite, &b, 1);
  if (FState->Thread.joinable()) FState->Thread.join();
  ::close(FState->Fd);
  ::close(FState->WakeRead);
  ::close(FState->WakeWrite);
  ::unlink(FState->Path.c_str());
}

const std::string& TIPCBusListener::SocketPath() const { return FState->Path; }

namespace {

// Sends to one listener socket and waits for its acknowledgement.
bool SendTo(const std::string& path, const TBusMessage& m, uint32_t timeoutMs) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remaining = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };
  int r;
  // A full backlog (EAGAIN) clears as the listener accepts: try again until
  // the time-out.
  while ((r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 &&
         (errno == EAGAIN || errno == EINTR) && remaining() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (r != 0 && errno == ECONNREFUSED) {
    // Nobody listens there any more: a socket left by an ended process.
    ::unlink(path.c_str());
  }
  if (r == 0 && PeerIsSameUser(fd)) {
    unsigned char buf[MessageSize];
    PutU32(buf, m.Msg);
    PutU32(buf + 4, m.WParam);
    PutU32(buf + 8, m.LParam);
    if (WaitFor(fd, POLLOUT, remaining()) &&
        ::send(fd, buf, sizeof buf, MSG_NOSIGNAL) == static_cast<ssize_t>(MessageSize) &&
        WaitFor(fd, POLLIN, remaining())) {
      char ack = 0;
      ok = ::recv(fd, &ack, 1, 0) == 1 && ack == AckByte;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int BroadcastBusMessage(const TBusMessage& message, uint32_t timeoutMs) {
  int delivered = 0;
  std::vector<std::shared_ptr<TIPCBusListener::TState>> local;
  {
    std::lock_guard<std::mutex> guard(gLocalLock);
    for (const auto& w : gLocal)
      if (auto s = w.lock()) local.push_back(std::move(s));
  }
  std::string dir = IPCBusFolder();
  std::string ownPrefix = std::to_string(::getpid()) + "-";
  std::vector<std::string> sockets;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
      if (name.compare(0, ownPrefix.size(), ownPrefix) == 0) continue;  // our own: called directly
      sockets.push_back(dir + "/" + name);
    }
    ::closedir(d);
  }
  for (auto& s : local) {
    s->Call(message);
    ++delivered;
  }
  for (const auto& path : sockets)
    if (SendTo(path, message, timeoutMs)) ++delivered;
  return delivered;
}

}  // namespace Kestro::Platform
