// The global script functions, called as scripts call them: through the
// dispatch bridge's wrapper of the registered global wrapper class. Also the
// constants, the action methods, the host hooks and the file reader.
#include <gtest/gtest.h>

#include <fstream>

#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.FileReader.h"
#include "Core/Scripting/Kestro.Core.Scripting.Functions.h"
#include "Core/Scripting/Kestro.Core.Scripting.UIFunctions.h"
#include "Core/Scripting/ScriptingTestSupport.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "TestSupport.h"

namespace KestroTest {
namespace {

// The text a failed call raises, or "no exception".
template <class F>
std::string ErrorOf(F&& f) {
  // Only the library's Exception is turned into text; an exception of another type passes through
  // and fails the test.
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

// Binary mode keeps line breaks and byte order marks as stored. A file that cannot be opened reads
// as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScriptGlobalsTest : public ::testing::Test {
 protected:
  // The hooks outlive a single test, so they are emptied before each one and every test starts
  // without a host. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    StartCore();
    SetScriptHostHooks({});
    const TClassInfo& cls = TGlobalScriptFunctionsWrapper::StaticClassInfo();
    auto classes = TDispatchWrapperRegistry::GlobalWrapperClasses();
    ASSERT_NE(std::find(classes.begin(), classes.end(), &cls), classes.end());
    G = TDispatchWrapperRegistry::GetDispatchWrapper2(cls.Create(), false, true);
    ASSERT_TRUE(G);
  }
  // The tests' hooks capture local variables by reference, so they must not stay installed after
  // the test body has ended.
  void TearDown() override { SetScriptHostHooks({}); }
  // Goes through the dispatch interface by name, so a test also proves that the function is
  // registered for scripts and accepts these arguments.
  Variant Call(const std::string& name, std::vector<Variant> args = {}) {
    return Automation::Call(G, name, std::move(args));
  }
  // Compares results as text, which spares the tests from caring about the variant type a function
  // returns.
  std::string Text(const std::string& name, std::vector<Variant> args = {}) {
    return Call(name, std::move(args)).ToString();
  }

  TRef<IDispatch> G;
  TTempFolder Folder;
};

TEST_F(ScriptGlobalsTest, VersionPartsFollowTheDots) {
  // The parts depend on the dots present: "1.2" yields only a major part, "1.2.3" yields three,
  // and "7" yields none. Whatever follows the third dot is the build, so "1.2.3.4.5" gives "4.5".
  struct {
    const char* Text;
    const char *Major, *Minor, *Release, *Build;
  } const cases[] = {{"3.10.2.44", "3", "10", "2", "44"},
                     {"1.2", "1", "", "", ""},
                     {"1.2.3", "1", "2", "3", ""},
                     {"7", "", "", "", ""},
                     {"1.2.3.4.5", "1", "2", "3", "4.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Text("ExtractMajorVer", {Variant(c.Text)}), c.Major);
    EXPECT_EQ(Text("ExtractMinorVer", {Variant(c.Text)}), c.Minor);
    EXPECT_EQ(Text("ExtractReleaseVer", {Variant(c.Text)}), c.Release);
    // The name is in lower case on purpose: scripts may call functions without regard to case.
    EXPECT_EQ(Text("extractbuildver", {Variant(c.Text)}), c.Build);
  }
}

TEST_F(ScriptGlobalsTest, ScriptRunProcessReturnsTheOutputOrRaises) {
  // The shell writes "one\ntwo\n"; the result has its inner break turned into CR LF and the last
  // one dropped. The single quotes keep the command together as one argument of -c.
  EXPECT_EQ(Text("ScriptRunProcess", {Variant("/bin/sh"), Variant("-c 'echo one; echo two'"), Variant(true),
                                      Variant(true), Variant("")}),
            "one\r\ntwo");
  // RunProcess raises on a nonzero exit code, and the exact comparison shows that the program's
  // output is not part of the message.
  EXPECT_EQ(ErrorOf([&] {
              Call("RunProcess", {Variant("/bin/sh"), Variant("-c 'echo hidden; exit 3'"), Variant(true), Variant(true),
                                  Variant("")});
            }),
            "Error running process, exit code: 3");
  std::string missing = ErrorOf([&] {
    Call("ScriptRunProcess", {Variant(Folder.File("no-such-program")), Variant(""), Variant(true), Variant(true),
                              Variant("")});
  });
  // Only the start of the message is compared, since more text may follow. A program that cannot
  // be started is reported with code 2, the system's error number for a missing file.
  EXPECT_EQ(missing.rfind("Error running process, exit code: 2\r\nFailed to execute program.", 0), 0u) << missing;
  // In the folder asked for.
  EXPECT_EQ(Text("ScriptRunProcess", {Variant("/bin/pwd"), Variant(""), Variant(false), Variant(true),
                                      Variant(Folder.Path())}),
            std::filesystem::canonical(Folder.Path()).string());
}

// Output up to the limit comes back whole; beyond it the program is read to
// its end and the call fails naming the limit; a limit that is not a whole
// number of megabytes in range fails before the program starts.
TEST_F(ScriptGlobalsTest, ScriptRunProcessOutputIsLimited) {
  const std::string variable = "KESTRO_SCRIPT_OUTPUT_LIMIT_MB";
  // Makes exactly the given number of bytes: head passes that many zero bytes and tr turns each
  // byte that is not an x into an x. There is no line break that the function could change or
  // drop.
  auto flood = [&](int bytes) {
    return Call("ScriptRunProcess", {Variant("/bin/sh"),
                                     Variant("-c 'head -c " + std::to_string(bytes) + " /dev/zero | tr -c x x'"),
                                     Variant(true), Variant(true), Variant("")})
        .ToString();
  };
  // The limit is read anew for each call, so changing the variable between calls, as the loop
  // below does, takes effect at once.
  TScopedEnv limit(variable, "1");
  // 1 << 20 is 1048576 bytes, exactly 1 MB: output that just reaches the limit is still accepted.
  EXPECT_EQ(flood(1 << 20), std::string(1 << 20, 'x'));
  EXPECT_EQ(ErrorOf([&] { flood(3 << 20); }),
            "Error running process: the output is larger than 1 MB, the limit set by " + variable);
  // 0 and 1048577 lie one step outside the range; the others test text, a unit suffix and a sign.
  // A single byte of output would fit under any limit, so the error can come only from the
  // variable.
  for (const char* bad : {"0", "x", "2MB", "-1", "1048577"}) {
    TScopedEnv wrong(variable, bad);
    EXPECT_EQ(ErrorOf([&] { flood(1); }), variable + " must be a whole number of megabytes from 1 to 1048576, not \"" +
                                             bad + "\"");
  }
}

TEST_F(ScriptGlobalsTest, WithoutAHostInteractiveFunctionsRaiseOrCancel) {
  // Without hooks the interactive functions fall into three groups: some raise this text, those
  // that only show a caption, progress or status are quietly ignored, and the pickers behave as if
  // the user had cancelled.
  const std::string needsHost = "This function is not available when running from the command line.";
  EXPECT_EQ(ErrorOf([&] { Call("SaveProject"); }), needsHost);
  EXPECT_EQ(ErrorOf([&] { Call("GetClipBoardText"); }), needsHost);
  EXPECT_EQ(ErrorOf([&] { Call("CopyToClipBoard", {Variant("x")}); }), needsHost);
  EXPECT_EQ(ErrorOf([&] { Call("MessageBox", {Variant("t"), Variant("c"), Variant(35)}); }), needsHost);
  EXPECT_EQ(ErrorOf([&] { Call("alert", {Variant("t")}); }), needsHost);
  EXPECT_EQ(ErrorOf([&] { Call("QXSetCaption", {Variant("x")}); }), "no exception");
  EXPECT_EQ(ErrorOf([&] { Call("SetEstimatedProgressTotal", {Variant(5)}); }), "no exception");
  EXPECT_EQ(ErrorOf([&] { Call("SetBuildStatusMethodEx", {Variant("s"), Variant(true), Variant(255), Variant(false),
                                                          Variant(false)}); }),
            "no exception");
  // Cancelling gives an empty string, not the starting path that was passed in.
  EXPECT_EQ(Text("BrowseForFile", {Variant("/tmp/a.txt"), Variant("Text|*.txt"), Variant("Pick"), Variant("")}), "");
  EXPECT_EQ(Text("BrowseForDirectory", {Variant("/tmp"), Variant("Pick")}), "");
}

TEST_F(ScriptGlobalsTest, HostHooksServeTheInteractiveFunctions) {
  TScriptHostHooks hooks;
  // Collects the calls of several hooks in one list, so their order is checked too.
  std::vector<std::string> seen;
  hooks.SetCaptionMethod = [&](const std::string& v) { seen.push_back("caption " + v); };
  hooks.QXGetClipBoardTextMethod = [] { return std::string("clip"); };
  // The hook's return value comes back to the script as the result of MessageBox, here 7.
  hooks.MessageBoxMethod = [&](const std::string& text, const std::string& title, int32_t style) {
    seen.push_back(title + ": " + text + " " + std::to_string(style));
    return 7;  // mrNO
  };
  // Keeps a copy of the last request, so the checks below can see how the script's arguments were
  // turned into dialog settings.
  TFileDialogRequest asked;
  hooks.BrowseForFileMethod = [&](const TFileDialogRequest& request, TFileDialogAnswer& answer) {
    asked = request;
    // The name ends in a bare dot and filter 2 is chosen. Filters count from 1, so the extension
    // comes from the PDF entry and the script receives "/out/report.pdf".
    answer.Files = {"/out/report."};
    answer.FilterIndex = 2;
    return true;
  };
  hooks.BrowseForDirectoryMethod = [](const std::string&, const std::string& folder, std::string& chosen) {
    chosen = folder + "/sub";
    return true;
  };
  SetScriptHostHooks(hooks);
  Call("QXSetCaption", {Variant("x")});
  // The script passes the text first and the title second, and the style 3 + 32 arrives at the
  // hook unchanged as 35.
  EXPECT_EQ(Call("MessageBox", {Variant("Go?"), Variant("Ask"), Variant(3 + 32)}).ToInteger(), 7);
  // A number is accepted and shown as text; alert supplies its own title and the style 0.
  Call("alert", {Variant(42)});
  EXPECT_EQ(seen, (std::vector<std::string>{"caption x", "Ask: Go? 35", "Runvale: 42 0"}));
  EXPECT_EQ(Text("GetClipBoardText"), "clip");
  EXPECT_EQ(Text("BrowseForFile", {Variant(Folder.File("in.txt")), Variant("Text files|*.txt;*.log|PDF files|*.pdf"),
                                   Variant("Pick"), Variant("")}),
            "/out/report.pdf");
  // The starting path is split for the dialog: the folder keeps its trailing separator and the
  // file name is passed apart from it.
  EXPECT_EQ(asked.InitialDir, Folder.Path() + "/");
  EXPECT_EQ(asked.FileName, "in.txt");
  EXPECT_EQ(asked.DefaultExt, "txt");
  EXPECT_EQ(asked.Title, "Pick");
  EXPECT_TRUE(asked.Options.Contains(TOpenOption::ofHideReadOnly));
  // An existing folder is the initial folder, with no name preset.
  Call("BrowseForFile", {Variant(Folder.Path()), Variant(""), Variant(""), Variant("")});
  // Here the folder is passed on as given, without an added separator. With an empty filter the
  // default extension becomes "*".
  EXPECT_EQ(asked.InitialDir, Folder.Path());
  EXPECT_EQ(asked.FileName, "");
  EXPECT_EQ(asked.DefaultExt, "*");
  EXPECT_EQ(Text("BrowseForDirectory", {Variant("/data"), Variant("Where")}), "/data/sub");
}

TEST_F(ScriptGlobalsTest, PickerHelpersFollowTheFilter) {
  // The default extension comes from the first pattern of the first filter, so "*.c;*.h" gives
  // "c", and an empty filter gives "*".
  EXPECT_EQ(TUIFunctions::DefaultExtFromFilter("PDF files|*.pdf"), "pdf");
  EXPECT_EQ(TUIFunctions::DefaultExtFromFilter("Sources|*.c;*.h|All|*.*"), "c");
  EXPECT_EQ(TUIFunctions::DefaultExtFromFilter(""), "*");
  // An extension is added only when the name has none and the index, counted from 1, points at a
  // filter entry; otherwise the name comes back unchanged.
  EXPECT_EQ(TUIFunctions::CompleteFileName("report", "PDF files|*.pdf", 1), "report.pdf");
  EXPECT_EQ(TUIFunctions::CompleteFileName("report.txt", "PDF files|*.pdf", 1), "report.txt");
  EXPECT_EQ(TUIFunctions::CompleteFileName("report", "PDF files|*.pdf", 2), "report");  // outside the pieces
  EXPECT_EQ(TUIFunctions::CompleteFileName("report", "", 1), "report");
  // Several files chosen: one per line.
  TScriptHostHooks hooks;
  hooks.BrowseForFileMethod = [](const TFileDialogRequest&, TFileDialogAnswer& answer) {
    answer.Files = {"a", "b"};
    return true;
  };
  SetScriptHostHooks(hooks);
  // The preset value shows what the call writes: it is replaced by the chosen files, joined by CR
  // LF with no break after the last.
  std::string chosen = "unchanged";
  EXPECT_TRUE(TUIFunctions::BrowseForFile(nullptr, "", chosen, "", "", "",
                                          TOpenOptions{TOpenOption::ofAllowMultiSelect}, {}, 0));
  EXPECT_EQ(chosen, "a\r\nb");
  hooks.BrowseForFileMethod = [](const TFileDialogRequest&, TFileDialogAnswer&) { return false; };
  SetScriptHostHooks(hooks);
  EXPECT_FALSE(TUIFunctions::BrowseForFile(nullptr, "", chosen, "", "", "", {}, {}, 0));
  EXPECT_EQ(chosen, "a\r\nb");  // left as it was on cancel
}

TEST_F(ScriptGlobalsTest, FileAndPathFunctions) {
  // The folder part keeps its trailing separator, so joining it with the file name gives back the
  // full path.
  EXPECT_EQ(Text("ExtractFilePath", {Variant("/a/b/c.txt")}), "/a/b/");
  EXPECT_EQ(Text("ExtractFileName", {Variant("/a/b/c.txt")}), "c.txt");
  // Only the last extension counts, and it includes its dot; ChangeFileExt likewise expects the
  // dot in the new one.
  EXPECT_EQ(Text("ExtractFileExt", {Variant("/a/b/c.tar.gz")}), ".gz");
  EXPECT_EQ(Text("ExtractFileDrive", {Variant("/a/b")}), "");
  EXPECT_EQ(Text("ChangeFileExt", {Variant("/a/b.txt"), Variant(".log")}), "/a/b.log");
  EXPECT_EQ(Text("IncludeTrailingPathDelimiter", {Variant("/a")}), "/a/");
  EXPECT_EQ(Text("ExcludeTrailingPathDelimiter", {Variant("/a/")}), "/a");
  // The relative path is resolved against the second argument: ".." climbs from /base/dir to
  // /base, then x/y.txt is added.
  EXPECT_EQ(Text("ExpandRelativePath", {Variant("../x/y.txt"), Variant("/base/dir")}), "/base/x/y.txt");
  EXPECT_EQ(Text("CanonicalizePath", {Variant("/a/./b/../c")}), "/a/c");
  EXPECT_EQ(Text("ExpandFileName", {Variant("/a/b/../c")}), "/a/c");
  EXPECT_EQ(Text("ExpandUNCFileName", {Variant("/a/b/../c")}), "/a/c");
  EXPECT_TRUE(Call("FileExists", {Variant("/bin/sh")}).ToBoolean());
  EXPECT_FALSE(Call("FileExists", {Variant("/")}).ToBoolean());  // a folder
  // A folder that does not exist gives false; the call does not raise.
  EXPECT_FALSE(Call("SetCurrentDir", {Variant(Folder.File("none"))}).ToBoolean());

  std::string ini = Folder.File("settings.ini");
  // The file does not exist yet, so the default comes back. After the write the stored value wins,
  // with its inner space kept.
  EXPECT_EQ(Text("GetValueFromIniFile", {Variant(ini), Variant("S"), Variant("K"), Variant("dflt")}), "dflt");
  Call("SetValueInIniFile", {Variant(ini), Variant("S"), Variant("K"), Variant("v 1")});
  EXPECT_EQ(Text("GetValueFromIniFile", {Variant(ini), Variant("S"), Variant("K"), Variant("dflt")}), "v 1");

  EXPECT_EQ(ErrorOf([&] { Call("FileToStringsObject", {Variant("nope.txt")}); }), "File [nope.txt] not found");
  std::string lines = Folder.File("lines.txt");
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // script function reads it. The two lines end differently, yet both breaks are recognised and
  // the last one adds no empty third line.
  std::ofstream(lines) << "alpha\r\nbeta\n";
  TRef<IDispatch> strings = Call("FileToStringsObject", {Variant(lines)}).ToInterface().As<IDispatch>();
  ASSERT_TRUE(strings);
  EXPECT_EQ(Automation::Get(strings, "Count").ToInteger(), 2);
  // Items count from 0, so 1 is the second line.
  EXPECT_EQ(Automation::Call(strings, "Item", {Variant(1)}).ToString(), "beta");
  EXPECT_EQ(ErrorOf([&] { Call("SetImpersonationLevel", {Variant::Null()}); }),
            "SetImpersonationLevel is not available on this platform: it has no COM proxies");
}

TEST_F(ScriptGlobalsTest, DatesCipherAndSystemFunctions) {
  // A date is whole days and a time is a fraction of a day, so their sum is one moment. In the
  // format, nn stands for minutes because mm is the month.
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  EXPECT_EQ(Text("QXFormatDateTime", {Variant("yyyy-mm-dd hh:nn:ss"), Variant::FromDate(when)}),
            "2024-03-05 14:07:09");
  // The month comes first, so 3/5/2024 is 5 March. The result is a real date variant and not text,
  // which the type check confirms.
  Variant date = Call("StrToDate", {Variant("3/5/2024")});
  EXPECT_EQ(date.VarType(), varDate);
  EXPECT_EQ(date.ToDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(Call("StrToDateTime", {Variant("3/5/2024 14:07:09")}).ToDateTime(), when);
  EXPECT_EQ(ErrorOf([&] { Call("StrToDate", {Variant("not a date")}); }), "'not a date' is not a valid date");

  // Only the round trip is checked and that the text changes; the encrypted form itself is not
  // fixed by this test.
  const std::string hidden = Text("EncryptString", {Variant("secret")});
  EXPECT_NE(hidden, "secret");
  EXPECT_EQ(Text("DecryptString", {Variant(hidden)}), "secret");
  // The first argument selects the algorithm: 1 is AES-256, as the error message below lists.
  // Decryption needs the same number and key.
  const std::string keyed = Text("_EncryptStringWithKey", {Variant(1), Variant("secret"), Variant("k3y")});
  EXPECT_EQ(Text("_DecryptStringWithKey", {Variant(1), Variant(keyed), Variant("k3y")}), "secret");
  EXPECT_EQ(ErrorOf([&] { Call("_EncryptStringWithKey", {Variant(7), Variant("s"), Variant("k")}); }),
            "Unknown encryption algorithm 7 (0 Blowfish, 1 AES-256)");

  EXPECT_EQ(Text("GetErrorMessage", {Variant(2)}), "No such file or directory");
  const std::string guid = Text("NewGUIDString");
  // 38 characters are 32 hexadecimal digits, four hyphens and two enclosing braces.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_NE(guid, Text("NewGUIDString"));
  Call("Sleep", {Variant(0)});
}

TEST_F(ScriptGlobalsTest, ConstantsAndActionMethodsAreRegisteredInOrder) {
  auto constants = TDispatchWrapperRegistry::Constants();
  // Gives the position in registration order, which the order checks below compare, or -1 for an
  // unknown name.
  auto indexOf = [&](const std::string& name) {
    for (size_t i = 0; i < constants.size(); ++i)
      if (constants[i].first == name) return static_cast<int>(i);
    return -1;
  };
  // This is an ASSERT because a -1 would turn into a huge index in the next statement.
  ASSERT_GE(indexOf("btSelectedAndChilren"), 0);
  EXPECT_EQ(constants[static_cast<size_t>(indexOf("btSelectedAndChilren"))].second.ToInteger(), 3);
  EXPECT_EQ(constants[static_cast<size_t>(indexOf("TristateTrue"))].second.ToInteger(), -1);
  EXPECT_EQ(constants[static_cast<size_t>(indexOf("mbDEFBUTTON4"))].second.ToInteger(), 768);
  EXPECT_LT(indexOf("qtAutoDouble"), indexOf("lfXML"));  // the builder's constants come first
  EXPECT_LT(indexOf("lfXML"), indexOf("stDebug"));

  // The methods scripts call on the current action.
  const TClassInfo* cls = TClassInfo::FindByName("TCommentAction");
  ASSERT_TRUE(cls);
  TRef<IDispatch> action = DispatchOf(cls->Create());
  ASSERT_TRUE(action);
  // Only asks whether each name resolves to a dispatch id, so methods with side effects, such as
  // Sleep or SendProgress, are not run.
  for (const char* name : {"SendLogMessage", "ExpandExpression", "SetLogTitle", "SetVariable", "ChildActions",
                           "Parent", "SendProgress", "Sleep", "Echo", "SendIntegerMetric", "SendStringMetric",
                           "EncryptString", "DecryptString"}) {
    std::vector<TDispID> ids;
    EXPECT_EQ(action->GetIDsOfNames({name}, ids), S_OK) << name;
  }
  // A script function receives the whole argument array.
  EXPECT_EQ(Automation::Call(action, "ExpandExpression", {Variant("plain text")}).ToString(), "plain text");
  // With no arguments the array is empty, and the function answers with an empty string, not an
  // error.
  EXPECT_EQ(Automation::Call(action, "ExpandExpression", {}).ToString(), "");
  // A method without a result gives Null to the script, and so does Parent for an action that has
  // no parent.
  EXPECT_TRUE(Automation::Call(action, "SendLogMessage", {Variant("hello")}).IsNull());
  EXPECT_TRUE(Automation::Call(action, "Parent").IsNull());
}

// --- the file reader ------------------------------------------------------------------------------

TEST_F(ScriptGlobalsTest, TheFileReaderWritesAppendsAndReadsText) {
  TRef<IDispatch> reader = Call("CreateFileReader").ToInterface().As<IDispatch>();
  ASSERT_TRUE(reader);
  const std::string file = Folder.File("out.txt");
  // Mode 2 opens for writing, 8 for appending and 1 for reading. Left out, the third argument does
  // not allow a missing file to be created.
  EXPECT_EQ(ErrorOf([&] { Automation::Call(reader, "Open", {Variant(file), Variant(2)}); }),
            "File [" + file + "] not found");  // writing a missing file needs the create flag
  Automation::Call(reader, "Open", {Variant(file), Variant(2), Variant(true)});
  Automation::Call(reader, "WriteLine", {Variant("héllo")});
  Automation::Call(reader, "Write", {Variant("wor")});
  Automation::Call(reader, "Close");
  // Appending continues right after "wor", which was written without a break, so the "ld" that
  // follows completes the word on the same line.
  Automation::Call(reader, "Open", {Variant(file), Variant(8)});
  Automation::Call(reader, "WriteLine", {Variant("ld")});
  // Without an argument WriteLine writes just the CR LF, which becomes the empty third line.
  Automation::Call(reader, "WriteLine");
  Automation::Call(reader, "Write", {Variant("last")});
  Automation::Call(reader, "Close");
  // The bytes are compared, so this also shows that no byte order mark was put at the front.
  EXPECT_EQ(ReadFile(file), "héllo\r\nworld\r\n\r\nlast");

  Automation::Call(reader, "Open", {Variant(file), Variant(1)});
  EXPECT_EQ(Automation::Get(reader, "Line").ToInteger(), 1);
  // Read counts characters, not bytes: the two characters here take three bytes in UTF-8.
  EXPECT_EQ(Automation::Call(reader, "Read", {Variant(2)}).ToString(), "hé");
  // Returns the rest of the current line without its break, and the line number moves to 2.
  EXPECT_EQ(Automation::Call(reader, "ReadLine").ToString(), "llo");
  EXPECT_EQ(Automation::Get(reader, "Line").ToInteger(), 2);
  Automation::Call(reader, "SkipLine");
  EXPECT_FALSE(Automation::Get(reader, "AtEndOfStream").ToBoolean());
  // SkipLine has passed "world", so the empty line and "last" remain. ReadAll keeps the line
  // breaks that ReadLine drops.
  EXPECT_EQ(Automation::Call(reader, "ReadAll").ToString(), "\r\nlast");
  EXPECT_TRUE(Automation::Get(reader, "AtEndOfStream").ToBoolean());
  EXPECT_EQ(ErrorOf([&] { Automation::Call(reader, "ReadLine"); }), "Input past end of file [" + file + "]");
  EXPECT_EQ(ErrorOf([&] { Automation::Call(reader, "Write", {Variant("x")}); }),
            "File [" + file + "] is not open for writing");
}

TEST_F(ScriptGlobalsTest, TheFileReaderHandlesUtf16MissingAndBinaryFiles) {
  // Uses the class directly, without the dispatch wrapper, so the named constants can be passed
  // and the exception class is seen as well.
  auto reader = MakeObject<TFileReaderImpl>();
  const std::string wide = Folder.File("wide.txt");
  reader->Open(wide, cForWriting, true, cTristateTrue);
  reader->WriteLine("ab");
  reader->Close();
  // The mark FF FE announces little-endian UTF-16: 2 bytes plus four characters of 2 bytes make
  // 10. The length must be given because the text contains zeros, and the literal is split because
  // "a" would otherwise be read as another hexadecimal digit of \xFE.
  EXPECT_EQ(ReadFile(wide), std::string("\xFF\xFE" "a\0b\0\r\0\n\0", 10));
  reader->Open(wide, cForReading, false, cTristateTrue);
  // The mark is consumed and is not part of the text returned.
  EXPECT_EQ(reader->ReadLine(), "ab");
  EXPECT_TRUE(reader->GetAtEndOfStream());

  const std::string missing = Folder.File("missing.txt");
  // The create flag has no effect when reading: a missing file still raises.
  EXPECT_EQ(MessageOf([&] { reader->Open(missing, cForReading, true, cTristateFalse); }),
            "EFileNotFoundException: File [" + missing + "] not found");
  EXPECT_TRUE(reader->GetAtEndOfStream());  // nothing open
  // The file opened earlier is gone as well, so a failed Open does not leave the previous file
  // open. In this state AtEndOfStream answers true, but reading raises.
  EXPECT_EQ(MessageOf([&] { reader->ReadAll(); }), "EInvalidOperation: No file is open");
  // The same missing path is used, yet the mode is what gets reported, so it is checked before the
  // file is looked for.
  EXPECT_EQ(MessageOf([&] { reader->Open(missing, 3, true, cTristateFalse); }),
            "EArgumentOutOfRangeException: Invalid file mode 3 (1 for reading, 2 for writing, 8 for appending)");
  EXPECT_EQ(MessageOf([&] { reader->Open(Folder.Path(), cForReading, false, cTristateFalse); }),
            "EInOutError: [" + Folder.Path() + "] is a folder, not a file");

  // A binary file reads as its bytes, decoded as text without a mark.
  const std::string binary = Folder.File("blob.bin");
  // The length 5 is needed because the first byte is zero, which would otherwise end the string at
  // once.
  std::ofstream(binary, std::ios::binary) << std::string("\x00\xFF\x01\n\x80", 5);
  reader->Open(binary, cForReading, false, cTristateUseDefault);
  // The lone line feed ends the line and the zero byte is kept. The byte FF is not valid UTF-8, so
  // it is read as Windows-1252 and becomes the two bytes C3 BF, which makes four bytes in all.
  EXPECT_EQ(reader->ReadLine(), std::string("\0\xC3\xBF\x01", 4));
  EXPECT_EQ(reader->ReadAll(), "\xE2\x82\xAC");  // 0x80 is the euro sign in Windows-1252
}

}  // namespace
}  // namespace KestroTest
