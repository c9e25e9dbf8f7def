// The file reader of the context server (`CoFileReaderImpl`): one text file
// at a time, opened for reading, writing or appending (see IFileReader for
// the modes and formats). Late-bound it answers Open (1), Close (2),
// ReadLine (3), Read (4), ReadAll (5), SkipLine (6), Write (7),
// WriteLine (8), AtEndOfStream (9) and Line (10); Open's create flag and
// format and WriteLine's text are optional.
//
// A file to read is decoded whole when it is opened; files above
// `cFileReaderMaxBytes` are refused. A binary file reads as its bytes
// decoded like any text without a byte-order mark. Errors (a missing file,
// a file that cannot be opened, reading past the end, a call in the wrong
// mode) raise with a text that names the file.
//
// One object serves one script thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "RTL/Kestro.RTL.OwnedFd.h"

namespace Kestro::Core {

// The modes and formats of IFileReader.Open.
inline constexpr int32_t cForReading = 1, cForWriting = 2, cForAppending = 8;
inline constexpr int32_t cTristateTrue = -1, cTristateFalse = 0, cTristateUseDefault = 2;
inline constexpr uint64_t cFileReaderMaxBytes = uint64_t{256} * 1024 * 1024;

// A file that does not exist, named in the message.
KS_DECLARE_EXCEPTION(EFileNotFoundException, Exception);
// A file that cannot be opened, read or written, or a read past its end.
KS_DECLARE_EXCEPTION(EInOutError, Exception);

class TFileReaderImpl : public TInterfacedObject,
                        public IFileReader,
                        public TDispatchMembersImpl,
                        public IDispatchMemberInfo {
 public:
  void Open(const std::string& fileName, int32_t ioMode, bool create, int32_t format) override;
  void Close() override;
  std::string ReadLine() override;
  std::string Read(int32_t characters) override;
  std::string ReadAll() override;
  void SkipLine() override;
  void Write(const std::string& text) override;
  void WriteLine(const std::string& text) override;
  bool GetAtEndOfStream() override;
  int32_t GetLine() override;

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  // Nothing can be written.
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
  TDispatchMemberKind GetMemberKind(TDispID dispID) override;

 private:
  void CheckReading() const;
  // Moves the read position to `end`, counting the line breaks passed.
  std::string Take(size_t end);

  std::string FFileName;
  int32_t FMode = 0;  // 0 while closed
  bool FUtf16 = false;
  // Reading: the decoded text and the position in it.
  std::string FText;
  size_t FPos = 0;
  int32_t FLine = 1;
  // Writing and appending.
  TOwnedFd FFile;
};

}  // namespace Kestro::Core
