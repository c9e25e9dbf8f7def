/*
 * Turns text, byte streams and files into UTF-16 code units for a parser, with position counting,
 * look-ahead and one saved state, and checks or repairs UTF-8 text. The string reader decodes its
 * whole text up front and then moves an index, while the stream reader pulls blocks through
 * ReadBlock into a buffer and holds the current character outside it. The two count line breaks
 * differently: a lone carriage return starts a new line in the stream reader but not in the string
 * reader. The checks on whole texts share FirstBadByte, which finds where repair has to start.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.IO.h"

#include <cstring>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.Utils.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

namespace {

// Skip for every reader: reads `count` characters one by one, stopping at
// the end of the input; returns the last one read (0 at the end).
char16_t SkipByReading(IInputReader& reader, int32_t count) {
  if (count < 0) throw EArgumentException("Input reader cannot read backwards");
  char16_t last = 0;
  for (int32_t i = 0; i < count; ++i) {
    last = reader.Read();
    if (last == 0) break;
  }
  return last;
}

std::u16string ToUtf16Units(std::string_view text) {
  std::u16string out;
  // UTF-8 never yields more UTF-16 units than it has bytes (one to three bytes give one unit, four
  // give two), so this reserve is enough.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size())
    ForEachUtf16Unit(DecodeUtf8KeepingSurrogates(text, pos), [&out](char16_t unit) { out += unit; });
  return out;
}

}  // namespace

// --- string reader -------------------------------------------------------------

TStringInputReader::TStringInputReader(std::string_view text) : FInput(ToUtf16Units(text)) {
  FLength = static_cast<int32_t>(FInput.size());
  if (FLength == 0) {
    FPosition = FLine = FColumn = -1;
    FIsAtEnd = true;
  } else {
    FPosition = FLine = FColumn = 1;
    FIsAtEnd = false;
  }
}

char16_t TStringInputReader::Current() const { return FIsAtEnd ? u'\0' : FInput[static_cast<size_t>(FPosition - 1)]; }

char16_t TStringInputReader::Previous() const {
  if (FIsAtEnd || FPosition <= 1) return u'\0';
  return FInput[static_cast<size_t>(FPosition - 2)];
}

char16_t TStringInputReader::Read() {
  char16_t c = Current();
  if (FIsAtEnd) return c;
  ++FPosition;
  if (c == u'\n') {
    ++FLine;
    FColumn = 1;
  } else if (c != u'\r') {
    ++FColumn;
  }
  // Past the last character FPosition stays at FLength + 1, because later reads return before the
  // increment.
  if (FPosition > FLength) FIsAtEnd = true;
  return c;
}

char16_t TStringInputReader::Skip(int32_t count) { return SkipByReading(*this, count); }

char16_t TStringInputReader::Peek(int32_t offset) {
  if (FIsAtEnd || offset < 0) return 0;
  // The sum is widened to 64 bits so that a very large offset cannot overflow before the range
  // test.
  int64_t p = static_cast<int64_t>(FPosition) + offset;
  if (p > FLength) return 0;
  return FInput[static_cast<size_t>(p - 1)];
}

void TStringInputReader::Save() {
  FSavedPosition = FPosition;
  FSavedLine = FLine;
  FSavedColumn = FColumn;
  FSavedIsAtEnd = FIsAtEnd;
}

void TStringInputReader::Restore() {
  if (FSavedPosition == -1 && FSavedLine == -1) throw Exception("No saved position");
  FPosition = FSavedPosition;
  FLine = FSavedLine;
  FColumn = FSavedColumn;
  FIsAtEnd = FSavedIsAtEnd;
  FSavedPosition = FSavedLine = FSavedColumn = -1;
}

// --- stream reader -------------------------------------------------------------

TStreamInputReader::TStreamInputReader(TStream* stream, bool ownsStream)
    : FStream(stream), FEncoding(TEncoding::UTF8()), FOwnsStream(ownsStream) {
  if (!stream) throw EArgumentException("Invalid null parameter: Stream");
  ReadBlock();
  if (FBuffer.Length() == 0) {
    FAtEnd = true;
    FPosition = FLine = FColumn = -1;
    FCurrentChar = 0;
  } else {
    FAtEnd = false;
    FPosition = FLine = FColumn = 1;
    // The current character is taken out of the buffer, so the buffer begins with the character
    // after it; Read and Peek rely on this.
    FCurrentChar = FBuffer.MoveChar();
  }
}

TStreamInputReader::~TStreamInputReader() {
  if (FOwnsStream) delete FStream;
}

bool TStreamInputReader::ReadBlock() {
  std::string bytes(8192, '\0');
  int64_t got = FStream->Read(bytes.data(), 8192);
  if (got <= 0) {
    FNoDataInStream = true;
    return false;
  }
  bytes.resize(static_cast<size_t>(got));
  size_t skip = 0;
  // The mark can stand only at the start of the stream, so the encoding chosen on the first block
  // holds for the later ones.
  if (FDetectBOM) {
    const TEncoding* enc = nullptr;
    skip = TEncoding::GetBufferEncoding(bytes, enc, TEncoding::UTF8());
    FEncoding = enc;
    FDetectBOM = false;
  }
  std::string_view body(bytes);
  body.remove_prefix(skip);
  // A character cut by the end of the block is completed with single bytes
  // (at most the four of the longest character) before decoding.
  size_t tail = FEncoding->IncompleteTailLength(body);
  if (tail > 0) {
    std::string extra;
    while (extra.size() < 4) {
      char b;
      if (FStream->Read(&b, 1) != 1) break;
      extra += b;
      // With the three bytes of a euro sign cut after two, the tail is 2; one more byte makes the
      // joined sequence complete and the loop stops.
      std::string joined = std::string(body.substr(body.size() - tail)) + extra;
      if (FEncoding->IncompleteTailLength(joined) == 0) break;
    }
    bytes.append(extra);
    body = std::string_view(bytes);
    body.remove_prefix(skip);
  }
  std::u16string units = ToUtf16Units(FEncoding == TEncoding::UTF8() ? std::string(body) : FEncoding->GetString(body));
  // A saved state refers to the buffer by index, so consumed characters may be dropped only while
  // nothing is saved.
  if (FBuffer.Length() == 0 && FSavedStreamPos == -1) FBuffer.Clear();
  FBuffer.Data.append(units);
  return true;
}

char16_t TStreamInputReader::Read() {
  char16_t result = FCurrentChar;
  if (FAtEnd) return result;
  FPreviousChar = FCurrentChar;
  if (FBuffer.Length() == 0) ReadBlock();
  while (FBuffer.Length() == 0 && !FNoDataInStream) ReadBlock();
  // Only an empty buffer after the stream has run dry means the end; FPosition then stays on the
  // last character.
  if (FBuffer.Length() == 0) {
    FAtEnd = true;
    FCurrentChar = 0;
    return result;
  }
  FCurrentChar = FBuffer.MoveChar();
  if (FSavedStreamPos == -1) FBuffer.TrimBuffer();
  ++FPosition;
  // The line changes once the break has been passed, that is when the character after it becomes
  // current. CR LF counts as one break: with CR behind and LF ahead the test fails, and the next
  // Read sees LF behind and starts the line.
  if (FPreviousChar == u'\n' || (FPreviousChar == u'\r' && FCurrentChar != u'\n')) {
    ++FLine;
    FColumn = 1;
  } else if (FCurrentChar != u'\r') {
    ++FColumn;
  }
  return result;
}

char16_t TStreamInputReader::Skip(int32_t count) { return SkipByReading(*this, count); }

char16_t TStreamInputReader::Peek(int32_t offset) {
  if (offset < 0 || FAtEnd) return 0;
  if (offset == 0) return FCurrentChar;
  auto n = static_cast<size_t>(offset);
  while (FBuffer.Length() < n && !FNoDataInStream) ReadBlock();
  if (FBuffer.Length() < n) return 0;
  return FBuffer.PeekChar(n - 1);
}

void TStreamInputReader::Save() {
  if (FSavedStreamPos != -1) throw Exception("Nested save detected - not supported");
  // The stream position serves only as the mark that a state is saved; Restore moves the read
  // index and never seeks the stream.
  FSavedStreamPos = FStream->GetPosition();
  FSavedBufferStart = FBuffer.FStart;
  FSavedPosition = FPosition;
  FSavedLine = FLine;
  FSavedColumn = FColumn;
  FSavedCurrentChar = FCurrentChar;
  FSavedPreviousChar = FPreviousChar;
  FSavedAtEnd = FAtEnd;
}

void TStreamInputReader::Restore() {
  if (FSavedStreamPos == -1) throw Exception("No saved position");
  // The buffer is never trimmed while a state is saved, so the characters
  // read since Save are still there: only the read index goes back.
  FBuffer.FStart = FSavedBufferStart;
  FPosition = FSavedPosition;
  FLine = FSavedLine;
  FColumn = FSavedColumn;
  FCurrentChar = FSavedCurrentChar;
  FPreviousChar = FSavedPreviousChar;
  FAtEnd = FSavedAtEnd;
  FSavedStreamPos = -1;
}

TFileInputReader::TFileInputReader(const std::string& fileName)
    : TStreamInputReader(new TFileStream(fileName, fmOpenRead | fmShareDenyWrite), true) {}

TRef<IInputReader> TInputReaderFactory::CreateFromString(std::string_view text) {
  return MakeInterface<IInputReader, TStringInputReader>(text);
}
// The reader keeps the bare pointer and does not own the stream, so the stream must outlive it.
TRef<IInputReader> TInputReaderFactory::CreateFromStream(TStream* stream) {
  return MakeInterface<IInputReader, TStreamInputReader>(stream, false);
}
TRef<IInputReader> TInputReaderFactory::CreateFromFile(const std::string& fileName) {
  return MakeInterface<IInputReader, TFileInputReader>(fileName);
}

namespace {
// The offset of the first byte that does not decode (the size when none).
size_t FirstBadByte(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= text.size()) {
      uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      // The mask picks the top bit of each of the eight bytes, so a nonzero result means that at
      // least one byte is not ASCII and the text is examined singly from here.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= text.size()) break;
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t p = i;
    char32_t cp = DecodeUtf8KeepingSurrogates(text, p);
    // U+FFFD written in the text itself takes three bytes and is accepted; with another length it
    // is the decoder's sign for bytes it could not read.
    if (cp == 0xFFFD && p - i != 3) return i;
    i = p;
  }
  return text.size();
}
}  // namespace

bool IsCleanYAMLText(std::string_view text) noexcept { return FirstBadByte(text) == text.size(); }

std::string SanitizeYAMLText(std::string_view text) {
  size_t i = FirstBadByte(text);
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    size_t p = i;
    char32_t cp = DecodeUtf8KeepingSurrogates(text, p);
    if (cp == 0xFFFD && p - i != 3)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.data() + i, p - i);
    i = p;
  }
  return out;
}

std::string ReadStreamAsUTF8(TStream& stream) {
  std::string bytes = stream.ReadToEnd();
  const TEncoding* enc = nullptr;
  size_t skip = TEncoding::GetBufferEncoding(bytes, enc, TEncoding::UTF8());
  std::string_view body(bytes);
  body.remove_prefix(skip);
  // UTF-8 bytes are only checked and repaired, while the other encodings go through their own
  // conversion.
  if (enc == TEncoding::UTF8()) return SanitizeYAMLText(body);
  return enc->GetString(body);
}

}  // namespace Kestro::YAML
