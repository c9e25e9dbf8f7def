// Character sources of the YAML library. An `IInputReader` gives the current
// UTF-16 code unit, look-ahead of any distance, 1-based line and column
// counting and one saved position. Readers exist over a string, a stream
// (with byte-order-mark detection: UTF-8, UTF-16 LE/BE; UTF-8 without one)
// and a file. U+0000 doubles as the end-of-input character.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::YAML {

class IInputReader : public virtual Kestro::Core::IInterface {
 public:
  KS_INTERFACE(IInputReader, "{F4D64EB1-939C-42DE-9C1A-EFD70FF60102}")
  // 1-based; -1 for empty input.
  virtual int32_t Position() const = 0;
  virtual int32_t Line() const = 0;
  virtual int32_t Column() const = 0;
  virtual char16_t Current() const = 0;
  virtual char16_t Previous() const = 0;
  virtual bool IsEOF() const = 0;
  virtual char16_t Read() = 0;
  // Negative counts raise EArgumentException "Input reader cannot read
  // backwards".
  virtual char16_t Skip(int32_t count) = 0;
  virtual char16_t Peek() = 0;
  virtual char16_t Peek(int32_t offset) = 0;
  virtual void Save() = 0;
  // Without a saved state raises "No saved position".
  virtual void Restore() = 0;
  virtual void ClearSave() = 0;
};

class TStringInputReader : public Kestro::Core::TInterfacedObject, public IInputReader {
 public:
  explicit TStringInputReader(std::string_view text);
  int32_t Position() const override { return FPosition; }
  int32_t Line() const override { return FLine; }
  int32_t Column() const override { return FColumn; }
  char16_t Current() const override;
  char16_t Previous() const override;
  bool IsEOF() const override { return FIsAtEnd; }
  char16_t Read() override;
  char16_t Skip(int32_t count) override;
  char16_t Peek() override { return Peek(1); }
  char16_t Peek(int32_t offset) override;
  void Save() override;
  void Restore() override;
  void ClearSave() override { FSavedPosition = -1; }

 private:
  std::u16string FInput;
  int32_t FLength;
  int32_t FPosition, FLine, FColumn;
  bool FIsAtEnd;
  int32_t FSavedPosition = -1, FSavedLine = -1, FSavedColumn = -1;
  bool FSavedIsAtEnd = false;
};

class TStreamInputReader : public Kestro::Core::TInterfacedObject, public IInputReader {
 public:
  // The stream stays the caller's unless `ownsStream`.
  explicit TStreamInputReader(Kestro::Core::TStream* stream, bool ownsStream = false);
  ~TStreamInputReader() override;
  int32_t Position() const override { return FPosition; }
  int32_t Line() const override { return FLine; }
  int32_t Column() const override { return FColumn; }
  char16_t Current() const override { return FCurrentChar; }
  char16_t Previous() const override { return FAtEnd ? u'\0' : FPreviousChar; }
  bool IsEOF() const override { return FAtEnd; }
  char16_t Read() override;
  char16_t Skip(int32_t count) override;
  char16_t Peek() override { return Peek(1); }
  char16_t Peek(int32_t offset) override;
  void Save() override;
  void Restore() override;
  void ClearSave() override { FSavedStreamPos = -1; }

 private:
  // The decoded characters not yet consumed start at FStart.
  struct TBufferedData {
    std::u16string Data;
    size_t FStart = 0;
    size_t Length() const { return Data.size() - FStart; }
    char16_t PeekChar(size_t n = 0) const { return Data[FStart + n]; }
    char16_t MoveChar() { return Data[FStart++]; }
    void Clear() {
      Data.clear();
      FStart = 0;
    }
    void TrimBuffer() {
      if (Data.size() > 8192) {
        Data.erase(0, FStart);
        FStart = 0;
      }
    }
  };
  bool ReadBlock();

  Kestro::Core::TStream* FStream;
  bool FDetectBOM = true;
  const Kestro::Core::TEncoding* FEncoding;
  bool FOwnsStream;
  TBufferedData FBuffer;
  bool FNoDataInStream = false;
  int32_t FPosition = -1, FLine = -1, FColumn = -1;
  char16_t FCurrentChar = 0, FPreviousChar = 0;
  bool FAtEnd = true;
  int32_t FSavedPosition = -1, FSavedLine = -1, FSavedColumn = -1;
  int64_t FSavedStreamPos = -1;
  char16_t FSavedCurrentChar = 0, FSavedPreviousChar = 0;
  bool FSavedAtEnd = false;
  size_t FSavedBufferStart = 0;
};

class TFileInputReader : public TStreamInputReader {
 public:
  explicit TFileInputReader(const std::string& fileName);
};

class TInputReaderFactory {
 public:
  static Kestro::Core::TRef<IInputReader> CreateFromString(std::string_view text);
  static Kestro::Core::TRef<IInputReader> CreateFromStream(Kestro::Core::TStream* stream);
  static Kestro::Core::TRef<IInputReader> CreateFromFile(const std::string& fileName);
};

// Reads a whole stream from its position as UTF-8 text: a byte-order mark
// selects UTF-8 or UTF-16 LE/BE and is dropped; without one the bytes are
// UTF-8. Bytes that do not decode become U+FFFD.
std::string ReadStreamAsUTF8(Kestro::Core::TStream& stream);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD
// (three-byte encoded lone surrogates are kept). Returns the text itself
// when it is valid.
std::string SanitizeYAMLText(std::string_view text);
// True when the text is UTF-8 throughout (three-byte encoded lone
// surrogates allowed).
bool IsCleanYAMLText(std::string_view text) noexcept;

}  // namespace Kestro::YAML
