// The one owner of a POSIX file descriptor: closes it when the owner goes,
// unless it was handed on with Release. Movable, never copyable, so a
// descriptor is closed exactly once.
#pragma once

#include <unistd.h>

#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class TOwnedFd {
 public:
  explicit TOwnedFd(int fd = -1) noexcept : FFd(fd) {}
  ~TOwnedFd() { Reset(); }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;
  TOwnedFd(TOwnedFd&& other) noexcept : FFd(other.Release()) {}
  TOwnedFd& operator=(TOwnedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const noexcept { return FFd; }
  explicit operator bool() const noexcept { return FFd >= 0; }
  // Hands the descriptor on; this owner no longer closes it.
  int Release() noexcept {
    int fd = FFd;
    FFd = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`.
  void Reset(int fd = -1) noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

}  // namespace Kestro::Core
