#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.TextReader.h"

#include <climits>
#include <iterator>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// The reader interface has overloads that no lexer calls (reading to a
// character with an extra flag, and reading back to one). This reader refuses
// them with an error rather than guessing at a meaning.
[[noreturn]] void ReaderNotImplemented() { throw Exception("Not Implemented!"); }

std::u16string Utf16FromBytes(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2 + 1);
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(bigEndian ? static_cast<char16_t>((b0 << 8) | b1)
                            : static_cast<char16_t>((b1 << 8) | b0));
  }
  if (i < bytes.size()) out.push_back(static_cast<char16_t>(ReplacementChar));  // odd last byte
  return out;
}

}  // namespace

TTextReader::TTextReader(const std::string& text) { SetContent(text); }

TTextReader::TTextReader(const std::string& text, int lineIndex, int offset) {
  SetContent(text);
  FLine = lineIndex;
  FPosition = offset;
}

TTextReader::TTextReader(std::istream& stream) {
  std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  SetContent16(DecodeBytes(bytes));
}

std::u16string TTextReader::DecodeBytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Utf8ToUtf16(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return Utf16FromBytes(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16FromBytes(bytes.substr(2), true);
  return Utf8ToUtf16(DecodeTextWithoutBom(bytes));
}

std::string TTextReader::GetContent() { return Utf16ToUtf8(*FString); }

void TTextReader::SetContent(const std::string& text) { SetContent16(Utf8ToUtf16(text)); }

void TTextReader::SetContent16(std::u16string text) {
  // Offsets are 32-bit; a longer text is cut rather than overflowing them.
  if (text.size() > static_cast<size_t>(INT_MAX - 2)) text.resize(static_cast<size_t>(INT_MAX - 2));
  FLength = static_cast<int>(text.size());
  FString = std::make_shared<const std::u16string>(std::move(text));
  FPosition = FLength > 0 ? 1 : -1;
  FLine = 1;
}

char16_t TTextReader::At(int offset) const {
  if (offset < 1 || offset > FLength) return 0;
  return (*FString)[static_cast<size_t>(offset - 1)];
}

std::string TTextReader::SubString(int index, int count) {
  if (index < 1 || index > FLength || count <= 0) return std::string();
  size_t start = static_cast<size_t>(index - 1);
  size_t n = std::min(static_cast<size_t>(count), static_cast<size_t>(FLength) - start);
  return Utf16ToUtf8(std::u16string_view(*FString).substr(start, n));
}

char16_t TTextReader::Peek(int count) {
  if (count <= 0) return 0;
  Push();
  char16_t c = 0;
  for (int i = 0; i < count; ++i) c = Read();
  Pop();
  return c;
}

char16_t TTextReader::PeekReverse(int count) {
  if (FLength == 0) return 0;
  // Computed in 64 bits: offsets and counts are unchecked values.
  long long offset = static_cast<long long>(FPosition) - count - 1;
  if (offset < 1 || offset > FLength) return 0;
  return At(static_cast<int>(offset));
}

bool TTextReader::Pop() {
  if (FStack.empty()) return false;
  FPosition = FStack.back().Position;
  FLine = FStack.back().Line;
  FStack.pop_back();
  return true;
}

bool TTextReader::PopAll() {
  bool result = false;
  while (!FStack.empty()) result = Pop();
  return result;
}

void TTextReader::Push() { FStack.push_back({FPosition, FLine}); }

void TTextReader::Drop() {
  if (!FStack.empty()) FStack.pop_back();
}

char16_t TTextReader::Current() {
  if (FLength == 0) return 0;
  return At(FPosition);
}

char16_t TTextReader::Read() {
  if (FLength == 0 || FPosition < 1 || FPosition > FLength) return 0;
  char16_t c = At(FPosition);
  ++FPosition;
  if (c == u'\r') ++FLine;
  return c;
}

// Backward reading starts one past the last character read, where there is
// no character: that step gives 0 (the text's terminator) and moves back.
char16_t TTextReader::ReadReverse() {
  if (FLength == 0 || FPosition < 1) return 0;
  char16_t c = At(FPosition);
  --FPosition;
  if (c == u'\n') --FLine;
  return c;
}

bool TTextReader::ReadReverseTo(char16_t) { ReaderNotImplemented(); }

bool TTextReader::ReadReverseTo(char16_t, bool) { ReaderNotImplemented(); }

bool TTextReader::ReadTo(char16_t, bool) { ReaderNotImplemented(); }

bool TTextReader::ReadTo(char16_t c) {
  for (;;) {
    char16_t r = Read();
    if (r == 0) return false;
    if (r == c) return true;
  }
}

}  // namespace Kestro::Core
