#include "RTL/Kestro.RTL.Streams.h"

#include "RTL/Kestro.RTL.Outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace Kestro::Core {

std::string SysErrorMessage(int errorCode) {
  char buf[256];
  // The GNU strerror_r returns the text (which may not be `buf`).
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int errorCode) {
  throw EOSError("System Error.  Code: " + std::to_string(errorCode) + ".\n" + SysErrorMessage(errorCode));
}

void WriteAllToHandle(int handle, const void* buffer, int64_t count) {
  if (const int err = WriteFully(handle, static_cast<const char*>(buffer), static_cast<size_t>(count)); err != 0)
    RaiseLastOSError(err);
}

int WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking file: wait until it takes more.
      if (const int err = WaitForOutput(fd); err != 0) return err;
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

int64_t ReadFromHandle(int handle, void* buffer, int64_t count) {
  auto* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(handle, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int CreateFolders(const std::string& dir, unsigned mode, std::string* failedFolder) {
  namespace fs = std::filesystem;
  fs::path prefix;
  for (const fs::path& part : fs::path(dir)) {
    if (part.empty()) continue;  // a trailing separator
    prefix /= part;
    std::error_code ec;
    if (fs::is_directory(prefix, ec)) continue;
    // mkdir itself, not fs::create_directory: it takes the mode, so a new
    // folder is never more open than asked.
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      const int err = errno;
      if (failedFolder) *failedFolder = prefix.string();
      return err;
    }
  }
  return 0;
}

namespace {

// Temporary files of a replacement are named "<file>.~<pid>-<random>.tmp"
// beside the file.
std::string TemporaryPrefix(const std::string& fileName) { return fileName + ".~"; }

// Removes the temporary files that earlier saves of `fileName` left behind
// when their process was killed: regular files of our naming, owned by this
// user, whose process no longer runs. A save in progress elsewhere (its
// process alive, this one included) keeps its file.
void RemoveStaleTemporaries(const std::string& fileName) {
  const std::string dir = FolderOfName(fileName);
  const std::string base = fileName.substr(fileName.rfind('/') + 1);
  const std::string prefix = TemporaryPrefix(base);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dirFd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - 4) != ".tmp")
      continue;
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      if (c < '0' || c > '9' || pid > 100000000) {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    for (char c : rest.substr(dash + 1)) digits = digits && c >= '0' && c <= '9';
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its process still runs
    struct stat st;
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(d);
}

// Makes a completed rename durable: the folder's entry reaches the disk.
void SyncFolderOfName(const std::string& fileName) {
  int fd = ::open(FolderOfName(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Whether a name with the status `st` in `folder` was put into a shared
// folder (one anybody may write, with the sticky bit, as /tmp) by another
// user: neither this user nor the folder's owner. The system refuses to
// follow such a link (fs.protected_symlinks); the same holds here for the
// links an output follows and the pipes and devices it writes in place, so
// that a name another user planted cannot redirect an output.
bool PlantedByAnother(const std::string& folder, const struct stat& st) {
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return shared && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid;
}

// The path a chain of symbolic links starting at `fileName` ends at: each
// link's text read relative to the folder of the link, as the system reads
// it. The end is a name that is no link, or a missing one; its folder is
// made canonical so that the temporary file of a replacement is named after
// the file it replaces. 0, or the system's error number (EACCES for a link
// another user planted in a shared folder).
int FollowLinks(const std::string& fileName, std::string& end) {
  std::string name = fileName;
  // The system gives up on a path after 40 links; so does this.
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == 40) return ELOOP;
    if (PlantedByAnother(FolderOfName(name), st)) return EACCES;
    std::string next;
    if (const int err = NextLinkInChain(name, next); err != 0) return err;
    name = std::move(next);
  }
  end = name;
  if (name == fileName) return 0;
  if (char* folder = ::realpath(FolderOfName(name).c_str(), nullptr)) {
    const std::string base = name.substr(name.rfind('/') + 1);
    end = std::string(folder) + (std::string_view(folder) == "/" ? "" : "/") + base;
    ::free(folder);
  }
  return 0;
}

// A stream connection to the socket `fileName` listens on, non-blocking;
// while the listener's queue is full it waits (WaitForOutput). -1 with
// errno set when it cannot.
int ConnectInPlace(const std::string& fileName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fileName.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, fileName.data(), fileName.size());
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int err = errno;
    ::close(fd);
    if (err != EAGAIN && err != EINTR) {
      errno = err;
      return -1;
    }
    if (const int ended = WaitForOutput(-1); ended != 0) {
      errno = ended;
      return -1;
    }
  }
}

// Opens a device, pipe or socket named `fileName` for writing where it is,
// non-blocking, so that every wait for it is one WaitForOutput can end: a
// named pipe waits for its reader, a socket takes a stream connection.
// Nothing is created: a name that has gone since it was looked at fails.
// -1 with errno set when it cannot.
int OpenInPlace(const std::string& fileName) {
  for (;;) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || errno == EINTR) {
      if (fd >= 0) return fd;
      continue;
    }
    struct stat st;
    if (errno != ENXIO || ::stat(fileName.c_str(), &st) != 0) return -1;
    if (S_ISSOCK(st.st_mode)) return ConnectInPlace(fileName);
    if (!S_ISFIFO(st.st_mode)) {
      errno = ENXIO;
      return -1;
    }
    // A named pipe without a reader: nothing says when one comes, so the
    // open is tried again until it does.
    if (const int ended = WaitForOutput(-1); ended != 0) {
      errno = ended;
      return -1;
    }
  }
}

// The process's own open file of the pipe descriptor `fd` stands for,
// non-blocking (a pipe has no position to keep), so that a write to it
// waits where WaitForOutput can end it; a copy of `fd` for anything else
// (or when the pipe cannot be opened so). -1 with errno set when neither
// can be had.
int OwnOutputDescriptor(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (own >= 0) return own;
  }
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

int DecideOutputTarget(const std::string& fileName, TOutputTarget& target) {
  // The system would stop at a NUL and write another file.
  if (fileName.empty() || fileName.find('\0') != std::string::npos) return EINVAL;
  std::string end;
  if (const int err = FollowLinks(fileName, end); err != 0) return err;
  struct stat st;
  if (int fd = DescriptorNamedBy(fileName); fd >= 0) {
    if ((fd = MapDescriptorName(fd)) < 0) return EBADF;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    target = {TOutputWay::InPlace, fileName, fd};
    return 0;
  }
  if (::stat(fileName.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) {
      struct stat own;
      if (::lstat(end.c_str(), &own) == 0 && !S_ISLNK(own.st_mode) && PlantedByAnother(FolderOfName(end), own))
        return EACCES;
      // Opened by the name as given: a link such as /proc/self/fd/1 leads
      // to a pipe or terminal that has no path of its own.
      target = {TOutputWay::InPlace, fileName, -1};
      return 0;
    }
  } else if (errno != ENOENT) {
    return errno;
  }
  target = {TOutputWay::Replace, end, -1};
  return 0;
}

int TReplacementFile::Open(const std::string& outputName, unsigned newFileMode, TReplaceMode replaceMode,
                           TOutputName nameRule) {
  Discard();
  TOutputTarget target;
  if (nameRule == TOutputName::Own) {
    if (outputName.empty() || outputName.find('\0') != std::string::npos) return EINVAL;
    target = {TOutputWay::Replace, outputName, -1};
  }
  // A name that changes its kind between the look and the open (a pipe made
  // where a file was) is looked at again, a few times at most.
  for (int tries = 0; nameRule == TOutputName::AsNamed && tries < 3; ++tries) {
    if (const int err = DecideOutputTarget(outputName, target); err != 0) return err;
    if (target.Way == TOutputWay::Replace) break;
    if (target.Descriptor >= 0) {
      const int fd = OwnOutputDescriptor(target.Descriptor);
      if (fd < 0) return errno;
      FFileName = target.FileName;
      FHandle = fd;
      return 0;
    }
    const int fd = OpenInPlace(target.FileName);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      FFileName = target.FileName;
      FHandle = fd;
      return 0;
    }
    ::close(fd);
  }
  if (target.Way != TOutputWay::Replace) return EAGAIN;
  const std::string& fileName = target.FileName;
  RemoveStaleTemporaries(fileName);
  std::random_device random;
  const std::string temp =
      TemporaryPrefix(fileName) + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".tmp";
  // The permission bits of the file replaced are kept only when it is a
  // regular file of this user (not a link an own file replaces, whose target
  // may be anybody's file), and never the set-user-ID, set-group-ID or
  // sticky bits.
  struct stat st;
  const bool keepOld = ::lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  mode_t mode = static_cast<mode_t>(newFileMode) & 0777;
  if (keepOld) {
    mode = st.st_mode & 0777;
    if (replaceMode == TReplaceMode::Tighten) mode &= static_cast<mode_t>(newFileMode);
  }
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  FFileName = fileName;
  FTemporary = temp;
  FHandle = fd;
  // The creation mask may have narrowed the old file's bits.
  if (keepOld && ::fchmod(fd, mode) != 0) {
    const int err = errno;
    Discard();
    return err;
  }
  return 0;
}

int TReplacementFile::Commit() {
  if (FHandle < 0) return EBADF;
  int err = 0;
  if (InPlace()) {
    // A pipe, terminal or socket has nothing to force to a disk (EINVAL);
    // a disk device has.
    if (::fsync(FHandle) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (::close(FHandle) != 0 && err == 0 && errno != EINTR) err = errno;
    FHandle = -1;
    return err;
  }
  if (::fsync(FHandle) != 0) err = errno;
  if (::close(FHandle) != 0 && err == 0) err = errno;
  FHandle = -1;
  if (err == 0 && ::rename(FTemporary.c_str(), FFileName.c_str()) != 0) err = errno;
  if (err != 0) {
    Discard();
    return err;
  }
  FTemporary.clear();
  SyncFolderOfName(FFileName);
  return 0;
}

void TReplacementFile::Discard() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
  FTemporary.clear();
}

int ReplaceFileContents(const std::string& fileName, std::string_view bytes, unsigned newFileMode,
                        TReplaceMode replaceMode, TOutputName nameRule) {
  TReplacementFile file;
  if (const int err = file.Open(fileName, newFileMode, replaceMode, nameRule); err != 0) return err;
  // A failure leaves the temporary file to go with `file`.
  if (const int err = WriteFully(file.Handle(), bytes.data(), bytes.size()); err != 0) return err;
  return file.Commit();
}

// --- TStream ----------------------------------------------------------------

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("The stream cannot change its size"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    int64_t n = Read(p, count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  int64_t done = 0;
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), 0x10000)));
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

std::string TStream::ReadToEnd() {
  std::string out;
  char buf[65536];
  for (;;) {
    int64_t n = Read(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// --- THandleStream ----------------------------------------------------------

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) RaiseLastOSError();
  }
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  WriteAllToHandle(FHandle, buffer, count);
  return count;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) RaiseLastOSError();
  return r;
}

void THandleStream::SetSize(int64_t newSize) {
  int64_t pos = GetPosition();
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
  if (pos > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

// --- TFileStream ------------------------------------------------------------

namespace {
int OpenFlags(uint16_t mode) {
  if ((mode & fmCreate) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  switch (mode & 3) {
    case fmOpenWrite:
      return O_WRONLY;
    case fmOpenReadWrite:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights)
    : THandleStream(-1), FFileName(fileName) {
  bool create = (mode & fmCreate) == fmCreate;
  // The system would stop at a NUL and open another file.
  if (fileName.find('\0') != std::string::npos) {
    std::string text = "\"" + fileName + "\". The file name contains a NUL character";
    if (create) throw EFCreateError("Cannot create file " + text);
    throw EFOpenError("Cannot open file " + text);
  }
  int fd;
  do {
    fd = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, static_cast<mode_t>(rights));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    std::string text = "\"" + fileName + "\". " + SysErrorMessage(err);
    if (create) throw EFCreateError("Cannot create file " + text);
    throw EFOpenError("Cannot open file " + text);
  }
  FHandle = fd;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// --- TMemoryStream ----------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = static_cast<int64_t>(FData.size());
  if (count <= 0 || FPosition >= size) return 0;
  int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end;
  if (__builtin_add_overflow(FPosition, count, &end)) throw EWriteError("Stream write error");
  const auto size = static_cast<int64_t>(FData.size());
  if (end > size) {
    // Only a gap left by a seek past the end reads as zeros; the rest is
    // written at once.
    FData.resize(static_cast<size_t>(end));
    if (FPosition > size) std::memset(FData.data() + size, 0, static_cast<size_t>(FPosition - size));
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? FPosition
                                                    : static_cast<int64_t>(FData.size());
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) throw EStreamError("Invalid stream position");
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  const size_t size = FData.size();
  FData.resize(static_cast<size_t>(newSize));
  if (FData.size() > size) std::memset(FData.data() + size, 0, FData.size() - size);  // grown: zeros
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t size = stream.GetSize();
  FData.assign(static_cast<size_t>(size), 0);  // a read that fails part way leaves zeros behind it
  if (size > 0) stream.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (!FData.empty()) stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// --- TStringStream ----------------------------------------------------------

TStringStream::TStringStream(std::string_view text, const TEncoding* encoding)
    : FEncoding(encoding ? encoding : TEncoding::Default()) {
  WriteString(text);
  FPosition = 0;
}

std::string TStringStream::DataString() const { return FEncoding->GetString(View()); }

void TStringStream::WriteString(std::string_view text) { WriteBytes(FEncoding->GetBytes(text)); }

}  // namespace Kestro::Core
