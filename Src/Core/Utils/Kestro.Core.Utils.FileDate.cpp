/*
 * Reads and sets file times through a descriptor opened for the one call, converting between UTC
 * seconds with nanoseconds and local date-times. Reading uses statx, which can report a birth
 * time; writing uses futimens, which has no place for one. The setters convert their times before
 * opening the file, so a failed conversion leaves the file untouched and returns false.
 */
#include "Core/Utils/Kestro.Core.Utils.FileDate.h"
#include "RTL/Kestro.RTL.OwnedFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace Kestro::Core {

namespace {

TDateTime ToLocal(const struct statx_timestamp& ts) {
  return IncMilliSecond(UnixToDateTime(ts.tv_sec, false), ts.tv_nsec / 1000000);
}

// A local date-time as a time of the file system (raises for a local time
// that does not exist).
struct timespec ToTimespec(TDateTime local) {
  TDateTime utc = LocalToUniversal(local);
  // A date-time counts days in floating point, so the product can fall just short of a whole
  // millisecond; rounding keeps it from losing one.
  auto ms = static_cast<int64_t>(std::llround((utc - UnixDateDelta) * static_cast<double>(MSecsPerDay)));
  int64_t sec = ms / 1000, rem = ms % 1000;
  // Division cuts towards zero, but tv_nsec must not be negative: -1 ms before this step is 0 s
  // and -1 ms, after it -1 s and 999 ms.
  if (rem < 0) {
    rem += 1000;
    --sec;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * 1000000);
  return ts;
}

// Reads the times of a file opened for reading.
bool ReadTimes(const std::string& fileName, struct statx& sx) {
  if (fileName.find('\0') != std::string::npos) return false;
  // Non-blocking, so that a named pipe does not wait for a writer.
  TOwnedFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself.
  return ::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) == 0;
}

// Needs write permission on the file; a folder cannot be opened for writing and so gives false.
bool WriteTimes(const std::string& fileName, const struct timespec times[2]) {
  if (fileName.find('\0') != std::string::npos) return false;
  // Non-blocking, so that a named pipe does not wait for a reader.
  TOwnedFd fd(::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  return ::futimens(fd.Get(), times) == 0;
}

}  // namespace

bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& modified, TDateTime& accessed) {
  created = modified = accessed = 0;
  struct statx sx;
  if (!ReadTimes(fileName, sx)) return false;
  // The mask tells whether the file system supplied a birth time; without it created stays 0.
  if (sx.stx_mask & STATX_BTIME) created = ToLocal(sx.stx_btime);
  modified = ToLocal(sx.stx_mtime);
  accessed = ToLocal(sx.stx_atime);
  return true;
}

bool GetFileTimes(const std::string& fileName, TDateTime& dateTime, TFileTimes which) {
  dateTime = 0;
  struct statx sx;
  if (!ReadTimes(fileName, sx)) return false;
  switch (which) {
    case ftCreated:
      if (!(sx.stx_mask & STATX_BTIME)) return false;
      dateTime = ToLocal(sx.stx_btime);
      return true;
    case ftModified:
      dateTime = ToLocal(sx.stx_mtime);
      return true;
    case ftAccessed:
      dateTime = ToLocal(sx.stx_atime);
      return true;
  }
  return false;
}

bool SetFileTimes(const std::string& fileName, TDateTime created, TDateTime modified, TDateTime accessed) {
  try {
    // futimens expects the access time first, then the modification time.
    struct timespec times[2] = {ToTimespec(accessed), ToTimespec(modified)};
    if (!WriteTimes(fileName, times)) return false;
    // Both times are written by now, so a false from here on concerns only the creation time.
    if (created == 0) return true;
    struct statx sx;
    if (!ReadTimes(fileName, sx) || !(sx.stx_mask & STATX_BTIME)) return false;
    return std::fabs(ToLocal(sx.stx_btime) - created) * SecsPerDay < 1.0;
  } catch (const std::exception&) {
    return false;
  }
}

bool SetFileTimes(const std::string& fileName, TDateTime dateTime, TFileTimes which) {
  if (which == ftCreated) return false;
  try {
    struct timespec keep;
    keep.tv_sec = 0;
    // UTIME_OMIT makes futimens leave that time as it is, so the one not chosen needs no reading
    // first.
    keep.tv_nsec = UTIME_OMIT;
    struct timespec times[2] = {keep, keep};
    times[which == ftAccessed ? 0 : 1] = ToTimespec(dateTime);
    return WriteTimes(fileName, times);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Kestro::Core
