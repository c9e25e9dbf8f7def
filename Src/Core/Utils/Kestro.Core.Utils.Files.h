// Whole-file text reading and writing with encoding detection, file facts
// (times, sizes, temporary and unique files, CRC), UTF-8 detection and a
// memory stream that copies another stream.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

class TFileReader {
 public:
  TFileReader() = delete;

  // Reads the whole file as text. With `encoding` null on entry the encoding
  // is detected (a byte-order mark of UTF-8 or UTF-16; else ASCII, UTF-8 or
  // the ANSI code page by the bytes) and handed back; with an encoding given
  // only its own mark is recognised and skipped.
  static std::string LoadFromFile(const std::string& fileName, uint16_t mode = fmOpenRead | fmShareDenyWrite);
  static std::string LoadFromFile(const std::string& fileName, uint16_t mode, const TEncoding*& encoding);
  static std::string LoadFromFile(const std::string& fileName, uint16_t mode, const TEncoding*& encoding,
                                  bool& hasByteOrderMark);
  // The same from the stream's position to its end.
  static std::string LoadFromStream(TStream& stream);
  static std::string LoadFromStream(TStream& stream, const TEncoding*& encoding);
  static std::string LoadFromStream(TStream& stream, const TEncoding*& encoding, bool& hasByteOrderMark);
  // The decoding step on bytes already read.
  static std::string DecodeBytes(std::string_view bytes, const TEncoding*& encoding, bool& hasByteOrderMark);
};

class TFileWriter {
 public:
  TFileWriter() = delete;

  // Writes the encoding's byte-order mark (when `writeBOM` and it has one)
  // and the encoded text. A null encoding means UTF-16 little-endian. With
  // the create mode the file is written to a temporary file next to it and
  // renamed over the old one, so a failure never leaves a half-written file.
  static void SaveToFile(const std::string& fileName, std::string_view text, const TEncoding* encoding,
                         bool writeBOM, uint16_t mode = fmCreate);
  // The mark chosen by `encoding`, then the whole content of `stream` copied
  // unchanged.
  static void SaveToFile(const std::string& fileName, TStream& stream, const TEncoding* encoding, bool writeBOM,
                         uint16_t mode = fmCreate);
  // Replaces the file's contents by `bytes` as above (through a temporary
  // file); raises EFCreateError naming the file and the reason.
  static void SaveBytesToFile(const std::string& fileName, std::string_view bytes);
};

class TFileInfo {
 public:
  TFileInfo() = delete;

  // The last-write time as a local date-time; 0 when the file does not exist.
  static TDateTime GetFileDateTime(const std::string& fileName);
  // False when nothing is found or the name is a folder; otherwise the
  // creation time (0 when the file system does not record it) and the
  // last-write time, local and rounded down to two seconds, and the size.
  static bool GetFileInfo(const std::string& theFile, TDateTime& createdDate, int64_t& size,
                          TDateTime& modifiedDate);
  // A new, empty, uniquely named file "<first three characters of
  // prefix><random>.tmp" in `tempPath` (the temporary folder when empty).
  // Raises EOSError when it cannot be created.
  static std::string GetTemporaryFileName(const std::string& prefix, const std::string& tempPath = {});
  // Creates a new empty file temporary folder + prefix + ext, trying
  // prefix + 1 + ext, prefix + 2 + ext ... while the name exists. Returns
  // its name, or "" on any other failure.
  static std::string GetUniqueTempFile(const std::string& prefix, const std::string& ext);
  // Both names equal (A-Z without case) once their extensions are cut.
  static bool IsFileSameExceptExt(const std::string& file1, const std::string& file2);
  // "$" and 8 upper-case hexadecimal digits of the file's CRC-32.
  static std::string GetFileCRC(const std::string& fileName);

  // The text without the extension of its file name (folder kept).
  static std::string RemoveExtension(const std::string& fileName);
};

// Why a file with these facts (from lstat or fstat, never through a link)
// may have been written by someone other than this user or the
// administrator: it is not a regular file, it belongs to another user, every
// user may write it, or its group may write it (any group, this user's own
// primary group too, may have other users in it). Empty when only this user
// or root can have written it: what the engine runs or obeys from a file
// (plug-ins, settings that redirect its files) must pass.
std::string UntrustedFileReason(const struct stat& st);

class TByteInfo {
 public:
  TByteInfo() = delete;
  // 0: every byte below 0x80; 1: well-formed UTF-8; 2: anything else.
  static int DetectUTF8Encoding(std::string_view bytes);
};

// A memory stream that starts as a copy of the whole of another stream
// (whose position is left where it was).
class TKestroMemoryStream : public TMemoryStream {
 public:
  TKestroMemoryStream() = default;
  explicit TKestroMemoryStream(TStream& stream);
};

}  // namespace Kestro::Core
