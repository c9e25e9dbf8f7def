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
#include <filesystem>
#include <system_error>
#include <cstring>
#include <vector>

#include "Core/Utils/FilesTestSupport.h"
#include "Platform/IPCBus/Kestro.Platform.IPCBus.h"
#include "Core/Utils/Kestro.Core.Utils.IPC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

using namespace Kestro::Core;
using Kestro::Platform::BroadcastBusMessage;
using Kestro::Platform::IPCBusFolder;
using Kestro::Platform::TIPCBusListener;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;

namespace {

bool WaitReadable(int fd, int ms) {
  struct pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST(IPC, FileHashIsTheElfHashOfUtf16CodeUnits) {
  EXPECT_EQ(HashTextForIPC("abc"), 0x6783u);
  EXPECT_EQ(HashTextForIPC(""), 0u);
  EXPECT_EQ(HashTextForIPC("😀"), 0xE61D0u);  // units D83D DE00, not the UTF-8 bytes
  EXPECT_EQ(HashFileNameForIPC(""), 0u);
  EXPECT_EQ(HashFileNameForIPC("C:\\Proj\\A.rvp5"), HashFileNameForIPC("c:\\proj\\a.rvp5"));
  EXPECT_EQ(HashFileNameForIPC("C:\\Proj\\A.rvp5"), HashTextForIPC("c:\\proj\\a.rvp5"));
  EXPECT_EQ(HashFileNameForIPC("a.rvp5"), HashFileNameForIPC(TPathUtils::GetCurrentDir() + "/x/../a.rvp5"));
  EXPECT_NE(HashFileNameForIPC("/p/É.rvp5"), HashFileNameForIPC("/p/é.rvp5"));  // A-Z folding only
  // A long path makes the top nibble fold back in.
  EXPECT_EQ(HashTextForIPC("abcdefgh") & 0xF0000000u, 0u);
}

TEST(IPC, CheckingACloseRequest) {
  const std::string file = "/projects/Build.rvp5";
  const uint32_t hash = HashFileNameForIPC(file);
  struct TCase {
    TQXWindowMessage Message;
    TQXCloseMessageType Expected;
  };
  const TCase cases[] = {
      {{WM_QXCLOSENICELY, 8, hash}, qxCloseNiceMessage},
      {{WM_QXFORCECLOSE, 8, hash}, qxForceCloseMessage},
      {{WM_QXCLOSENICELY, 7, hash}, qxNotCloseMessage},        // our own broadcast
      {{WM_QXFORCECLOSE, 8, hash + 1}, qxNotCloseMessage},     // another file
      {{WM_QXRELOADPACKAGES, 8, hash}, qxNotCloseMessage},
      {{0x0010, 8, hash}, qxNotCloseMessage},
  };
  for (const auto& c : cases) EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(c.Message, file, 7), c.Expected);
  EXPECT_TRUE(QXMessageIsPackageReloadRequest({WM_QXRELOADPACKAGES, 0, 0}));
  EXPECT_FALSE(QXMessageIsPackageReloadRequest({WM_QXCLOSENICELY, 0, 0}));
  EXPECT_EQ(RegisterWindowMessage("runvale5 quiet close message"), WM_QXCLOSENICELY);
  EXPECT_GE(WM_QXCLOSENICELY, 0xC000u);
}

TEST(IPC, BroadcastReachesTheListenersOfThisProcess) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  std::vector<TQXWindowMessage> got;
  {
    TQXMessageListener listener([&](const TQXWindowMessage& m) { got.push_back(m); });
    QXSendBroadcastCloseRequest("proj.rvp5", false, 7);
    QXSendBroadcastCloseRequest("proj.rvp5", true, 9);
    QXSendReloadPackagesMessage();
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(got[0], "proj.rvp5", 7), qxNotCloseMessage);
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(got[0], "proj.rvp5", 8), qxCloseNiceMessage);
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(got[1], "proj.rvp5", 8), qxForceCloseMessage);
  EXPECT_TRUE(QXMessageIsPackageReloadRequest(got[2]));
  struct stat st;
  ASSERT_EQ(::stat(tmp.File("bus").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The listener's socket is gone with it.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.File("bus")));
}

// A child process that listens, reports what it receives through a pipe, and
// (with `hang`) blocks in its handler.
struct TListeningChild {
  pid_t Pid = -1;
  int Ready[2] = {-1, -1};
  int Got[2] = {-1, -1};
  int Done[2] = {-1, -1};

  explicit TListeningChild(bool hang = false, bool leaveSocket = false) {
    if (::pipe(Ready) != 0 || ::pipe(Got) != 0 || ::pipe(Done) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      auto* listener = new TIPCBusListener([&, hang](const Kestro::Platform::TBusMessage& m) {
        (void)!::write(Got[1], &m, sizeof m);
        if (hang) ::sleep(1);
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
  bool Received(Kestro::Platform::TBusMessage& m, int ms = 5000) {
    return WaitReadable(Got[0], ms) && ::read(Got[0], &m, sizeof m) == sizeof m;
  }
  ~TListeningChild() {
    char c = 1;
    (void)!::write(Done[1], &c, 1);
    int status = 0;
    if (Pid > 0) ::waitpid(Pid, &status, 0);
    for (int* p : {Ready, Got, Done}) {
      ::close(p[0]);
      ::close(p[1]);
    }
  }
};

TEST(IPC, BroadcastReachesAnotherProcessOfTheUser) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  TListeningChild child;
  ASSERT_GT(child.Pid, 0);
  ASSERT_TRUE(child.WaitReady());
  const uint32_t hash = HashFileNameForIPC("/p/x.rvp5");
  EXPECT_EQ(BroadcastBusMessage({WM_QXFORCECLOSE, 8, hash}, cCloseRequestTimeoutMs), 1);
  Kestro::Platform::TBusMessage m;
  ASSERT_TRUE(child.Received(m));
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest({m.Msg, m.WParam, m.LParam}, "/p/x.rvp5", 7), qxForceCloseMessage);
}

TEST(IPC, AHungReceiverOnlyCostsItsTimeOut) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  TListeningChild child(/*hang=*/true);
  ASSERT_TRUE(child.WaitReady());
  // The handler does not return within the time-out: not acknowledged.
  EXPECT_EQ(BroadcastBusMessage({WM_QXRELOADPACKAGES, 0, 0}, 200), 0);
  Kestro::Platform::TBusMessage m;
  EXPECT_TRUE(child.Received(m));
}

TEST(IPC, SocketsOfEndedProcessesAreRemoved) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  {
    TListeningChild child(false, /*leaveSocket=*/true);
    ASSERT_TRUE(child.WaitReady());
  }
  EXPECT_FALSE(std::filesystem::is_empty(tmp.File("bus")));
  EXPECT_EQ(BroadcastBusMessage({WM_QXRELOADPACKAGES, 0, 0}, 500), 0);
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
    TIPCBusListener listener([](const Kestro::Platform::TBusMessage&) {});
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
TEST(IPC, AListenerThatCannotStartItsThreadLeavesNothingBehind) {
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
    const char* filter = "--gtest_filter=IPC.AListenerThatCannotStartItsThreadLeavesNothingBehind";
    ::execl("/proc/self/exe", "TestUtils", filter, static_cast<char*>(nullptr));
    ::_exit(13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: descriptors leaked, 2: socket file left, 1x: set-up failed";
#endif
}

TEST(IPC, BusFolderMustBeTheUsersOwn) {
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

TEST(IPC, ANoticeFromAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  std::atomic<int> calls{0};
  TIPCBusListener listener([&](const Kestro::Platform::TBusMessage&) { ++calls; });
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
    msg[0] = static_cast<unsigned char>(WM_QXFORCECLOSE & 0xFF);
    msg[1] = static_cast<unsigned char>(WM_QXFORCECLOSE >> 8);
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
