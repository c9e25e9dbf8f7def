// The reader and writer of the two options files.
//
// Each file is held in memory by one process-wide TMemIniFile, loaded on
// first use under the file's cross-process mutex (10000 ms for the machine
// file, the mutex's default for the user file) and written back as a whole
// by `Commit` under the mutex (20000 ms). Stores of several threads share
// the in-memory file; each file has its own lock, held for every read,
// write and commit. A commit replaces the file on disk with the process's
// copy: values another process wrote since this one loaded the file are
// lost.
//
// String values keep line breaks as "{[CRLF]}" so that a value stays on one
// line; a lone CR or LF is stored the same way (and reads back as CR LF).
#pragma once

#include <memory>
#include <string>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

namespace detail {
struct TSharedOptionsFile;
}

class TQXOptionsStore : public TInterfacedObject, public IQXOptionsReader, public IQXOptionsWriter {
 public:
  // Takes the shared file of the type, opening it on first use.
  explicit TQXOptionsStore(TQXOptionType optionType);
  // A modified store commits; a failure of that commit is swallowed.
  ~TQXOptionsStore() override;

  // IQXOptionStore
  void SetKey(const std::string& key, bool erase) override;
  void PushKey(const std::string& key, bool erase) override;
  void PopKey() override;
  TQXOptionType GetOptionType() override { return FOptionType; }
  bool HasKey(const std::string& key) override;
  // Writes the file when the process's copy has changes (a copy without
  // changes is not written, so an unwritable file fails only a store that
  // has something to save), then clears the store's modified flag. Raises
  // when the mutex cannot be had in time or the file cannot be written; the
  // flag then stays set.
  void Commit() override;

  // IQXOptionsReader
  bool ReadBool(const std::string& name, bool defaultValue) override;
  TDateTime ReadDate(const std::string& name, TDateTime defaultValue) override;
  TDateTime ReadDateTime(const std::string& name, TDateTime defaultValue) override;
  double ReadFloat(const std::string& name, double defaultValue) override;
  int32_t ReadInteger(const std::string& name, int32_t defaultValue) override;
  std::string ReadString(const std::string& name, const std::string& defaultValue) override;
  TDateTime ReadTime(const std::string& name, TDateTime defaultValue) override;
  void ReadCurrentSectionNames(TStringList& list) override;
  void GetSectionNames(TStringList& list) override;
  bool ValueExists(const std::string& name) override;

  // IQXOptionsWriter
  void WriteBool(const std::string& name, bool value) override;
  void WriteDate(const std::string& name, TDateTime value) override;
  void WriteDateTime(const std::string& name, TDateTime value) override;
  void WriteFloat(const std::string& name, double value) override;
  void WriteInteger(const std::string& name, int32_t value) override;
  void WriteString(const std::string& name, const std::string& value) override;
  void WriteTime(const std::string& name, TDateTime value) override;
  std::string GetFilename() override;

  bool IsModified() const noexcept { return FModified; }
  const std::string& CurrentKey() const noexcept { return FSection; }

  // Forgets the process's in-memory copies of both files without saving
  // them (done when the library unloads); the next store reads them again.
  static void CloseSharedFiles();
  // The text forms of line breaks in stored strings.
  static std::string EscapeLineBreaks(const std::string& value);
  static std::string UnescapeLineBreaks(const std::string& value);

 private:
  std::shared_ptr<detail::TSharedOptionsFile> FInifile;
  std::string FSection;
  TQXOptionType FOptionType;
  TStringList FKeyStack;  // the most recent first
  bool FModified = false;

  void CheckKey() const;
};

}  // namespace Kestro::Core
