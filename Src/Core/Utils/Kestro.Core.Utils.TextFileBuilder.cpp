#include "Core/Utils/Kestro.Core.Utils.TextFileBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Core/Utils/Kestro.Core.Utils.BufferedStreams.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

class TBufferedTextFileBuilder : public TInterfacedObject, public IBufferedTextFileBuilder {
 public:
  TBufferedTextFileBuilder(const std::string& fileName, uint16_t openMode, int32_t bufferSize, bool deleteOnClose,
                           const TEncoding* encoding)
      : FEncoding(encoding ? encoding : TEncoding::Default()),
        FFileName(fileName),
        FDeleteOnClose(deleteOnClose) {
    Start(std::make_unique<TBufferedFileStream>(fileName, openMode, bufferSize));
  }

  // Over a replacement of the file, which Close commits.
  TBufferedTextFileBuilder(const std::string& fileName, int32_t bufferSize, const TEncoding* encoding)
      : FEncoding(encoding ? encoding : TEncoding::Default()), FFileName(fileName), FDeleteOnClose(false) {
    FReplacement = std::make_unique<TReplacementFile>();
    int err = FReplacement->Open(fileName);
    const int handle = err == 0 ? ::fcntl(FReplacement->Handle(), F_DUPFD_CLOEXEC, 0) : -1;
    if (err == 0 && handle < 0) err = errno;
    if (err != 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(err));
    Start(std::make_unique<TBufferedFileStream>(handle, fileName, bufferSize));
  }

  ~TBufferedTextFileBuilder() override {
    if (FReplacement) {
      // Not closed, or its writing failed: the file stays as it was, and
      // the replacement goes (after the stream, which writes into it).
      FFileStream.reset();
      FReplacement.reset();
    } else {
      try {
        Close();
      } catch (...) {
        // A destructor cannot report it; callers that care call Close first.
      }
    }
    if (FDeleteOnClose) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Deleting a file we made may fail only if someone removed it already.
      ::unlink(FFileName.c_str());
    }
  }

  void Write(std::string_view text) override {
    CheckOpen();
    try {
      FFileStream->WriteBytes(FEncoding->GetBytes(text));
    } catch (const EOSError& e) {
      RaiseWriteError(e);
    }
  }
  void WriteLine(std::string_view text) override {
    Write(text);
    Write("\r\n");
  }
  void WriteChar(char32_t ch) override { Write(CodePointToUtf8(ch)); }
  bool IsEmpty() override { return GetPosition() == static_cast<int64_t>(FEncoding->GetPreamble().size()); }
  std::string GetFileName() override { return FFileName; }
  int64_t GetSize() override { return FFileStream ? FFileStream->GetSize() : FFileSize; }
  int64_t GetPosition() override {
    CheckOpen();
    return FFileStream->GetPosition();
  }
  void SetPosition(int64_t value) override {
    CheckOpen();
    FFileStream->SetPosition(value);
  }
  void Flush() override {
    if (!FFileStream) return;
    try {
      FFileStream->FlushBuffer();
    } catch (const EOSError& e) {
      RaiseWriteError(e);
    }
    FFileSize = FFileStream->GetSize();
  }
  void Close() override {
    if (!FFileStream) return;
    Flush();
    FFileStream.reset();
    if (!FReplacement) return;
    const int err = FReplacement->Commit();
    FReplacement.reset();
    if (err != 0) throw EWriteError("Cannot write file \"" + FFileName + "\". " + SysErrorMessage(err));
  }

 private:
  void Start(std::unique_ptr<TBufferedFileStream> stream) {
    FFileStream = std::move(stream);
    std::string mark = FEncoding->GetPreamble();
    if (!mark.empty()) FFileStream->WriteBytes(mark);
  }
  void CheckOpen() const {
    if (!FFileStream) throw Exception("File is Closed!");
  }
  // A write the system could not complete, as a stream error that names
  // the file and the system's reason (the last line of the OS error).
  [[noreturn]] void RaiseWriteError(const EOSError& e) const {
    const std::string& text = e.Message();
    throw EWriteError("Cannot write file \"" + FFileName + "\". " + text.substr(text.find_last_of('\n') + 1));
  }

  std::unique_ptr<TBufferedFileStream> FFileStream;
  // With a replacement: the temporary file the stream writes, committed by
  // Close.
  std::unique_ptr<TReplacementFile> FReplacement;
  const TEncoding* FEncoding;
  std::string FFileName;
  int64_t FFileSize = 0;
  bool FDeleteOnClose;
};

}  // namespace

TRef<IBufferedTextFileBuilder> CreateReplacingTextFileBuilder(const std::string& aFileName, int32_t aBufferSize,
                                                              const TEncoding* encoding) {
  return MakeInterface<IBufferedTextFileBuilder, TBufferedTextFileBuilder>(aFileName, aBufferSize, encoding);
}

TRef<IBufferedTextFileBuilder> CreateBufferedTextFileBuilder(const std::string& aFileName, uint16_t aOpenMode,
                                                             int32_t aBufferSize, bool aDeleteOnClose,
                                                             const TEncoding* encoding) {
  return MakeInterface<IBufferedTextFileBuilder, TBufferedTextFileBuilder>(aFileName, aOpenMode, aBufferSize,
                                                                           aDeleteOnClose, encoding);
}

}  // namespace Kestro::Core
