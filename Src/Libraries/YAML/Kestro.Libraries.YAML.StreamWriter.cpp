/*
 * Turns text into encoded bytes and gathers them in a fixed buffer that is handed to a stream in
 * blocks. Text passes through AppendText, which encodes unless the target is UTF-8, and then
 * AppendBytes, which fills the buffer and calls Flush when it is full. Line ends are encoded once
 * and kept as bytes, so they skip the encoder. Close flushes before it releases an owned file.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.StreamWriter.h"

#include <algorithm>
#include <cstring>

namespace Kestro::YAML {

using namespace Kestro::Core;

TYAMLStreamWriter::TYAMLStreamWriter(TStream& stream) : FStream(&stream), FEncoding(TEncoding::UTF8()) {
  Init(false, 8192);
}

TYAMLStreamWriter::TYAMLStreamWriter(TStream& stream, bool writeBOM, const TEncoding* encoding, int bufferSize)
    : FStream(&stream), FEncoding(encoding ? encoding : TEncoding::UTF8()) {
  Init(writeBOM, bufferSize);
}

TYAMLStreamWriter::TYAMLStreamWriter(const std::string& fileName)
    : TYAMLStreamWriter(fileName, false, TEncoding::UTF8(), 8192) {}

TYAMLStreamWriter::TYAMLStreamWriter(const std::string& fileName, bool writeBOM, const TEncoding* encoding,
                                     int bufferSize)
    : FEncoding(encoding ? encoding : TEncoding::UTF8()) {
  FOwnedStream = std::make_unique<TFileStream>(fileName, fmCreate | fmShareExclusive);
  FStream = FOwnedStream.get();
  FOwnsStream = true;
  Init(writeBOM, bufferSize);
}

void TYAMLStreamWriter::Init(bool writeBOM, int bufferSize) {
  // UTF-8 is recognised by comparing pointers, so text is copied unencoded only for the shared
  // UTF8 instance.
  FIsUTF8 = FEncoding == TEncoding::UTF8();
  FBuffer.resize(static_cast<size_t>(std::max(bufferSize, 128)));
  FNewLineBytes = FIsUTF8 ? FNewLine : FEncoding->GetBytes(FNewLine);
  // Needs the buffer sized above. A stream already past position 0 gets no preamble, so appending
  // never puts one mid-file.
  if (writeBOM && FStream->GetPosition() == 0) AppendBytes(FEncoding->GetPreamble());
}

TYAMLStreamWriter::~TYAMLStreamWriter() {
  // A destructor must not raise: a failing final write is dropped here; a
  // caller that needs to see it calls Close or Flush first.
  try {
    Close();
  } catch (...) {
  }
}

void TYAMLStreamWriter::SetNewLine(const std::string& value) {
  FNewLine = value;
  FNewLineBytes = FIsUTF8 ? value : FEncoding->GetBytes(value);
}

void TYAMLStreamWriter::AppendBytes(std::string_view bytes) {
  // With 8192 bytes of buffer, 10000 bytes go out as one full block and leave 1808 waiting.
  while (!bytes.empty()) {
    size_t room = FBuffer.size() - FBufferUsed;
    size_t n = std::min(room, bytes.size());
    std::memcpy(FBuffer.data() + FBufferUsed, bytes.data(), n);
    FBufferUsed += n;
    bytes.remove_prefix(n);
    if (FBufferUsed == FBuffer.size()) Flush();
  }
  if (FAutoFlush) Flush();
}

void TYAMLStreamWriter::AppendText(std::string_view text) {
  if (FIsUTF8)
    AppendBytes(text);
  else
    AppendBytes(FEncoding->GetBytes(text));
}

void TYAMLStreamWriter::Write(std::string_view text) { AppendText(text); }

void TYAMLStreamWriter::WriteLine(std::string_view text) {
  AppendText(text);
  AppendBytes(FNewLineBytes);
}

void TYAMLStreamWriter::WriteLine() { AppendBytes(FNewLineBytes); }

void TYAMLStreamWriter::Flush() {
  if (FBufferUsed == 0 || !FStream) return;
  size_t n = FBufferUsed;
  // Reset before the write, so that if it raises, the destructor's Close does not send the same
  // bytes again.
  FBufferUsed = 0;
  FStream->WriteBuffer(FBuffer.data(), static_cast<int64_t>(n));
}

void TYAMLStreamWriter::Close() {
  Flush();
  if (FOwnsStream) {
    FOwnedStream.reset();
    FStream = nullptr;
    FOwnsStream = false;
  }
}

}  // namespace Kestro::YAML
