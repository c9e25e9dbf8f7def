// Writes text to a new file through a windowed buffered stream in a chosen
// encoding, with the encoding's byte-order mark first. No text is held in
// memory beyond the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

class IBufferedTextFileBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(IBufferedTextFileBuilder, "{A68FE488-7056-47F3-9638-FCFFDD86AF51}")
  // Encodes the text and writes it at the current position.
  virtual void Write(std::string_view text) = 0;
  // The text followed by CR LF.
  virtual void WriteLine(std::string_view text) = 0;
  virtual void WriteChar(char32_t ch) = 0;
  // Nothing written after the byte-order mark.
  virtual bool IsEmpty() = 0;
  virtual std::string GetFileName() = 0;
  // The stream's size while open, else the size at close.
  virtual int64_t GetSize() = 0;
  // Raise Exception "File is Closed!" after Close.
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t value) = 0;
  // Writes pending bytes and remembers the size; nothing after Close.
  virtual void Flush() = 0;
  // Writes pending bytes, remembers the size and closes the file; nothing
  // when already closed.
  virtual void Close() = 0;
};

// A builder over a new file. A null encoding means the ANSI code page. With
// `aDeleteOnClose` the file is deleted when the builder is destroyed.
TRef<IBufferedTextFileBuilder> CreateBufferedTextFileBuilder(const std::string& aFileName, uint16_t aOpenMode,
                                                             int32_t aBufferSize, bool aDeleteOnClose,
                                                             const TEncoding* encoding);

// A builder that replaces the file as a whole: the text goes to a temporary
// file beside it (see TReplacementFile), which Close forces to the disk and
// renames over the file. Until then the file is untouched; a builder
// destroyed without Close, or whose writing or Close failed, leaves it as
// it was and removes the temporary file. A device, pipe or socket of that
// name is written where it is, and a link leads to the file it names (see
// DecideOutputTarget). A write or a Close that fails
// raises EWriteError naming the file and the reason; one that cannot make
// the temporary file, EFCreateError.
TRef<IBufferedTextFileBuilder> CreateReplacingTextFileBuilder(const std::string& aFileName, int32_t aBufferSize,
                                                              const TEncoding* encoding);

}  // namespace Kestro::Core
