// The build context and the trigger files: loading their XML (good,
// damaged and hostile files), the values and conversions, and what scripts
// read through the automation members.
#include <gtest/gtest.h>

#include <fstream>

#include "Core/Scripting/Kestro.Core.Scripting.TriggerFiles.h"
#include "Core/Scripting/Kestro.Core.Scripting.VentrixContext.h"
#include "Core/Scripting/ScriptingTestSupport.h"
#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Format.h"
#include "TestSupport.h"

namespace KestroTest {
namespace {

// The directory macro is joined to "/Scripting/" as adjacent string literals, so it must expand to
// a literal and not to a variable.
std::string Fixture(const char* name) { return std::string(KESTRO_FIXTURES_DIR "/Scripting/").append(name); }

std::string Write(const TTempFolder& folder, const std::string& name, const std::string& text) {
  std::string path = folder.File(name);
  // Binary mode keeps the bytes as given, with no line-end translation. The stream is a temporary
  // that closes at the end of this statement, so the file is complete before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A member read as scripts read it: the value, or the failure code.
HRESULT Read(const TRef<IDispatch>& d, const std::string& name, Variant& value, std::vector<Variant> args = {}) {
  std::vector<TDispID> ids;
  HRESULT hr = d->GetIDsOfNames({name}, ids);
  if (Failed(hr)) return hr;
  TExcepInfo info;
  return d->Invoke(ids[0], DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, &value, &info);
}

// Walks the path one member at a time: "Repos.0.RepoName" reads Repos, then the member named "0"
// of that list, then RepoName. Every step but the last must yield an automation object. A failing
// step raises EOleError with the name of that step and its code.
Variant Get(const TRef<IDispatch>& d, const std::string& path) {
  // "a.b.c": each step a member read.
  TRef<IDispatch> at = d;
  Variant value;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    HRESULT hr = Read(at, name, value);
    if (Failed(hr)) throw EOleError("read of " + name + " failed", hr);
    if (dot == std::string::npos) return value;
    // The next object gets its own reference here, before the following read overwrites value,
    // which so far held it.
    at = value.ToInterface().As<IDispatch>();
    start = dot + 1;
  }
}

// Both parts are inserted as they stand, without escaping, so callers have to pass well-formed
// XML.
std::string Context(const std::string& attributes, const std::string& children) {
  return "<context " + attributes + ">" + children + "</context>";
}

class BuildContextTest : public ::testing::Test {
 protected:
  // StartCore does its work once, so running it before every test costs nothing after the first.
  // The folder below is a new one for each test, since GoogleTest builds the fixture anew every
  // time.
  void SetUp() override { StartCore(); }
  TTempFolder Folder;
};

TEST_F(BuildContextTest, AFullFileReadsIntoTheTree) {
  TRef<IVentrixContext> context = NewVentrixContext();
  ASSERT_TRUE(context->LoadFromFile(Fixture("context.xml")));
  EXPECT_TRUE(context->GetIsRunningUnderVentrix());
  EXPECT_EQ(context->GetErrors(), "");
  TRef<IVentrixContextBuild> build = context->GetBuild();
  EXPECT_EQ(build->GetID(), 4711);
  // Text that isn't a number gives -1, while the empty element on the next line gives 0; the two
  // cases must stay distinct.
  EXPECT_EQ(build->GetBuildNumber(), -1);  // "x" is no number
  EXPECT_EQ(build->GetElasped(), 0);       // empty
  EXPECT_TRUE(build->GetHasNewChanges());  // "1"
  EXPECT_EQ(build->GetPriority(), "High");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", build->GetStartedAt()), "2024-03-05 14:07:09");
  EXPECT_EQ(build->GetTimeOnQueue(), 12);
  EXPECT_EQ(build->GetStartedBy(), "ci-bot");
  EXPECT_EQ(build->GetWorkspacePath(), "/srv/work");
  EXPECT_EQ(build->GetProject()->GetSlug(), "demo");
  EXPECT_EQ(build->GetConfiguration()->GetName(), "Release");
  EXPECT_EQ(build->GetVersion()->GetDotNet()->GetMajor(), 7);  // one part: 7.0.0.0
  EXPECT_EQ(build->GetVersion()->GetWindows()->GetBuild(), 0);

  TRef<IVentrixContextChangeSets> sets = build->GetChangesSet();
  ASSERT_EQ(sets->GetCount(), 2);
  TRef<IVentrixContextChangeSet> first = sets->GetChangeSets(0);
  // The expected text has its entities resolved, so the angle brackets and the ampersand appear as
  // plain characters.
  EXPECT_EQ(first->GetComment(), "Fix <the> build & more");
  EXPECT_TRUE(first->GetTriggeredBuild());
  EXPECT_EQ(first->GetFiles()->GetCount(), 2);
  EXPECT_EQ(first->GetFiles()->GetFiles(0)->GetRelativePathToFile(), "src/main.c");
  EXPECT_EQ(first->GetIssues()->GetIssues(0)->GetUserFullname(), "Ann Lee");
  EXPECT_EQ(first->GetBranch()->GetDisplayName(), "Main line");
  EXPECT_EQ(first->GetRepository()->GetName(), "core");
  EXPECT_EQ(first->GetUser()->GetSurname(), "Lee");
  EXPECT_EQ(sets->GetChangeSets(1)->GetComment(), "Three m");  // the misspelled element
  EXPECT_FALSE(sets->GetChangeSets(1)->GetTriggeredBuild());

  EXPECT_EQ(context->GetRepos()->GetRepo(0)->GetRepoType(), "git");
  // The agent property's value is all of its text, its children's included.
  EXPECT_EQ(context->GetAgentProperties()->GetAgentProperty(0)->GetValue(), "OS.NamesysfalseLinux");

  TRef<IVentrixContextVariables> variables = context->GetVariables();
  // The names A and a share one entry, so the list has three variables, and lookup by name ignores
  // case as well.
  EXPECT_EQ(variables->GetCount(), 3);
  EXPECT_EQ(variables->GetVariable(0)->GetValue(), "a;b");
  EXPECT_EQ(variables->GetVariableByName("A")->GetValue(), "\"q\"");  // the later of A and a
  EXPECT_EQ(variables->GetVariableByName("LINES")->GetValue(), "one\r\ntwo");
  // With three variables, index 3 is just past the end. It gives an empty reference and doesn't
  // raise.
  EXPECT_FALSE(variables->GetVariable(3));
  EXPECT_TRUE(context->GetAutoLoadVariables());
}

TEST_F(BuildContextTest, ScriptsReadTheMisspelledMembersAndListElements) {
  TRef<IVentrixContext> context = NewVentrixContext();
  ASSERT_TRUE(context->LoadFromFile(Fixture("context.xml")));
  TRef<IDispatch> d = context.As<IDispatch>();
  // The misspelled names are the ones scripts have to use. They are part of the automation
  // interface, so correcting one would break every script that reads it.
  EXPECT_EQ(Get(d, "Build.Elasped").ToInteger(), 0);
  EXPECT_TRUE(Get(d, "BUILD.HasNewChnages").ToBoolean());
  EXPECT_EQ(Get(d, "build.worlspacepath").ToString(), "/srv/work");
  EXPECT_EQ(Get(d, "Build.Version.DotNet.Major").ToInteger(), 7);
  EXPECT_EQ(Get(d, "Build.ChangeSets.Count").ToInteger(), 2);
  // A list element is read as a member whose name is its index, which is why a number can stand
  // between two dots. Indexes start at zero, so 1 is the second change set.
  EXPECT_EQ(Get(d, "Build.ChangeSets.1.RepoChangeSetID").ToString(), "def456");
  EXPECT_EQ(Get(d, "Build.ChangeSets.0.Files.1.FileName").ToString(), "new.h");
  EXPECT_EQ(Get(d, "Build.ChangeSets.0.Created").VarType(), varDate);
  TRef<IDispatch> properties = Get(d, "AgentProperties").ToInterface().As<IDispatch>();
  Variant property;
  ASSERT_EQ(Read(properties, "os.name", property), S_OK);  // by name, any case
  EXPECT_EQ(Get(property.ToInterface().As<IDispatch>(), "Namespace").ToString(), "sys");
  EXPECT_EQ(Get(d, "Repos.0.RepoName").ToString(), "core");
  EXPECT_TRUE(Get(d, "IsRunningUnderVentrix").ToBoolean());

  Variant value;
  TRef<IDispatch> build = Get(d, "Build").ToInterface().As<IDispatch>();
  // The correct spellings must stay unknown to scripts. If one of them resolved, the set of names
  // that scripts can use would have changed.
  for (const char* correct : {"Elapsed", "HasNewChanges", "WorkspacePath", "Configuration"})
    EXPECT_EQ(Read(build, correct, value), DISP_E_UNKNOWNNAME) << correct;
  EXPECT_EQ(Read(d, "Variables", value), DISP_E_UNKNOWNNAME);  // not for scripts
  TRef<IDispatch> files = Get(d, "Build.ChangeSets.0.Files").ToInterface().As<IDispatch>();
  // The list has two files, so "2" is past its end. It reports E_FAIL and not an unknown name: a
  // number is taken as an index even when no element stands there.
  EXPECT_EQ(Read(files, "2", value), E_FAIL);  // past the end
  // Nothing can be written.
  std::vector<TDispID> ids;
  ASSERT_EQ(build->GetIDsOfNames({"priority"}, ids), S_OK);
  std::vector<Variant> args{Variant("Low")};
  EXPECT_EQ(build->Invoke(ids[0], DISPATCH_PROPERTYPUT, args, nullptr, nullptr), E_FAIL);
}

TEST_F(BuildContextTest, VersionsAreComparedAsText) {
  // The version attribute must equal "2" character by character. "2.0" and a leading blank are
  // both refused, though they mean the same number, and a missing attribute has a message of its
  // own.
  struct {
    const char* Attributes;
    const char* Errors;
  } const cases[] = {
      {"context-major-version=\"2.0\"", "Expected Ventrix Context version [2] but file is version [2.0]."},
      {"context-major-version=\" 2\"", "Expected Ventrix Context version [2] but file is version [ 2]."},
      {"", "Unknown contextVersion - possibly a ventrix/carrowmark version mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Attributes);
    TRef<IVentrixContext> context = NewVentrixContext();
    std::string file = Write(Folder, "v.xml", Context(c.Attributes, "<build><id>5</id></build>"));
    // A wrong version still returns true; the refusal shows only in GetErrors. Callers can't take
    // the return value as proof that the content was read.
    EXPECT_TRUE(context->LoadFromFile(file));
    EXPECT_EQ(context->GetErrors(), c.Errors);
    EXPECT_FALSE(context->GetIsRunningUnderVentrix());
    // An ID of 0 belongs to a build that was never read. A build that was read without an ID has
    // -1 instead, as the later test on absent parts shows.
    EXPECT_EQ(context->GetBuild()->GetID(), 0);  // nothing read
  }
  // A later good load keeps the error text.
  TRef<IVentrixContext> context = NewVentrixContext();
  // The bad file has to come first: the point is that the good load which follows sets the running
  // flag but doesn't clear the earlier message.
  context->LoadFromFile(Write(Folder, "bad.xml", Context("context-major-version=\"3\"", "")));
  EXPECT_TRUE(context->LoadFromFile(Write(Folder, "good.xml", Context("context-major-version=\"2\"", ""))));
  EXPECT_TRUE(context->GetIsRunningUnderVentrix());
  EXPECT_EQ(context->GetErrors(), "Expected Ventrix Context version [2] but file is version [3].");
}

TEST_F(BuildContextTest, VersionStringsSplitIntoFourNumbers) {
  struct {
    const char* Text;
    // Missing parts become 0, and so does a part that isn't a number, while its neighbours keep
    // their values: "1.x.3" gives 1, 0, 3, 0. More than four parts reject the whole text, so
    // "1.2.3.4.5" gives four zeros.
    int32_t Major, Minor, Build, Revision;
  } const cases[] = {{"1.2.3.4", 1, 2, 3, 4}, {"7", 7, 0, 0, 0}, {"1.x.3", 1, 0, 3, 0},
                     {"1.2.3.4.5", 0, 0, 0, 0}, {"", 0, 0, 0, 0}};
  for (const auto& c : cases) {
    TRef<IVentrixContext> context = NewVentrixContext();
    // The start date is there only because a build without one raises while loading, which would
    // stop the test before the version could be checked.
    context->LoadFromFile(Write(Folder, "ver.xml", Context("context-major-version=\"2\"",
                                                           std::string("<build><version>") + c.Text +
                                                               "</version><started-at>2024-01-01 00:00:00</started-at></build>")));
    TRef<IVentrixContextVersionDotNet> v = context->GetBuild()->GetVersion()->GetDotNet();
    EXPECT_EQ((std::vector<int32_t>{v->GetMajor(), v->GetMinor(), v->GetBuild(), v->GetRevision()}),
              (std::vector<int32_t>{c.Major, c.Minor, c.Build, c.Revision}))
        << c.Text;
  }
}

TEST_F(BuildContextTest, AbsentPartsKeepWhatAnEarlierLoadRead) {
  TRef<IVentrixContext> context = NewVentrixContext();
  ASSERT_TRUE(context->LoadFromFile(Fixture("context.xml")));
  // Held across the second load to show that loading swaps in a new build object and doesn't
  // refill the old one.
  TRef<IVentrixContextBuild> oldBuild = context->GetBuild();
  ASSERT_TRUE(context->LoadFromFile(Write(Folder, "second.xml", Context("context-major-version=\"2\"",
      "<build><started-at>2025-01-01 00:00:00</started-at></build>"))));
  EXPECT_EQ(context->GetVariables()->GetCount(), 3);  // kept
  EXPECT_TRUE(context->GetAutoLoadVariables());       // kept
  // The second file does have a build element, so the build is replaced as a whole and nothing is
  // merged: its missing ID becomes -1, not the earlier 4711.
  EXPECT_EQ(context->GetBuild()->GetID(), -1);        // a new build, read with its defaults
  EXPECT_EQ(context->GetBuild()->GetChangesSet()->GetCount(), 0);
  EXPECT_EQ(oldBuild->GetID(), 4711);  // handed out earlier: unchanged
}

TEST_F(BuildContextTest, DamagedAndHostileFilesGiveClearResults) {
  TRef<IVentrixContext> context = NewVentrixContext();
  // Missing and unparsable files: false, nothing changes.
  EXPECT_FALSE(context->LoadFromFile(Folder.File("missing.xml")));
  EXPECT_FALSE(context->LoadFromFile(Write(Folder, "broken.xml", "<context context-major-version=\"2\"><build>")));
  // Entities: a document type declaration is refused, so nothing expands.
  EXPECT_FALSE(context->LoadFromFile(Write(Folder, "entities.xml",
      "<!DOCTYPE context [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<context context-major-version=\"2\"><build><priority>&b;&x;</priority></build></context>")));
  // None of the failed loads so far may have set the running flag.
  EXPECT_FALSE(context->GetIsRunningUnderVentrix());
  EXPECT_FALSE(context->LoadFromFile(Folder.Path()));  // a folder
  // Another root element: true, only the file name is kept.
  EXPECT_TRUE(context->LoadFromFile(Write(Folder, "other.xml", "<other context-major-version=\"2\"/>")));
  // The flag turns true although the root element isn't a context. The ID of 0 on the next line
  // confirms that no build was read from the file.
  EXPECT_TRUE(context->GetIsRunningUnderVentrix());
  EXPECT_EQ(context->GetBuild()->GetID(), 0);
  // Bad and missing required values raise; what was replaced stays replaced.
  TRef<IVentrixContext> fresh = NewVentrixContext();
  // Holds good values on both sides of the bad date. The ID comes before it and is kept; the
  // variables come after the build and are never reached, which shows the order of loading.
  std::string badDate = Write(Folder, "date.xml", Context("context-major-version=\"2\"",
      "<build><id>9</id><started-at>05/03/2024</started-at></build><variables><variable name=\"v\">1</variable></variables>"));
  EXPECT_EQ(MessageOf([&] { fresh->LoadFromFile(badDate); }),
            "EConvertError: '05/03/2024' is not a valid date and time");
  EXPECT_EQ(fresh->GetBuild()->GetID(), 9);
  EXPECT_EQ(fresh->GetVariables()->GetCount(), 0);  // not reached
  std::string noDate = Write(Folder, "nodate.xml", Context("context-major-version=\"2\"", "<build/>"));
  // A fresh context is used for each raising load, so nothing left from an earlier one can affect
  // the result. The empty build has no start date, and the missing text is converted as an empty
  // one.
  EXPECT_EQ(MessageOf([&] { NewVentrixContext()->LoadFromFile(noDate); }),
            "EConvertError: '' is not a valid date and time");
  std::string noName = Write(Folder, "noname.xml",
                             Context("context-major-version=\"2\"", "<variables><variable>1</variable></variables>"));
  EXPECT_EQ(MessageOf([&] { NewVentrixContext()->LoadFromFile(noName); }),
            "EArgumentOutOfRangeException: name attribute missing from variable");
}

// --- trigger files ----------------------------------------------------------------------------

TEST_F(BuildContextTest, TriggerFilesLoadFromTheirXML) {
  auto files = MakeObject<TQXTriggerFiles>();
  ASSERT_TRUE(files->LoadFromFile(Fixture("trigger.xml")));
  EXPECT_EQ(files->GetTriggerName(), "Nightly");
  EXPECT_EQ(files->GetFileName(), Fixture("trigger.xml"));
  ASSERT_EQ(files->GetCount(), 2);
  TRef<IQXTriggerFileInfo> a = files->GetItem(0);
  EXPECT_EQ(a->ToString(), "src/a.c|edit|ann|first");  // the first comment counts
  EXPECT_EQ(a->GetVersion(), "12");
  // Empty fields keep their separators, so the text has three bars whatever is filled in, in the
  // order name, action, user, comment.
  EXPECT_EQ(files->GetItem(1)->ToString(), "docs/b & c.txt|||");
  // Empty fields produce no value element, but the enclosing values element is written even when
  // nothing is in it.
  EXPECT_EQ(files->GetItem(1)->ToXMLString(),
            "<FileModificationItem name=\"docs/b &amp; c.txt\"><values></values></FileModificationItem>");
  EXPECT_EQ(files->ToString(), "src/a.c|edit|ann|first\r\ndocs/b & c.txt|||\r\n");
  // Indexes on either side of the list give an empty reference instead of raising.
  EXPECT_FALSE(files->GetItem(-1));
  EXPECT_FALSE(files->GetItem(2));

  // A missing file keeps the list; a damaged one empties it.
  EXPECT_FALSE(files->LoadFromFile(Folder.File("missing.xml")));
  // A missing file is noticed before the list is touched, but a damaged one is noticed only after
  // the list was emptied. Callers that keep using the list after a failed load have to expect both
  // outcomes.
  EXPECT_EQ(files->GetCount(), 2);
  EXPECT_FALSE(files->LoadFromFile(Write(Folder, "bad.xml", "<TriggerOutput><ArrayOfModifications>")));
  EXPECT_EQ(files->GetCount(), 0);
  EXPECT_EQ(files->GetTriggerName(), "Nightly");  // kept
  EXPECT_FALSE(files->LoadFromFile(Write(Folder, "dtd.xml",
      "<!DOCTYPE TriggerOutput [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><TriggerOutput/>")));
  // No TriggerName keeps the earlier one.
  ASSERT_TRUE(files->LoadFromFile(Write(Folder, "plain.xml", "<TriggerOutput/>")));
  // The load succeeds and replaces the list with an empty one, but a file without a trigger name
  // leaves the name from the first load in place.
  EXPECT_EQ(files->GetTriggerName(), "Nightly");
  EXPECT_EQ(files->GetCount(), 0);
}

TEST_F(BuildContextTest, TriggerFilesWriteTheirXMLInTheFixedOrder) {
  auto files = MakeObject<TQXTriggerFiles>();
  // The arguments are name, version, user, action and comment, while the XML writes version,
  // action, user and comment. All are strings, so the compiler won't notice two that are swapped.
  files->Add("a&b.txt", "3", "bob", "edit", "");
  TRef<IQXTriggerFileInfo> item = files->GetItem(0);
  EXPECT_EQ(item->ToXMLString(),
            "<FileModificationItem name=\"a&amp;b.txt\"><values><value type=\"Version\">3</value>"
            "<value type=\"Action\">edit</value><value type=\"User\">bob</value></values></FileModificationItem>");
  EXPECT_EQ(item->ToString(), "a&b.txt|edit|bob|");
  // Covers the escaping rules at once. Quotes become entities in the attribute but stay as they
  // are in element text, angle brackets are escaped, and the control character at the end turns
  // into a blank, which is the trailing blank in the expected comment.
  files->Add("q\"1\".txt", "", "", "", "say \"hi\" <now>\x01");
  EXPECT_EQ(files->GetItem(1)->ToXMLString(),
            "<FileModificationItem name=\"q&quot;1&quot;.txt\"><values><value type=\"Comment\">say \"hi\" &lt;now&gt; "
            "</value></values></FileModificationItem>");
  // The XML it writes reads back as the same file.
  TTempFolder folder;
  std::string xml = "<TriggerOutput><ArrayOfModifications>" + item->ToXMLString() + "</ArrayOfModifications></TriggerOutput>";
  auto again = MakeObject<TQXTriggerFiles>();
  ASSERT_TRUE(again->LoadFromFile(Write(folder, "round.xml", xml)));
  // Comparing ToString covers the name, action, user and comment. The ampersand in the name passes
  // through escaping and back.
  EXPECT_EQ(again->GetItem(0)->ToString(), item->ToString());
}

TEST_F(BuildContextTest, TriggerFilesComeFromTheBuildContext) {
  TRef<IVentrixContext> context = NewVentrixContext();
  ASSERT_TRUE(context->LoadFromFile(Fixture("context.xml")));
  auto files = MakeObject<TQXTriggerFiles>();
  files->Add("old", "", "", "", "");
  EXPECT_FALSE(files->LoadFromVentrixContext(nullptr));
  // A null context returns before the list is cleared, so the old entry is still there.
  EXPECT_EQ(files->GetCount(), 1);
  EXPECT_FALSE(files->LoadFromVentrixContext(context));  // always false
  // The old entry is gone, and the three items are the two files of the first change set and the
  // one of the second. As the return value is false even now, the count is what shows that the
  // load worked.
  ASSERT_EQ(files->GetCount(), 3);
  // Each file takes the user and comment of its change set, and the full name of the user is
  // preferred to the short one.
  EXPECT_EQ(files->GetItem(0)->ToString(), "src/main.c|Modified|Ann Lee|Fix <the> build & more");
  EXPECT_EQ(files->GetItem(0)->GetVersion(), "abc123");
  EXPECT_EQ(files->GetItem(2)->ToString(), "README|Modified|bob|Three m");  // no full name: the name
}

TEST_F(BuildContextTest, ScriptsReadTriggerFilesThroughTheirMembers) {
  auto files = MakeObject<TQXTriggerFiles>();
  files->Add("a.c", "1", "ann", "edit", "c");
  TRef<IDispatch> d = files.As<IDispatch>();
  std::vector<TDispID> ids;
  EXPECT_EQ(d->GetIDsOfNames({"Count", "Nope"}, ids), DISP_E_UNKNOWNNAME);
  // The ID of the known name is filled in although the lookup as a whole fails on "Nope".
  EXPECT_EQ(ids[0], 101);
  uint32_t count = 9;
  EXPECT_EQ(d->GetTypeInfoCount(count), S_OK);
  EXPECT_EQ(count, 0u);
  Variant value;
  EXPECT_EQ(Read(d, "COUNT", value), S_OK);
  EXPECT_EQ(value.ToInteger(), 1);
  EXPECT_EQ(Read(d, "Item", value, {Variant(0)}), S_OK);
  TRef<IDispatch> item = value.ToInterface().As<IDispatch>();
  EXPECT_EQ(Get(item, "UserName").ToString(), "ann");
  EXPECT_EQ(Get(item, "tostring").ToString(), "a.c|edit|ann|c");
  // With one entry, -1 and 1 lie just outside on both sides. The call succeeds and gives Null, so
  // a script can test the value; leaving the index out altogether, as below, is a failure.
  for (int32_t outside : {-1, 1}) {
    EXPECT_EQ(Read(d, "Item", value, {Variant(outside)}), S_OK);
    EXPECT_TRUE(value.IsNull());
  }
  EXPECT_EQ(Read(d, "Item", value), E_FAIL);  // no index
  ASSERT_EQ(d->GetIDsOfNames({"Count"}, ids), S_OK);
  std::vector<Variant> args{Variant(5)};
  EXPECT_EQ(d->Invoke(ids[0], DISPATCH_PROPERTYPUT, args, nullptr, nullptr), E_FAIL);
}

TEST_F(BuildContextTest, TheProcessWideObjectsAreWhatTheEngineSees) {
  // The expression language and the engines see the scripting layer's list.
  EXPECT_TRUE(SameObject(TriggerFiles(), TriggerFilesUnit::Instance()));
  // "Ventrix" is a global script object.
  bool found = false;
  // Looks through all registered global objects and compares identity, so an entry that merely has
  // the right name but holds another context would not pass.
  for (const auto& [name, object] : TDispatchWrapperRegistry::GlobalObjects())
    if (name == "Ventrix") found = SameObject(object, VentrixContext());
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace KestroTest
