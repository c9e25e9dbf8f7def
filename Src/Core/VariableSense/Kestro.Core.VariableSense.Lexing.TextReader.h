// The character reader of the lexing framework: one immutable UTF-16 text,
// read forward or backward one code unit at a time, with a line count and a
// stack of saved states.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "Core/VariableSense/Kestro.Core.VariableSense.Lexing.Interfaces.h"

namespace Kestro::Core {

class TTextReader : public TInterfacedObject, public ITextReader {
 public:
  struct TStackData {
    int Position;
    int Line;
  };

  explicit TTextReader(const std::string& text);
  // As above, then sets line and position to the given values unchecked.
  TTextReader(const std::string& text, int lineIndex, int offset);
  // Reads every byte from the stream's current position to its end. The
  // encoding comes from a byte-order mark (UTF-8, UTF-16 LE or BE); text
  // without a mark is read as UTF-8, or as Windows-1252 when it is not valid
  // UTF-8. The mark is not part of the text.
  explicit TTextReader(std::istream& stream);

  // Decodes a whole file's bytes as the stream constructor does.
  static std::u16string DecodeBytes(std::string_view bytes);

  bool GetHasStackEntries() override { return !FStack.empty(); }
  bool GetIsAtEnd() override { return FLength < FPosition; }
  bool GetIsAtStart() override { return FPosition < 2; }
  int GetLength() override { return FLength; }
  int GetOffset() override { return FPosition; }
  void SetOffset(int value) override { FPosition = value; }
  int GetLine() override { return FLine; }
  void SetLine(int value) override { FLine = value; }
  std::string GetContent() override;
  void SetContent(const std::string& text) override;
  void SetContent16(std::u16string text);
  TTextBuffer GetOrigin() override { return FString; }
  std::string SubString(int index, int count) override;
  char16_t Peek() override { return Current(); }
  char16_t Peek(int count) override;
  char16_t PeekReverse(int count = 1) override;
  bool Pop() override;
  bool PopAll() override;
  void Push() override;
  void Drop() override;
  char16_t Current() override;
  char16_t Read() override;
  char16_t ReadReverse() override;
  bool ReadReverseTo(char16_t c) override;
  bool ReadReverseTo(char16_t c, bool extra) override;
  bool ReadTo(char16_t c, bool extra) override;
  bool ReadTo(char16_t c) override;

 private:
  // The code unit at 1-based `offset`, 0 outside the text.
  char16_t At(int offset) const;

  TTextBuffer FString;
  int FLength = 0;
  int FPosition = -1;
  int FLine = 1;
  std::vector<TStackData> FStack;
};

}  // namespace Kestro::Core
