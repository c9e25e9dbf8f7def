// INI files: the in-memory file's parsing and byte-exact saving, the typed
// readers, the per-call profile access of TIniFile and TKestroIniFile, and
// damaged or unwritable files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.KestroIniFile.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

std::vector<std::string> Items(const TStringList& list) { return list.ToStringArray(); }

}  // namespace

TEST(MemIniFile, ParsesTrimsMergesAndSavesByteForByte) {
  TTempFolder dir;
  std::string path = dir.File("a.ini");
  WriteBytes(path,
             "; comment\r\n\r\nX=1\r\n[ Sec ]\r\n  Name  =  Value  \r\nbare\r\n\r\n[SEC]\r\nName=Two\r\n"
             "[Other]\r\n");
  TMemIniFile ini(path, TEncoding::UTF8());
  EXPECT_FALSE(ini.Modified());
  // Lines before the first section are dropped; the repeated section merges.
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(Items(sections), (std::vector<std::string>{"Sec", "Other"}));
  EXPECT_EQ(ini.ReadString("sec", "name", "d"), "Two");  // the last of two equal keys
  EXPECT_EQ(ini.ReadString("Sec", "bare", "d"), "d");    // a key without value
  EXPECT_EQ(ini.ReadString("Sec", "X", "d"), "d");
  TStringList keys;
  ini.ReadSection("Sec", keys);
  EXPECT_EQ(Items(keys), (std::vector<std::string>{"Name", "bare", "Name"}));
  EXPECT_TRUE(ini.SectionExists("Other"));  // a section without keys exists
  EXPECT_TRUE(ini.ValueExists("SEC", "BARE"));

  ini.WriteString("Sec", "Name", "Z");  // replaces the second line only
  ini.WriteString("New", "K", "é😀");
  EXPECT_TRUE(ini.Modified());
  ini.UpdateFile();
  EXPECT_FALSE(ini.Modified());
  EXPECT_EQ(ReadBytes(path), kBom + "[Sec]\r\nName=Value\r\nbare\r\nName=Z\r\n\r\n[Other]\r\n\r\n[New]\r\nK=é😀\r\n\r\n");

  TStringList values;
  ini.ReadSectionValues("Sec", values);
  EXPECT_EQ(Items(values), (std::vector<std::string>{"Name=Value", "bare", "Name=Z"}));
}

TEST(MemIniFile, ModifiedOnlyByRealChanges) {
  TTempFolder dir;
  std::string path = dir.File("m.ini");
  WriteBytes(path, "[A]\r\nk=v\r\n");
  TMemIniFile ini(path, TEncoding::UTF8());
  ini.DeleteKey("A", "missing");
  ini.EraseSection("missing");
  ini.Rename(path, false);
  EXPECT_FALSE(ini.Modified());
  ini.DeleteKey("a", "K");
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.ReadString("A", "k", "gone"), "gone");
  ini.SetModified(false);
  ini.EraseSection("A");
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(ini.SectionExists("A"));
  ini.SetModified(false);
  ini.Clear();  // nothing left to clear
  EXPECT_FALSE(ini.Modified());
  ini.Rename(dir.File("other.ini"), false);
  EXPECT_TRUE(ini.Modified());
}

TEST(MemIniFile, CaseSensitivityRebuildsLookUps) {
  TTempFolder dir;
  std::string path = dir.File("c.ini");
  WriteBytes(path, "[S]\r\nkey=lower\r\nKEY=upper\r\n");
  TMemIniFile ini(path, TEncoding::UTF8(), true);
  EXPECT_EQ(ini.ReadString("S", "key", ""), "lower");
  EXPECT_EQ(ini.ReadString("S", "KEY", ""), "upper");
  EXPECT_EQ(ini.ReadString("s", "key", "none"), "none");
  ini.SetCaseSensitive(false);
  EXPECT_EQ(ini.ReadString("s", "Key", ""), "upper");
}

TEST(MemIniFile, StreamIsRewrittenFromStartAndCut) {
  TMemoryStream stream;
  stream.WriteBytes("[A]\r\nlong=" + std::string(100, 'x') + "\r\n");
  TMemIniFile ini(&stream, TEncoding::UTF8());
  EXPECT_EQ(ini.ReadString("A", "long", "").size(), 100u);
  ini.EraseSection("A");
  ini.WriteString("B", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(std::string(stream.View()), kBom + "[B]\r\nk=v\r\n\r\n");
}

TEST(MemIniFile, DamagedFilesReadAsWellAsTheyCan) {
  TTempFolder dir;
  // No sections at all.
  WriteBytes(dir.File("none.ini"), "a=1\r\nb=2\r\n");
  TMemIniFile none(dir.File("none.ini"), TEncoding::UTF8());
  TStringList sections;
  none.ReadSections(sections);
  EXPECT_EQ(sections.Count(), 0);
  // Binary bytes and a missing byte-order mark: invalid bytes become U+FFFD.
  WriteBytes(dir.File("bin.ini"), std::string("[S]\nk=a\xFF\xFE" "b\n\x01\x02[T]\nz=1", 20));
  TMemIniFile bin(dir.File("bin.ini"), TEncoding::UTF8());
  EXPECT_EQ(bin.ReadString("S", "k", ""), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(bin.ReadString("T", "z", ""), "1");
  // Without a given encoding a file without mark keeps none when saved.
  WriteBytes(dir.File("plain.ini"), "[S]\nk=v\n");
  TMemIniFile plain(dir.File("plain.ini"));
  plain.WriteString("S", "k", "é");
  plain.UpdateFile();
  EXPECT_EQ(ReadBytes(dir.File("plain.ini")), "[S]\r\nk=é\r\n\r\n");
  // A file that does not exist reads as empty.
  TMemIniFile missing(dir.File("missing.ini"), TEncoding::UTF8());
  EXPECT_EQ(missing.ReadString("S", "k", "d"), "d");
}

TEST(MemIniFile, SaveIntoMissingFolderNamesTheFile) {
  TTempFolder dir;
  std::string path = dir.File("no/such/folder/x.ini");
  TMemIniFile ini(path, TEncoding::UTF8());
  ini.WriteString("S", "k", "v");
  try {
    ini.UpdateFile();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ini.Modified());
}

TEST(MemIniFile, FailedSaveLeavesTheOldFileWhole) {
  TTempFolder dir;
  std::string path = dir.File("keep.ini");
  const std::string old = kBom + "[Old]\r\nk=v\r\n\r\n";
  WriteBytes(path, old);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The new content cannot be written past the file-size limit.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {64, 64};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    TMemIniFile ini(path, TEncoding::UTF8());
    ini.WriteString("Old", "big", std::string(4096, 'x'));
    try {
      ini.UpdateFile();
    } catch (const Exception&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail";
  EXPECT_EQ(ReadBytes(path), old);
  // No temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(CustomIniFile, TypedReadersAndWriters) {
  TMemoryStream stream;
  TMemIniFile ini(&stream, TEncoding::UTF8());
  struct {
    const char* Text;
    int32_t Expected;
  } ints[] = {{"0x1F", 31}, {"0X1f", 31}, {"$1F", 31}, {"12", 12}, {"-5", -5}, {"abc", 7}, {"0x", 7}, {"", 7}};
  for (const auto& c : ints) {
    ini.WriteString("S", "i", c.Text);
    EXPECT_EQ(ini.ReadInteger("S", "i", 7), c.Expected) << c.Text;
  }
  struct {
    const char* Text;
    bool Default;
    bool Expected;
  } bools[] = {{"1", false, true}, {"0", true, false}, {"-1", false, true}, {"True", false, false},
               {"True", true, true}, {"", true, true}};
  for (const auto& c : bools) {
    ini.WriteString("S", "b", c.Text);
    EXPECT_EQ(ini.ReadBool("S", "b", c.Default), c.Expected) << c.Text;
  }
  ini.WriteBool("S", "b", true);
  EXPECT_EQ(ini.ReadString("S", "b", ""), "1");
  ini.WriteInteger("S", "i", -42);
  EXPECT_EQ(ini.ReadString("S", "i", ""), "-42");
  ini.WriteFloat("S", "f", 1.5);
  EXPECT_EQ(ini.ReadString("S", "f", ""), FloatToStr(1.5));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", 0), 1.5);
  ini.WriteString("S", "f", "not a number");
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", 2.5), 2.5);
  TDateTime when = EncodeDateTime(2024, 2, 29, 13, 45, 10, 0);
  ini.WriteDateTime("S", "d", when);
  EXPECT_NEAR(ini.ReadDateTime("S", "d", 0), when, 1e-6);
  ini.WriteString("S", "d", "");
  EXPECT_EQ(ini.ReadDate("S", "d", 3.0), 3.0);
}

TEST(CustomIniFile, BinaryStreamsAsHexadecimal) {
  TMemoryStream stream;
  TMemIniFile ini(&stream, TEncoding::UTF8());
  TMemoryStream source;
  source.WriteBytes(std::string("\x00\x01\xAB\xFF", 4));
  source.SetPosition(1);
  ini.WriteBinaryStream("S", "bin", source);
  EXPECT_EQ(ini.ReadString("S", "bin", ""), "01ABFF");
  TMemoryStream target;
  target.WriteBytes("zz");
  EXPECT_EQ(ini.ReadBinaryStream("S", "bin", target), 3);
  EXPECT_EQ(target.GetPosition(), 2);
  EXPECT_EQ(std::string(target.View()), std::string("zz\x01\xAB\xFF", 5));
  EXPECT_EQ(ini.ReadBinaryStream("S", "missing", target), 0);
}

TEST(CustomIniFile, SectionPrefixesAndSubSections) {
  TMemoryStream stream;
  stream.WriteBytes("[Top]\n[Top\\A]\n[top\\B]\n[Top\\A\\Deep]\n[Other]\n");
  TMemIniFile ini(&stream, TEncoding::UTF8());
  TStringList list;
  ini.ReadSections("TOP", list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Top", "Top\\A", "top\\B", "Top\\A\\Deep"}));
  ini.ReadSubSections("Top", list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "B"}));
  ini.ReadSubSections("Top", list, true);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "B", "A\\Deep"}));
  ini.ReadSubSections("", list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Top", "Other"}));
}

TEST(ProfileIniFile, LookUpRulesAndInPlaceWrites) {
  TTempFolder dir;
  std::string path = dir.File("p.ini");
  WriteBytes(path,
             "; head comment\r\n[Sec]\r\nKey = \"quoted value\" \r\nkey=second\r\n; inner comment\r\n\r\n"
             "[Next]\r\nz=1\r\n[sec]\r\nlater=x\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("SEC", "KEY", "d"), "quoted value");  // first key, quotes gone
  EXPECT_EQ(ini.ReadString("sec", "later", "d"), "d");            // only the first section counts
  EXPECT_EQ(ini.ReadString("sec", "missing", "dflt  "), "dflt");   // default without trailing blanks
  TStringList keys;
  ini.ReadSection("Sec", keys);
  EXPECT_EQ(Items(keys), (std::vector<std::string>{"Key", "key"}));
  EXPECT_TRUE(ini.ValueExists("Sec", "KEY"));

  ini.WriteString("Sec", "key", "new");  // replaces the first
  ini.WriteString("Sec", "added", "a");  // after the section's last line
  ini.WriteString("Fresh", "k", "v");    // a new section at the end
  ini.DeleteKey("Next", "z");
  EXPECT_EQ(ReadBytes(path),
            "; head comment\r\n[Sec]\r\nkey=new\r\nkey=second\r\n; inner comment\r\nadded=a\r\n\r\n"
            "[Next]\r\n[sec]\r\nlater=x\r\n[Fresh]\r\nk=v\r\n");
  ini.EraseSection("sec");
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(Items(sections), (std::vector<std::string>{"Next", "sec", "Fresh"}));
}

TEST(ProfileIniFile, ValueLengthsAndLongLists) {
  TTempFolder dir;
  std::string path = dir.File("long.ini");
  // 2500 characters of which the first is outside the basic plane (two
  // UTF-16 units) and the rest are "é".
  std::string value = "😀";
  for (int i = 0; i < 2499; ++i) value += "é";
  std::string text = "[S]\r\nv=" + value + "\r\n";
  std::string keyNames;
  for (int i = 0; i < 400; ++i) text += "key" + std::to_string(i) + "=x\r\n";
  for (int i = 0; i < 2000; ++i) text += "[Section number " + std::to_string(i) + "]\r\n";
  WriteBytes(path, text);

  TIniFile cut(path);
  std::string got = cut.ReadString("S", "v", "");
  EXPECT_EQ(Utf16Length(got), 2047u);
  EXPECT_EQ(got, Utf16Copy(value, 1, 2047));
  TKestroIniFile whole(path);
  EXPECT_EQ(whole.ReadString("S", "v", ""), value);
  EXPECT_EQ(whole.ReadString("S", "none", ""), "");

  for (TIniFile* ini : {&cut, static_cast<TIniFile*>(&whole)}) {
    TStringList keys, sections;
    ini->ReadSection("S", keys);
    ASSERT_EQ(keys.Count(), 401);
    EXPECT_EQ(keys[400], "key399");
    ini->ReadSections(sections);
    ASSERT_EQ(sections.Count(), 2001);
    EXPECT_EQ(sections[2000], "Section number 1999");
  }
}

namespace {

// Sets a file's modification time `secondsAgo` seconds back.
void SetAge(const std::string& path, int secondsAgo, long nanoseconds = 0) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// A file is read again only when it may have changed; every change by
// another writer must still show in the next read, whatever the change
// keeps (size, time, inode).
TEST(ProfileIniFile, ChangesByOtherWritersAreSeen) {
  TTempFolder dir;
  const std::string path = dir.File("shared.ini");
  TIniFile ini(path);
  // A fresh file: the change within the same instant, same size.
  WriteBytes(path, "[S]\r\nk=aaaa\r\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "aaaa");
  WriteBytes(path, "[S]\r\nk=bbbb\r\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "bbbb");
  // An old file, read (and so kept) and rewritten in place: the new time
  // shows it.
  SetAge(path, 60, 500);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "bbbb");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "bbbb");
  WriteBytes(path, "[S]\r\nk=cccc\r\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "cccc");
  // Replaced by another file of the same size, given the old file's time:
  // the inode shows it.
  SetAge(path, 60, 500);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "cccc");
  const std::string other = dir.File("other.ini");
  WriteBytes(other, "[S]\r\nk=dddd\r\n");
  SetAge(other, 60, 500);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "dddd");
  // Removed, then written by this process.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(ini.ReadString("S", "k", "gone"), "gone");
  ini.WriteString("S", "k", "eeee");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "eeee");
  TStringList keys;
  ini.ReadSection("S", keys);
  EXPECT_EQ(Items(keys), std::vector<std::string>{"k"});
}

TEST(ProfileIniFile, UnwritableFileRaisesNamingIt) {
  TTempFolder dir;
  std::string path = dir.File("missing-folder/p.ini");
  TIniFile ini(path);
  try {
    ini.WriteString("S", "k", "v");
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + path);
  }
  EXPECT_NO_THROW(ini.DeleteKey("S", "k"));
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
}

TEST(StringHash, BucketsByRotatingHash) {
  EXPECT_EQ(TStringHash::HashOf("AB"), ((65u << 2) ^ 66u));
  TStringHash hash(4);
  hash.Add("one", 1);
  hash.Add("two", 2);
  EXPECT_EQ(hash.ValueOf("one"), 1);
  EXPECT_EQ(hash.ValueOf("ONE"), -1);
  EXPECT_TRUE(hash.Modify("two", 22));
  EXPECT_FALSE(hash.Modify("three", 3));
  EXPECT_EQ(hash.ValueOf("two"), 22);
  hash.Remove("one");
  EXPECT_EQ(hash.ValueOf("one"), -1);
  hash.Clear();
  EXPECT_EQ(hash.ValueOf("two"), -1);

  TStringList list{"a=b", "plain", "=x"};
  EXPECT_EQ(TStringListHelper::GetKeyName(list, 0), "a");
  EXPECT_EQ(TStringListHelper::GetKeyName(list, 1), "plain");
  EXPECT_EQ(TStringListHelper::GetKeyName(list, 2), "");
}

TEST(MemIniFile, AFileReadInTheANSICodePageReadsTheSameAfterASave) {
  TTempFolder dir;
  const std::string path = dir.File("ansi.ini");
  // "é" alone is no UTF-8: the file reads as Windows-1252, where the bytes
  // C3 A9 are "Ã©".
  const std::string bytes = "[S]\r\nk=caf\xE9\r\nj=\xC3\xA9\r\n";
  WriteBytes(path, bytes);
  {
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "k", ""), "café");
    EXPECT_EQ(ini.ReadString("S", "j", ""), "Ã©");
    ini.SetModified(true);
    ini.UpdateFile();  // unchanged: the same bytes
  }
  EXPECT_EQ(ReadBytes(path), bytes + "\r\n");
  {
    // An edit that leaves only bytes that are valid UTF-8 would make the
    // next load read "Ã©" as "é": the file is then written as UTF-8 with its
    // mark instead.
    TMemIniFile ini(path);
    ini.WriteString("S", "k", "cafe");
    ini.UpdateFile();
  }
  TMemIniFile again(path);
  EXPECT_EQ(again.ReadString("S", "k", ""), "cafe");
  EXPECT_EQ(again.ReadString("S", "j", ""), "Ã©");
  EXPECT_EQ(ReadBytes(path).substr(0, 3), kBom);
  // A character Windows-1252 cannot hold is not lost either.
  again.WriteString("S", "e", "😀");
  again.UpdateFile();
  EXPECT_EQ(TMemIniFile(path).ReadString("S", "e", ""), "😀");
}

// Every write marks the file modified, one of the value a key already has
// too; whether the content changed is decided when a caller saves.
TEST(MemIniFile, WritingTheValueAKeyHasMarksModifiedButChangesNoContent) {
  TTempFolder dir;
  const std::string path = dir.File("same.ini");
  WriteBytes(path, "[A]\r\nk=v\r\n");
  TMemIniFile ini(path, TEncoding::UTF8());
  ini.WriteString("A", "k", "v");
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(ini.ContentChanged());
  // Erased and written anew with the same values: the same.
  ini.SetModified(false);
  ini.EraseSection("A");
  ini.WriteString("A", "k", "v");
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(ini.ContentChanged());
  ini.WriteString("A", "k", "w");
  EXPECT_TRUE(ini.ContentChanged());
}
