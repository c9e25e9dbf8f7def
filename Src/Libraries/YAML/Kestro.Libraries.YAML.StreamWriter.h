// Text sinks of the YAML and JSON writers: `TYAMLStreamWriter` encodes text
// into a buffered stream, `TYAMLStringWriter` collects it in memory. Lines
// end with CR LF unless the sink's NewLine is changed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::YAML {

class TYAMLWriter {
 public:
  virtual ~TYAMLWriter() = default;
  virtual void Write(std::string_view text) = 0;
  virtual void WriteLine(std::string_view text) = 0;
  virtual void WriteLine() = 0;
  virtual void Flush() = 0;
  const std::string& NewLine() const { return FNewLine; }

 protected:
  std::string FNewLine = "\r\n";
};

class TYAMLStreamWriter : public TYAMLWriter {
 public:
  // Not owning, UTF-8, 8192-byte buffer, no byte-order mark.
  explicit TYAMLStreamWriter(Kestro::Core::TStream& stream);
  // Not owning; a buffer of at least 128 bytes; with writeBOM the encoding's
  // preamble goes first when the stream stands at position 0.
  TYAMLStreamWriter(Kestro::Core::TStream& stream, bool writeBOM, const Kestro::Core::TEncoding* encoding,
                    int bufferSize);
  // Creates or truncates the file and owns it.
  explicit TYAMLStreamWriter(const std::string& fileName);
  TYAMLStreamWriter(const std::string& fileName, bool writeBOM, const Kestro::Core::TEncoding* encoding,
                    int bufferSize);
  ~TYAMLStreamWriter() override;

  void Write(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void WriteLine() override;
  // Writes the waiting bytes; the buffer is emptied even when the write fails.
  void Flush() override;
  // Flushes and, when owning, closes the stream.
  void Close();
  void OwnStream() { FOwnsStream = true; }

  bool AutoFlush() const { return FAutoFlush; }
  void SetAutoFlush(bool value) { FAutoFlush = value; }
  void SetNewLine(const std::string& value);
  const Kestro::Core::TEncoding* Encoding() const { return FEncoding; }
  Kestro::Core::TStream* BaseStream() const { return FStream; }

 private:
  void Init(bool writeBOM, int bufferSize);
  void AppendBytes(std::string_view bytes);
  void AppendText(std::string_view text);

  Kestro::Core::TStream* FStream = nullptr;
  std::unique_ptr<Kestro::Core::TStream> FOwnedStream;
  const Kestro::Core::TEncoding* FEncoding;
  std::string FNewLineBytes = "\r\n";
  bool FAutoFlush = false;
  bool FOwnsStream = false;
  bool FIsUTF8 = true;
  size_t FBufferUsed = 0;
  std::vector<char> FBuffer;
};

class TYAMLStringWriter : public TYAMLWriter {
 public:
  TYAMLStringWriter() { FText.reserve(8192); }
  void Write(std::string_view text) override { FText.append(text); }
  void WriteLine(std::string_view text) override {
    FText.append(text);
    FText.append("\r\n");
  }
  void WriteLine() override { FText.append("\r\n"); }
  void Flush() override {}
  void Close() {}
  const std::string& ToString() const { return FText; }
  std::string TakeText() { return std::move(FText); }

 private:
  std::string FText;
};

}  // namespace Kestro::YAML
