/*
 * Gives callers one text file to read, write or append to, through typed calls or late-bound by
 * name and number. Open closes what was open, checks its arguments and then either loads the whole
 * text into memory or keeps a descriptor; the mode is set last, so a failed Open leaves the reader
 * closed. The reading calls move a byte position through the text by way of Take, and the writing
 * calls go straight to the descriptor. The mode decides which group may be called.
 */
#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

std::string NotFoundText(const std::string& fileName) { return "File [" + fileName + "] not found"; }

// The end of the line that starts at `pos` and the start of the next one.
void FindLineEnd(const std::string& text, size_t pos, size_t& lineEnd, size_t& next) {
  // A "\r\n" pair is one break: in "ab\r\ncd" the line from 0 ends at 2 and the next starts at 4.
  // Without a break both results are the text's size, so a last line needs none.
  size_t brk = text.find_first_of("\r\n", pos);
  if (brk == std::string::npos) {
    lineEnd = next = text.size();
    return;
  }
  lineEnd = brk;
  next = brk + 1;
  if (text[brk] == '\r' && next < text.size() && text[next] == '\n') ++next;
}

void WriteAll(int fd, std::string_view bytes, const std::string& fileName) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop goes on with the rest; a call interrupted
    // by a signal is repeated.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("Cannot write to file [" + fileName + "]: " + SysErrorMessage(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void TFileReaderImpl::Open(const std::string& fileName, int32_t ioMode, bool create, int32_t format) {
  Close();
  if (ioMode != cForReading && ioMode != cForWriting && ioMode != cForAppending)
    throw EArgumentOutOfRangeException("Invalid file mode " + std::to_string(ioMode) +
                                       " (1 for reading, 2 for writing, 8 for appending)");
  if (format != cTristateTrue && format != cTristateFalse && format != cTristateUseDefault)
    throw EArgumentOutOfRangeException("Invalid file format " + std::to_string(format) +
                                       " (-1 for UTF-16, 0 or 2 for the default)");
  const bool utf16 = format == cTristateTrue;
  struct stat info {};
  const bool exists = ::stat(fileName.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw EInOutError("[" + fileName + "] is a folder, not a file");
  if (ioMode == cForReading) {
    if (!exists) throw EFileNotFoundException(NotFoundText(fileName));
    // A pipe or device has no meaningful size to test against the limit below.
    if (!S_ISREG(info.st_mode)) throw EInOutError("File [" + fileName + "] is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > cFileReaderMaxBytes)
      throw EInOutError("File [" + fileName + "] is too large to read (more than " +
                        std::to_string(cFileReaderMaxBytes / (1024 * 1024)) + " MB)");
    const TEncoding* encoding = utf16 ? TEncoding::Unicode() : nullptr;
    FText = TFileReader::LoadFromFile(fileName, fmOpenRead | fmShareDenyWrite, encoding);
  } else {
    if (!exists && !create) throw EFileNotFoundException(NotFoundText(fileName));
    // A missing file was refused above unless create is set. Writing empties an existing file
    // here, at once; appending puts each write at the file's end.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (ioMode == cForWriting ? O_TRUNC : O_APPEND);
    TOwnedFd fd(::open(fileName.c_str(), flags, 0666));
    if (!fd) throw EInOutError("Cannot open file [" + fileName + "]: " + SysErrorMessage(errno));
    // A UTF-16 file begins with its byte-order mark.
    struct stat now {};
    // The size test keeps a second mark out of a file that already has content and is being
    // appended to.
    if (utf16 && ::fstat(fd.Get(), &now) == 0 && now.st_size == 0) WriteAll(fd.Get(), "\xFF\xFE", fileName);
    FFile = std::move(fd);
  }
  FFileName = fileName;
  FMode = ioMode;
  FUtf16 = utf16;
  FPos = 0;
  FLine = 1;
}

void TFileReaderImpl::Close() {
  FFile.Reset();
  FText.clear();
  // clear alone may keep the memory of a large text.
  FText.shrink_to_fit();
  FPos = 0;
  FLine = 1;
  FMode = 0;
}

void TFileReaderImpl::CheckReading() const {
  if (FMode != cForReading)
    throw EInvalidOperation(FMode ? "File [" + FFileName + "] is not open for reading" : "No file is open");
}

std::string TFileReaderImpl::Take(size_t end) {
  // Callers pass an end between FPos and the text's size.
  std::string part = FText.substr(FPos, end - FPos);
  for (size_t i = 0; i < part.size(); ++i)
    if (part[i] == '\n' || (part[i] == '\r' && (i + 1 == part.size() || part[i + 1] != '\n'))) ++FLine;
  FPos = end;
  return part;
}

std::string TFileReaderImpl::ReadLine() {
  CheckReading();
  if (FPos >= FText.size()) throw EInOutError("Input past end of file [" + FFileName + "]");
  size_t lineEnd = 0, next = 0;
  FindLineEnd(FText, FPos, lineEnd, next);
  std::string line = FText.substr(FPos, lineEnd - FPos);
  // Only the effect on the position and the line number is wanted; the break is passed whole,
  // together with its line.
  Take(next);
  return line;
}

std::string TFileReaderImpl::Read(int32_t characters) {
  CheckReading();
  if (characters <= 0) return {};
  std::string_view rest = std::string_view(FText).substr(FPos);
  // The count is in UTF-16 units but FPos is in bytes, so the helper's offset within the rest is
  // added to it.
  return Take(FPos + ByteOffsetAtOrAfterUtf16(rest, static_cast<size_t>(characters)));
}

std::string TFileReaderImpl::ReadAll() {
  CheckReading();
  return Take(FText.size());
}

void TFileReaderImpl::SkipLine() { ReadLine(); }

void TFileReaderImpl::Write(const std::string& text) {
  if (FMode != cForWriting && FMode != cForAppending)
    throw EInvalidOperation(FMode ? "File [" + FFileName + "] is not open for writing" : "No file is open");
  WriteAll(FFile.Get(), FUtf16 ? Utf8ToUtf16LEBytes(text) : text, FFileName);
}

// The break is added before the conversion, so that a UTF-16 file gets it in UTF-16 too.
void TFileReaderImpl::WriteLine(const std::string& text) { Write(text + "\r\n"); }

// True also when closed or writing, so a loop that reads until the end stops instead of raising.
bool TFileReaderImpl::GetAtEndOfStream() { return FMode != cForReading || FPos >= FText.size(); }

int32_t TFileReaderImpl::GetLine() { return FLine; }

namespace {
// The order is fixed: these are the numbers late-bound callers use, and GetMemberKind takes frOpen
// to frWriteLine as one run of methods.
enum : int32_t { frOpen = 1, frClose, frReadLine, frRead, frReadAll, frSkipLine, frWrite, frWriteLine,
                 frAtEndOfStream, frLine };
}  // namespace

int32_t TFileReaderImpl::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> members = {
      {"Open", frOpen},         {"Close", frClose},         {"ReadLine", frReadLine},
      {"Read", frRead},         {"ReadAll", frReadAll},     {"SkipLine", frSkipLine},
      {"Write", frWrite},       {"WriteLine", frWriteLine}, {"AtEndOfStream", frAtEndOfStream},
      {"Line", frLine}};
  return FindDispatchID(members, name);
}

bool TFileReaderImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case frOpen:
      if (args.size() < 2 || args.size() > 4)
        throw EDispatchError(DISP_E_BADPARAMCOUNT, "Open expects 2 to 4 arguments");
      Open(args[0].ToString(), args[1].ToInteger(), args.size() > 2 && args[2].ToBoolean(),
           args.size() > 3 ? args[3].ToInteger() : cTristateFalse);
      return true;
    case frClose: Close(); return true;
    case frReadLine: result = Variant(ReadLine()); return true;
    case frRead: result = Variant(Read(DispatchArg(args, 0, "Read", 1).ToInteger())); return true;
    case frReadAll: result = Variant(ReadAll()); return true;
    case frSkipLine: SkipLine(); return true;
    case frWrite: Write(DispatchArg(args, 0, "Write", 1).ToString()); return true;
    // Without an argument only a line break is written.
    case frWriteLine: WriteLine(args.empty() ? std::string() : args[0].ToString()); return true;
    case frAtEndOfStream: result = Variant(GetAtEndOfStream()); return true;
    case frLine: result = Variant(GetLine()); return true;
    default: return false;
  }
}

TDispatchMemberKind TFileReaderImpl::GetMemberKind(TDispID dispID) {
  if (dispID == frAtEndOfStream || dispID == frLine) return TDispatchMemberKind::dmkProperty;
  return dispID >= frOpen && dispID <= frWriteLine ? TDispatchMemberKind::dmkMethod : TDispatchMemberKind::dmkUnknown;
}

}  // namespace Kestro::Core
