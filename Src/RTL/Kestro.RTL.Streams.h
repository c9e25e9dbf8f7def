// Byte streams of the runtime base: the abstract `TStream`, streams over a
// file descriptor and over a named file, memory streams and a string stream.
// Streams are plain objects (not reference counted); whoever creates one
// owns it unless a class documents that it takes ownership.
//
// All positions and sizes are 64-bit byte counts. Every file descriptor this
// module opens is close-on-exec, so child processes never inherit it by
// accident.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

KS_DECLARE_EXCEPTION(EStreamError, Exception);
KS_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
KS_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
KS_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
KS_DECLARE_EXCEPTION(EReadError, EStreamError);
KS_DECLARE_EXCEPTION(EWriteError, EStreamError);

// The system's message for an error number (strerror, thread-safe).
std::string SysErrorMessage(int errorCode);
// Raises EOSError "System Error.  Code: <n>.\n<message>" for `errorCode`
// (errno when omitted).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);

// Writes all `count` bytes to a file descriptor at its position (looping
// over partial writes); raises EOSError when the system cannot complete them.
void WriteAllToHandle(int handle, const void* buffer, int64_t count);
// Writes all of `data` to `fd`: a partial write goes on, an interrupted one
// is made again, and while the descriptor would block (its file was made
// non-blocking) it waits until the file takes more. Gives 0, or the error
// number of the write that failed for good. Async-signal-safe.
int WriteFully(int fd, const char* data, size_t size);
// Reads up to `count` bytes from a file descriptor; fewer only at the end.
int64_t ReadFromHandle(int handle, void* buffer, int64_t count);

// How a replacement treats the permission bits of the file it replaces.
enum class TReplaceMode {
  Keep,     // the old file's bits
  Tighten,  // the old file's bits, narrowed to the new-file mode (private files)
};

// How an output file is written. Every writer that would otherwise rename a
// temporary file over the name it was given asks this first, so that what
// the name stands for is never swapped for a new regular file:
// - a regular file, or no file at all, is replaced as a whole (`Replace`):
//   the new contents go to a temporary file beside it and are renamed over
//   it, so a failure leaves the old file;
// - a device, a named pipe or a socket (/dev/null, /dev/stdout, a FIFO a
//   reader waits on) is written where it is (`InPlace`): it is opened for
//   writing, never created, removed or renamed over;
// - a symbolic link is followed, link by link, and the rule applies to what
//   it names: a regular file there is replaced in its own folder (the link
//   stays a link), a missing one (a dangling link) is made there, a device
//   or pipe is written in place;
// - a folder is refused (EISDIR);
// - in a shared folder (anybody may write it, with the sticky bit, as /tmp)
//   a link, pipe or device put there by another user (neither this user nor
//   the folder's owner) is refused (EACCES), as the system refuses to follow
//   such a link.
enum class TOutputWay { Replace, InPlace };
struct TOutputTarget {
  TOutputWay Way = TOutputWay::Replace;
  // Replace: the regular file to replace (links resolved; the name as given
  // when it is no link). InPlace: the name as given, which opening follows
  // (a link such as /proc/self/fd/1 names no path of its own).
  std::string FileName;
  // InPlace through a descriptor of this process (`/dev/stdout`,
  // `/dev/fd/N`, `/proc/self/fd/N`): the descriptor, else -1. It is written
  // through a copy of the descriptor, from where that stands, whatever it
  // names: opening the name again would truncate a regular file (standard
  // output sent to a file) and write over what came before, and a rename
  // would leave the process writing to a file no name leads to.
  int Descriptor = -1;
};
// Decides how `fileName` is written; 0, or the system's error number
// (EISDIR for a folder, ELOOP for links that never end, EACCES for a name
// planted by another user, EINVAL for an empty name or one with a NUL).
int DecideOutputTarget(const std::string& fileName, TOutputTarget& target);

// Whose name a replacement writes.
enum class TOutputName {
  // A name a user or a project gave: written as DecideOutputTarget says.
  AsNamed,
  // A file the engine keeps for itself in a folder of its own (a bug
  // report): whatever has the name (a link, a pipe) is replaced by a regular
  // file, never followed and never waited on.
  Own,
};

// Gives `fileName` the contents `bytes` as DecideOutputTarget says. A
// replacement leaves either the old file or the whole new one: the bytes go
// to a new temporary file in the same folder ("<file>.~<pid>-<n>.tmp"),
// which reaches the disk before it is renamed over `fileName`; the folder is
// then synchronised so that the new name survives a power loss. Temporary
// files of earlier saves of the same file whose process is gone (killed
// during a save) are removed. The file keeps the permission bits of the file
// it replaces when that is a regular file of this user (see `replaceMode`),
// else `newFileMode` (with the creation mask) applies; set-user-ID,
// set-group-ID and sticky bits are never carried over. A device, pipe or
// socket is written in place, with its own permission bits (see
// `nameRule` for the engine's own files). Returns 0, or the system's error
// number of the step that failed (the temporary file is then removed).
int ReplaceFileContents(const std::string& fileName, std::string_view bytes, unsigned newFileMode = 0666,
                        TReplaceMode replaceMode = TReplaceMode::Keep,
                        TOutputName nameRule = TOutputName::AsNamed);

// The same output written piece by piece: `Open` decides how the file is
// written (DecideOutputTarget) and makes the temporary file (named, placed
// and with the permission bits as above) or opens the device or pipe; the
// caller writes to `Handle`, and `Commit` forces a temporary file to the
// disk and renames it over the file (a file written in place is closed).
// Until then a replaced file is untouched; a replacement destroyed or
// discarded without a commit, or whose commit fails, removes its temporary
// file. Opening a named pipe waits for its reader, as any writer of a pipe
// does. `Open` and `Commit` return 0 or the system's error number.
class TReplacementFile {
 public:
  TReplacementFile() = default;
  ~TReplacementFile() { Discard(); }
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  int Open(const std::string& fileName, unsigned newFileMode = 0666, TReplaceMode replaceMode = TReplaceMode::Keep,
           TOutputName nameRule = TOutputName::AsNamed);
  int Handle() const { return FHandle; }
  // Written in place (a device, pipe or socket): no temporary file.
  bool InPlace() const { return FHandle >= 0 && FTemporary.empty(); }
  // The temporary file `Handle` writes, while a replacement is open: a
  // writer that can only name a file may write it by this name (the same
  // file, opened again without being replaced).
  const std::string& TemporaryName() const { return FTemporary; }
  int Commit();
  void Discard();

 private:
  std::string FFileName, FTemporary;
  int FHandle = -1;
};

// The one folder creation: makes `dir` and every missing folder above it,
// each new folder with the permission bits `mode` (less the process umask),
// so that a private folder is never open to others, not even for a moment.
// Folders that exist are left as they are. Returns 0, or the system's error
// number of the folder that could not be made (its path in `failedFolder`).
int CreateFolders(const std::string& dir, unsigned mode = 0777, std::string* failedFolder = nullptr);

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// File open modes: one access mode,
// optionally or-ed with one share mode. Share modes are accepted for
// compatibility; Linux has no mandatory sharing locks, so they change nothing.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes; returns the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);

  int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Reads exactly `count` bytes or raises EReadError "Stream read error".
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly `count` bytes or raises EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBytes(std::string_view bytes) { WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); }
  // Copies `count` bytes from `source`'s position; a count of 0 copies the
  // whole of `source` from its start. Returns the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
  // Every byte from the position to the end.
  std::string ReadToEnd();

 protected:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
};

// A stream over a file descriptor that it does not own.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}

  int64_t Read(void* buffer, int64_t count) override;
  // Loops over partial writes; a failure of the system raises EOSError.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;

  int Handle() const { return FHandle; }

 protected:
  int FHandle;
};

// A stream over a named file, which it opens (or creates with fmCreate,
// replacing any file of that name) and closes.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights = 0666);
  // Takes over `handle`, a descriptor already open (closed with the
  // stream); `fileName` names it.
  TFileStream(int handle, const std::string& fileName) : THandleStream(handle), FFileName(fileName) {}
  ~TFileStream() override;

  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// A growable block of memory seen as a stream.
// An allocator that leaves a byte made without a value as it is, so that a
// buffer grown for a write is not zero-filled before the write fills it.
template <typename T>
struct TNoFillAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TNoFillAllocator<U>;
  };
  TNoFillAllocator() = default;
  template <typename U>
  TNoFillAllocator(const TNoFillAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

using TStreamBytes = std::vector<uint8_t, TNoFillAllocator<uint8_t>>;

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const TStreamBytes& Bytes() const { return FData; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(FData.data()), FData.size()};
  }
  // Replaces the content with the whole of `stream` (from its start).
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes the whole content to `stream` at its position.
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

 protected:
  TStreamBytes FData;
  int64_t FPosition = 0;
};

// A memory stream holding text in a given encoding (the ANSI code page by
// default).
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(std::string_view text = {}, const TEncoding* encoding = TEncoding::Default());

  const TEncoding* Encoding() const { return FEncoding; }
  // The whole content decoded with the stream's encoding.
  std::string DataString() const;
  void WriteString(std::string_view text);

 private:
  const TEncoding* FEncoding;
};

}  // namespace Kestro::Core
