#include "RTL/Kestro.RTL.Outputs.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

namespace Kestro::Core {

namespace {

// From when (CLOCK_MONOTONIC, ms) every output wait ends; never until a
// host sets it.
std::atomic<int64_t> gOutputWaitsEndAt{INT64_MAX};
// The flag of the calling thread's TOutputWaitScope, if any.
// Initial-exec, as a signal handler may read it (WriteFully).
__attribute__((tls_model("initial-exec"))) thread_local const std::atomic<bool>* tOutputWaitEnded = nullptr;
// How often a wait looks whether it is to end (and a named pipe whether
// its reader came, which nothing else tells).
constexpr int cOutputLookMs = 20;

int64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void EndOutputWaitsAfter(long long afterMs) {
  const int64_t at = MonotonicMs() + std::max<long long>(afterMs, 0);
  int64_t set = gOutputWaitsEndAt.load();
  while (at < set && !gOutputWaitsEndAt.compare_exchange_weak(set, at)) {
  }
}

bool OutputWaitEnded() {
  const std::atomic<bool>* ended = tOutputWaitEnded;
  if (ended && ended->load()) return true;
  const int64_t at = gOutputWaitsEndAt.load();
  return at != INT64_MAX && MonotonicMs() >= at;
}

int WaitForOutput(int fd) {
  for (;;) {
    if (OutputWaitEnded()) return ECANCELED;
    if (fd < 0) {
      const timespec pause{0, cOutputLookMs * 1000000L};
      ::nanosleep(&pause, nullptr);
      return OutputWaitEnded() ? ECANCELED : 0;
    }
    pollfd wait{fd, POLLOUT, 0};
    const int n = ::poll(&wait, 1, cOutputLookMs);
    // Ready, or an error the next write reports.
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return 0;
  }
}

TOutputWaitScope::TOutputWaitScope(const std::atomic<bool>& ended) : FPrevious(tOutputWaitEnded) {
  tOutputWaitEnded = &ended;
}

TOutputWaitScope::~TOutputWaitScope() { tOutputWaitEnded = FPrevious; }

namespace {

// How names of descriptors are read (SetDescriptorNameMap).
std::atomic<TDescriptorNameMap> gDescriptorNameMap{nullptr};

}  // namespace

std::string FolderOfName(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : fileName.substr(0, slash));
}

int NextLinkInChain(const std::string& link, std::string& next) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
  if (n < 0) return errno;
  if (n == 0) return ENOENT;
  if (static_cast<size_t>(n) >= text.size()) return ENAMETOOLONG;
  text.resize(static_cast<size_t>(n));
  next = text[0] == '/' ? text : FolderOfName(link) + "/" + text;
  return 0;
}

void SetDescriptorNameMap(TDescriptorNameMap map) { gDescriptorNameMap.store(map); }

int MapDescriptorName(int named) {
  const TDescriptorNameMap map = gDescriptorNameMap.load();
  return map ? map(named) : named;
}

int DescriptorNamedBy(const std::string& fileName) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  std::string name = fileName;
  for (int links = 0; links <= 40; ++links) {
    for (const std::string& prefix : {std::string("/proc/self/fd/"), std::string("/dev/fd/"),
                                      std::string("/proc/thread-self/fd/"), own}) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string number = name.substr(prefix.size());
      if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
      return std::stoi(number);
    }
    struct stat st;
    std::string next;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || NextLinkInChain(name, next) != 0) return -1;
    name = std::move(next);
  }
  return -1;
}

}  // namespace Kestro::Core
