// Reads text from a byte stream or a file in a given encoding, detecting a
// byte-order mark, through a bounded buffer: single characters, blocks of
// characters, lines and the rest of the text.
//
// Characters are UTF-16 code units (Peek and Read return one, or -1 at the
// end); lines and the rest of the text come back as UTF-8 strings. Bytes
// without a mark that are meant as UTF-8 but are not valid UTF-8 are read as
// Windows-1252 from the first such block on.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

class TStreamReader {
 public:
  static constexpr int DefaultBufferSize = 4096;
  static constexpr int MinBufferSize = 128;

  // Stream forms: the stream is not owned (see OwnStream). A null stream
  // raises EArgumentException "Parameter Stream cannot be nil"; a null
  // encoding "Parameter Encoding cannot be nil".
  explicit TStreamReader(TStream* stream);
  TStreamReader(TStream* stream, bool detectBOM);
  TStreamReader(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize = DefaultBufferSize);
  // File forms: the file is opened for reading and owned.
  explicit TStreamReader(const std::string& fileName);
  TStreamReader(const std::string& fileName, bool detectBOM);
  TStreamReader(const std::string& fileName, const TEncoding* encoding, bool detectBOM,
                int bufferSize = DefaultBufferSize);
  virtual ~TStreamReader();
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;

  // The next character without consuming it; -1 at the end.
  int Peek();
  // The next character; -1 at the end.
  int Read();
  // Copies up to `count` characters into `buffer` from `index` on (the
  // buffer grows when too short); the number copied, or -1 when already at
  // the end. Negative index or count raise EArgumentOutOfRangeException.
  int Read(std::u16string& buffer, int index, int count);
  virtual int ReadBlock(std::u16string& buffer, int index, int count);
  // The next line without its terminator (LF, CR or CR LF); "" at the end.
  std::string ReadLine();
  // Everything left; "" at the end.
  std::string ReadToEnd();
  // No more data in the stream and nothing buffered (tries one fill first).
  bool EndOfStream();
  // Drops buffered text and forgets the end-of-data state.
  void DiscardBufferedData();
  // Back to the start of the stream (skipping the detected mark again).
  void Rewind();
  // The reader will free the stream.
  void OwnStream() { FOwnsStream = true; }
  // Frees the stream when owned; also run by destruction.
  void Close();

  const TEncoding* CurrentEncoding() const { return FEncoding; }
  TStream* BaseStream() const { return FStream; }
  int BufferSize() const { return FBufferSize; }

 private:
  void Init(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize);
  void FillBuffer();
  size_t Available() const { return FBuffer.size() - FStart; }
  // Fills while fewer than `wanted` characters are buffered and the stream
  // has data.
  void EnsureBuffered(size_t wanted);
  void Trim();

  int FBufferSize = DefaultBufferSize;
  bool FDetectBOM = true;
  const TEncoding* FEncoding = nullptr;
  bool FOwnsStream = false;
  bool FSkipPreamble = false;
  TStream* FStream = nullptr;
  std::u16string FBuffer;  // buffered text
  std::string FPending;    // bytes of a character cut at a block's end
  size_t FStart = 0;       // characters already consumed from its front
  bool FNoDataInStream = false;
  bool FMarkFound = false;
};

}  // namespace Kestro::Core
