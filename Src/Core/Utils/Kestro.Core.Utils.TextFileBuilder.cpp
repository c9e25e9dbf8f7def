#include "Core/Utils/Kestro.Core.Utils.TextFileBuilder.h"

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
    FFileStream = std::make_unique<TBufferedFileStream>(fileName, openMode, bufferSize);
    std::string mark = FEncoding->GetPreamble();
    if (!mark.empty()) FFileStream->WriteBytes(mark);
  }

  ~TBufferedTextFileBuilder() override {
    try {
      Close();
    } catch (...) {
      // A destructor cannot report it; callers that care call Close first.
    }
    if (FDeleteOnClose) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Deleting a file we made may fail only if someone removed it already.
      ::unlink(FFileName.c_str());
    }
  }

  void Write(std::string_view text) override {
    CheckOpen();
    FFileStream->WriteBytes(FEncoding->GetBytes(text));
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
    FFileStream->FlushBuffer();
    FFileSize = FFileStream->GetSize();
  }
  void Close() override {
    if (!FFileStream) return;
    FFileStream->FlushBuffer();
    FFileSize = FFileStream->GetSize();
    FFileStream.reset();
  }

 private:
  void CheckOpen() const {
    if (!FFileStream) throw Exception("File is Closed!");
  }

  std::unique_ptr<TBufferedFileStream> FFileStream;
  const TEncoding* FEncoding;
  std::string FFileName;
  int64_t FFileSize = 0;
  bool FDeleteOnClose;
};

}  // namespace

TRef<IBufferedTextFileBuilder> CreateBufferedTextFileBuilder(const std::string& aFileName, uint16_t aOpenMode,
                                                             int32_t aBufferSize, bool aDeleteOnClose,
                                                             const TEncoding* encoding) {
  return MakeInterface<IBufferedTextFileBuilder, TBufferedTextFileBuilder>(aFileName, aOpenMode, aBufferSize,
                                                                           aDeleteOnClose, encoding);
}

}  // namespace Kestro::Core
