// The message bus between host processes of one user: delivery to another
// process, time-outs, sockets of ended processes, a listener that cannot
// start, the bus folder's owner and mode, and the peer-user check.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Platform/FilesTestSupport.h"
#include "Platform/IPCBus/Kestro.Platform.IPCBus.h"
#include "RTL/Kestro.RTL.Exceptions.h"

using Kestro::Core::EOSError;
using Kestro::Platform::BroadcastBusMessage;
using Kestro::Platform::IPCBusFolder;
using Kestro::Platform::TBusMessage;
using Kestro::Platform::TIPCBusListener;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;

namespace {

// A message number of the registered range; the bus carries any number.
constexpr uint32_t cNotice = 0xC123u;

bool WaitReadable(int fd, int ms) {
  struct pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// A child process that listens, reports what it receives through a pipe, and
// (with `hang`) blocks in its handler until the test ends.
struct TListeningChild {
  pid_t Pid = -1;
  int Ready[2] = {-1, -1};
  int Got[2] = {-1, -1};
  int Done[2] = {-1, -1};

  explicit TListeningChild(bool hang = false, bool leaveSocket = false) {
    if (::pipe(Ready) != 0 || ::pipe(Got) != 0 || ::pipe(Done) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      auto* listener = new TIPCBusListener([&, hang](const TBusMessage& m) {
        (void)!::write(Got[1], &m, sizeof m);
        char c = 0;
        if (hang) (void)!::read(Done[0], &c, 1);
      });
      char c = 1;
      (void)!::write(Ready[1], &c, 1);
      if (leaveSocket) ::_exit(0);  // ends without removing its socket
      (void)!::read(Done[0], &c, 1);
      delete listener;
      ::_exit(0);
    }
  }
  bool WaitReady() { return WaitReadable(Ready[0], 5000); }
  bool Received(TBusMessage& m, int ms = 5000) {
    return WaitReadable(Got[0], ms) && ::read(Got[0], &m, sizeof m) == sizeof m;
  }
  ~TListeningChild() {
    // One byte for a hung handler, one for the child's main thread.
    const char c[2] = {1, 1};
    (void)!::write(Done[1], c, 2);
    int status = 0;
    if (Pid > 0) ::waitpid(Pid, &status, 0);
    for (int* p : {Ready, Got, Done}) {
      ::close(p[0]);
      ::close(p[1]);
    }
  }
};

TEST(IPCBus, BroadcastReachesAnotherProcessOfTheUser) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  TListeningChild child;
  ASSERT_GT(child.Pid, 0);
  ASSERT_TRUE(child.WaitReady());
  EXPECT_EQ(BroadcastBusMessage({cNotice, 8, 0xDEADBEEFu}, 5000), 1);
  TBusMessage m;
  ASSERT_TRUE(child.Received(m));
  EXPECT_EQ(m.Msg, cNotice);
  EXPECT_EQ(m.WParam, 8u);
  EXPECT_EQ(m.LParam, 0xDEADBEEFu);
}

TEST(IPCBus, AHungReceiverOnlyCostsItsTimeOut) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  TListeningChild child(/*hang=*/true);
  ASSERT_TRUE(child.WaitReady());
  // The handler does not return within the time-out: not acknowledged.
  EXPECT_EQ(BroadcastBusMessage({cNotice, 0, 0}, 200), 0);
  TBusMessage m;
  EXPECT_TRUE(child.Received(m));
}

TEST(IPCBus, SocketsOfEndedProcessesAreRemoved) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  {
    TListeningChild child(false, /*leaveSocket=*/true);
    ASSERT_TRUE(child.WaitReady());
  }
  EXPECT_FALSE(std::filesystem::is_empty(tmp.File("bus")));
  EXPECT_EQ(BroadcastBusMessage({cNotice, 0, 0}, 500), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.File("bus")));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
int OpenDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The child half of the next test, run in a fresh process (re-executed, so
// that no stack of an ended thread is cached for reuse): limits the address
// space so that a new thread's stack cannot be mapped, makes a listener and
// exits with 0 when it failed leaving no descriptor and no socket file.
[[noreturn]] void ListenerWithoutThreadChild(const std::string& bus) {
  const int before = OpenDescriptorCount();
  rlimit old{};
  ::getrlimit(RLIMIT_AS, &old);
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20);
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(10);
  int code = 0;
  try {
    TIPCBusListener listener([](const TBusMessage&) {});
    code = 11;  // the thread started after all: nothing shown
  } catch (const std::system_error&) {
  } catch (...) {
    code = 12;
  }
  ::setrlimit(RLIMIT_AS, &old);
  if (code == 0 && OpenDescriptorCount() != before) code = 1;
  if (code == 0 && !std::filesystem::is_empty(bus)) code = 2;
  ::_exit(code);
}
#endif

// A listener whose thread cannot start fails without leaking its socket,
// its pipe or its socket file.
TEST(IPCBus, AListenerThatCannotStartItsThreadLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not work with a sanitizer's shadow memory";
#else
  if (const char* bus = std::getenv("KESTRO_TEST_LISTENER_CHILD")) ListenerWithoutThreadChild(bus);
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  TScopedEnv child("KESTRO_TEST_LISTENER_CHILD", IPCBusFolder());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* filter = "--gtest_filter=IPCBus.AListenerThatCannotStartItsThreadLeavesNothingBehind";
    ::execl("/proc/self/exe", "TestPlatform", filter, static_cast<char*>(nullptr));
    ::_exit(13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: descriptors leaked, 2: socket file left, 1x: set-up failed";
#endif
}

TEST(IPCBus, BusFolderMustBeTheUsersOwn) {
  TTempFolder tmp;
  const std::string bus = tmp.File("bus");
  ASSERT_EQ(::mkdir(bus.c_str(), 0777), 0);
  ::chmod(bus.c_str(), 0777);
  TScopedEnv dir("KESTRO_IPC_DIR", bus);
  EXPECT_EQ(IPCBusFolder(), bus);
  struct stat st;
  ASSERT_EQ(::stat(bus.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // opened to others: closed again
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(bus.c_str(), 65534, 65534), 0);
    EXPECT_THROW(IPCBusFolder(), EOSError);
  }
}

TEST(IPCBus, ANoticeFromAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  std::atomic<int> calls{0};
  TIPCBusListener listener([&](const TBusMessage&) { ++calls; });
  // Let the other user reach the socket, so that only the credential check
  // stands in its way.
  ::chmod(tmp.Path().c_str(), 0711);
  ::chmod(tmp.File("bus").c_str(), 0711);
  ::chmod(listener.SocketPath().c_str(), 0777);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener.SocketPath().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    unsigned char msg[12] = {};
    msg[0] = static_cast<unsigned char>(cNotice & 0xFF);
    msg[1] = static_cast<unsigned char>(cNotice >> 8);
    if (::send(fd, msg, sizeof msg, MSG_NOSIGNAL) != sizeof msg) ::_exit(0);  // refused at once
    char ack = 0;
    ::_exit(WaitReadable(fd, 2000) && ::recv(fd, &ack, 1, 0) == 1 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // connected, but never acknowledged
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
