// Two buffered file streams.
//
// `TpsBufferedHandleStream` pages over a file descriptor: one page of up to
// 32 KB is held in memory and written back only when the position leaves it
// or on `Commit`, which also forces the data to the medium.
// `TpsBufferedFileStream` opens (and owns) the file itself.
//
// `TBufferedFileStream` is a file stream with one read/write window in
// memory, so that many small reads and writes cost one system call per
// window; transfers at least as large as the window go straight to the file.
//
// Every write to the file is checked: a write the system cannot complete
// (disk full ...) raises EOSError instead of losing data silently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

class TpsBufferedHandleStream : public TStream {
 public:
  static constexpr int32_t MaxPageSize = 32768;

  // Pages of `aBufSize` rounded up to a multiple of 1024, at most 32768.
  // The handle is not owned. A size of 0 or less raises EArgumentException.
  TpsBufferedHandleStream(int aHandle, int32_t aBufSize);
  // Commits (errors are swallowed here; call Commit to see them).
  ~TpsBufferedHandleStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Never moves past the end: a target below 0 or beyond the size raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return bhsSize; }
  void SetSize(int64_t newSize) override;
  // Writes a dirty page and forces the file's data to the medium.
  void Commit();

  int Handle() const { return bhsHandle; }
  int32_t PageSize() const { return bhsPageSize; }
  bool MustFlush() const { return bhsMustFlush; }
  void SetMustFlush(bool value) { bhsMustFlush = value; }

 protected:
  void LoadPage();
  void WritePage();

  int bhsHandle;
  std::vector<char> bhsPage;
  int32_t bhsPageSize = 0;
  int64_t bhsPageStart = 0;
  int64_t bhsPosInPage = 0;
  int64_t bhsByteCount = 0;
  int64_t bhsSize = 0;
  bool bhsDirty = false;
  bool bhsMustFlush = false;
};

class TpsBufferedFileStream : public TpsBufferedHandleStream {
 public:
  // fmCreate makes a new file (replacing any other); other modes open it.
  // Raises EOSError when the file cannot be opened.
  TpsBufferedFileStream(const std::string& aFileName, uint16_t aOpenMode, int32_t aBufSize);
  ~TpsBufferedFileStream() override;

  // The full path.
  const std::string& FileName() const { return bfsFileName; }

 private:
  static int OpenHandle(const std::string& fileName, uint16_t mode);
  std::string bfsFileName;
};

class TBufferedFileStream : public TFileStream {
 public:
  TBufferedFileStream(const std::string& aFileName, uint16_t mode, int32_t bufferSize = 0x8000);
  TBufferedFileStream(const std::string& aFileName, uint16_t mode, uint32_t rights, int32_t bufferSize);
  // Over `handle`, a descriptor already open, which the stream takes over.
  TBufferedFileStream(int handle, const std::string& aFileName, int32_t bufferSize);
  // Writes pending bytes (errors are swallowed here; call FlushBuffer to see
  // them), then closes the file.
  ~TBufferedFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // The byte-array forms: `count` bytes at `offset` of `buffer`.
  int64_t Read(std::vector<uint8_t>& buffer, int64_t offset, int64_t count);
  int64_t Write(const std::vector<uint8_t>& buffer, int64_t offset, int64_t count);
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  // Writes pending bytes.
  void FlushBuffer();

  int32_t BufferSize() const { return FBufferSize; }
  // The file offsets covered by the window (for inspection).
  int64_t BufStartPos() const { return FBufStartPos; }
  int64_t BufEndPos() const { return FBufEndPos; }

 private:
  void Init(int32_t bufferSize);
  // Writes pending bytes, then refills the window at the position or
  // empties it there.
  void SyncBuffer(bool reRead);
  void WritePending();
  // Puts the handle at `pos` for a write: a seek, or for a handle that
  // cannot seek a check that `pos` is where its bytes end.
  void MoveHandleTo(int64_t pos);
  // Counts bytes that reached the handle.
  void Streamed(int64_t count) {
    if (FStreamedTo >= 0) FStreamedTo += count;
  }

  std::vector<char> FBuffer;
  int32_t FBufferSize = 0;
  int64_t FBufStartPos = 0;
  int64_t FBufEndPos = 0;
  int64_t FFilePos = 0;
  bool FModified = false;
  bool FBuffered = true;
  bool FCanRead = true;
  // For a handle that cannot seek (a pipe, terminal or socket written in
  // place): the bytes written to it so far, where it stands; -1 for a file.
  int64_t FStreamedTo = -1;
};

}  // namespace Kestro::Core
