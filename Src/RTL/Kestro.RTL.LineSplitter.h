// Bytes to lines, as the engine cuts a program's output and what else it
// shows as such (a script's output): one rule, one bound.
//
// Lines: the bytes are decoded with the reader's encoding (a character split
// across two reads waits for the rest of its bytes); LF and CR LF end a
// line; a CR not followed by LF stays in the line; NUL becomes a blank; TAB
// stays; every other control character (1-8, 11, 12, 14-31) is dropped. An
// empty line is handed over as an empty string; the text after the last line
// end is handed over when the reader finishes. A line longer than the
// splitter's limit (64 KiB unless given) is handed over in pieces of at most
// that size, cut between characters, so that the memory a reader holds stays
// bounded whatever a program writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Encoding.h"

namespace Kestro::Core {

// Receives one line; the text is valid during the call only.
using TQXLineProc = std::function<void(std::string_view line)>;

// Bytes to lines by the rules above.
class TQXLineSplitter {
 public:
  static constexpr size_t cDefaultMaxLine = 64 * 1024;
  explicit TQXLineSplitter(const TEncoding* encoding = TEncoding::UTF8(), size_t maxLine = cDefaultMaxLine)
      : FEncoding(encoding), FMaxLine(maxLine < 4 ? 4 : maxLine) {}
  const TEncoding* GetEncoding() const { return FEncoding; }
  // A null encoding is ignored.
  void SetEncoding(const TEncoding* encoding) {
    if (encoding) FEncoding = encoding;
  }
  // Adds bytes; each line they complete goes to `emit`.
  void Add(std::string_view bytes, const TQXLineProc& emit);
  // Hands the unfinished line (with any undecodable tail) to `emit` when
  // there is one, and starts afresh.
  void Finish(const TQXLineProc& emit);
  // Whether there is an unfinished line (or bytes of one) to hand over.
  bool HasUnfinished() const { return !FCurrentLine.empty() || !FTail.empty() || FPendingCR; }

 private:
  void Scan(std::string_view text, const TQXLineProc& emit);
  // Hands over FCurrentLine and what `text` adds to it.
  void EmitCurrent(std::string_view text, const TQXLineProc& emit);
  // Adds text to the unfinished line; hands over its full pieces.
  void Append(std::string_view text, const TQXLineProc& emit);
  const TEncoding* FEncoding;
  size_t FMaxLine;
  std::string FTail;         // bytes of a character not yet complete
  std::string FJoined;       // FTail and the bytes after it
  std::string FDecoded;      // text decoded from bytes that are not already text
  std::string FCurrentLine;  // text after the last line end
  bool FPendingCR = false;   // the last text ended with CR: LF may follow
};

}  // namespace Kestro::Core
