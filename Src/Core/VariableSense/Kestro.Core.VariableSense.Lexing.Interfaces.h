// Positions, ranges, the character reader and the generic token and lexer
// interfaces shared by every language built on the lexing framework (the
// expression language and the project text format).
//
// Offsets are 1-based indexes of UTF-16 code units in the text; lines are
// 1-based; -1 means "not set" for offsets, lines and columns. None of these
// objects is shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// The text a reader works on: one immutable UTF-16 buffer. Tokens keep a
// reference to it, so it outlives the reader when tokens do.
using TTextBuffer = std::shared_ptr<const std::u16string>;

// A range of offsets; the end may be -1 (an open range, only the start is
// known).
class ITextRange : public virtual IInterface {
 public:
  KS_INTERFACE(ITextRange, "{14305503-0F0F-4252-86A4-4518728905F5}")
  virtual int GetAbsoluteLength() = 0;
  virtual int GetEndOffset() = 0;
  virtual int GetStartOffset() = 0;
  virtual bool GetIsNormalised() = 0;
  virtual int GetFirstOffset() = 0;
  virtual int GetLastOffset() = 0;
  virtual int GetLength() = 0;
  virtual bool GetIsZeroLength() = 0;
  virtual bool BordersOn(const TRef<ITextRange>& range) = 0;
  virtual bool BordersOn(int offset) = 0;
  virtual TRef<ITextRange> Clone() = 0;
  // 0 when both start at the same offset, 1 when this range comes first,
  // -1 when it comes later.
  virtual int CompareTo(const TRef<ITextRange>& range) = 0;
  virtual bool Contains(int offset) = 0;
  virtual bool IsEqualTo(const TRef<ITextRange>& range) = 0;
  virtual bool IntersectsWith(const TRef<ITextRange>& range) = 0;
  virtual bool IntersectsWith(int offset) = 0;
  virtual TRef<ITextRange> Normalise() = 0;
  virtual TRef<ITextRange> NormalisedTextRange() = 0;
  virtual bool OverlapsWith(const TRef<ITextRange>& range) = 0;
  virtual std::string ToString() = 0;
};

// An immutable point in a text: offset, line and column.
class ITextPosition : public virtual IInterface {
 public:
  KS_INTERFACE(ITextPosition, "{6AC99637-5391-4FBE-A65D-01576CF4EA8B}")
  virtual int GetCharacter() = 0;
  virtual int GetLine() = 0;
  virtual bool GetIsEmpty() = 0;
  virtual int GetOffset() = 0;
  virtual TRef<ITextPosition> Clone() = 0;
  // Orders by line, then column (the offset is not looked at): 0 when equal,
  // 1 when this position comes first, -1 when it comes later.
  virtual int CompareTo(const TRef<ITextPosition>& position) = 0;
  virtual bool IsEqualTo(const TRef<ITextPosition>& position) = 0;
  virtual std::string ToString() = 0;
};

// A range between two positions; it keeps private copies of them.
class ITextPositionRange : public virtual IInterface {
 public:
  KS_INTERFACE(ITextPositionRange, "{2096D610-2019-4F4E-B42D-1759BE169A6F}")
  virtual TRef<ITextPosition> GetEndPosition() = 0;
  virtual void SetEndPosition(const TRef<ITextPosition>& position) = 0;
  virtual TRef<ITextPosition> GetFirstPosition() = 0;
  virtual bool GetIsEmpty() = 0;
  virtual bool GetIsNormalised() = 0;
  virtual bool GetIsZeroLength() = 0;
  virtual TRef<ITextPosition> GetLastPosition() = 0;
  virtual int GetLines() = 0;
  virtual TRef<ITextPosition> GetStartPosition() = 0;
  virtual void SetStartPosition(const TRef<ITextPosition>& position) = 0;
  virtual int GetLength() = 0;
  virtual TRef<ITextPositionRange> NormalisedTextPositionRange() = 0;
  virtual bool BordersOn(const TRef<ITextPositionRange>& range) = 0;
  virtual bool BordersOn(const TRef<ITextPosition>& position) = 0;
  virtual TRef<ITextPositionRange> Clone() = 0;
  virtual bool Contains(int offset) = 0;
  virtual bool Contains(const TRef<ITextPositionRange>& range) = 0;
  virtual bool Contains(const TRef<ITextPosition>& position) = 0;
  virtual bool EqualTo(const TRef<ITextPositionRange>& range) = 0;
  virtual bool IntersectsWith(const TRef<ITextPosition>& position) = 0;
  virtual bool IntersectsWith(const TRef<ITextPositionRange>& range) = 0;
  virtual TRef<ITextPositionRange> Normalise() = 0;
  virtual bool OverlapsWith(const TRef<ITextPositionRange>& range) = 0;
  virtual std::string ToString() = 0;
};

// Reads a text one UTF-16 code unit at a time, counting lines, with a stack
// of saved states. A character of 0 means "none" (before the start, past
// the end, or an empty text).
class ITextReader : public virtual IInterface {
 public:
  KS_INTERFACE(ITextReader, "{DD16EBA8-3DE1-4708-B06C-2B27EA553D5C}")
  virtual bool GetHasStackEntries() = 0;
  virtual bool GetIsAtEnd() = 0;
  virtual bool GetIsAtStart() = 0;
  virtual int GetLength() = 0;
  virtual int GetOffset() = 0;
  virtual void SetOffset(int value) = 0;
  virtual int GetLine() = 0;
  virtual void SetLine(int value) = 0;
  virtual std::string GetContent() = 0;
  virtual void SetContent(const std::string& text) = 0;
  // The whole text (tokens hold it to cut their text out on demand).
  virtual TTextBuffer GetOrigin() = 0;
  // Up to `count` code units from 1-based `index`, as UTF-8.
  virtual std::string SubString(int index, int count) = 0;
  virtual char16_t Peek() = 0;
  virtual char16_t Peek(int count) = 0;
  virtual char16_t PeekReverse(int count = 1) = 0;
  virtual bool Pop() = 0;
  virtual bool PopAll() = 0;
  virtual void Push() = 0;
  virtual void Drop() = 0;
  virtual char16_t Current() = 0;
  virtual char16_t Read() = 0;
  virtual char16_t ReadReverse() = 0;
  virtual bool ReadReverseTo(char16_t c) = 0;
  virtual bool ReadReverseTo(char16_t c, bool extra) = 0;
  virtual bool ReadTo(char16_t c, bool extra) = 0;
  virtual bool ReadTo(char16_t c) = 0;
};

// One token of a lexer over token kinds T.
template <class T>
class IToken : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IToken")
  virtual int GetStartOffset() = 0;
  virtual int GetEndOffset() = 0;
  virtual int GetLength() = 0;
  virtual T GetTokenKind() = 0;
  // The token's text (UTF-8), cut out of the source.
  virtual std::string GetValue() = 0;
  virtual int GetTokenIndex() = 0;
  virtual int GetLine() = 0;
  virtual int GetCharacter() = 0;
  virtual TRef<ITextRange> GetTextRange() = 0;
  virtual TRef<ITextPositionRange> GetTextPositionRange() = 0;
  virtual std::string ToString() = 0;
  // The display text when there is one ("EOF" ...), else the token's text.
  virtual std::string ToDisplayString() = 0;
  virtual bool IsTokenKind(T kind) = 0;
  virtual TRef<ITextPosition> GetStartPosition() = 0;
  virtual TRef<ITextPosition> GetEndPosition() = 0;
};

template <class T>
class ILexer : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("ILexer")
  virtual int GetCurrentLine() = 0;
  virtual int GetCurrentChar() = 0;
  virtual int GetOffset() = 0;
  virtual TRef<IToken<T>> Next() = 0;
  virtual TRef<IToken<T>> PeekNext() = 0;
  virtual T PeekNextID() = 0;
  virtual T GetEndTokenID() = 0;
  virtual bool IsAtEnd() = 0;
  virtual bool IsAtStart() = 0;
  virtual TRef<ITextPosition> TextPosition() = 0;
  virtual std::string SubString(int index, int count) = 0;
  virtual void Push() = 0;
  virtual void Pop() = 0;
  virtual void Drop() = 0;
  virtual void Reset() = 0;
};

}  // namespace Kestro::Core
