// File types and factories, the XML format, legacy KSXML files and zipped
// projects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.DSL.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.KSXML.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.XML.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.XML.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.ZipStreams.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

// Builds the project that most tests here save and reload. ExpectSameProject looks up the variable
// V, the list Build and its parameter Count by these names, so a rename has to be made in both
// places.
TRef<TQXProject> SampleProject() {
  TRef<TQXProject> p = MakeObject<TQXProject>();
  p->SetName("My Project");
  // The less-than sign makes the XML formats escape the text; XMLFormat.DocumentShape checks the
  // exact form it takes in the file.
  p->SetProjectAuthor("a<b");
  // The two-character line break has to survive each format, including XML, where parsers reduce
  // line breaks to a single line feed.
  p->SetProjectNotes("n1\r\nn2");
  p->GetVariables()->AddVariable("V", "G", TVariableType::btInteger, "", "7", false, false, true, "", "");
  TRef<ITarget> build = p->GetActionLists()->AddNewActionList("Build");
  build->GetParameters()->AddNewParameter("Count")->SetParamType(TTargetParamType::paInteger);
  return p;
}

// The decoded text of a UTF-16 little-endian file with byte-order mark.
std::string DecodeUtf16File(const std::string& bytes) {
  // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string text;
  // Starts behind the two bytes of the mark and joins low and high byte: E9 00 gives 00E9. The
  // casts to unsigned char prevent sign extension, which would turn that pair into FFE9. An odd
  // last byte is ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return Utf16ToUtf8(text);
}

// Compares the values that SampleProject sets, along with the project and target ids. A failed
// ASSERT in here leaves only this helper; the calling test goes on with its next statement.
void ExpectSameProject(const TRef<IQXProject>& a, const TRef<IQXProject>& b) {
  EXPECT_EQ(a->GetName(), b->GetName());
  EXPECT_EQ(a->GetProjectAuthor(), b->GetProjectAuthor());
  EXPECT_EQ(a->GetProjectNotes(), b->GetProjectNotes());
  EXPECT_EQ(a->GetProjectID(), b->GetProjectID());
  // The counts must agree before the loop, which uses one index for both projects.
  ASSERT_EQ(a->GetActionLists()->GetCount(), b->GetActionLists()->GetCount());
  for (int32_t i = 0; i < a->GetActionLists()->GetCount(); ++i) {
    EXPECT_EQ(a->GetActionLists()->GetListByIndex(i)->GetListName(), b->GetActionLists()->GetListByIndex(i)->GetListName());
    EXPECT_EQ(a->GetActionLists()->GetListByIndex(i)->GetTargetID(), b->GetActionLists()->GetListByIndex(i)->GetTargetID());
  }
  TRef<IVariable> va = a->GetVariables()->GetVariable("V"), vb = b->GetVariables()->GetVariable("V");
  // Stops here when either project lacks V, because the lines below dereference both references.
  ASSERT_TRUE(va && vb);
  EXPECT_EQ(va->GetDefaultValue(), vb->GetDefaultValue());
  EXPECT_EQ(va->GetVariableType(), vb->GetVariableType());
  EXPECT_EQ(va->GetIsPersistent(), vb->GetIsPersistent());
  TRef<ITargetParameter> pa = a->GetActionLists()->GetListByName("Build")->GetParameters()->GetParamByName("Count");
  TRef<ITargetParameter> pb = b->GetActionLists()->GetListByName("Build")->GetParameters()->GetParamByName("Count");
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->GetParamType(), pb->GetParamType());
}

// The shell's command -v ends with status 0 only when it finds the name. The name is put into the
// command line unquoted, so pass a plain tool name.
bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// Checks which reader and writer class the factories choose from the file name alone; none of the
// files in the table exists. Readers are bound to known extensions with a version, while the
// writer falls back to TDSLProjectWriter for each name in the table except those ending in rvx5,
// rvz5 and ksxml.
TEST(FileTypes, ExtensionsPickReadersAndWriters) {
  struct Case {
    const char* File;
    const char* Reader;  // class of the reader, "" when reading fails
    TProjectFileVersion Version;
    const char* Writer;
  };
  // The factories return interfaces, so the cast goes back to the implementing object to ask for
  // its class name.
  auto name = [](IInterface* o) { return std::string(dynamic_cast<TInterfacedObject*>(o)->ClassName()); };
  for (const Case& c : {
           // The upper-case extension shows that the choice does not depend on letter case.
           Case{"Project.RVP5", "TDSLProjectReader", TProjectFileVersion::rv5, "TDSLProjectWriter"},
           Case{"a.rvx5", "TXMLProjectReader", TProjectFileVersion::rv5, "TXMLProjectWriter"},
           Case{"a.rvz5", "TZipProjectReader", TProjectFileVersion::rv5, "TCompressedProjectWriter"},
           Case{"a.rvz2", "TZipProjectReader", TProjectFileVersion::rv2, "TDSLProjectWriter"},
           Case{"a.rvpz", "TZipProjectReader", TProjectFileVersion::rv1, "TDSLProjectWriter"},
           Case{"a.rvp3", "TKSXMLProjectReader", TProjectFileVersion::rv3, "TDSLProjectWriter"},
           Case{"a.rvp0", "TKSXMLProjectReader", TProjectFileVersion::rv1, "TDSLProjectWriter"},
           Case{"a.txt", "TKSXMLProjectReader", TProjectFileVersion::rv1, "TDSLProjectWriter"},
           Case{"a.rvx", "TKSXMLProjectReader", TProjectFileVersion::rv1, "TDSLProjectWriter"},
           Case{"a.ksxml", "TKSXMLProjectReader", TProjectFileVersion::rv1, "TKSXMLProjectWriter"},
           Case{"a.rvp1", "", TProjectFileVersion::pfInvalid, "TDSLProjectWriter"},
           Case{"a.rvx9", "", TProjectFileVersion::pfInvalid, "TDSLProjectWriter"},
           Case{"a.rvp55", "", TProjectFileVersion::pfInvalid, "TDSLProjectWriter"},
       }) {
    if (*c.Reader) {
      TRef<IProjectReader> reader = TProjectReaderFactory::CreateReader(c.File);
      EXPECT_EQ(name(reader.Get()), c.Reader) << c.File;
      EXPECT_EQ(reader->GetProjectVersion(), c.Version) << c.File;
      // A project read from an earlier generation counts as modified from the start: a.rvz2 (rv2)
      // expects true, Project.RVP5 (rv5) expects false.
      EXPECT_EQ(reader->GetIsModified(), c.Version != TProjectFileVersion::rv5) << c.File;
    } else {
      // With an empty reader name the factory itself has to throw, before any file is opened. A
      // known prefix is not enough: a.rvp55 is refused although a.rvp5 would be accepted.
      EXPECT_EQ(KestroTest::MessageOf([&] { TProjectReaderFactory::CreateReader(c.File); }),
                "Exception: Invalid project file format")
          << c.File;
    }
    // Checked for the refused names too: a.rvp1 has no reader but still gets a text writer.
    EXPECT_EQ(name(TProjectWriterFactory::CreateWriter(c.File).Get()), c.Writer) << c.File;
  }
}

// Saves one project in four formats and reloads each file, then goes from XML back to text and
// compares the bytes.
TEST(FileFormats, EveryFormatReloadsTheSameProject) {
  TTempFolder dir;
  TRef<TQXProject> project = SampleProject();
  for (const char* file : {"p.rvp5", "p.rvx5", "p.rvz5", "p.ksxml"}) {
    std::string path = dir.File(file);
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(path)->WriteToFile(project, path, GetDefaultFileEncoding()))
        << file;
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(path)->LoadFromFile(path);
    ExpectSameProject(project, back);
  }
  // Text and XML forms are interchangeable.
  TRef<IQXProject> fromXml = TProjectReaderFactory::CreateReader(dir.File("p.rvx5"))->LoadFromFile(dir.File("p.rvx5"));
  std::string again = dir.File("again.rvp5");
  // Uses the same encoding as the first save of p.rvp5; with another one the bytes would differ
  // even for equal projects.
  TProjectWriterFactory::CreateWriter(again)->WriteToFile(fromXml, again, GetDefaultFileEncoding());
  // Stricter than ExpectSameProject: anything the text format stores and the XML format loses or
  // changes, ids included, shows up as a difference here.
  EXPECT_EQ(ReadBytes(again), ReadBytes(dir.File("p.rvp5")));
}

// Every reader takes a regular file only, opened without waiting, up to the
// size limit: a named pipe, a device or a folder is refused at once with
// the file's name, never read or waited on.
TEST(FileFormats, EveryReaderLoadsRegularFilesOnlyUpToTheLimit) {
  TTempFolder dir;
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml", ".rvz"}) {
    const std::string fifo = dir.File(std::string("fifo") + ext), device = dir.File(std::string("zero") + ext),
                      folder = dir.File(std::string("folder") + ext), big = dir.File(std::string("big") + ext);
    // Nothing ever opens the pipe for writing, so a reader that opened it in the ordinary blocking
    // way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reading this device never reaches an end, so the refusal has to come from the file's type
    // and not from its content. The link also shows that the type is that of the link's target.
    std::filesystem::create_symlink("/dev/zero", device);
    std::filesystem::create_directory(folder);
    {
      // Creates the file empty; the enclosing block closes it before its size is changed.
      std::ofstream f(big);
    }
    // One byte above the limit, the smallest size that must be refused. The cast comes before the
    // addition so that the sum is made in the wide unsigned type.
    std::filesystem::resize_file(big, static_cast<uintmax_t>(MaxProjectFileSize) + 1);  // sparse
    for (const std::string& file : {fifo, device, folder}) {
      // Creating the reader and loading share one call, so the expected message is the same
      // whichever reader the extension selects.
      const std::string error = KestroTest::MessageOf(
          [&] { TProjectReaderFactory::CreateReader(file)->LoadFromFile(file); });
      EXPECT_EQ(error, "EFOpenError: Cannot open the project file \"" + file + "\": it is not a regular file");
    }
    // This is a regular file, so it passes the first check and is refused for its size; the
    // message gives the limit in bytes.
    EXPECT_EQ(KestroTest::MessageOf([&] { TProjectReaderFactory::CreateReader(big)->LoadFromFile(big); }),
              "EFOpenError: Cannot open the project file \"" + big + "\": it is larger than the limit of " +
                  std::to_string(MaxProjectFileSize) + " bytes");
  }
}

// A project file is read whole whatever its size says: a file that tells no
// size (as the kernel's own files do) is read to its end, and the bytes of a
// memory stream are taken from its position, leaving it at its end.
TEST(FileFormats, FilesAreReadWholeAndStreamsFromTheirPosition) {
  TMemoryStream status;
  ReadProjectFile("/proc/self/status", status);
  // ReadProjectFile leaves the stream at its start, so a caller can read on from there without
  // rewinding.
  EXPECT_EQ(status.GetPosition(), 0);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The kernel begins this file with the Name line.
  EXPECT_EQ(std::string(status.View()).rfind("Name:", 0), 0u) << status.View();

  TTempFolder dir;
  const std::string file = dir.File("p.rvp5");
  WriteBytes(file, "0123456789");
  TMemoryStream read;
  ReadProjectFile(file, read);
  EXPECT_EQ(read.View(), "0123456789");
  std::string storage;
  // From position 4 of the ten bytes, six remain: 456789. The call moves the position to 10, so
  // the next call finds nothing and gives an empty result.
  read.SetPosition(4);
  EXPECT_EQ(RemainingBytes(read, storage), "456789");
  EXPECT_EQ(read.GetPosition(), 10);
  EXPECT_EQ(RemainingBytes(read, storage), "");
  // The same rule for a stream over a descriptor: from position 8 only 89 is left. The test opened
  // the descriptor and closes it itself.
  THandleStream handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  handle.SetPosition(8);
  EXPECT_EQ(RemainingBytes(handle, storage), "89");
  ::close(handle.Handle());
}

// Both readers record the line each object starts on, so that a problem
// found in an action later (by validation) names its place in the file.
TEST(FileFormats, ReadersRecordTheLineOfEachObject) {
  TTempFolder dir;
  const std::string text = dir.File("p.rvp5"), xml = dir.File("p.rvx5");
  WriteBytes(text,
             "project\r\nbegin\r\n  name = P\r\n  target\r\n  begin\r\n    name = Default\r\n    rootaction\r\n"
             "    begin\r\n      action.test.file\r\n      begin\r\n      end\r\n\r\n      action.test.file\r\n"
             "      begin\r\n      end\r\n    end\r\n  end\r\nend");
  WriteBytes(xml,
             "<?xml version=\"1.0\"?>\n<runvale>\n<project>\n<name>P</name>\n<target>\n<name>Default</name>\n"
             "<rootaction>\n<action.test.file>\n</action.test.file>\n\n<action.test.file>\n</action.test.file>\n"
             "</rootaction>\n</target>\n</project>\n</runvale>\n");
  for (const auto& [file, lines] : {std::pair{text, std::vector<int32_t>{9, 13}}, std::pair{xml, std::vector<int32_t>{8, 11}}}) {
    TRef<IQXProject> project = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    TRef<IQXAction> root = project->GetActionLists()->GetListByName("Default")->GetRootAction();
    ASSERT_EQ(root->GetChildActionCount(), 2) << file;
    // The lines are not part of the objects; the project keeps them by object id and offers them
    // through this separate interface.
    TRef<IQXProjectObjectLines> where = project.As<IQXProjectObjectLines>();
    ASSERT_TRUE(where) << file;
    for (int32_t i = 0; i < 2; ++i)
      EXPECT_EQ(where->GetObjectLine(root->GetChildAction(i)->GetObjectID()), lines[static_cast<size_t>(i)]) << file;
    // An id that was not recorded gives 0, which cannot be mistaken for a place because lines
    // count from 1.
    EXPECT_EQ(where->GetObjectLine("{00000000-0000-0000-0000-000000000000}"), 0);
  }
}

// And the line a script's text starts on (the body of "script >", the first
// quoted line of "script ="; in XML the element's content), so that an
// error in a script's line names the file's line.
TEST(FileFormats, ReadersRecordTheFirstLineOfEachScript) {
  TTempFolder dir;
  const std::string text = dir.File("p.rvp5"), xml = dir.File("p.rvx5");
  WriteBytes(text,
             "project\r\nbegin\r\n  name = P\r\n  project.globalscript\r\n  begin\r\n    scriptlanguage = JavaScript\r\n"
             "    script >\r\n    beginscript\r\n      var a = 1;\r\n      var b = 2;\r\n    endscript\r\n  end\r\n"
             "  project.globalscript\r\n  begin\r\n    script = \"var c = 3;\" +\r\n      \"var d = 4;\"\r\n  end\r\nend");
  // In XML the text begins on the line of its script element: 6 for the first and 11 for the
  // second, which has an empty line above it.
  WriteBytes(xml,
             "<?xml version=\"1.0\"?>\n<runvale>\n<project>\n<name>P</name>\n<project.globalscript>\n"
             "<script>var a = 1;\nvar b = 2;</script>\n</project.globalscript>\n<project.globalscript>\n\n"
             "<script>var c = 3;</script>\n</project.globalscript>\n</project>\n</runvale>\n");
  for (const auto& [file, lines] : {std::pair{text, std::vector<int32_t>{9, 15}}, std::pair{xml, std::vector<int32_t>{6, 11}}}) {
    TRef<IQXProject> project = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    ASSERT_EQ(project->GetProjectGlobalScriptCount(), 2) << file;
    TRef<IQXProjectObjectLines> where = project.As<IQXProjectObjectLines>();
    ASSERT_TRUE(where) << file;
    for (int32_t i = 0; i < 2; ++i) {
      TRef<ISerializable> script = project->GetProjectGlobalScript(i).As<ISerializable>();
      ASSERT_TRUE(script) << file;
      EXPECT_EQ(where->GetTextLine(script->GetObjectID()), lines[static_cast<size_t>(i)]) << file << " " << i;
    }
  }
}

// What a load cannot read (a misspelt class, a misspelt property name, a
// value that names no value of its enumeration) is recorded with its line in both formats; validation
// fails on it, and no writer saves the project over it until the list is
// cleared.
TEST(FileFormats, WhatALoadCannotReadIsReportedAndNeverSavedAway) {
  // Registered only when absent, since other tests of the same program may have done it already.
  if (!TCoreIoC::IsRegistered<IQXActionValidateErrorList>()) Validation::ErrorList::RegisterTypes();
  TTempFolder dir;
  const std::string text = dir.File("p.rvp5"), xml = dir.File("p.rvx5");
  WriteBytes(text,
             "project\r\nbegin\r\n  name = P\r\n  variable\r\n  begin\r\n    name = V\r\n"
             "    variabletype = btNoSuchType\r\n    defaultvalu = 1\r\n  end\r\n  action.variabel.set\r\n  begin\r\n"
             "    variablename = X\r\n  end\r\nend");
  // Laid out so that the three mistakes fall on the same lines as in the text file, 7, 8 and 10.
  // One set of expected messages then serves both formats.
  WriteBytes(xml,
             "<?xml version=\"1.0\"?>\n<runvale>\n<project>\n<name>P</name>\n<variable>\n<name>V</name>\n"
             "<variabletype>btNoSuchType</variabletype>\n<DefaultValu>1</DefaultValu>\n</variable>\n<action.variabel.set>\n"
             "<variablename>X</variablename>\n</action.variabel.set>\n</project>\n</runvale>\n");
  for (const std::string& file : {text, xml}) {
    // Kept to show after the refused saves that the source file was not touched.
    const std::string before = ReadBytes(file);
    TRef<IQXProject> project = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    project->SetFileName(file);
    const std::vector<TProjectLoadProblem> problems = LoadProblemsOf(project);
    // Exactly three: the property inside the unknown class adds no problem of its own, because
    // that class is skipped with its whole content.
    ASSERT_EQ(problems.size(), 3u) << file;
    EXPECT_EQ(FormatLoadProblem(file, problems[0]),
              file + ":7: the value \"btNoSuchType\" of VariableType names no value of TVariableType (btVariant, "
                     "btString, btInteger, btDouble, btDateTime, btBoolean, btPassword); the property keeps its "
                     "default");
    // The message repeats the property name as the file spells it, so the two formats differ in
    // letter case here.
    EXPECT_EQ(FormatLoadProblem(file, problems[1]),
              file + ":8: unknown property \"" + (file == xml ? "DefaultValu" : "defaultvalu") +
                  "\" of variable: its value was not loaded");
    EXPECT_EQ(FormatLoadProblem(file, problems[2]),
              file + ":10: unknown class \"action.variabel.set\": it and everything inside it were not loaded");

    TRef<IQXActionValidateErrorList> errors = project->ValidateProject(nullptr);
    // Validation reports the load problems as one entry that holds all three messages, not as
    // three entries.
    ASSERT_EQ(errors->GetErrorCount(), 1) << file;
    EXPECT_EQ(errors->GetValidationErrors(0)->GetErrors().Count(), 3);

    // The targets are the project's own file and new files in three formats, so the refusal
    // depends neither on overwriting the source nor on which writer is used.
    for (const std::string& target : {file, dir.File("copy.rvp5"), dir.File("copy.rvz5"), dir.File("copy.rvx5")}) {
      const std::string error = KestroTest::MessageOf(
          [&] { TProjectWriterFactory::CreateWriter(target)->WriteToFile(project, target, nullptr); });
      // Only the beginning of the message is compared: the target, and the number of parts that
      // were not loaded.
      EXPECT_EQ(error.rfind("Exception: The project cannot be saved to " + target + ": its file held 3 part(s)", 0),
                0u)
          << error;
    }
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_FALSE(std::filesystem::exists(dir.File("copy.rvp5")));
    // Clearing the list is the explicit consent to lose those parts; the same save that was
    // refused above then succeeds.
    project.As<IQXProjectLoadProblems>()->ClearLoadProblems();
    EXPECT_TRUE(TProjectWriterFactory::CreateWriter(dir.File("copy.rvp5"))
                    ->WriteToFile(project, dir.File("copy.rvp5"), nullptr));
    // The loop runs once more for the XML file and checks again that no copy exists, so the copy
    // must be gone by then.
    std::filesystem::remove(dir.File("copy.rvp5"));
  }
}

// Looks at the raw XML rather than at a reloaded project, so that a change in the written form is
// noticed even if the reader would still accept it.
TEST(XMLFormat, DocumentShape) {
  TTempFolder dir;
  TRef<TQXProject> project = SampleProject();
  std::string path = dir.File("x.xml");
  // The writer replaces an extension that is not its own: it is given x.xml and writes x.rvx5.
  ASSERT_TRUE(TProjectWriterFactory::CreateWriter(dir.File("x.rvx5"))->WriteToFile(project, path, nullptr));
  std::string text = DecodeUtf16File(ReadBytes(dir.File("x.rvx5")));  // x.xml is written as x.rvx5
  EXPECT_NE(text.find("encoding=\"UTF-16\""), std::string::npos) << text;
  EXPECT_NE(text.find("<runvale>"), std::string::npos);
  // The pattern allows white space around the CDATA section, so it does not depend on how the
  // document is indented.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(<name>\s*<!\[CDATA\[My Project\]\]>\s*</name>)"))) << text;
  // The author's text is escaped twice: a<b first becomes a&lt;b, and writing that as XML text
  // turns its ampersand into &amp;. The reader undoes both steps, as the reload tests show.
  EXPECT_NE(text.find("<projectauthor>a&amp;lt;b</projectauthor>"), std::string::npos) << text;
}

// A name that ends in the format's extension in another letter case is the
// file written: nothing appears beside it under the lower-case name.
TEST(XMLFormat, SavesToTheFileNamedWhateverTheCaseOfItsExtension) {
  TTempFolder dir;
  TRef<TQXProject> project = SampleProject();
  const std::string path = dir.File("Build.RVX5");
  // The existing content is no project, so the reload below succeeds only if this very file was
  // overwritten.
  WriteBytes(path, "old");
  ASSERT_TRUE(TProjectWriterFactory::CreateWriter(path)->WriteToFile(project, path, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Build.rvx5")));
  TRef<IQXProject> back = TProjectReaderFactory::CreateReader(path)->LoadFromFile(path);
  ExpectSameProject(project, back);
}

// The XML filers: a writer and a reader through their interfaces, to and
// from a string, a stream and a file, and below an element of a document
// that another part owns.
TEST(XMLFiler, WritesAndReadsThroughStringsStreamsAndFiles) {
  TTempFolder dir;
  TRef<TQXProject> project = SampleProject();
  TRef<IXMLWriter> writer = MakeInterface<IXMLWriter, TXMLWriter>();
  EXPECT_FALSE(writer->GetPrettyFormat());
  TMemoryStream none;
  // Before WriteProject there is nothing to write. The writer says so with false or an empty
  // string and does not throw.
  EXPECT_FALSE(writer->WriteToStream(none, nullptr));  // no document yet
  EXPECT_EQ(writer->SaveAsXMLString(), "");
  ASSERT_TRUE(writer->WriteProject(project));
  EXPECT_EQ(writer->GetXMLDocument().DocumentElement().NodeName(), "runvale");
  // Set after the document has been built and still effective: the format applies when the text is
  // produced, so one document can be written both ways.
  writer->SetPrettyFormat(true);
  const std::string text = writer->SaveAsXMLString();
  EXPECT_NE(text.find("\n  <project>"), std::string::npos) << text;
  const std::string file = dir.File("filer.xml");
  ASSERT_TRUE(writer->WriteToFile(file, nullptr));
  TMemoryStream stream;
  ASSERT_TRUE(writer->WriteToStream(stream, nullptr));  // stream left at its end

  // Uses a new reader for each source, so no state of an earlier load can help a later one. A
  // failed ASSERT leaves only the lambda.
  auto check = [&](const std::function<bool(IXMLReader&)>& load) {
    TRef<IXMLReader> reader = MakeInterface<IXMLReader, TXMLReader>();
    ASSERT_TRUE(load(*reader)) << reader->GetErrorString();
    TRef<ISerializable> back = reader->Deserialize(nullptr);
    ASSERT_TRUE(back);
    ExpectSameProject(project, back.As<IQXProject>());
  };
  check([&](IXMLReader& r) { return r.LoadFromXMLString(text); });
  // The stream is still at its end from the write above and is not rewound, so LoadFromStream has
  // to find the document without the caller's help.
  check([&](IXMLReader& r) { return r.LoadFromStream(stream); });
  check([&](IXMLReader& r) {
    const bool ok = r.LoadFile(file);
    EXPECT_EQ(r.GetFileName(), file);
    return ok;
  });

  TRef<IXMLReader> bad = MakeInterface<IXMLReader, TXMLReader>();
  EXPECT_FALSE(bad->LoadFromXMLString("<runvale>\n<project>"));
  // The text breaks off on its second line, and the error gives that line. The column is matched
  // only as a number, so its exact value is not fixed here.
  EXPECT_TRUE(std::regex_search(bad->GetErrorString(), std::regex("\r\nLine : 2\r\nChar : [0-9]+$")))
      << bad->GetErrorString();
  // A missing file is reported in the same way as bad XML, by false and an error text, not by an
  // exception.
  EXPECT_FALSE(bad->LoadFile(dir.File("missing.xml")));
  EXPECT_NE(bad->GetErrorString(), "");
}

TEST(XMLFiler, WorksBelowAnElementOfAnotherDocument) {
  TRef<TQXProject> project = SampleProject();
  TXmlDocument doc = TXmlDocument::Create();
  TXmlNode outer = doc.AppendChild(doc.CreateElement("outer"));
  TXmlNode holder = outer.AppendChild(doc.CreateElement("holder"));
  // Given a document and an element, the writer creates no document of its own and puts its output
  // below that element, with no runvale root.
  TRef<IXMLWriter> writer = MakeInterface<IXMLWriter, TXMLWriter>(doc, holder);
  writer->WriteObject(project.As<ISerializable>());
  EXPECT_EQ(holder.FirstChild().NodeName(), "project");
  // After WriteObject the writer stands on its starting element again, so another object written
  // next would become a sibling of the first.
  EXPECT_EQ(writer->GetCurrentElement().NodeName(), "holder");

  // The reader takes the parent element and starts at its first child, which matches the place
  // where the writer put the project.
  TRef<IXMLReader> reader = MakeInterface<IXMLReader, TXMLReader>(doc, holder);
  EXPECT_EQ(reader->GetCurrentElement().NodeName(), "project");
  TRef<ISerializable> back = reader->Deserialize(nullptr);
  ASSERT_TRUE(back);
  ExpectSameProject(project, back.As<IQXProject>());

  // With no child there is nothing to start at, so the reader's constructor throws and no reader
  // comes into being.
  TXmlNode empty = outer.AppendChild(doc.CreateElement("empty"));
  EXPECT_EQ(KestroTest::MessageOf([&] { MakeObject<TXMLReader>(doc, empty); }),
            "Exception: TXMLReader.Create - AParentElement has zero child nodes!");
}

// The older attribute layout of a custom property, read one element at a time.
TEST(XMLFiler, ReadsACustomPropertyInTheAttributeLayout) {
  class TCustom : public TInterfacedObject, public ICustomPropertyObject {
   public:
    // Joins the calls into one string, so a single comparison checks the names, the values and
    // their order.
    void UpdateProperty(const std::string& name, const std::string& value) override { Got += name + "=" + value + ";"; }
    bool HasProperty(const std::string&) override { return true; }
    void WriteProperties(const TRef<ICustomPropertyWriter>&) override {}
    std::string Got;
  };
  TXmlDocument doc = TXmlDocument::Create();
  // Inside CDATA the XML parser leaves &amp; as it stands. The expected text a & b therefore shows
  // that DoReadCustomProp decodes the value itself.
  ASSERT_TRUE(doc.LoadXML("<r><CustomProperty name=\"Label\" type=\"ptString\" MultiValue=\"1\"><![CDATA[a &amp; b]]>"
                          "</CustomProperty><CustomProperty name=\"N\" type=\"ptInteger\">7</CustomProperty></r>"));
  auto custom = MakeObject<TCustom>();
  for (TXmlNode e = doc.DocumentElement().FirstChild(); e; e = e.NextSibling())
    TXMLReader::DoReadCustomProp(e, TRef<ICustomPropertyObject>(custom.Get()));
  EXPECT_EQ(custom->Got, "Label=a & b;N=7;");
}

// Collects what the XML reader tolerates and what it rejects. A differently cased root, unknown
// properties and unknown classes still load; another root element, a comment inside the project or
// broken XML does not.
TEST(XMLFormat, ReadingRules) {
  auto load = [](const std::string& xml) {
    TMemoryStream s;
    s.WriteBytes(xml);
    return MakeObject<TXMLProjectReader>(TProjectFileVersion::rv5)->LoadFromStream(s);
  };
  TRef<IQXProject> p = load("<Runvale><project><name>N</name><projectnotes><![CDATA[a\nb]]></projectnotes>"
                            "<nothing>1</nothing><unknown.class><x/></unknown.class></project></Runvale>");
  EXPECT_EQ(p->GetName(), "N");
  // The single line feed in the notes comes back as carriage return and line feed, the form the
  // rest of the program uses for its texts.
  EXPECT_EQ(p->GetProjectNotes(), "a\r\nb");
  // The project element alone is not enough; it must lie inside the runvale root.
  EXPECT_EQ(KestroTest::MessageOf([&] { load("<project><name>N</name></project>"); }),
            "Exception: Invalid project file");
  // MessageOf answers "no exception" when the call returns normally, so this demands a failure
  // without fixing its wording.
  EXPECT_NE(KestroTest::MessageOf([&] { load("<runvale><project><!-- c --><name>N</name></project></runvale>"); }),
            "no exception");
  EXPECT_EQ(KestroTest::MessageOf([&] { load("<runvale><project>"); }).rfind("Exception: Error loading project file: ", 0),
            0u);
}

// Saves the same project without and with an edit password, reloads both archives, then lets an
// independent tool confirm which one is encrypted.
TEST(ZipFormat, PasswordOnlyWithAnEditPasswordAndReadableByUnzip) {
  TTempFolder dir;
  TRef<TQXProject> project = SampleProject();
  std::string plain = dir.File("plain.rvz5"), locked = dir.File("locked.rvz5");
  TProjectWriterFactory::CreateWriter(plain)->WriteToFile(project, plain, GetDefaultFileEncoding());
  // Must come after the first save: the password is what makes the writer encrypt, and plain.rvz5
  // has to be written without it.
  project->SetEditPassword("edit");
  TProjectWriterFactory::CreateWriter(locked)->WriteToFile(project, locked, GetDefaultFileEncoding());
  // Both files load without being given a password by the caller. This runs before the possible
  // skip, so it is checked even where unzip is missing.
  for (const std::string& file : {plain, locked})
    ExpectSameProject(project, TProjectReaderFactory::CreateReader(file)->LoadFromFile(file));
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  std::string listing = dir.File("listing.txt");
  ASSERT_EQ(std::system(("unzip -Z -v " + locked + " > " + listing).c_str()), 0);
  std::string info = ReadBytes(listing);
  EXPECT_NE(info.find("project.qxp8"), std::string::npos);
  EXPECT_NE(info.find("deflated"), std::string::npos) << info;
  // Both checks are needed: "not encrypted" contains "encrypted", so the second search alone would
  // also succeed on an open archive.
  EXPECT_EQ(info.find("not encrypted"), std::string::npos) << info;
  EXPECT_NE(info.find("encrypted"), std::string::npos) << info;
  std::string out = dir.File("out.rvp5");
  ASSERT_EQ(std::system(("unzip -P '" + ProjectZipPassword() + "' -p " + locked + " > " + out).c_str()), 0);
  // The entry holds the ordinary text format in UTF-16 with its mark, so the unpacked file is a
  // usable project by itself.
  EXPECT_EQ(DecodeUtf16File(ReadBytes(out)).rfind("project\r\nbegin\r\n", 0), 0u);
  ASSERT_EQ(std::system(("unzip -Z -v " + plain + " > " + listing).c_str()), 0);
  EXPECT_NE(ReadBytes(listing).find("not encrypted"), std::string::npos);
}

// libzip is not loaded with the library but by the first zipped project, in
// a process of its own (the test program is started again for the block).
TEST(ZipFormat, LibzipIsLoadedByTheFirstZippedProject) {
  // In this style the child process starts the test program afresh and runs only this test. A
  // forked child would inherit libzip from any earlier zip test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
  // load it.
  auto loaded = [] { return dlopen("libzip.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
  EXPECT_EXIT(
      {
        TTempFolder dir;
        TMemoryStream text;
        MakeObject<TDSLProjectWriter>()->WriteToStream(SampleProject(), text, TEncoding::UTF8(), false);
        TRef<IQXProjectZipStream> zip = NewProjectZipStream();
        if (loaded()) {
          std::fprintf(stderr, "loaded before the first zipped project\n");
          // Leaves the child at once with a status other than 0, which fails the expected exit
          // code; the message printed before it tells which of the two stages went wrong.
          std::_Exit(1);
        }
        zip->WriteZipFile(dir.File("first.rvz5"), text, false);
        std::fprintf(stderr, loaded() ? "done\n" : "not loaded by the write\n");
        std::_Exit(loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "done");
}

// Reads archives that did not come from a project save: one built directly from the zip stream,
// one without entries, one that is no archive, and two made by an external tool.
TEST(ZipFormat, ArchivesMadeElsewhereAndBadArchives) {
  TTempFolder dir;
  // Any entry name is read through the first entry.
  TRef<TQXProject> project = SampleProject();
  TMemoryStream text;
  MakeObject<TDSLProjectWriter>()->WriteToStream(project, text, TEncoding::UTF8(), false);
  std::string other = dir.File("other.rvz5");
  {
    TRef<IQXProjectZipStream> zip = NewProjectZipStream();
    zip->WriteZipFile(other, text, true);
  }
  ExpectSameProject(project, TProjectReaderFactory::CreateReader(other)->LoadFromFile(other));

  // An archive without entries (only the end record) reads as empty text.
  std::string empty = dir.File("empty.rvz5");
  // The four signature bytes and 18 zero bytes make the 22 bytes of an end record without a
  // comment, with all its entry counts at 0.
  WriteBytes(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  std::string message = KestroTest::MessageOf([&] { TProjectReaderFactory::CreateReader(empty)->LoadFromFile(empty); });
  // Opening succeeds here; it is the text parser that fails, because it finds nothing where it
  // expects the word project.
  EXPECT_NE(message.find("Expected project but got \"\"."), std::string::npos) << message;

  std::string notZip = dir.File("garbage.rvz5");
  WriteBytes(notZip, "this is no zip archive");
  message = KestroTest::MessageOf([&] { TProjectReaderFactory::CreateReader(notZip)->LoadFromFile(notZip); });
  // Only the presence of the file's name is checked, since the rest of the message is not fixed by
  // this test.
  EXPECT_NE(message.find(notZip), std::string::npos) << message;

  if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  // Made by Info-ZIP with the password, under the generation's entry name;
  // a generation-3 archive finds its entry among decoys.
  WriteBytes(dir.File("project.qxp8"), std::string(text.View()));
  // The -j option stores the bare file name, so the entry is called project.qxp8. The file was
  // written just above from the same text as the first archive.
  ASSERT_EQ(std::system(("cd " + dir.Path() + " && zip -q -j -P '" + ProjectZipPassword() + "' t.rvz5 project.qxp8").c_str()), 0);
  ExpectSameProject(project, TProjectReaderFactory::CreateReader(dir.File("t.rvz5"))->LoadFromFile(dir.File("t.rvz5")));
  // An entry that climbs out of the archive is refused.
  ASSERT_EQ(std::system(("mkdir -p " + dir.File("sub") + " && cd " + dir.File("sub") + " && zip -q ../evil.rvz5 ../project.qxp8").c_str()), 0);
  // Here zip ran in a subfolder without -j, so the entry kept its leading ../ and the reader must
  // refuse it by name.
  message = KestroTest::MessageOf([&] { TProjectReaderFactory::CreateReader(dir.File("evil.rvz5"))->LoadFromFile(dir.File("evil.rvz5")); });
  EXPECT_NE(message.find("unsafe name"), std::string::npos) << message;
}

// An entry whose directory gives a small size but that inflates to far more
// (a deflate bomb) is refused where it passes that size, not after it has
// filled the memory.
TEST(ZipFormat, AnEntryThatInflatesPastItsGivenSizeIsRefusedThere) {
  TTempFolder dir;
  const std::string file = dir.File("bomb.rvz5");
  {
    TMemoryStream zeros;
    const std::string chunk(1 << 20, '\0');
    // Eight blocks of 1 MiB of zeros, which deflate to a small fraction of their 8 MiB.
    for (int i = 0; i < 8; ++i) zeros.WriteBuffer(chunk.data(), chunk.size());
    NewProjectZipStream()->WriteZipFile(file, zeros, false);
  }
  // The uncompressed size, in the entry's own header and in the directory,
  // becomes 4096.
  std::string bytes = ReadBytes(file);
  // Finds the signature of the directory entry, which follows the packed data. The length is given
  // to each of these byte strings because zero bytes would otherwise end them early.
  const size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_EQ(bytes.compare(0, 4, std::string("PK\x03\x04", 4)), 0);
  ASSERT_NE(central, std::string::npos);
  // The uncompressed size lies 22 bytes into the local header and 24 bytes into the directory
  // entry. The bytes 00 10 00 00 are little-endian 0x1000, that is 4096. Both places are changed
  // so that they still agree.
  for (size_t at : {size_t{22}, central + 24}) bytes.replace(at, 4, std::string("\x00\x10\x00\x00", 4));
  WriteBytes(file, bytes);

  TMemoryStream unzipped;
  const std::string message = KestroTest::MessageOf(
      [&] { NewProjectZipStream()->ReadZipFile(file, TProjectFileVersion::rv5, unzipped); });
  EXPECT_NE(message.find("is damaged: it inflates to more than the 4096 bytes"), std::string::npos) << message;
  EXPECT_NE(message.find(file), std::string::npos) << message;
  // Nothing past the given size was kept.
  EXPECT_LE(unzipped.GetSize(), 4096);
}

// An error raised by the inner writer must reach the caller and leave the target file as it was.
TEST(ZipFormat, AFailedSaveLeavesTheOldArchive) {
  TTempFolder dir;
  std::string file = dir.File("keep.rvz5");
  // Need not be a real archive, because the test only compares the bytes before and after.
  WriteBytes(file, "old bytes");
  class TFailingWriter : public TInterfacedObject, public IProjectWriter {
   public:
    bool WriteToFile(const TRef<IQXProject>&, const std::string&, const TEncoding*) override { return false; }
    // Stands for a project that fails while its text is being produced, before there is anything
    // complete to compress.
    bool WriteToStream(const TRef<IQXProject>&, TStream&, const TEncoding*, bool) override {
      throw Exception("inner writer failed");
    }
  };
  TRef<TCompressedProjectWriter> writer = MakeObject<TCompressedProjectWriter>(MakeObject<TFailingWriter>());
  // The target may therefore not be emptied or replaced until the inner writer has finished; a
  // writer that opened it first would lose the old bytes.
  EXPECT_THROW(writer->WriteToFile(SampleProject(), file, nullptr), Exception);
  EXPECT_EQ(ReadBytes(file), "old bytes");
}
