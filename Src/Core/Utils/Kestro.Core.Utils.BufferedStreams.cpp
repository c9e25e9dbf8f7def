#include "Core/Utils/Kestro.Core.Utils.BufferedStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Core/Utils/Kestro.Core.Utils.Path.h"

namespace Kestro::Core {

namespace {

void SeekHandle(int fd, int64_t pos) {
  if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) RaiseLastOSError();
}

// Small fixed-size values are copied as single values.
inline void CopyBytes(void* dst, const void* src, int64_t count) {
  switch (count) {
    case 1: std::memcpy(dst, src, 1); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 8: std::memcpy(dst, src, 8); break;
    default: std::memcpy(dst, src, static_cast<size_t>(count)); break;
  }
}

// Whether `count` bytes at `offset` lie within a buffer of `size` bytes.
bool FitsIn(size_t size, int64_t offset, int64_t count) {
  return offset >= 0 && count >= 0 && static_cast<uint64_t>(offset) <= size &&
         static_cast<uint64_t>(count) <= size - static_cast<uint64_t>(offset);
}

}  // namespace

// --- TpsBufferedHandleStream ---------------------------------------------------

TpsBufferedHandleStream::TpsBufferedHandleStream(int aHandle, int32_t aBufSize) : bhsHandle(aHandle) {
  if (aBufSize <= 0) throw EArgumentException("The page size of a buffered stream must be positive");
  int64_t rounded = (static_cast<int64_t>(aBufSize) + 1023) / 1024 * 1024;
  bhsPageSize = static_cast<int32_t>(std::min<int64_t>(rounded, MaxPageSize));
  bhsPage.resize(static_cast<size_t>(bhsPageSize));
  off_t end = ::lseek(bhsHandle, 0, SEEK_END);
  if (end < 0) RaiseLastOSError();
  bhsSize = end;
}

TpsBufferedHandleStream::~TpsBufferedHandleStream() {
  try {
    Commit();
  } catch (...) {
    // A destructor cannot report it; callers that care call Commit first.
  }
}

void TpsBufferedHandleStream::LoadPage() {
  SeekHandle(bhsHandle, bhsPageStart);
  int64_t n = ReadFromHandle(bhsHandle, bhsPage.data(), bhsPageSize);
  if (n == 0) RaiseLastOSError(errno != 0 ? errno : EIO);
  bhsByteCount = n;
}

void TpsBufferedHandleStream::WritePage() {
  SeekHandle(bhsHandle, bhsPageStart);
  WriteAllToHandle(bhsHandle, bhsPage.data(), bhsByteCount);
  bhsDirty = false;
  if (bhsMustFlush && ::fsync(bhsHandle) != 0) RaiseLastOSError();
}

int64_t TpsBufferedHandleStream::Read(void* buffer, int64_t count) {
  int64_t pos = bhsPageStart + bhsPosInPage;
  count = std::min(count, bhsSize - pos);
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (bhsByteCount == 0) LoadPage();
    int64_t n = std::min(count - done, bhsByteCount - bhsPosInPage);
    if (n <= 0) break;  // the file is shorter than the stream believes
    std::memcpy(out + done, bhsPage.data() + bhsPosInPage, static_cast<size_t>(n));
    bhsPosInPage += n;
    done += n;
    if (bhsPosInPage == bhsPageSize) {
      if (bhsDirty) WritePage();
      bhsPageStart += bhsPageSize;
      bhsPosInPage = 0;
      bhsByteCount = 0;
    }
  }
  return done;
}

int64_t TpsBufferedHandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // Load a page that lies within the file first, so that a partial write
    // keeps the bytes around it.
    if (bhsByteCount == 0 && bhsPageStart < bhsSize) LoadPage();
    int64_t n = std::min(count - done, bhsPageSize - bhsPosInPage);
    std::memcpy(bhsPage.data() + bhsPosInPage, in + done, static_cast<size_t>(n));
    bhsPosInPage += n;
    done += n;
    bhsDirty = true;
    bhsByteCount = std::max(bhsByteCount, bhsPosInPage);
    bhsSize = std::max(bhsSize, bhsPageStart + bhsByteCount);
    if (bhsPosInPage == bhsPageSize) {
      WritePage();
      bhsPageStart += bhsPageSize;
      bhsPosInPage = 0;
      bhsByteCount = 0;
    }
  }
  return count;
}

int64_t TpsBufferedHandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? bhsPageStart + bhsPosInPage
                                                    : bhsSize;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > bhsSize) RaiseLastOSError(EINVAL);
  int64_t pageStart = target - target % bhsPageSize;
  if (pageStart != bhsPageStart) {
    if (bhsDirty) WritePage();
    bhsPageStart = pageStart;
    bhsByteCount = 0;
  }
  bhsPosInPage = target - bhsPageStart;
  return target;
}

void TpsBufferedHandleStream::SetSize(int64_t newSize) {
  if (newSize < 0) RaiseLastOSError(EINVAL);
  // The page goes to the file first and is read again afterwards, so that
  // it neither writes back bytes past a new end nor misses bytes a larger
  // size adds.
  if (bhsDirty) WritePage();
  bhsByteCount = 0;
  bhsSize = newSize;
  if (bhsPageStart + bhsPosInPage > newSize) Seek(newSize, TSeekOrigin::soBeginning);
  if (::ftruncate(bhsHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
}

void TpsBufferedHandleStream::Commit() {
  if (!bhsDirty) return;
  WritePage();
  if (::fsync(bhsHandle) != 0) RaiseLastOSError();
}

// --- TpsBufferedFileStream ------------------------------------------------------

int TpsBufferedFileStream::OpenHandle(const std::string& fileName, uint16_t mode) {
  int flags;
  if ((mode & fmCreate) == fmCreate)
    flags = O_RDWR | O_CREAT | O_TRUNC;
  else
    flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  int fd;
  do {
    fd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseLastOSError();
  return fd;
}

TpsBufferedFileStream::TpsBufferedFileStream(const std::string& aFileName, uint16_t aOpenMode, int32_t aBufSize)
    : TpsBufferedHandleStream(OpenHandle(aFileName, aOpenMode), aBufSize),
      bfsFileName(TPathUtils::ExpandFileName(aFileName)) {}

TpsBufferedFileStream::~TpsBufferedFileStream() {
  try {
    Commit();
  } catch (...) {
    // A destructor must not throw; callers that need to know call Commit
    // themselves.
  }
  ::close(bhsHandle);
}

// --- TBufferedFileStream --------------------------------------------------------

TBufferedFileStream::TBufferedFileStream(const std::string& aFileName, uint16_t mode, int32_t bufferSize)
    : TFileStream(aFileName, mode) {
  Init(bufferSize);
}

TBufferedFileStream::TBufferedFileStream(const std::string& aFileName, uint16_t mode, uint32_t rights,
                                         int32_t bufferSize)
    : TFileStream(aFileName, mode, rights) {
  Init(bufferSize);
}

TBufferedFileStream::TBufferedFileStream(int handle, const std::string& aFileName, int32_t bufferSize)
    : TFileStream(handle, aFileName) {
  Init(bufferSize);
}

void TBufferedFileStream::Init(int32_t bufferSize) {
  if (bufferSize <= 0) throw EArgumentException("The window size of a buffered stream must be positive");
  FBufferSize = bufferSize;
  FBuffer.resize(static_cast<size_t>(bufferSize));
  // A pipe, terminal or socket only takes bytes in order: the stream
  // counts them instead of seeking, and a seek away from their end fails.
  // So is a handle given past its start (standard output sent to a file,
  // written through its descriptor): what stands before it is not the
  // stream's to overwrite.
  const off_t at = ::lseek(FHandle, 0, SEEK_CUR);
  const bool inOrder = at < 0 && errno == ESPIPE;
  FStreamedTo = inOrder || at > 0 ? 0 : -1;
  // A file opened for writing only has nothing to read into the window;
  // nor has a pipe, terminal or socket, whatever its mode: a read would
  // take what the other end sends (a socket's peer, a terminal's keys) and
  // wait for it, never what the stream wrote.
  FCanRead = (::fcntl(FHandle, F_GETFL) & O_ACCMODE) != O_WRONLY && !inOrder;
  FFilePos = 0;
  SyncBuffer(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  try {
    WritePending();
  } catch (...) {
    // A destructor cannot report it; callers that care call FlushBuffer.
  }
}

void TBufferedFileStream::MoveHandleTo(int64_t pos) {
  if (FStreamedTo < 0) SeekHandle(FHandle, pos);
  else if (pos != FStreamedTo) RaiseLastOSError(ESPIPE);
}

void TBufferedFileStream::WritePending() {
  if (!FModified) return;
  MoveHandleTo(FBufStartPos);
  WriteAllToHandle(FHandle, FBuffer.data(), FBufEndPos - FBufStartPos);
  if (FStreamedTo >= 0) {
    // What a pipe took cannot be written again: the window starts after it.
    Streamed(FBufEndPos - FBufStartPos);
    FBufStartPos = FBufEndPos;
  }
  FModified = false;
}

void TBufferedFileStream::SyncBuffer(bool reRead) {
  WritePending();
  MoveHandleTo(FFilePos);
  FBufStartPos = FFilePos;
  FBufEndPos = FFilePos;
  if (reRead && FCanRead) FBufEndPos = FFilePos + ReadFromHandle(FHandle, FBuffer.data(), FBufferSize);
}

void TBufferedFileStream::FlushBuffer() { WritePending(); }

int64_t TBufferedFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (count < FBufferSize) {
    if (FFilePos < FBufStartPos || FFilePos + count > FBufEndPos) SyncBuffer(true);
    int64_t n = std::min(count, FBufEndPos - FFilePos);
    if (n <= 0) return 0;
    CopyBytes(buffer, FBuffer.data() + (FFilePos - FBufStartPos), n);
    FFilePos += n;
    return n;
  }
  SyncBuffer(false);
  int64_t n = ReadFromHandle(FHandle, static_cast<char*>(buffer), count);
  FFilePos += n;
  FBufStartPos = FBufEndPos = FFilePos;
  return n;
}

int64_t TBufferedFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (count < FBufferSize) {
    if (FFilePos < FBufStartPos || FFilePos > FBufEndPos || FFilePos + count > FBufStartPos + FBufferSize)
      SyncBuffer(true);
    CopyBytes(FBuffer.data() + (FFilePos - FBufStartPos), buffer, count);
    FModified = true;
    FFilePos += count;
    FBufEndPos = std::max(FBufEndPos, FFilePos);
    return count;
  }
  SyncBuffer(false);
  WriteAllToHandle(FHandle, static_cast<const char*>(buffer), count);
  Streamed(count);
  FFilePos += count;
  FBufStartPos = FBufEndPos = FFilePos;
  return count;
}

int64_t TBufferedFileStream::Read(std::vector<uint8_t>& buffer, int64_t offset, int64_t count) {
  if (!FitsIn(buffer.size(), offset, count))
    throw EArgumentOutOfRangeException("Argument out of range");
  return Read(buffer.data() + offset, count);
}

int64_t TBufferedFileStream::Write(const std::vector<uint8_t>& buffer, int64_t offset, int64_t count) {
  if (!FitsIn(buffer.size(), offset, count))
    throw EArgumentOutOfRangeException("Argument out of range");
  return Write(buffer.data() + offset, count);
}

int64_t TBufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FBuffered) {
    FFilePos = THandleStream::Seek(offset, origin);
    return FFilePos;
  }
  if (origin == TSeekOrigin::soEnd) {
    WritePending();
    FFilePos = THandleStream::Seek(offset, TSeekOrigin::soEnd);
    FBufStartPos = FBufEndPos = FFilePos;
    return FFilePos;
  }
  int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent && __builtin_add_overflow(FFilePos, offset, &target)) RaiseLastOSError(EINVAL);
  if (target < 0) RaiseLastOSError(EINVAL);
  if (target >= FBufStartPos && target <= FBufEndPos) {
    FFilePos = target;
    return target;
  }
  WritePending();
  FFilePos = target;
  SyncBuffer(false);
  return target;
}

int64_t TBufferedFileStream::GetSize() {
  if (FStreamedTo >= 0) return std::max(FStreamedTo, FBufEndPos);
  struct stat st;
  if (::fstat(FHandle, &st) != 0) RaiseLastOSError();
  // Bytes in the window may not have reached the file yet; an empty window
  // only marks a position, which may lie past the end.
  return FBufEndPos > FBufStartPos ? std::max<int64_t>(st.st_size, FBufEndPos) : st.st_size;
}

void TBufferedFileStream::SetSize(int64_t newSize) {
  if (newSize < FBufEndPos) {
    WritePending();
    FBufStartPos = FBufEndPos = std::min(FFilePos, newSize);
  }
  FBuffered = false;
  try {
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
    if (FFilePos > newSize) FFilePos = newSize;
    SeekHandle(FHandle, FFilePos);
  } catch (...) {
    FBuffered = true;
    throw;
  }
  FBuffered = true;
}

}  // namespace Kestro::Core
