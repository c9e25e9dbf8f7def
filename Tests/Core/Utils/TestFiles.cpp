/*
 * Exercises encoding detection, file and stream reading and writing, file facts and names, and
 * replacement of a file's contents. Most tests walk a table of literal bytes or modes with the
 * expected result beside them. The others work on real files in a temporary folder made for that
 * test, often writing through one call and checking the raw bytes or the mode through another.
 * Within a test the steps often build on each other: files, stream positions and links left by one
 * step are the input of the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

TEST(TByteInfo, DetectUTF8Encoding) {
  struct TCase {
    std::string Bytes;
    int Expected;
  };
  // The result is 0 for pure ASCII, 1 for well-formed multi-byte text and 2 for anything
  // malformed. One bad or cut-off sequence decides for the whole text: "x\xC3" starts with plain
  // ASCII but still gives 2.
  const TCase cases[] = {
      {"plain ascii", 0},
      {"", 0},
      {"\xC3\xA9", 1},
      {"ab\xF0\x9F\x98\x80", 1},   // 😀
      {"\xED\xA0\x80", 1},         // an encoded surrogate counts as well-formed
      {"\xE9", 2},                 // lone lead byte
      {"\xC0\x80", 2},             // over-long form
      {"\xE0\x80\x80", 2},         // E0 needs A0-BF
      {"\xF4\x90\x80\x80", 2},     // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 2},
      {"x\xC3", 2},                // cut off by the end
  };
  for (const auto& c : cases) EXPECT_EQ(TByteInfo::DetectUTF8Encoding(c.Bytes), c.Expected) << c.Bytes;
}

TEST(TFileReader, LoadFromStreamDetectsTheEncoding) {
  struct TCase {
    std::string Bytes;
    std::string Text;
    const TEncoding* Encoding;
    bool HasBOM;
  };
  // Literals with embedded NULs need an explicit length, or the string would end at the first one.
  // The mark stands in its own literal because the following a would otherwise be read as another
  // hex digit of \xFE. After the mark, 3D D8 00 DE is the little-endian surrogate pair D83D DE00,
  // the emoji U+1F600.
  const TCase cases[] = {
      {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", TEncoding::UTF8(), true},
      {std::string("\xFF\xFE" "a\0\x3D\xD8\x00\xDE", 8), "a😀", TEncoding::Unicode(), true},
      {std::string("\xFE\xFF\0a", 4), "a", TEncoding::BigEndianUnicode(), true},
      {"abc", "abc", TEncoding::ASCII(), false},
      {"\xC3\xA9t\xC3\xA9", "été", TEncoding::UTF8(), false},
      {"\xE9t\xE9", "été", TEncoding::ANSI(), false},  // not UTF-8: the ANSI reading
      {"\x80", "€", TEncoding::ANSI(), false},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    stream.WriteBytes(c.Bytes);
    stream.SetPosition(0);
    // A null encoding on entry asks for detection, and the call fills in what it found. The check
    // below compares pointers, so detection must hand back the very instance that TEncoding's
    // accessors return.
    const TEncoding* encoding = nullptr;
    bool bom = false;
    EXPECT_EQ(TFileReader::LoadFromStream(stream, encoding, bom), c.Text);
    EXPECT_EQ(encoding, c.Encoding) << c.Text;
    EXPECT_EQ(bom, c.HasBOM) << c.Text;
  }
}

TEST(TFileReader, AGivenEncodingRecognisesOnlyItsOwnMark) {
  const std::string utf16("\xFF\xFE" "a\0", 4);
  TMemoryStream stream;
  stream.WriteBytes(utf16);
  stream.SetPosition(0);
  const TEncoding* encoding = TEncoding::UTF8();
  // Starts as true so that the check below proves the call writes false when the given encoding's
  // mark is absent.
  bool bom = true;
  std::string text = TFileReader::LoadFromStream(stream, encoding, bom);
  EXPECT_FALSE(bom);
  EXPECT_EQ(encoding, TEncoding::UTF8());
  // FF and FE each become one U+FFFD, three bytes in UTF-8; the a and its NUL pass through, which
  // makes 8 bytes. The NUL is added as a char because a literal would end there.
  EXPECT_EQ(text, std::string("\xEF\xBF\xBD\xEF\xBF\xBD" "a") + '\0');  // FF FE are not UTF-8

  // Reading starts at the stream's position.
  TMemoryStream part;
  part.WriteBytes("skip|rest");
  part.SetPosition(5);
  EXPECT_EQ(TFileReader::LoadFromStream(part), "rest");
}

TEST(TFileWriter, SaveAndLoadRoundTripWithMarks) {
  TTempFolder tmp;
  const std::string text = "é😀\r\nline";
  struct TCase {
    const TEncoding* Encoding;
    bool BOM;
    std::string Prefix;
  };
  // Prefix is what the file must begin with. In the row without a mark it is the first character
  // itself, é as C3 A9, which shows that nothing was put before it.
  const TCase cases[] = {
      {TEncoding::UTF8(), true, "\xEF\xBB\xBF"},
      {TEncoding::UTF8(), false, "\xC3\xA9"},
      {nullptr, true, "\xFF\xFE"},  // no encoding: UTF-16 LE
      {TEncoding::BigEndianUnicode(), true, "\xFE\xFF"},
  };
  for (const auto& c : cases) {
    std::string file = tmp.File("out.txt");
    TFileWriter::SaveToFile(file, text, c.Encoding, c.BOM);
    std::string bytes = ReadBytes(file);
    EXPECT_EQ(bytes.substr(0, c.Prefix.size()), c.Prefix);
    // No encoding is passed, so the reader has to find it again from the mark or, in the row
    // without one, from the UTF-8 bytes.
    EXPECT_EQ(TFileReader::LoadFromFile(file), text);
  }
  // The stream form copies the stream after the mark, unchanged.
  TMemoryStream content;
  content.WriteBytes("raw\xFF");
  content.SetPosition(0);
  TFileWriter::SaveToFile(tmp.File("raw.bin"), content, TEncoding::UTF8(), true);
  EXPECT_EQ(ReadBytes(tmp.File("raw.bin")), "\xEF\xBB\xBFraw\xFF");
}

TEST(TFileWriter, AFailedSaveKeepsTheOldFile) {
  TTempFolder tmp;
  std::string file = tmp.File("keep.txt");
  WriteBytes(file, "old");
  // Missing parent folders are not created; the save fails with EFCreateError instead.
  EXPECT_THROW(TFileWriter::SaveToFile(tmp.File("missing/dir/x.txt"), "new", TEncoding::UTF8(), false),
               EFCreateError);
  // A save that replaces the file leaves no temporary file behind.
  TFileWriter::SaveToFile(file, "new", TEncoding::UTF8(), false);
  EXPECT_EQ(ReadBytes(file), "new");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(tmp.Path())) {
    (void)e;
    ++entries;
  }
  // Just keep.txt may remain. A leftover temporary, or a "missing" folder made by the failed save,
  // would raise the count.
  EXPECT_EQ(entries, 1);
  EXPECT_THROW(TFileReader::LoadFromFile(tmp.File("none.txt")), EFOpenError);
}

TEST(TFileInfo, CRCTimesAndNames) {
  TTempFolder tmp;
  WriteBytes(tmp.File("digits"), "123456789");
  // 123456789 is the customary check input for CRC-32, and CBF43926 its known result. The text
  // form is a $ and eight hex digits, zero-padded, hence the length of 9 further down.
  EXPECT_EQ(TFileInfo::GetFileCRC(tmp.File("digits")), "$CBF43926");
  WriteBytes(tmp.File("empty"), "");
  EXPECT_EQ(TFileInfo::GetFileCRC(tmp.File("empty")), "$00000000");
  // 1000 bytes are three full blocks and a last one of 232, so a partial block is read too.
  std::string big(1000, 'a');  // several 256-byte blocks
  WriteBytes(tmp.File("big"), big);
  EXPECT_EQ(TFileInfo::GetFileCRC(tmp.File("big")).size(), 9u);

  // ASCII letters compare without regard to case, but É and é stay different. Only the last
  // extension is dropped, so both tar names reduce to /p/x.tar. A dot in a folder name starts no
  // extension: cutting /p.d/x and /p.e/x there would leave /p for both.
  EXPECT_TRUE(TFileInfo::IsFileSameExceptExt("C:\\a\\x.txt", "c:\\A\\X.doc"));
  EXPECT_TRUE(TFileInfo::IsFileSameExceptExt("/p/x.tar.gz", "/p/x.tar.bz2"));
  EXPECT_FALSE(TFileInfo::IsFileSameExceptExt("/p.d/x", "/p.e/x"));
  EXPECT_FALSE(TFileInfo::IsFileSameExceptExt("/p/É.txt", "/p/é.txt"));

  EXPECT_EQ(TFileInfo::GetFileDateTime(tmp.File("none")), 0);
  TDateTime before = Now();
  WriteBytes(tmp.File("fresh"), "12345");
  TDateTime stamp = TFileInfo::GetFileDateTime(tmp.File("fresh"));
  // TDateTime counts in days, so this allows five seconds either way.
  EXPECT_NEAR(stamp, before, 5.0 / SecsPerDay);

  TDateTime created = -1, modified = -1;
  int64_t size = -1;
  EXPECT_FALSE(TFileInfo::GetFileInfo(tmp.Path(), created, size, modified));  // a folder
  EXPECT_FALSE(TFileInfo::GetFileInfo(tmp.File("none"), created, size, modified));
  ASSERT_TRUE(TFileInfo::GetFileInfo(tmp.File("fresh"), created, size, modified));
  EXPECT_EQ(size, 5);
  // The time is rounded down to an even second: 13.7 s becomes 12 s. It is therefore never later
  // than the exact stamp and less than two seconds behind it, as the last two checks require.
  EXPECT_EQ(SecondOf(modified) % 2, 0);  // rounded to the two seconds of DOS
  EXPECT_EQ(MilliSecondOf(modified), 0);
  EXPECT_LE(modified, stamp);
  EXPECT_GT(modified, stamp - 2.0 / SecsPerDay);
}

TEST(TFileInfo, TemporaryAndUniqueFiles) {
  TTempFolder tmp;
  TScopedEnv t("TMPDIR", tmp.Path());
  std::string name = TFileInfo::GetTemporaryFileName("qxotail");
  // With no folder given, the file goes directly into TMPDIR. It already exists, empty, when the
  // name is returned, so the name is taken from then on.
  EXPECT_TRUE(std::regex_match(name, std::regex(tmp.Path() + "/qxo[^/]+\\.tmp"))) << name;
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(std::filesystem::file_size(name), 0u);
  std::string other = TFileInfo::GetTemporaryFileName("qxo", tmp.File(""));
  EXPECT_NE(name, other);

  // The same arguments give a new name each time because the earlier call has claimed its own:
  // first without a number, then with 1, then 2. These three lines depend on their order.
  EXPECT_EQ(TFileInfo::GetUniqueTempFile("p", ".txt"), tmp.File("p.txt"));
  EXPECT_EQ(TFileInfo::GetUniqueTempFile("p", ".txt"), tmp.File("p1.txt"));
  EXPECT_EQ(TFileInfo::GetUniqueTempFile("p", ".txt"), tmp.File("p2.txt"));
  EXPECT_EQ(TFileInfo::GetUniqueTempFile("x/y", ".txt"), "");  // no such folder: empty, no exception
}

TEST(TKestroMemoryStream, CopiesTheWholeStreamAndKeepsItsPosition) {
  TMemoryStream source;
  source.WriteBytes("0123456789");
  source.SetPosition(4);
  TKestroMemoryStream copy(source);
  EXPECT_EQ(copy.View(), "0123456789");
  EXPECT_EQ(copy.GetPosition(), 0);
  EXPECT_EQ(source.GetPosition(), 4);
}

TEST(TStreams, FileAndMemoryStreamBasics) {
  TTempFolder tmp;
  {
    // The inner block closes the stream before the file is read back by name.
    TFileStream f(tmp.File("s.bin"), fmCreate);
    f.WriteBytes("hello world");
    EXPECT_EQ(f.GetSize(), 11);
    f.SetPosition(6);
    char buf[5];
    f.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The previous read ended at position 11, the end. ReadBuffer must deliver the full count, so
    // even one byte more throws.
    EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    // Shrinking the file pulls the position back from 11 to the new end.
    f.SetSize(5);
    EXPECT_EQ(f.GetPosition(), 5);
  }
  EXPECT_EQ(ReadBytes(tmp.File("s.bin")), "hello");
  try {
    TFileStream f(tmp.File("no/such"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + tmp.File("no/such") + "\". ", 0), 0u) << e.what();
  }
  // A NUL would make the system open another file.
  WriteBytes(tmp.File("a"), "x");
  EXPECT_THROW(TFileStream(tmp.File("a") + std::string(1, '\0') + "b", fmOpenRead), EFOpenError);
  // Create mode is the harmful case: a name cut at the NUL would empty the existing file a. The
  // read below shows it kept its content.
  EXPECT_THROW(TFileStream(tmp.File("a") + std::string(1, '\0') + "b", fmCreate), EFCreateError);
  EXPECT_EQ(ReadBytes(tmp.File("a")), "x");
  EXPECT_EQ(TFileInfo::GetFileDateTime(tmp.File("a") + std::string(1, '\0')), 0);

  TStringStream s("é", TEncoding::Unicode());
  EXPECT_EQ(s.View(), std::string("\xE9\0", 2));
  EXPECT_EQ(s.DataString(), "é");
  TMemoryStream m;
  // A count of 0 means the whole stream, not nothing: é is two bytes in UTF-16.
  EXPECT_EQ(m.CopyFrom(s, 0), 2);
  EXPECT_EQ(m.View(), s.View());
}

}  // namespace

namespace {

// Uses lstat so that a link is reported as a link and not as its target. A result of 0 means there
// is no such file.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A process id that no longer runs: a child that has exited and been reaped.
pid_t DeadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until it is waited for, an exited child still occupies its process id, and a probe would find
  // it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace

TEST(ReplaceFileContents, RemovesTemporariesOfKilledSavesOnly) {
  TTempFolder tmp;
  const std::string file = tmp.File("data.txt");
  WriteBytes(file, "old");
  const std::string dead = file + ".~" + std::to_string(DeadPid()) + "-12345.tmp";
  const std::string mine = file + ".~" + std::to_string(::getpid()) + "-1.tmp";  // a save in progress here
  const std::string alive = file + ".~1-7.tmp";                                  // pid 1 runs
  const std::string other = tmp.File("other.txt") + ".~" + std::to_string(DeadPid()) + "-1.tmp";
  const std::string foreign = file + ".~" + std::to_string(DeadPid()) + "-x.tmp";  // not our naming
  // A temporary is named after its target, the saving process's id and a number. One save must
  // remove just the file that matches this target, has a numeric ending and belongs to a dead
  // process.
  for (const std::string& f : {dead, mine, alive, other, foreign}) WriteBytes(f, "partial");
  ASSERT_EQ(ReplaceFileContents(file, "new"), 0);
  EXPECT_EQ(ReadBytes(file), "new");
  EXPECT_EQ(ModeOf(dead), 0u);  // removed
  for (const std::string& f : {mine, alive, other, foreign}) EXPECT_NE(ModeOf(f), 0u) << f;
}

TEST(ReplaceFileContents, NeverCarriesSpecialBitsOrAModeItDidNotCreate) {
  TTempFolder tmp;
  // A fixed mask keeps the modes checked below independent of the environment the tests run in.
  const mode_t oldMask = ::umask(022);
  // A file of ours with the set-user-ID bit keeps its permission bits only.
  const std::string own = tmp.File("own");
  WriteBytes(own, "x");
  ASSERT_EQ(::chmod(own.c_str(), 04755), 0);
  ASSERT_EQ(ReplaceFileContents(own, "y"), 0);
  // The mask 07777 includes the special bits, so a surviving 04000 would make this fail.
  EXPECT_EQ(ModeOf(own) & 07777, 0755u);
  // A link where one of the engine's own files goes: replaced by a new
  // file with the new-file mode; its target (here a set-user-ID program)
  // is untouched.
  const std::string target = tmp.File("program");
  WriteBytes(target, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
  const std::string report = tmp.File("report.txt");
  ASSERT_EQ(::symlink(target.c_str(), report.c_str()), 0);
  ASSERT_EQ(ReplaceFileContents(report, "report", 0600, TReplaceMode::Keep, TOutputName::Own), 0);
  EXPECT_TRUE(S_ISREG(ModeOf(report)));
  EXPECT_EQ(ModeOf(report) & 07777, 0600u);
  EXPECT_EQ(ReadBytes(target), "#!/bin/sh\n");
  EXPECT_EQ(ModeOf(target) & 07777, 04755u);
  // A link a user named as an output is followed: the file it names is
  // replaced and keeps its permission bits, never the set-user-ID bit.
  const std::string output = tmp.File("output.txt");
  ASSERT_EQ(::symlink(target.c_str(), output.c_str()), 0);
  // The 0600 does not apply here, since the target exists and its own 0755 is kept. The target
  // still carries 04755 from the step above, which makes the loss of the special bit visible.
  ASSERT_EQ(ReplaceFileContents(output, "output", 0600), 0);
  EXPECT_TRUE(S_ISLNK(ModeOf(output)));
  EXPECT_EQ(ReadBytes(target), "output");
  EXPECT_EQ(ModeOf(target) & 07777, 0755u);
  // A private file is narrowed on save.
  const std::string settings = tmp.File("settings.ini");
  WriteBytes(settings, "[a]");
  ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
  // Tighten makes the passed mode count for an existing file too: 0644 becomes 0600.
  ASSERT_EQ(ReplaceFileContents(settings, "[b]", 0600, TReplaceMode::Tighten), 0);
  EXPECT_EQ(ModeOf(settings) & 07777, 0600u);
  ::umask(oldMask);
}

TEST(UntrustedFileReason, OnlyTheOwnerOrRootMayWrite) {
  const uid_t me = ::geteuid();
  const gid_t myGroup = ::getegid();
  // Any uid will do that is neither this user's nor root's.
  const uid_t stranger = me == 4242 ? 4243 : 4242;
  struct TCase {
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
    const char* Reason;  // empty: trusted
  } cases[] = {
      {me, myGroup, S_IFREG | 0644, ""},
      {0, 0, S_IFREG | 0755, ""},
      {me, 4242, S_IFREG | 0640, ""},
      {me, myGroup, S_IFDIR | 0755, "it is not a regular file"},
      {stranger, myGroup, S_IFREG | 0644, "it belongs to another user (uid "},
      {me, myGroup, S_IFREG | 0646, "every user may write it"},
      // Group write: the user's own primary group is anyone's primary group
      // too, so it counts as any other group does.
      {me, myGroup, S_IFREG | 0664, "other users of its group may write it"},
      {0, myGroup, S_IFREG | 0775, "other users of its group may write it"},
      {me, 4242, S_IFREG | 0660, "other users of its group may write it"},
  };
  for (const TCase& c : cases) {
    // The stat record is filled by hand, so files of root or of a stranger can be tried without
    // the rights to create them.
    struct stat st {};
    st.st_uid = c.Owner;
    st.st_gid = c.Group;
    st.st_mode = c.Mode;
    const std::string reason = UntrustedFileReason(st);
    // An empty reason needs its own exact comparison, because the prefix test below would accept
    // every text for an empty prefix. The prefix form is needed where the message goes on with the
    // uid.
    if (*c.Reason == '\0')
      EXPECT_EQ(reason, "") << c.Owner << ' ' << c.Group << ' ' << std::oct << c.Mode;
    else
      EXPECT_EQ(reason.rfind(c.Reason, 0), 0u) << reason << ' ' << c.Owner << ' ' << c.Group << ' ' << std::oct << c.Mode;
  }
}
