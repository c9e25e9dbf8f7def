#include "Core/Utils/Kestro.Core.Utils.StreamReader.h"

#include <algorithm>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {
[[noreturn]] void ParamIsNil(const char* name) {
  throw EArgumentException(std::string("Parameter ") + name + " cannot be nil");
}
}  // namespace

TStreamReader::TStreamReader(TStream* stream) { Init(stream, TEncoding::UTF8(), true, DefaultBufferSize); }

TStreamReader::TStreamReader(TStream* stream, bool detectBOM) {
  Init(stream, TEncoding::UTF8(), detectBOM, DefaultBufferSize);
}

TStreamReader::TStreamReader(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize) {
  Init(stream, encoding, detectBOM, bufferSize);
}

TStreamReader::TStreamReader(const std::string& fileName) : TStreamReader(fileName, TEncoding::UTF8(), true) {}

TStreamReader::TStreamReader(const std::string& fileName, bool detectBOM)
    : TStreamReader(fileName, TEncoding::UTF8(), detectBOM) {}

TStreamReader::TStreamReader(const std::string& fileName, const TEncoding* encoding, bool detectBOM,
                             int bufferSize) {
  if (encoding == nullptr) ParamIsNil("Encoding");
  auto* file = new TFileStream(fileName, fmOpenRead | fmShareDenyWrite);
  Init(file, encoding, detectBOM, bufferSize);
  FOwnsStream = true;
}

TStreamReader::~TStreamReader() { Close(); }

void TStreamReader::Init(TStream* stream, const TEncoding* encoding, bool detectBOM, int bufferSize) {
  if (stream == nullptr) ParamIsNil("Stream");
  if (encoding == nullptr) ParamIsNil("Encoding");
  FStream = stream;
  FEncoding = encoding;
  FDetectBOM = detectBOM;
  FSkipPreamble = !detectBOM;
  FBufferSize = std::max(bufferSize, MinBufferSize);
}

void TStreamReader::Close() {
  if (FOwnsStream) delete FStream;
  FStream = nullptr;
  FOwnsStream = false;
  FBuffer.clear();
  FPending.clear();
  FStart = 0;
  FNoDataInStream = true;
}

void TStreamReader::FillBuffer() {
  if (FStream == nullptr) {
    FNoDataInStream = true;
    return;
  }
  std::string bytes(static_cast<size_t>(FBufferSize), '\0');
  int64_t n = FStream->Read(bytes.data(), FBufferSize);
  FNoDataInStream = n <= 0;
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);

  size_t start = 0;
  if (FDetectBOM) {
    const TEncoding* found = nullptr;
    size_t markLength = TEncoding::GetBufferEncoding(bytes, found, nullptr);
    if (found != nullptr) {
      FEncoding = found;
      start = markLength;
      FMarkFound = true;
    } else if (FEncoding == nullptr) {
      FEncoding = TEncoding::Default();
    }
    FDetectBOM = false;
  } else if (FSkipPreamble) {
    std::string mark = FEncoding->GetPreamble();
    if (!mark.empty() && bytes.compare(0, mark.size(), mark) == 0) start = mark.size();
    FSkipPreamble = false;
  }
  std::string data = FPending;
  FPending.clear();
  if (bytes.size() > start) data.append(bytes, start, std::string::npos);
  // The bytes at the end of a block that may begin a character cut there
  // (half of a UTF-16 unit, a high surrogate, a UTF-8 lead byte and its
  // continuation bytes) wait for the next block and are decoded with it, so
  // that a character is decoded once and whole and the next block starts in
  // step, whatever run of bad bytes or unpaired surrogates comes before. At
  // the end of the stream they are decoded as they are.
  if (!FNoDataInStream) {
    const size_t tail = FEncoding->IncompleteTailLength(data);
    FPending.assign(data, data.size() - tail, std::string::npos);
    data.resize(data.size() - tail);
  }
  if (data.empty()) return;
  // UTF-8 without a mark that is not valid UTF-8 is Windows-1252 text.
  if (FEncoding == TEncoding::UTF8() && !FMarkFound && !IsValidUtf8(data)) FEncoding = TEncoding::ANSI();
  FBuffer += Utf8ToUtf16(FEncoding->GetString(data));
}

void TStreamReader::EnsureBuffered(size_t wanted) {
  while (Available() < wanted && !FNoDataInStream) FillBuffer();
}

void TStreamReader::Trim() {
  if (FBuffer.size() > static_cast<size_t>(FBufferSize)) {
    FBuffer.erase(0, FStart);
    FStart = 0;
  }
}

int TStreamReader::Peek() {
  EnsureBuffered(1);
  if (Available() == 0) return -1;
  return FBuffer[FStart];
}

int TStreamReader::Read() {
  EnsureBuffered(1);
  if (Available() == 0) return -1;
  int c = FBuffer[FStart++];
  Trim();
  return c;
}

int TStreamReader::Read(std::u16string& buffer, int index, int count) {
  if (index < 0 || count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  EnsureBuffered(1);
  if (Available() == 0) return -1;
  EnsureBuffered(static_cast<size_t>(count));
  size_t n = std::min(Available(), static_cast<size_t>(count));
  if (buffer.size() < static_cast<size_t>(index) + n) buffer.resize(static_cast<size_t>(index) + n);
  std::copy_n(FBuffer.begin() + static_cast<ptrdiff_t>(FStart), n, buffer.begin() + index);
  FStart += n;
  Trim();
  return static_cast<int>(n);
}

int TStreamReader::ReadBlock(std::u16string& buffer, int index, int count) { return Read(buffer, index, count); }

std::string TStreamReader::ReadLine() {
  EnsureBuffered(1);
  if (Available() == 0) return {};
  size_t i = FStart;
  for (;;) {
    if (i + 2 > FBuffer.size() && !FNoDataInStream) FillBuffer();
    if (i >= FBuffer.size()) break;
    char16_t c = FBuffer[i];
    if (c == u'\n' || c == u'\r') {
      std::u16string line = FBuffer.substr(FStart, i - FStart);
      FStart = i + 1;
      if (c == u'\r' && FStart < FBuffer.size() && FBuffer[FStart] == u'\n') ++FStart;
      Trim();
      return Utf16ToUtf8(line);
    }
    ++i;
  }
  std::u16string line = FBuffer.substr(FStart);
  FStart = FBuffer.size();
  Trim();
  return Utf16ToUtf8(line);
}

std::string TStreamReader::ReadToEnd() {
  while (!FNoDataInStream) FillBuffer();
  std::u16string rest = FBuffer.substr(FStart);
  FBuffer.clear();
  FStart = 0;
  return Utf16ToUtf8(rest);
}

bool TStreamReader::EndOfStream() {
  // A block may hold nothing but a byte-order mark: fill until text or the end.
  while (Available() == 0 && !FNoDataInStream) FillBuffer();
  return FNoDataInStream && Available() == 0;
}

void TStreamReader::DiscardBufferedData() {
  FBuffer.clear();
  FPending.clear();
  FStart = 0;
  FNoDataInStream = false;
}

void TStreamReader::Rewind() {
  DiscardBufferedData();
  FSkipPreamble = !FDetectBOM;
  if (FStream) FStream->SetPosition(0);
}

}  // namespace Kestro::Core
