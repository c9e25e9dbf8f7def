/*
 * Moves text between files and memory, detecting the encoding on the way in and writing an
 * optional byte-order mark on the way out, and answers questions about files such as their times,
 * names, checksum and permissions. Every load overload ends in DecodeBytes, which falls back on
 * DetectUTF8Encoding when the bytes carry no mark. Every save ends in WriteFile, where the mode
 * picks between replacing the target and writing through an opened stream. The functions keep no
 * state between calls: a detected encoding travels back through the caller's reference.
 */
#include "Core/Utils/Kestro.Core.Utils.Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

namespace Kestro::Core {

// --- TFileReader ----------------------------------------------------------------

std::string TFileReader::DecodeBytes(std::string_view bytes, const TEncoding*& encoding, bool& hasByteOrderMark) {
  size_t markLength = 0;
  if (encoding != nullptr) {
    // A non-null encoding on entry switches detection off, so a caller that reuses one variable
    // for several files must reset it to null to have each file examined afresh.
    markLength = TEncoding::GetBufferEncoding(bytes, encoding);
  } else {
    const TEncoding* found = nullptr;
    markLength = TEncoding::GetBufferEncoding(bytes, found, nullptr);
    if (found != nullptr) {
      encoding = found;
    } else {
      // Without a mark the bytes decide: 61 62 gives ASCII, 61 C3 A9 gives UTF-8, and 61 C3 gives
      // ANSI because the sequence is cut short. Empty input gives ASCII, so the encoding is set in
      // every case before it is used below.
      switch (TByteInfo::DetectUTF8Encoding(bytes)) {
        case 0:
          encoding = TEncoding::ASCII();
          break;
        case 1:
          encoding = TEncoding::UTF8();
          break;
        default:
          encoding = TEncoding::ANSI();
          break;
      }
    }
  }
  // Reflects the mark matched in the raw bytes; a second mark dropped from the decoded text does
  // not affect it.
  hasByteOrderMark = markLength > 0;
  std::string text = encoding->GetString(bytes.substr(markLength));
  // A second mark (now a U+FEFF character) at the start is dropped as well.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

std::string TFileReader::LoadFromStream(TStream& stream) {
  const TEncoding* encoding = nullptr;
  bool bom = false;
  return LoadFromStream(stream, encoding, bom);
}

std::string TFileReader::LoadFromStream(TStream& stream, const TEncoding*& encoding) {
  bool bom = false;
  return LoadFromStream(stream, encoding, bom);
}

std::string TFileReader::LoadFromStream(TStream& stream, const TEncoding*& encoding, bool& hasByteOrderMark) {
  std::string bytes = stream.ReadToEnd();
  return DecodeBytes(bytes, encoding, hasByteOrderMark);
}

std::string TFileReader::LoadFromFile(const std::string& fileName, uint16_t mode) {
  const TEncoding* encoding = nullptr;
  bool bom = false;
  return LoadFromFile(fileName, mode, encoding, bom);
}

std::string TFileReader::LoadFromFile(const std::string& fileName, uint16_t mode, const TEncoding*& encoding) {
  bool bom = false;
  return LoadFromFile(fileName, mode, encoding, bom);
}

std::string TFileReader::LoadFromFile(const std::string& fileName, uint16_t mode, const TEncoding*& encoding,
                                      bool& hasByteOrderMark) {
  TFileStream f(fileName, mode);
  return LoadFromStream(f, encoding, hasByteOrderMark);
}

// --- TFileWriter ----------------------------------------------------------------

namespace {

// Writes `bytes` as the file's contents: with the create mode through a
// temporary file that replaces the target once complete.
void WriteFile(const std::string& fileName, uint16_t mode, std::string_view bytes) {
  // All bits of fmCreate must be present. Any other mode skips the replacement step, so a failure
  // midway can leave the target partly written.
  if ((mode & fmCreate) != fmCreate) {
    TFileStream f(fileName, mode);
    f.WriteBytes(bytes);
    return;
  }
  if (int err = ReplaceFileContents(fileName, bytes))
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + SysErrorMessage(err));
}

}  // namespace

void TFileWriter::SaveBytesToFile(const std::string& fileName, std::string_view bytes) {
  WriteFile(fileName, fmCreate, bytes);
}

void TFileWriter::SaveToFile(const std::string& fileName, std::string_view text, const TEncoding* encoding,
                             bool writeBOM, uint16_t mode) {
  if (encoding == nullptr) encoding = TEncoding::Unicode();
  std::string bytes = writeBOM ? encoding->GetPreamble() : std::string();
  bytes += encoding->GetBytes(text);
  // The file is touched only once all bytes are ready, so an exception while encoding leaves the
  // old contents alone.
  WriteFile(fileName, mode, bytes);
}

void TFileWriter::SaveToFile(const std::string& fileName, TStream& stream, const TEncoding* encoding,
                             bool writeBOM, uint16_t mode) {
  if (encoding == nullptr) encoding = TEncoding::Unicode();
  std::string bytes = writeBOM ? encoding->GetPreamble() : std::string();
  // The encoding only selects the mark here; the stream must already hold bytes in that encoding.
  bytes += stream.ReadToEnd();
  WriteFile(fileName, mode, bytes);
}

// --- TFileInfo ------------------------------------------------------------------

namespace {

TDateTime LocalFromTimespec(const struct timespec& ts) {
  // Nanoseconds are cut to whole milliseconds: 1999999 becomes 1.
  return IncMilliSecond(UnixToDateTime(ts.tv_sec, false), ts.tv_nsec / 1000000);
}

// Rounded down to the two seconds of the DOS date-time format.
TDateTime DosRounded(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  // Lowers an odd second by one and drops the milliseconds, so 12:30:45.678 becomes 12:30:44.000.
  // Nothing carries into the minutes.
  return EncodeDateTime(y, mo, d, h, mi, s - s % 2, 0);
}

bool BirthTime(const std::string& fileName, struct timespec& ts) {
  struct statx sx;
  // A successful statx may still lack the birth time, so the returned mask is checked before the
  // field is read.
  if (::statx(AT_FDCWD, fileName.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return false;
  ts.tv_sec = sx.stx_btime.tv_sec;
  ts.tv_nsec = sx.stx_btime.tv_nsec;
  return true;
}

}  // namespace

TDateTime TFileInfo::GetFileDateTime(const std::string& fileName) {
  struct stat st;
  // An embedded zero character would end the C string early and make stat answer for a different,
  // shorter name.
  if (fileName.find('\0') != std::string::npos || ::stat(fileName.c_str(), &st) != 0) return 0;
  return LocalFromTimespec(st.st_mtim);
}

bool TFileInfo::GetFileInfo(const std::string& theFile, TDateTime& createdDate, int64_t& size,
                            TDateTime& modifiedDate) {
  struct stat st;
  // On false the output parameters keep whatever the caller had in them.
  if (theFile.find('\0') != std::string::npos || ::stat(theFile.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  struct timespec born;
  createdDate = BirthTime(theFile, born) ? DosRounded(LocalFromTimespec(born)) : 0;
  modifiedDate = DosRounded(LocalFromTimespec(st.st_mtim));
  size = st.st_size;
  return true;
}

std::string TFileInfo::GetTemporaryFileName(const std::string& prefix, const std::string& tempPath) {
  std::string dir = tempPath.empty() ? TPathUtils::GetTemporaryPath() : tempPath;
  std::string pattern = TPathUtils::Combine(dir, Utf16Copy(prefix, 1, 3) + "XXXXXX.tmp");
  // The 4 is the length of ".tmp" and must change with that suffix. The call overwrites the six X
  // characters in place, so pattern holds the real name afterwards.
  int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (fd < 0) RaiseLastOSError();
  ::close(fd);
  return pattern;
}

std::string TFileInfo::GetUniqueTempFile(const std::string& prefix, const std::string& ext) {
  try {
    std::string dir = TPathUtils::GetTemporaryPath();
    for (uint64_t n = 0;; ++n) {
      std::string name = TPathUtils::Combine(dir, prefix + (n == 0 ? std::string() : std::to_string(n)) + ext);
      // O_EXCL joins the existence test and the creation in one step, so two processes cannot both
      // obtain the same name.
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        ::close(fd);
        return name;
      }
      // Only a taken name is worth another number; an error such as a missing folder would repeat
      // for each one and the loop would not end.
      if (errno != EEXIST) return {};
    }
  } catch (const std::exception&) {
    return {};
  }
}

std::string TFileInfo::RemoveExtension(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  size_t sep = fileName.find_last_of("\\/:");
  // A dot before the last separator belongs to a folder: "a.b/c" stays whole, while "a.b/c.tar.gz"
  // becomes "a.b/c.tar".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return fileName;
  return fileName.substr(0, dot);
}

bool TFileInfo::IsFileSameExceptExt(const std::string& file1, const std::string& file2) {
  return SameTextAZ(RemoveExtension(file1), RemoveExtension(file2));
}

std::string TFileInfo::GetFileCRC(const std::string& fileName) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Builds the table for the bit-reflected CRC-32, one entry per byte value, so the read loop
    // handles a whole byte per lookup.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  uint32_t crc = 0xFFFFFFFFu;
  unsigned char buf[256];
  for (;;) {
    int64_t n = f.Read(buf, sizeof buf);
    if (n <= 0) break;
    for (int64_t i = 0; i < n; ++i) crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
  }
  // The final inversion pairs with the all-ones start value; an empty file therefore yields
  // "$00000000".
  crc = ~crc;
  char text[16];
  std::snprintf(text, sizeof text, "$%08X", crc);
  return text;
}

// --- TByteInfo ------------------------------------------------------------------

int TByteInfo::DetectUTF8Encoding(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n && at(i) < 0x80) ++i;
  if (i == n) return 0;
  // Tests the bound k < n first, so a sequence cut off by the end of the data counts as malformed
  // instead of reading past it.
  auto trail = [&](size_t k, unsigned lo, unsigned hi) { return k < n && at(k) >= lo && at(k) <= hi; };
  while (i < n) {
    unsigned b = at(i);
    size_t len;
    bool ok;
    if (b < 0x80) {
      len = 1;
      ok = true;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      ok = trail(i + 1, 0x80, 0xBF);
    } else if (b == 0xE0) {
      len = 3;
      // After E0 a second byte below A0 would be an overlong form of a character under U+0800.
      ok = trail(i + 1, 0xA0, 0xBF) && trail(i + 2, 0x80, 0xBF);
    } else if (b >= 0xE1 && b <= 0xEF) {
      // Encoded surrogates (ED A0-BF) count as well-formed.
      len = 3;
      ok = trail(i + 1, 0x80, 0xBF) && trail(i + 2, 0x80, 0xBF);
    } else if (b == 0xF0) {
      len = 4;
      // After F0 the second byte starts at 90, since lower values would encode characters under
      // U+10000 in too many bytes.
      ok = trail(i + 1, 0x90, 0xBF) && trail(i + 2, 0x80, 0xBF) && trail(i + 3, 0x80, 0xBF);
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
      ok = trail(i + 1, 0x80, 0xBF) && trail(i + 2, 0x80, 0xBF) && trail(i + 3, 0x80, 0xBF);
    } else if (b == 0xF4) {
      len = 4;
      // The limit of 8F after F4 stops at U+10FFFF, the last Unicode code point.
      ok = trail(i + 1, 0x80, 0x8F) && trail(i + 2, 0x80, 0xBF) && trail(i + 3, 0x80, 0xBF);
    } else {
      // Reached by stray trail bytes 80 to BF, by C0 and C1, which could only start overlong
      // forms, and by F5 to FF.
      return 2;
    }
    if (!ok) return 2;
    i += len;
  }
  return 1;
}

// --- TKestroMemoryStream ----------------------------------------------------------

TKestroMemoryStream::TKestroMemoryStream(TStream& stream) {
  int64_t pos = stream.GetPosition();
  try {
    LoadFromStream(stream);
  } catch (...) {
    // Copying moves the source's position, so it is put back on failure too before the exception
    // goes on.
    stream.SetPosition(pos);
    throw;
  }
  stream.SetPosition(pos);
}

std::string UntrustedFileReason(const struct stat& st) {
  // Comes first because lstat on Linux reports a symbolic link with all permission bits set, which
  // would otherwise give a misleading reason about write access.
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & S_IWOTH) return "every user may write it";
  // Whatever the group, the user's own primary group included: a group's
  // member list names only those who have it as a supplementary group, and
  // any other user may have it as their primary group.
  if (st.st_mode & S_IWGRP) return "other users of its group may write it";
  return {};
}

}  // namespace Kestro::Core
