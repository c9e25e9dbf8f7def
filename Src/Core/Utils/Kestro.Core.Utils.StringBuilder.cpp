#include "Core/Utils/Kestro.Core.Utils.StringBuilder.h"

#include <algorithm>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"

namespace Kestro::Core {

void TQXStringBuilder::SetBufferLength(int value) {
  FBufferLength = std::max(value, 0);
  FBuffer.resize(static_cast<size_t>(FBufferLength));
  // Outside the contract, but never leave the text longer than the buffer.
  FActualLength = std::min(FActualLength, FBufferLength);
}

void TQXStringBuilder::SetActualLength(int value) { FActualLength = std::clamp(value, 0, FBufferLength); }

void TQXStringBuilder::Append(std::u16string_view units) {
  if (units.empty()) return;
  int n = static_cast<int>(units.size());
  if (FActualLength + n > FBufferLength) {
    int grown = FBufferLength * 2;
    SetBufferLength(grown >= FActualLength + n ? grown : FActualLength + n);
  }
  std::copy(units.begin(), units.end(), FBuffer.begin() + FActualLength);
  FActualLength += n;
}

void TQXStringBuilder::AddString(std::string_view value) { Append(Utf8ToUtf16(value)); }

void TQXStringBuilder::AddLine(std::string_view value) {
  AddString(value);
  Append(u"\r\n");
}

void TQXStringBuilder::AddChar(char32_t value) { AddString(CodePointToUtf8(value)); }

void TQXStringBuilder::Trim() {
  if (FActualLength != FBufferLength && FBufferLength > 0) SetBufferLength(FActualLength);
}

std::string TQXStringBuilder::AsString() {
  Trim();
  return Utf16ToUtf8(std::u16string_view(FBuffer).substr(0, static_cast<size_t>(FActualLength)));
}

void TQXStringBuilder::Reset() {
  FActualLength = 0;
  SetBufferLength(InitialBufferLength);
}

void TQXStringBuilder::SaveToFile(const std::string& fileName, const TEncoding* encoding) {
  TFileWriter::SaveToFile(fileName, AsString(), encoding, true);
}

void TQXStringBuilder::SaveToFile(const std::string& fileName, bool writeBOM, const TEncoding* encoding) {
  TFileWriter::SaveToFile(fileName, AsString(), encoding, writeBOM);
}

TRef<IQXStringBuilder> CreateStringBuilder() { return MakeInterface<IQXStringBuilder, TQXStringBuilder>(); }

// --- TKestroStringBuilder ----------------------------------------------------

TKestroStringBuilder::TKestroStringBuilder(std::string_view value) : FText(Utf8ToUtf16(value)) {}

TKestroStringBuilder& TKestroStringBuilder::Append(std::string_view value) {
  FText += Utf8ToUtf16(value);
  return *this;
}

std::string TKestroStringBuilder::ToString() const { return Utf16ToUtf8(FText); }

TKestroStringBuilder& TKestroStringBuilder::ReplaceNoCase(std::string_view oldValue, std::string_view newValue) {
  return ReplaceNoCase(oldValue, newValue, 0, Length());
}

TKestroStringBuilder& TKestroStringBuilder::ReplaceNoCase(std::string_view oldValue, std::string_view newValue,
                                                          int startIndex, int count) {
  if (count == 0) return *this;
  if (startIndex < 0) throw ERangeError(Format("Parameter %s cannot be a negative value", {"StartIndex"}));
  if (count < 0) throw ERangeError(Format("Parameter %s cannot be a negative value", {"Count"}));
  if (static_cast<int64_t>(startIndex) + count > Length())
    throw ERangeError(
        Format("Input buffer exceeded for %s = %d, %s = %d", {"StartIndex", startIndex, "Count", count}));
  // An empty text would match everywhere without moving on.
  if (oldValue.empty()) return *this;
  std::u16string oldUnits = Utf8ToUtf16(oldValue);
  std::u16string newUnits = Utf8ToUtf16(newValue);
  const size_t oldLen = oldUnits.size();
  auto sameNoCase = [](char16_t a, char16_t b) {
    return a == b || UnicodeToUpper(a) == UnicodeToUpper(b);
  };
  size_t i = static_cast<size_t>(startIndex);
  int64_t end = static_cast<int64_t>(startIndex) + count;  // the window's end moves with each change
  while (static_cast<int64_t>(i + oldLen) <= end) {
    if (std::equal(oldUnits.begin(), oldUnits.end(), FText.begin() + static_cast<ptrdiff_t>(i), sameNoCase)) {
      FText.replace(i, oldLen, newUnits);
      end += static_cast<int64_t>(newUnits.size()) - static_cast<int64_t>(oldLen);
      i += newUnits.size();
    } else {
      ++i;
    }
  }
  return *this;
}

}  // namespace Kestro::Core
