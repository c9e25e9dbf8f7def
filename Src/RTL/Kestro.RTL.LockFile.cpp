#include "RTL/Kestro.RTL.LockFile.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kestro::Core {

bool SameFileAtPath(int fd, const std::string& path) noexcept {
  struct stat mine {}, now {};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &now) == 0 && mine.st_dev == now.st_dev &&
         mine.st_ino == now.st_ino;
}

void CloseLockFile(int fd, const std::string& path) noexcept {
  if (fd < 0) return;
  // Unlinked only while locked here: whoever opened the file before and
  // locks it after finds it gone from the path and takes the file then there.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFileAtPath(fd, path)) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace Kestro::Core
