// A character-by-character scanner over one text, for reading variable
// references, member paths and modifiers. Positions are 1-based UTF-16
// indexes; a "character" is one UTF-16 code unit. The tokeniser is at end of
// line (EOL) past the last character, where the current token is NUL. Only
// the space counts as a blank.
//
// Example:
//   auto tok = CreateStringTokeniser("  key=val");
//   tok->SkipToToken(u'=');   // "key", standing on '='
//   tok->NextToken();         // 'v'
//   tok->RemainingString();   // "val"
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IStringTokeniser : public virtual IInterface {
 public:
  KS_INTERFACE(IStringTokeniser, "{19BF9465-95D4-4831-9826-9EEAA7172A2D}")
  virtual std::string GetTheString() = 0;
  // Stores the text and resets.
  virtual void SetTheString(std::string_view text) = 0;
  // Back to position 1.
  virtual void Reset() = 0;
  virtual void SkipBlanks() = 0;
  virtual std::string SkipToToken(char16_t token) = 0;
  virtual std::string SkipToToken(std::string_view tokens) = 0;
  // Skips blanks and returns the rest of the text, standing at EOL (at EOL
  // already, the result is the NUL character).
  virtual std::string SkipToEOL() = 0;
  // Advances one position and returns the new current character.
  virtual char16_t NextToken() = 0;
  // The current character (NUL at EOL).
  virtual char16_t Token() = 0;
  // Advances one position; raises when the new current character is not
  // `token` ("Expected: x but found : y").
  virtual void CheckToken(char16_t token) = 0;
  virtual bool EOL() = 0;
  // The text from the position to the end.
  virtual std::string RemainingString() = 0;
  virtual int GetPosition() = 0;
  // The character after the current one (NUL past the end), without moving.
  virtual char16_t PeekNextToken() = 0;
  // On `token` already: "" without moving. Otherwise skips blanks (unless
  // `preserveWhitespace`) and returns the text up to the next `token`,
  // standing on it (or the rest of the text, standing at EOL).
  virtual std::string SkipToTokenEx(char16_t token, bool preserveWhitespace) = 0;
  // On one of `tokens` already: "" without moving. Otherwise skips blanks
  // (unless `preserveWhitespace`), takes the current character whatever it
  // is, then every following one up to one of `tokens` or EOL.
  virtual std::string SkipToTokenEx(std::string_view tokens, bool preserveWhitespace) = 0;
  // Returns the text up to `s` (with `s` when `includeStr`) and stands after
  // `s`; when `s` does not follow, returns "" and goes to EOL.
  virtual std::string SkipToString(std::string_view s, bool includeStr) = 0;
};

class TStringTokeniser : public TInterfacedObject, public IStringTokeniser {
 public:
  explicit TStringTokeniser(std::string_view text) { SetTheString(text); }

  std::string GetTheString() override;
  void SetTheString(std::string_view text) override;
  void Reset() override;
  void SkipBlanks() override;
  std::string SkipToToken(char16_t token) override { return SkipToTokenEx(token, false); }
  std::string SkipToToken(std::string_view tokens) override { return SkipToTokenEx(tokens, false); }
  std::string SkipToEOL() override;
  char16_t NextToken() override;
  char16_t Token() override;
  void CheckToken(char16_t token) override;
  bool EOL() override { return FPosition > FLength; }
  std::string RemainingString() override;
  int GetPosition() override { return FPosition; }
  char16_t PeekNextToken() override;
  std::string SkipToTokenEx(char16_t token, bool preserveWhitespace) override;
  std::string SkipToTokenEx(std::string_view tokens, bool preserveWhitespace) override;
  std::string SkipToString(std::string_view s, bool includeStr) override;

 private:
  // UTF-8 of the units at 1-based positions [from, to).
  std::string Text(int from, int to) const;

  std::u16string FString;
  int FPosition = 1;
  int FLength = 0;
};

TRef<IStringTokeniser> CreateStringTokeniser(std::string_view text);

}  // namespace Kestro::Core
