// Reading a document's file (or stream), and refusing one whose text passes the limit
// of a text node or attribute value as the read meets it, so that a file
// made of one huge attribute costs the limit in memory, not the file's size
// several times over (the bytes, the parser's copy, the quoted error line).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "Platform/XML/Kestro.Platform.XML.Internal.h"

namespace Kestro::Platform::XmlInternal {

namespace {

// Follows the markup of ASCII-compatible bytes (UTF-8, or a one-byte
// encoding) as they are read and finds an attribute value, a text or a
// CDATA section whose parsed length surely passes XmlMaxTextBytes. It counts
// a lower bound of that length: a reference one byte (none expands to
// less), a carriage return none (a line end becomes one line feed), any
// other byte one (such bytes never decode to fewer UTF-8 bytes). Comments,
// processing instructions and declarations are skipped whole: a quote in
// them starts no attribute value.
class TOverlongTextScan {
 public:
  // Takes the next bytes; false once a run is too long (see Reason, Line).
  bool Feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n') ++FLine;
      if (!Step(c)) return false;
    }
    return true;
  }
  const char* Reason() const {
    return FState == TState::Quoted ? "An attribute value is longer than the limit of "
                                    : "A text node is longer than ";
  }
  int Line() const { return FRunLine; }

 private:
  enum class TState { Text, MarkupStart, Tag, Quoted, Comment, CData, Instruction, Declaration };

  void StartRun(TState state) {
    FState = state;
    FRun = 0;
    FRunLine = FLine;
    FInReference = false;
  }

  // Counts one byte of a run; false when the run is past the limit. A CDATA
  // section's closing "]]" is counted too, so it may pass by two.
  bool Count(char c) {
    if (FInReference) {
      FInReference = c != ';';
      return true;
    }
    if (c == '&') FInReference = FState != TState::CData;
    if (c != '\r') ++FRun;
    return FRun <= XmlMaxTextBytes + (FState == TState::CData ? 2 : 0);
  }

  bool Step(char c) {
    switch (FState) {
      case TState::Text:
        if (c == '<') {
          FState = TState::MarkupStart;
          FHead.clear();
          return true;
        }
        return Count(c);
      case TState::MarkupStart: {
        FHead += c;
        static constexpr std::string_view cComment = "!--", cCData = "![CDATA[";
        if (FHead == cComment) {
          FState = TState::Comment;
          FTail = 0;
        } else if (FHead == cCData) {
          StartRun(TState::CData);
          FTail = 0;
        } else if (FHead == "?") {
          FState = TState::Instruction;
          FTail = 0;
        } else if (FHead[0] == '!' && !cComment.starts_with(FHead) && !cCData.starts_with(FHead)) {
          FState = TState::Declaration;
        } else if (FHead[0] != '!') {
          FState = TState::Tag;
          return Step(c);
        }
        return true;
      }
      case TState::Tag:
        if (c == '>') {
          StartRun(TState::Text);
        } else if (c == '"' || c == '\'') {
          FQuote = c;
          StartRun(TState::Quoted);
        }
        return true;
      case TState::Quoted:
        if (c == FQuote) {
          FState = TState::Tag;
          return true;
        }
        return Count(c);
      case TState::Comment:
        // Ends at "-->".
        if (c == '>' && FTail >= 2) StartRun(TState::Text);
        FTail = c == '-' ? FTail + 1 : 0;
        return true;
      case TState::CData:
        if (c == '>' && FTail >= 2) {
          StartRun(TState::Text);
          return true;
        }
        FTail = c == ']' ? FTail + 1 : 0;
        return Count(c);
      case TState::Instruction:
        if (c == '>' && FTail == 1) StartRun(TState::Text);
        FTail = c == '?' ? 1 : 0;
        return true;
      case TState::Declaration:
        // A document type declaration is refused by the parse anyway.
        if (c == '>') StartRun(TState::Text);
        return true;
    }
    return true;
  }

  TState FState = TState::Text;
  std::string FHead;  // the bytes after "<" while the kind of markup is open
  char FQuote = 0;
  int FTail = 0;  // closing characters seen in a row ("-", "]", "?")
  bool FInReference = false;
  size_t FRun = 0;
  int FLine = 1;
  int FRunLine = 1;
};

// Whether the bytes (the start of a file) are in an encoding the scan can
// follow: markup in ASCII from the first byte on (after a UTF-8 mark and
// blanks), and UTF-8 or a one-byte encoding when declared.
bool ScannableEncoding(std::string_view head) {
  std::string_view start = head.substr(head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
  const size_t first = start.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || start[first] != '<') return false;
  if (start.size() > first + 1 && start[first + 1] == '\0') return false;
  std::optional<std::string> declaration = DeclarationData(head, false);
  if (!declaration) return true;
  std::string encoding = PseudoAttribute(*declaration, "encoding");
  for (std::string_view ok : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
    if (SameAsciiNoCase(encoding, ok)) return true;
  for (std::string_view family : {"ISO-8859-", "WINDOWS-125", "LATIN"})
    if (encoding.size() > family.size() && SameAsciiNoCase(std::string_view(encoding).substr(0, family.size()), family))
      return true;
  return encoding.empty();
}

// The read shared by files and streams: `read` fills up to `size` bytes and
// gives the count, 0 at the end, or -1 with `error` set. `size` is the
// length the source says it has, when it knows (the room reserved; the text
// scan runs only when it passes the text limit).
bool ReadCheckedBytes(const std::function<int64_t(char*, size_t, std::string&)>& read, std::optional<uint64_t> size,
                      const std::string& name, std::string& bytes, std::string& error, TXmlParseError* tooLong) {
  const uint64_t sizeHint = size.value_or(0);
  if (sizeHint > XmlMaxDocumentBytes) {
    error = "it is larger than the limit of " + std::to_string(XmlMaxDocumentBytes) + " bytes";
    return false;
  }
  // Only a source longer than the text limit can hold a text past it.
  std::optional<TOverlongTextScan> scan;
  const bool mayHoldOverlongText = !size || sizeHint > XmlMaxTextBytes;
  constexpr size_t cChunk = size_t{1} << 20;
  try {
    bytes.clear();
    // Reserved, not filled: only what is read is touched. The one byte more
    // is room for the read that finds the end.
    bytes.reserve(static_cast<size_t>(sizeHint) + 1);
    size_t got = 0;
    for (;;) {
      // The source may grow while being read: read on, up to the limit.
      if (got == XmlMaxDocumentBytes + 1) break;
      bytes.resize(std::min({XmlMaxDocumentBytes + 1, got + cChunk, std::max(bytes.capacity(), got + 1)}));
      const int64_t n = read(bytes.data() + got, bytes.size() - got, error);
      if (n < 0) return false;
      if (n == 0) break;
      if (got == 0 && mayHoldOverlongText && ScannableEncoding(std::string_view(bytes.data(), static_cast<size_t>(n))))
        scan.emplace();
      if (scan && !scan->Feed(std::string_view(bytes.data() + got, static_cast<size_t>(n)))) {
        TXmlParseError e;
        e.ErrorCode = XML_ERR_USER_STOP;
        e.Reason = scan->Reason() + std::to_string(XmlMaxTextBytes) + " bytes.";
        e.Line = scan->Line();
        e.Url = name;
        error = e.Reason + " (line " + std::to_string(e.Line) + ")";
        if (tooLong) *tooLong = std::move(e);
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
      }
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read it";
    return false;
  }
  if (bytes.size() > XmlMaxDocumentBytes) {
    error = "it is larger than the limit of " + std::to_string(XmlMaxDocumentBytes) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& fileName, std::string& bytes, std::string& error, TXmlParseError* tooLong) {
  // Without waiting on a named pipe or a device: only a regular file is read.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "it is not a regular file";
    return false;
  }
  auto readFile = [fd](char* buffer, size_t size, std::string& readError) -> int64_t {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return n;
      if (errno != EINTR) {
        readError = std::strerror(errno);
        return -1;
      }
    }
  };
  const bool ok = ReadCheckedBytes(readFile, static_cast<uint64_t>(st.st_size), fileName, bytes, error, tooLong);
  ::close(fd);
  return ok;
}

bool ReadStreamBytes(Core::TStream& stream, const std::string& name, std::string& bytes, std::string& error,
                     TXmlParseError* tooLong) {
  // A stream that cannot tell its size (a pipe) is read all the same.
  std::optional<uint64_t> size;
  try {
    const int64_t rest = stream.GetSize() - stream.GetPosition();
    size = rest > 0 ? static_cast<uint64_t>(rest) : 0;
  } catch (const Core::Exception&) {
  }
  auto readStream = [&stream](char* buffer, size_t count, std::string&) -> int64_t {
    return stream.Read(buffer, static_cast<int64_t>(count));
  };
  return ReadCheckedBytes(readStream, size, name, bytes, error, tooLong);
}

}  // namespace Kestro::Platform::XmlInternal
