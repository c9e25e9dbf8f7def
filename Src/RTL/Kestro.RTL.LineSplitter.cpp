#include "RTL/Kestro.RTL.LineSplitter.h"

#include "RTL/Kestro.RTL.Unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kestro::Core {

namespace {

// The position of the first control character other than TAB in `text`
// from `from` on (the bytes that end or change a line), or its size.
size_t NextControl(std::string_view text, size_t from) {
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i highestPlain = _mm_set1_epi8(31);
  const __m128i tab = _mm_set1_epi8('\t');
  for (; n - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i below32 = _mm_cmpeq_epi8(_mm_min_epu8(block, highestPlain), block);
    const auto control =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(block, tab), below32)));
    if (control != 0) return i + static_cast<size_t>(__builtin_ctz(control));
  }
#endif
  for (; i < n; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch < 32 && ch != '\t') return i;
  }
  return n;
}

}  // namespace

// --- TQXLineSplitter ----------------------------------------------------------------------------

void TQXLineSplitter::Add(std::string_view bytes, const TQXLineProc& emit) {
  std::string_view data = bytes;
  if (!FTail.empty()) {
    FJoined.assign(FTail);
    FJoined.append(bytes);
    FTail.clear();
    data = FJoined;
  }
  size_t tail = FEncoding->IncompleteTailLength(data);
  if (tail > 0) {
    FTail.assign(data.substr(data.size() - tail));
    data.remove_suffix(tail);
  }
  if (data.empty()) return;
  // Valid UTF-8 read as UTF-8 is already the text.
  if (FEncoding == TEncoding::UTF8() && IsValidUtf8(data)) {
    Scan(data, emit);
    return;
  }
  FDecoded = FEncoding->GetString(data);
  Scan(FDecoded, emit);
}

void TQXLineSplitter::EmitCurrent(std::string_view text, const TQXLineProc& emit) {
  if (FCurrentLine.empty() && text.size() <= FMaxLine) {
    emit(text);
    return;
  }
  Append(text, emit);
  emit(FCurrentLine);
  FCurrentLine.clear();
}

void TQXLineSplitter::Append(std::string_view text, const TQXLineProc& emit) {
  // Between calls the unfinished line holds at most FMaxLine bytes. A piece
  // ends before a character's continuation bytes, so every piece is whole
  // text.
  auto pieceEnd = [this](std::string_view line) {
    size_t end = FMaxLine;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return end == 0 ? FMaxLine : end;
  };
  while (FCurrentLine.size() + text.size() > FMaxLine) {
    if (FCurrentLine.empty()) {
      const size_t end = pieceEnd(text);
      emit(text.substr(0, end));
      text.remove_prefix(end);
      continue;
    }
    const size_t take = FMaxLine + 1 - FCurrentLine.size();
    FCurrentLine.append(text.substr(0, take));
    text.remove_prefix(take);
    const size_t end = pieceEnd(FCurrentLine);
    emit(std::string_view(FCurrentLine).substr(0, end));
    FCurrentLine.erase(0, end);
  }
  FCurrentLine.append(text);
}

void TQXLineSplitter::Scan(std::string_view text, const TQXLineProc& emit) {
  if (FPendingCR) {
    FPendingCR = false;
    if (!text.empty() && text.front() == '\n') {
      EmitCurrent({}, emit);
      text.remove_prefix(1);
    } else {
      Append("\r", emit);
    }
  }
  const size_t n = text.size();
  size_t start = 0;  // the segment of ordinary characters since the last special one
  for (size_t i = NextControl(text, 0); i < n; i = NextControl(text, i + 1)) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == '\r' && i + 1 < n && text[i + 1] != '\n') continue;  // a lone CR is ordinary
    const std::string_view segment = text.substr(start, i - start);
    start = i + 1;
    switch (ch) {
      case 0:
        Append(segment, emit);
        Append(" ", emit);
        break;
      case '\n':
        EmitCurrent(segment, emit);
        break;
      case '\r':
        if (i + 1 == n) {
          // LF may come with the next bytes.
          Append(segment, emit);
          FPendingCR = true;
        } else {
          EmitCurrent(segment, emit);
          ++i;
          start = i + 1;
        }
        break;
      default:
        Append(segment, emit);  // other control characters are dropped
        break;
    }
  }
  if (start < n) Append(text.substr(start), emit);
}

void TQXLineSplitter::Finish(const TQXLineProc& emit) {
  if (!FTail.empty()) {
    // Bytes that never completed a character: decoded as they are (they
    // become U+FFFD).
    std::string tail = std::move(FTail);
    FTail.clear();
    bool pending = FPendingCR;
    FPendingCR = false;
    if (pending) Append("\r", emit);
    Append(FEncoding->GetString(tail), emit);
  }
  if (FPendingCR) {
    Append("\r", emit);
    FPendingCR = false;
  }
  if (!FCurrentLine.empty()) EmitCurrent({}, emit);
}

}  // namespace Kestro::Core
