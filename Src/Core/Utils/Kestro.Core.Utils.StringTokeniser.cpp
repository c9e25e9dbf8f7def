#include "Core/Utils/Kestro.Core.Utils.StringTokeniser.h"

#include <algorithm>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

std::string TStringTokeniser::GetTheString() { return Utf16ToUtf8(FString); }

void TStringTokeniser::SetTheString(std::string_view text) {
  FString = Utf8ToUtf16(text);
  Reset();
}

void TStringTokeniser::Reset() {
  FPosition = 1;
  FLength = static_cast<int>(FString.size());
}

std::string TStringTokeniser::Text(int from, int to) const {
  from = std::max(from, 1);
  to = std::min(to, FLength + 1);
  if (to <= from) return std::string();
  return Utf16ToUtf8(std::u16string_view(FString).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from)));
}

char16_t TStringTokeniser::Token() {
  return (FPosition >= 1 && FPosition <= FLength) ? FString[static_cast<size_t>(FPosition - 1)] : u'\0';
}

char16_t TStringTokeniser::NextToken() {
  ++FPosition;
  return Token();
}

char16_t TStringTokeniser::PeekNextToken() {
  int next = FPosition + 1;
  return (next >= 1 && next <= FLength) ? FString[static_cast<size_t>(next - 1)] : u'\0';
}

void TStringTokeniser::SkipBlanks() {
  while (!EOL() && Token() == u' ') ++FPosition;
}

std::string TStringTokeniser::SkipToEOL() {
  SkipBlanks();
  // The current character is taken even at EOL, where it is NUL.
  std::string result = EOL() ? std::string(1, '\0') : Text(FPosition, FLength + 1);
  FPosition = FLength + 1;
  return result;
}

void TStringTokeniser::CheckToken(char16_t token) {
  char16_t found = NextToken();
  if (found != token)
    throw Exception("Expected: " + Utf16ToUtf8(std::u16string(1, token)) + " but found : " +
                    Utf16ToUtf8(std::u16string(1, found)));
}

std::string TStringTokeniser::RemainingString() { return Text(FPosition, FLength + 1); }

std::string TStringTokeniser::SkipToTokenEx(char16_t token, bool preserveWhitespace) {
  if (Token() == token) return std::string();
  if (!preserveWhitespace) SkipBlanks();
  int start = FPosition;
  size_t found = EOL() ? std::u16string::npos : FString.find(token, static_cast<size_t>(FPosition - 1));
  if (found == std::u16string::npos) {
    FPosition = FLength + 1;
    return Text(start, FLength + 1);
  }
  FPosition = static_cast<int>(found) + 1;
  return Text(start, FPosition);
}

std::string TStringTokeniser::SkipToTokenEx(std::string_view tokens, bool preserveWhitespace) {
  std::u16string set = Utf8ToUtf16(tokens);
  auto isToken = [&](char16_t c) { return set.find(c) != std::u16string::npos; };
  if (isToken(Token())) return std::string();
  if (!preserveWhitespace) SkipBlanks();
  // The current character is always taken, even when it is a token.
  std::u16string result(1, Token());
  NextToken();
  while (!EOL() && !isToken(Token())) {
    result += Token();
    NextToken();
  }
  return Utf16ToUtf8(result);
}

std::string TStringTokeniser::SkipToString(std::string_view s, bool includeStr) {
  std::u16string find = Utf8ToUtf16(s);
  size_t found = (EOL() || find.empty()) ? std::u16string::npos
                                         : FString.find(find, static_cast<size_t>(FPosition - 1));
  if (found == std::u16string::npos) {
    FPosition = FLength + 1;
    return std::string();
  }
  int start = FPosition;
  int p = static_cast<int>(found) + 1;
  int after = p + static_cast<int>(find.size());
  FPosition = after;
  return Text(start, includeStr ? after : p);
}

TRef<IStringTokeniser> CreateStringTokeniser(std::string_view text) {
  return MakeInterface<IStringTokeniser, TStringTokeniser>(text);
}

}  // namespace Kestro::Core
