// Version information: the editable description, the resource-script text
// written from it, loading it from a Win32 property set, and reading the
// version resource of Windows executables.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.VersionInfo.h"
#include "Core/ProjectObjects/PropertySets/PEFixture.h"
#include "Platform/FilesTestSupport.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Expansion that leaves every value as it is.
bool Identity(const std::string&, const std::string& value, std::string& result, bool) {
  // Copying the value through and returning true makes each expansion succeed unchanged, so any
  // replacement seen in the script was made by the generator itself.
  result = value;
  return true;
}

// The container is taken by non-const reference because generating a script can change it, for
// example by dropping special build details. The header flag is fixed to true here, so tests that
// need the script without it call GenerateVersionInfoRC directly.
std::vector<std::string> Script(TVersionInfoContainer& info, const std::string& module = "core",
                                bool* ok = nullptr) {
  std::vector<std::string> lines;
  bool result = TVersionInfo::GenerateVersionInfoRC(info, lines, module, true);
  // The lines are returned even when generation fails, so a caller that cares about success must
  // pass ok and look at it.
  if (ok) *ok = result;
  return lines;
}

// Compares whole lines, so indentation, quotes and the written \0 must match exactly; a partial
// match does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary that is flushed and closed at the end of this statement, so the
  // bytes are on disk before a test reads the file. An existing file at the path is replaced.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(VersionInfoRC, TheWholeStatementForASimpleDescription) {
  TVersionInfoContainer info(Identity);
  info.SetMajorVersion(1);
  info.SetMinorVersion(2);
  info.SetReleaseVersion(3);
  info.SetBuildVersion(4);
  // This setting starts as false, unlike its file version counterpart. With it on, the
  // ProductVersion string follows the numbers set above.
  info.SetAutoUpdateProductVersionString(true);
  bool ok = false;
  std::vector<std::string> lines = Script(info, "core", &ok);
  EXPECT_TRUE(ok);
  // The locale and code page are the start values: 1033 is 0x0409 and 1252 is 0x04E4, which
  // together name the block 040904E4. The same pair returns in the Translation line, with the code
  // page in decimal.
  const std::vector<std::string> expected = {
      "1 VERSIONINFO",
      "FILEVERSION 1,2,3,4",
      "PRODUCTVERSION 1,2,3,4",
      "FILEFLAGSMASK 0x3FL",
      "FILEFLAGS 0x00L",
      "FILEOS 0x40004L",
      "FILETYPE 0x1L",
      "FILESUBTYPE 0x00L",
      "BEGIN",
      "    BLOCK \"StringFileInfo\"",
      "    BEGIN",
      "         BLOCK \"040904E4\"",
      "         BEGIN",
      "              VALUE \"FileVersion\", \"1.2.3.4\\0\"",
      "              VALUE \"ProductVersion\", \"1.2.3.4\\0\"",
      "         END",
      "    END",
      "    BLOCK \"VarFileInfo\"",
      "    BEGIN",
      "         VALUE \"Translation\", 0x0409, 1252",
      "    END",
      "END",
  };
  // Stops the test on a different line count, because the loop below indexes both vectors with the
  // same i.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  // Without the header flag the statement starts at FILEVERSION.
  std::vector<std::string> body;
  EXPECT_TRUE(TVersionInfo::GenerateVersionInfoRC(info, body, "core", false));
  EXPECT_EQ(body.front(), "FILEVERSION 1,2,3,4");
}

TEST(VersionInfoRC, SettingsAndTheLinesTheyChange) {
  // Each row changes a new description through Set, then names lines that must or must not appear.
  // Flags are combined bit by bit: debug 0x01 with special 0x20 gives 0x21, and private 0x08 with
  // pre-release 0x02 gives 0x0A. Locale 2057 is 0x0809 and code page 1200 is 0x04B0, hence the
  // block 080904B0.
  struct Case {
    const char* What;
    std::function<void(TVersionInfoContainer&)> Set;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  } cases[] = {
      {"locale and code page", [](TVersionInfoContainer& i) { i.SetLocale(2057), i.SetCodePage(1200); },
       {"         BLOCK \"080904B0\"", "         VALUE \"Translation\", 0x0809, 1200"}, {}},
      {"debug and special", [](TVersionInfoContainer& i) { i.SetIsDebugFlag(true), i.SetIsSpecialFlag(true); },
       {"FILEFLAGS 0x21L"}, {}},
      {"private and pre-release", [](TVersionInfoContainer& i) { i.SetIsPrivateFlag(true), i.SetIsPreReleaseFlag(true); },
       {"FILEFLAGS 0x0AL"}, {}},
      {"product version with a suffix while unlinked",
       [](TVersionInfoContainer& i) {
         // Once unlinked, the product version text supplies the numbers. The four groups 2, 5, 1
         // and 77 go into both numeric statements and the FileVersion string, while the suffix "
         // beta" survives only in the ProductVersion string.
         i.SetLinkFileAndProductVersion(false), i.SetAutoUpdateProductVersionString(true);
         i.SetProductVersion("2.5.1.77 beta");
       },
       {"FILEVERSION 2,5,1,77", "PRODUCTVERSION 2,5,1,77", "              VALUE \"FileVersion\", \"2.5.1.77\\0\"",
        "              VALUE \"ProductVersion\", \"2.5.1.77 beta\\0\""},
       {}},
      {"product version without four groups",
       [](TVersionInfoContainer& i) {
         // The text "3.1" has too few groups to be used, so both statements fall back to the
         // description's own numbers: major 4, build 9 and zeros between.
         i.SetLinkFileAndProductVersion(false), i.SetMajorVersion(4), i.SetBuildVersion(9);
         i.SetProductVersion("3.1");
       },
       {"FILEVERSION 4,0,0,9", "PRODUCTVERSION 4,0,0,9"}, {}},
      {"a product version of any length is read in one pass",
       [](TVersionInfoContainer& i) {
         i.SetLinkFileAndProductVersion(false), i.SetAutoUpdateProductVersionString(true);
         // The first group is a million ones and the last is a 4 followed by a million fives.
         // Neither fits a version number, so each becomes 0 while 2 and 3 are kept. A matcher that
         // backtracks or recurses per character would show up here as a very long run or an
         // exhausted stack.
         i.SetProductVersion("v" + std::string(1000000, '1') + ".2.3.4" + std::string(1000000, '5'));
       },
       {"FILEVERSION 0,2,3,0", "PRODUCTVERSION 0,2,3,0"}, {}},
      {"module name in a key and a blank key",
       [](TVersionInfoContainer& i) {
         // Both $(modulename) and $(MSBuildProjectName) turn into the module argument "core". The
         // expansion routine in use leaves text alone, so this replacement happens in the
         // generator.
         i.SetVersionInfoKeys("OriginalFilename=$(modulename).dll\r\nInternalName=$(MSBuildProjectName)\r\nBlank= \r\n");
       },
       {"              VALUE \"OriginalFilename\", \"core.dll\\0\"", "              VALUE \"InternalName\", \"core\\0\""},
       {"              VALUE \"Blank\", \" \\0\""}},
      {"an embedded double quote is doubled",
       [](TVersionInfoContainer& i) { i.SetVersionInfoKey("Comments", "say \"hi\""); },
       {"              VALUE \"Comments\", \"say \"\"hi\"\"\\0\""}, {}},
      {"file types and subtype",
       [](TVersionInfoContainer& i) { i.SetIsDriverFileType(true), i.SetFileSubType(0x1A); },
       {"FILETYPE 0x3L", "FILESUBTYPE 0x1AL"}, {}},
      {"version strings kept by the description",
       [](TVersionInfoContainer& i) {
         // With automatic updating off, the stored text "7.0 custom" is written as it stands, but
         // FILEVERSION still comes from the numeric fields and reads 7,0,0,0.
         i.SetAutoUpdateFileVersionString(false), i.SetFileVersionString("7.0 custom"), i.SetMajorVersion(7);
       },
       {"              VALUE \"FileVersion\", \"7.0 custom\\0\"", "FILEVERSION 7,0,0,0"}, {}},
  };
  for (const Case& c : cases) {
    // A new container for each row keeps one row's settings from leaking into the next.
    TVersionInfoContainer info(Identity);
    c.Set(info);
    bool ok = false;
    std::vector<std::string> lines = Script(info, "core", &ok);
    EXPECT_TRUE(ok) << c.What;
    for (const std::string& l : c.Present) EXPECT_TRUE(HasLine(lines, l)) << c.What << ": missing " << l;
    for (const std::string& l : c.Absent) EXPECT_FALSE(HasLine(lines, l)) << c.What << ": unexpected " << l;
  }
}

TEST(VersionInfoRC, SpecialDetailsCompileDateAndStops) {
  TVersionInfoContainer info(Identity);
  info.SetVersionInfoKey("SpecialBuildDetails", "nightly");
  info.SetIncludeCompileDate(true);
  // This call matters for its side effect on info as well as for its lines: it removes the
  // SpecialBuildDetails key that was set above.
  std::vector<std::string> lines = Script(info);
  // Without the special flag the details leave the description itself.
  EXPECT_EQ(info.KeyValue("SpecialBuildDetails"), "");
  EXPECT_EQ(info.GetVersionInfoKeys(), "");
  bool compileDate = false;
  // Only the start of the line is compared, since the date after it changes from run to run.
  // Calling rfind with position 0 tests for a prefix without searching the rest of the line.
  for (const std::string& l : lines) compileDate |= l.rfind("              VALUE \"CompileDate\", \"", 0) == 0;
  EXPECT_TRUE(compileDate);

  // A callback that handles the script stops it; the lines so far stay.
  std::vector<std::string> handled;
  // Setting h to true ends generation and makes the call return false. The callback runs after the
  // header line and before FILEVERSION, so the header is the single line left behind.
  EXPECT_FALSE(TVersionInfo::GenerateVersionInfoRC(info, handled, "m", true,
                                                   [](std::string& file, std::string&, bool& h) {
                                                     EXPECT_EQ(file, "0.0.0.0");
                                                     h = true;
                                                   }));
  EXPECT_EQ(handled, std::vector<std::string>{"1 VERSIONINFO"});
  // A callback may change the texts.
  std::vector<std::string> changed;
  EXPECT_TRUE(TVersionInfo::GenerateVersionInfoRC(info, changed, "m", false,
                                                  [](std::string& file, std::string& product, bool&) {
                                                    file = "9.8.7.6";
                                                    product = "9.8 final";
                                                  }));
  EXPECT_EQ(changed[0], "FILEVERSION 9,8,7,6");

  // A failing expansion stops the script at that key.
  TVersionInfoContainer failing([](const std::string& name, const std::string& value, std::string& result, bool) {
    result = value;
    // Failure is chosen by key name, so one key can fail while the others expand normally.
    return name != "Broken";
  });
  // The order of the keys matters: Good must come before Broken for its line to be the last one
  // written.
  failing.SetVersionInfoKeys("Good=1\r\nBroken=$(x)\r\n");
  // Starts as true so that the false checked below can only have come from the call.
  bool ok = true;
  lines = Script(failing, "m", &ok);
  EXPECT_FALSE(ok);
  // No END lines follow the last good key, so a failed script is an incomplete statement and must
  // not be used without checking the result.
  EXPECT_EQ(lines.back(), "              VALUE \"Good\", \"1\\0\"");
  // With no expansion routine nothing can be expanded.
  TVersionInfoContainer none;
  Script(none, "m", &ok);
  EXPECT_FALSE(ok);
}

TEST(VersionInfoContainer, StartValuesTextFormsAndKeys) {
  // Built without an expansion routine, which is enough for the properties and keys but makes
  // TryExpandExpression return false.
  TVersionInfoContainer info;
  EXPECT_EQ(info.GetLocale(), 1033);
  EXPECT_EQ(info.GetCodePage(), 1252);
  EXPECT_TRUE(info.GetLinkFileAndProductVersion());
  EXPECT_TRUE(info.GetAutoUpdateFileVersionString());
  EXPECT_FALSE(info.GetAutoUpdateProductVersionString());
  EXPECT_TRUE(info.GetAutoIncBuild());
  EXPECT_TRUE(info.GetIncludeVerInfo());
  EXPECT_FALSE(info.GetIncludeCompileDate());
  std::string out = "x";
  EXPECT_FALSE(info.TryExpandExpression("P", "v", out, false));

  info.SetMajorVersion(3);
  info.SetBuildVersion(12);
  EXPECT_EQ(info.GetFileVersion(), "3.0.0.12");
  EXPECT_EQ(info.GetProductVersion(), "3.0.0.12");
  EXPECT_EQ(info.GetFileVersionString(), "3.0.0.12");
  // Unlinking gives the product version a stored text of its own. Until one is set, reading falls
  // back to the ProductVersion key. After that the stored text and the key stay separate, until
  // automatic updating makes the string follow the stored text.
  info.SetLinkFileAndProductVersion(false);
  info.SetProductVersionString("from key");
  EXPECT_EQ(info.GetProductVersion(), "from key");  // nothing stored: the key
  info.SetProductVersion("3.0 rc");
  EXPECT_EQ(info.GetProductVersion(), "3.0 rc");
  EXPECT_EQ(info.GetProductVersionString(), "from key");
  info.SetAutoUpdateProductVersionString(true);
  EXPECT_EQ(info.GetProductVersionString(), "3.0 rc");
  info.SetAutoUpdateFileVersionString(false);
  info.SetFileVersionString("3.0 custom");
  EXPECT_EQ(info.GetFileVersionString(), "3.0 custom");

  // One file type at a time.
  info.SetIsDLLFileType(true);
  // Choosing a type clears the previous one, and clearing the current type afterwards does not
  // bring another back.
  info.SetIsVXDFileType(true);
  EXPECT_FALSE(info.GetIsDLLFileType());
  EXPECT_TRUE(info.GetIsVXDFileType());
  info.SetIsVXDFileType(false);
  EXPECT_FALSE(info.GetIsDriverFileType());

  // Keys: found ignoring case, an empty value removes the line.
  info.SetVersionInfoKeys("A=1\r\nB=2\r\n");
  // The lower-case "a" updates the existing A line instead of adding a second one, while removing
  // an unknown name below changes nothing.
  info.SetVersionInfoKey("a", "9");
  info.SetVersionInfoKey("B", "");
  info.RemoveVersionInfoKey("nothing");
  EXPECT_EQ(info.KeyValue("A"), "9");
  EXPECT_EQ(info.GetVersionInfoKeys().find("B="), std::string::npos);
  info.RemoveVersionInfoKey("FILEVERSION");
  EXPECT_EQ(info.KeyValue("FileVersion"), "");

  // A null description is accepted and gives an empty text.
  EXPECT_EQ(TVersionInfo::GetFileFlagString(nullptr), "");
  EXPECT_FALSE(info.GetCompileDate().empty());
}

TEST(VersionInfoContainer, LoadFromAWin32PropertySet) {
  TRef<TQXWin32VersionInfoPropertySet> set = MakeObject<TQXWin32VersionInfoPropertySet>();
  for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{
           {"MajorVersion", "2"}, {"MinorVersion", "1"}, {"BuildVersion", "30"}, {"CompanyName", "Acme"},
           {"FileTypeDLL", "True"}, {"FileFlagPrivate", "True"}, {"FileFlagSpecial", "True"},
           {"SpecialBuildDetails", "hotfix"}, {"FileVersionString", "2.1 file"}, {"AutoUpdateProductVersionString", "False"},
           {"IncludeCompileDate", "False"}, {"FileSubType", "7"}})
    set->SetPropertyAsString(n, v, true);
  TVersionInfoContainer info(Identity);
  // This key is there to show that loading replaces the existing keys instead of merging into
  // them.
  info.SetVersionInfoKey("Stale", "gone");
  TVersionInfo::LoadFromPropertySet(TRef<IPropertySet>(set.Get()), info);
  // ReleaseVersion is not among the properties set above, so the third number reads as 0.
  EXPECT_EQ(info.GetFileVersion(), "2.1.0.30");
  EXPECT_EQ(info.GetProductVersion(), "2.1.0.30");  // linked
  EXPECT_TRUE(info.GetIsDLLFileType());
  EXPECT_TRUE(info.GetIsPrivateFlag());
  EXPECT_TRUE(info.GetIsSpecialFlag());
  EXPECT_FALSE(info.GetIsDebugFlag());
  EXPECT_FALSE(info.GetAutoUpdateProductVersionString());
  EXPECT_FALSE(info.GetIncludeCompileDate());
  EXPECT_EQ(info.GetFileSubType(), 7u);
  EXPECT_EQ(info.KeyValue("Stale"), "");
  EXPECT_EQ(info.KeyValue("CompanyName"), "Acme");
  EXPECT_EQ(info.KeyValue("FileVersion"), "2.1 file");
  // A flag that is set also appears as a key with the value "True", while one that is not set
  // leaves no key value, as the next line shows.
  EXPECT_EQ(info.KeyValue("FileFlagPrivate"), "True");
  EXPECT_EQ(info.KeyValue("FileFlagPreRelease"), "");
  EXPECT_EQ(info.KeyValue("SpecialBuildDetails"), "hotfix");

  // Only the two Win32 types can be loaded.
  EXPECT_EQ(MessageOf([&] {
              // A property set of another type raises an assertion with a fixed message instead of
              // loading part of its values.
              TVersionInfo::LoadFromPropertySet(
                  TRef<IPropertySet>(MakeObject<TQXDotNetVersionNumberPropertySetObject>().Get()), info);
            }),
            "EAssertionFailed: Invalid property set passed to TVersionInfo.LoadFromPropertySet!");
}

TEST(VersionInfoFile, ReadsTheVersionResourceOfAnExecutable) {
  TTempFolder dir;
  std::string exe = dir.File("sample.exe");
  WriteBytes(exe, PE::SampleImage());
  std::vector<std::string> messages;
  TVersionRec rec = TVersionInfo::GetVersion(exe, [&](const std::string& m, int32_t) { messages.push_back(m); });
  EXPECT_TRUE(rec.Loaded);
  // The callback reports problems only, so a successful read must stay silent.
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(rec.FileName, "sample.exe");
  EXPECT_EQ(rec.FullFileName, exe);
  EXPECT_EQ(rec.FileVersion, "1.2.3.4");
  EXPECT_EQ(rec.Signature, "FEEF04BD");
  EXPECT_EQ(rec.BuildVersion, 4);
  EXPECT_EQ(rec.CompanyName, "Acme Ltd");
  EXPECT_EQ(rec.FileDescription, "Sample tool");
  EXPECT_EQ(rec.InternalName, "sample");
  EXPECT_EQ(rec.LegalCopyright, "(c) Acme");
  EXPECT_EQ(rec.LegalTrademarks, "Acme(tm)");
  EXPECT_EQ(rec.OriginalFilename, "sample.exe");
  EXPECT_EQ(rec.ProductName, "Sample");
  // This text is not numeric and differs from the file version, so it has to come from the
  // resource's string values, not from its four version numbers.
  EXPECT_EQ(rec.ProductVersion, "1.2 beta");
  EXPECT_EQ(rec.Comments, "none");
  EXPECT_EQ(TVersionInfo::GetCustomValue(exe, "custom"), "own value");
  // A key that does not exist gives an empty string, not an error, so a caller cannot tell it from
  // an empty value.
  EXPECT_EQ(TVersionInfo::GetCustomValue(exe, "Missing"), "");
  EXPECT_EQ(TVersionInfo::GetCustomValue("", "Custom"), "");

  // Another translation names another string block.
  WriteBytes(exe, PE::Image(PE::VersionResource(5, 0, 0, 1, {{"ProductName", "UK"}}, 0x0809, 0x04B0)));
  EXPECT_EQ(TVersionInfo::GetVersion(exe).ProductName, "UK");
}

TEST(VersionInfoFile, FilesWithoutAVersionResource) {
  TTempFolder dir;
  std::string text = dir.File("notes.txt");
  std::ofstream(text) << "just text\n";
  // Covers a file that is no executable, a path that does not exist and a folder given in place of
  // a file. The three must give the same first message.
  struct Case {
    std::string File;
    std::string Expected;
  } cases[] = {{text, "Version Information block not in file"},
               {dir.File("missing.exe"), "Version Information block not in file"},
               {dir.Path(), "Version Information block not in file"}};
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    TVersionRec rec = TVersionInfo::GetVersion(c.File, [&](const std::string& m, int32_t tag) {
      // The caller's tag must come back unchanged with each message; 7 is passed in at the end of
      // the call.
      EXPECT_EQ(tag, 7);
      messages.push_back(m);
    }, 7);
    EXPECT_FALSE(rec.Loaded) << c.File;
    // Guards the access to messages[0] below, which would be undefined on an empty vector.
    ASSERT_FALSE(messages.empty()) << c.File;
    EXPECT_EQ(messages[0], c.Expected);
    EXPECT_EQ(TVersionInfo::GetCustomValue(c.File, "CompanyName"), "");
  }
}

TEST(VersionInfoFile, DamagedAndHostileImagesFailClearly) {
  const std::vector<uint8_t> good = PE::SampleImage();
  TPEVersionResource r;
  // Proves that the undamaged image loads, so the failures below come from the damage and not from
  // the fixture.
  ASSERT_TRUE(r.Load(good));
  // Every truncation: a clear failure, never a read past the end.
  for (size_t n = 0; n < good.size(); ++n) {
    // Copying the prefix into a vector of exactly n bytes puts the end of the data at the end of
    // the buffer, which lets a memory checker notice a read beyond it.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(r.Load(cut)) << n;
  }
  // Each call overwrites four bytes in its own copy, so damage never builds up between cases.
  auto damaged = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    PE::Put32(b, at, value);
    return b;
  };
  // In a resource directory entry the high bit marks a subdirectory and the other 31 bits are its
  // offset from the start of the resources. So 0x80000000 leads back to the root at offset 0, and
  // 0x80000018 leads to the directory at offset 24. Without loop detection, following either would
  // never end.
  struct Case {
    const char* What;
    std::vector<uint8_t> Image;
    const char* Reason;
  } cases[] = {
      {"loop back to the root", damaged(PE::kRsrc + PE::kLevel2EntryTarget, 0x80000000u), "loop"},
      {"loop onto itself", damaged(PE::kRsrc + PE::kLevel2EntryTarget, 0x80000018u), "loop"},
      {"directory past the section", damaged(PE::kRsrc + PE::kLevel2EntryTarget, 0x8FFFFFF0u), "past"},
      {"data past the end", damaged(PE::kRsrc + PE::kDataEntryRva, 0xFFFFFF00u), "no section"},
      {"data size past the end", damaged(PE::kRsrc + PE::kDataEntrySize, 0x7FFFFFFFu), "past"},
      {"header offset past the end", damaged(0x3C, 0xFFFFFFF0u), ""},
      {"block longer than its data", damaged(PE::kRsrc + PE::kVersionData, 0x0000FFFFu), "length"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(r.Load(c.Image)) << c.What;
    EXPECT_NE(r.Error().find(c.Reason), std::string::npos) << c.What << ": " << r.Error();
    std::vector<uint8_t> value;
    // The reader object is shared by all cases and has loaded a good image before. A failed load
    // must therefore leave nothing from an earlier image to query.
    EXPECT_FALSE(r.Query("\\", value)) << c.What;
  }
  // Every single byte set to 0xFF: whatever the outcome, no read outside.
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> b = good;
    b[i] = 0xFF;
    std::string s;
    // There is no expectation on the result, because some changed bytes still leave a loadable
    // image. The query runs after a successful load so that damage inside the string blocks is
    // walked too.
    if (r.Load(b)) r.QueryText("\\StringFileInfo\\040904E4\\CompanyName", s);
  }

  TTempFolder dir;
  std::string exe = dir.File("loop.exe");
  // Relies on the first row of the table being a loop case; if the rows are reordered, the check
  // for "loop" below has to follow.
  WriteBytes(exe, cases[0].Image);
  std::vector<std::string> messages;
  TVersionRec rec = TVersionInfo::GetVersion(exe, [&](const std::string& m, int32_t) { messages.push_back(m); });
  EXPECT_FALSE(rec.Loaded);
  // A damaged image gives two messages: the general one that files without a resource also get,
  // then the parser's own reason.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Version Information block not in file");
  EXPECT_NE(messages[1].find("loop"), std::string::npos) << messages[1];
}

TEST(VersionInfoFile, TheRunningProgramHasTheLibrarysVersion) {
  // An empty file name stands for the running program, so this reads the version of the test
  // executable itself.
  TVersionRec rec = TVersionInfo::GetVersion("");
  EXPECT_TRUE(rec.Loaded);
  EXPECT_EQ(rec.FileVersion, KESTRO_EXPECTED_VERSION);
  EXPECT_EQ(rec.ProductVersion, rec.FileVersion);
  // The name is that of the test executable, with no extension, so renaming the build target makes
  // this check fail.
  EXPECT_EQ(rec.FileName, "TestProjectObjects");
}

// The container answers both version interfaces by their GUIDs and counts no
// references: its owner ends it.
TEST(VersionInfoContainer, InterfacesByGUIDWithoutReferenceCounting) {
  // The container lives on the stack, so interface pointers taken from it are valid only until the
  // test returns.
  TVersionInfoContainer info;
  IInterface* self = static_cast<IVersionInformation*>(&info);
  void* writable = nullptr;
  void* readable = nullptr;
  ASSERT_EQ(self->QueryInterface(TGUID::FromString("{0C4789F0-1C88-4B5A-B0A6-68AD73CA11A4}"), &writable), S_OK);
  ASSERT_EQ(self->QueryInterface(TGUID::FromString("{A0273CA9-5EC4-44FA-8526-AFA3D2961380}"), &readable), S_OK);
  // QueryInterface hands back an untyped pointer, so each must be cast to exactly the interface
  // whose GUID was asked for. Writing 4 through one and reading it through the other shows that
  // both reach the same object.
  static_cast<IWritableVersionInformation*>(writable)->SetMajorVersion(4);
  EXPECT_EQ(static_cast<IVersionInformation*>(readable)->GetMajorVersion(), 4);
  // The fixed -1 means that no count is kept. Release never destroys the container, and the
  // pointers obtained above need no matching Release.
  EXPECT_EQ(self->AddRef(), -1);
  EXPECT_EQ(self->Release(), -1);
}
