// Text builders. `IQXStringBuilder` is an append-only counted buffer with
// doubling growth for long texts; `TKestroStringBuilder` is a plain builder
// with a case-insensitive in-place replace. Lengths and indexes count UTF-16
// code units.
//
// Example:
//   TRef<IQXStringBuilder> sb = CreateStringBuilder();
//   sb->AddLine("first");
//   sb->AddString("second");
//   sb->AsString();   // "first\r\nsecond"
#pragma once

#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// An index or count outside the text.

class IQXStringBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(IQXStringBuilder, "{CF473103-DFBF-4AD5-80A5-E424CD008F4D}")
  // Characters allocated.
  virtual int GetBufferLength() = 0;
  virtual void SetBufferLength(int value) = 0;
  // Characters in use (at most BufferLength).
  virtual int GetActualLength() = 0;
  virtual void SetActualLength(int value) = 0;
  virtual void AddString(std::string_view value) = 0;
  // The text followed by CR LF.
  virtual void AddLine(std::string_view value) = 0;
  virtual void AddChar(char32_t value) = 0;
  // The text; first trims the buffer to the text.
  virtual std::string AsString() = 0;
  // Back to an empty text in a buffer of 1024 characters.
  virtual void Reset() = 0;
  virtual bool IsEmptyString() = 0;
  virtual int GetMyRefCount() = 0;
  // Writes the text in `encoding` (UTF-16 little-endian when null) after the
  // encoding's byte-order mark; the second form writes the mark only when
  // `writeBOM`.
  virtual void SaveToFile(const std::string& fileName, const TEncoding* encoding) = 0;
  virtual void SaveToFile(const std::string& fileName, bool writeBOM, const TEncoding* encoding) = 0;
};

class TQXStringBuilder : public TInterfacedObject, public IQXStringBuilder {
 public:
  static constexpr int InitialBufferLength = 1024;

  TQXStringBuilder() { Reset(); }

  int GetBufferLength() override { return FBufferLength; }
  void SetBufferLength(int value) override;
  int GetActualLength() override { return FActualLength; }
  void SetActualLength(int value) override;
  void AddString(std::string_view value) override;
  void AddLine(std::string_view value) override;
  void AddChar(char32_t value) override;
  std::string AsString() override;
  void Reset() override;
  bool IsEmptyString() override { return FActualLength == 0; }
  int GetMyRefCount() override { return GetRefCount(); }
  void SaveToFile(const std::string& fileName, const TEncoding* encoding) override;
  void SaveToFile(const std::string& fileName, bool writeBOM, const TEncoding* encoding) override;

 private:
  void Append(std::u16string_view units);
  void Trim();

  // The buffer holds BufferLength UTF-16 units; the first ActualLength are
  // the text.
  std::u16string FBuffer;
  int FBufferLength = 0;
  int FActualLength = 0;
};

TRef<IQXStringBuilder> CreateStringBuilder();

class TKestroStringBuilder {
 public:
  TKestroStringBuilder() = default;
  explicit TKestroStringBuilder(std::string_view value);

  TKestroStringBuilder& Append(std::string_view value);
  std::string ToString() const;
  int Length() const { return static_cast<int>(FText.size()); }

  // Replaces every occurrence of `oldValue`, ignoring case, by `newValue`.
  TKestroStringBuilder& ReplaceNoCase(std::string_view oldValue, std::string_view newValue);
  // The same inside the `count` characters from 0-based `startIndex`;
  // raises ERangeError for a negative or too large range. Replaced text is
  // never searched again.
  TKestroStringBuilder& ReplaceNoCase(std::string_view oldValue, std::string_view newValue, int startIndex,
                                      int count);

 private:
  std::u16string FText;
};

}  // namespace Kestro::Core
