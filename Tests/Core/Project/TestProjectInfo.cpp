// The project information file (".rvpInf") and the migration of the older
// side files.
#include <gtest/gtest.h>

#include <thread>

#include "Core/Project/Kestro.Core.Project.Info.h"
#include "Core/Project/ProjectTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

// The sample covers the cases the load must tell apart: an empty watch, an empty variable, a name
// stored with other letter case than the test asks for, and no LastBuildState element. Notes holds
// entity text inside CDATA, where the XML parser leaves it alone, so "a&lt;b &amp; c" needs a
// second decoding to read as "a<b & c".
const char* kSample =
    "<project><watches><watch>A</watch><watch>B</watch><watch/></watches><collapsedNodes>n1,n2</collapsedNodes>"
    "<actions><action id=\"{1234}\"><Count>2</Count></action></actions>"
    "<propertysets><propertyset name=\"MyProps\"><Ver>1.0</Ver></propertyset></propertysets>"
    "<variables><Counter><![CDATA[5]]></Counter><Empty/></variables>"
    "<properties><Author>Me</Author><Notes><![CDATA[a&lt;b &amp; c]]></Notes>"
    "<LastBuildRun>00:01:05</LastBuildRun></properties></project>";

// Gives an empty namespace of project scope. The persistence tests add their own variables to it,
// and whether one is kept depends on the boolean passed last before the two closing strings of
// AddVariable.
TRef<IVariableNameSpace> ProjectNamespace() {
  TRef<IVariableNameSpace> ns = MakeInterface<IVariableNameSpace, TVariableNamespace>();
  ns->SetName("Project");
  ns->SetNameSpaceScope(TVariableScope::vtProject);
  return ns;
}

}  // namespace

TEST(ProjectInfo, LoadsEveryPartOfTheFile) {
  TTempFolder dir;
  WriteBytes(dir.File("x.rvpInf"), kSample);
  // The object is given the project's path; the information file sits beside it under the same
  // base name, with the extension replaced.
  TQXProjectInfo info(dir.File("x.rvp5"));
  EXPECT_EQ(info.FileName(), dir.File("x.rvpInf"));
  info.SetWatchesList(TStringList());  // marked modified, cleared by the load
  info.Load(false);
  TStringList watches;
  info.GetWatchesList(watches);
  ASSERT_EQ(watches.Count(), 2);  // the empty watch is skipped
  EXPECT_EQ(watches[0], "A");
  EXPECT_EQ(watches[1], "B");
  TStringList nodes;
  info.GetCollapsedNodeStates(nodes);
  EXPECT_EQ(nodes.CommaText(), "n1,n2");
  EXPECT_EQ(info.ActionRetrieveValue("{1234}", "count"), "2");
  EXPECT_EQ(info.PropertySetRetrieveValue("myprops", "Ver"), "1.0");
  EXPECT_TRUE(info.PropertySetSectionExists("MYPROPS"));
  EXPECT_EQ(info.GetPersistentVariableValue("COUNTER"), "5");
  // An element without content leaves no entry at all, so an empty value and a missing variable
  // look the same after a load.
  EXPECT_FALSE(info.PersistentVariableExists("Empty"));
  EXPECT_EQ(info.ProjectAuthor(), "Me");
  EXPECT_EQ(info.ProjectNotes(), "a<b & c");
  // TDateTime counts in days, so multiplying by 86400 gives seconds: 00:01:05 is 60 + 5 = 65. The
  // tolerance absorbs floating-point rounding.
  EXPECT_NEAR(info.LastBuildRun() * 86400.0, 65.0, 1e-6);
  EXPECT_TRUE(info.LastBuildState());  // absent reads as True
  EXPECT_FALSE(info.Modified());
}

TEST(ProjectInfo, ValuesAreMergedAndReplacedIgnoringCase) {
  TQXProjectInfo info;
  info.ActionPersistValue("{A}", "Count", "1");
  // Both the action id and the value name differ from the first call only in case, so this must
  // overwrite "1" rather than add a second entry.
  info.ActionPersistValue("{a}", "count", "2");
  EXPECT_EQ(info.ActionRetrieveValue("{A}", "COUNT"), "2");
  info.PropertySetPersistValue("P", "x", "1");
  info.PropertySetPersistValue("P", "y", "2");
  TStringList names;
  info.PropertySetGetNames("p", names);
  EXPECT_EQ(names.CommaText(), "x,y");
  info.Save();  // no file name: nothing happens
  TQXProjectInfo fresh;
  // Clearing an id that was never stored still marks the object modified, which the next check
  // relies on.
  fresh.ActionClearPersistValues("{nothing}");
  EXPECT_TRUE(fresh.Modified());
  fresh.Load(true);  // no file name: nothing happens
  // An unknown action or value name reads as an empty string and raises nothing.
  EXPECT_EQ(fresh.ActionRetrieveValue("{A}", "Count"), "");
}

// Writes values that are awkward in XML (markup characters, quotes, line breaks) through one
// object and reads them back through a second one, so nothing can pass merely because it was still
// in memory.
TEST(ProjectInfo, SaveAndLoadRoundTrip) {
  TTempFolder dir;
  TQXProjectInfo info(dir.File("p.rvp5"));
  TStringList watches;
  watches.Add("%A%");
  watches.Add("x < y");
  info.SetWatchesList(watches);
  info.ActionPersistValue("{1}", "Count", "3");
  info.PropertySetPersistValue("Props", "Ver", "a&b");
  info.SetPersistentVariableValue("V", "he said \"<hi>\"\r\nbye");
  TDateTime start = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  // The notes contain a lone "\n", which comes back as "\r\n" below. The build state is false on
  // purpose: an absent element reads as true, so only false proves that the state was written.
  info.ApplyProjectProperties("Author", "x<y>&z\nw", start, EncodeTime(0, 1, 5, 0), false, "{ID}");
  info.Save();
  EXPECT_FALSE(info.Modified());
  std::string raw = ReadBytes(dir.File("p.rvpInf"));
  // rfind with position 0 tests for a prefix, which pins the root element, the two-space indent
  // and the CRLF line ends. "%A%" must appear as typed, not expanded.
  EXPECT_EQ(raw.rfind("<project>\r\n  <watches>\r\n    <watch>%A%</watch>", 0), 0u) << raw;
  EXPECT_NE(raw.find("<LastBuildRun>00:01:05</LastBuildRun>"), std::string::npos) << raw;
  EXPECT_NE(raw.find("<LastBuildState>False</LastBuildState>"), std::string::npos);

  TQXProjectInfo back(dir.File("p.rvp5"));
  back.Load(false);
  TStringList w;
  back.GetWatchesList(w);
  EXPECT_EQ(w.Count(), 2);
  EXPECT_EQ(w[1], "x < y");
  EXPECT_EQ(back.ActionRetrieveValue("{1}", "Count"), "3");
  EXPECT_EQ(back.PropertySetRetrieveValue("Props", "Ver"), "a&b");
  EXPECT_EQ(back.GetPersistentVariableValue("v"), "he said \"<hi>\"\r\nbye");
  EXPECT_EQ(back.ProjectAuthor(), "Author");
  EXPECT_EQ(back.ProjectNotes(), "x<y>&z\r\nw");
  // The start time is compared to within one second, 1/86400 of a day.
  EXPECT_NEAR(back.LastBuildStart(), start, 1.0 / 86400);
  EXPECT_FALSE(back.LastBuildState());
}

// Names that cannot name an XML element ("my var", "a:b", "1st") are stored
// in a "name" attribute; the file saves and reads back every value, and a
// name that is an XML name keeps its element of that name.
TEST(ProjectInfo, NamesThatAreNotXMLNamesAreStoredToo) {
  TTempFolder dir;
  TQXProjectInfo info(dir.File("p.rvp5"));
  // Each name goes into all three stores with a different prefix in its value, so a value landing
  // in the wrong store would show up in the comparison.
  for (const char* name : {"my var", "a:b", "1st", "x<y"}) {
    info.SetPersistentVariableValue(name, std::string("v of ") + name);
    info.ActionPersistValue("{1}", name, std::string("a of ") + name);
    info.PropertySetPersistValue("Props", name, std::string("p of ") + name);
  }
  info.SetPersistentVariableValue("Plain", "kept");
  ASSERT_NO_THROW(info.Save());
  std::string raw = ReadBytes(dir.File("p.rvpInf"));
  EXPECT_NE(raw.find("<variable name=\"my var\">"), std::string::npos) << raw;
  EXPECT_NE(raw.find("<Plain>"), std::string::npos) << raw;

  TQXProjectInfo back(dir.File("p.rvp5"));
  back.Load(false);
  for (const char* name : {"my var", "a:b", "1st", "x<y"}) {
    EXPECT_EQ(back.GetPersistentVariableValue(name), std::string("v of ") + name);
    EXPECT_EQ(back.ActionRetrieveValue("{1}", name), std::string("a of ") + name);
    EXPECT_EQ(back.PropertySetRetrieveValue("Props", name), std::string("p of ") + name);
  }
  EXPECT_EQ(back.GetPersistentVariableValue("Plain"), "kept");
}

TEST(ProjectInfo, PasswordVariablesAreNeverStoredInClear) {
  TTempFolder dir;
  // Both ways of collecting the variables, update and save, have to meet the same rules, so the
  // whole round trip runs once for each.
  for (bool throughUpdate : {false, true}) {
    TRef<IVariableNameSpace> ns = ProjectNamespace();
    ns->AddVariable("Pwd", "", TVariableType::btPassword, "", "", false, false, true, "", "");
    ns->AddVariable("Plain", "", TVariableType::btString, "", "", false, false, true, "", "");
    // The only difference from "Plain" is the false flag, which keeps this variable out of the
    // file.
    ns->AddVariable("Other", "", TVariableType::btString, "", "", false, false, false, "", "");
    ns->SetVariableValue("Pwd", Variant(std::string("s3cret")));
    ns->SetVariableValue("Plain", Variant(std::string("visible")));
    ns->SetVariableValue("Other", Variant(std::string("kept")));
    TQXProjectInfo info(dir.File("p.rvp5"));
    if (throughUpdate)
      info.UpdatePersistentVariables(TCryptoAlgorithm::AES256, ns);
    else
      info.SavePersistentVariables(TCryptoAlgorithm::AES256, ns);
    EXPECT_FALSE(info.PersistentVariableExists("Other"));
    info.Save();
    std::string raw = ReadBytes(dir.File("p.rvpInf"));
    EXPECT_EQ(raw.find("s3cret"), std::string::npos) << raw;
    // Without this check the search for the password would also succeed on a file that held no
    // variables.
    EXPECT_NE(raw.find("visible"), std::string::npos);

    // The target variables start without values, so what is read from them below can only have
    // come from the file. The password has to be read with the algorithm it was written with.
    TRef<IVariableNameSpace> target = ProjectNamespace();
    target->AddVariable("Pwd", "", TVariableType::btPassword, "", "", false, false, true, "", "");
    target->AddVariable("Plain", "", TVariableType::btString, "", "", false, false, true, "", "");
    TQXProjectInfo back(dir.File("p.rvp5"));
    back.Load(false);
    back.LoadPersistentVariables(TCryptoAlgorithm::AES256, target);
    EXPECT_EQ(target->GetVariableValue("Pwd").ToString(), "s3cret");
    EXPECT_EQ(target->GetVariableValue("Plain").ToString(), "visible");
  }
}

// Stored entries exist under both names, so only the scope and the proxy check can keep the old
// values in place.
TEST(ProjectInfo, LoadPersistentVariablesSkipsOtherScopesAndProxies) {
  TQXProjectInfo info;
  info.SetPersistentVariableValue("Local", "new");
  info.SetPersistentVariableValue("Outer", "new");
  TRef<IVariableNameSpace> outer = ProjectNamespace();
  TRef<IVariable> outerVar = outer->AddVariable("Outer", "", TVariableType::btString, "", "", false, false, true, "", "");
  outer->SetVariableValue("Outer", Variant(std::string("old")));
  TRef<IVariableNameSpace> ns = ProjectNamespace();
  TRef<IVariable> local = ns->AddVariable("Local", "", TVariableType::btString, "", "", false, false, true, "", "");
  // The variable is persistent and sits in a project namespace; its own local scope alone must
  // exclude it.
  local->SetVariableScope(TVariableScope::vtLocal);
  local->SetAsString("old");
  ns->InsertProxyOf(outerVar, TVariableScope::vtProject);
  info.LoadPersistentVariables(TCryptoAlgorithm::Blowfish, ns);
  EXPECT_EQ(local->GetAsString(), "old");
  EXPECT_EQ(outerVar->GetAsString(), "old");
  // A missing namespace is a caller's error and raises an assertion instead of being ignored.
  EXPECT_THROW(info.LoadPersistentVariables(TCryptoAlgorithm::Blowfish, nullptr), EAssertionFailed);
}

// A proxy is another project's variable (the including project's, shared
// with an included one): it is not kept, and a project that keeps nothing
// else is left unmodified, with nothing to write.
TEST(ProjectInfo, AProxyIsNotKept) {
  TRef<IVariableNameSpace> outer = ProjectNamespace();
  TRef<IVariable> outerVar = outer->AddVariable("Outer", "", TVariableType::btString, "", "", false, false, true, "", "");
  outer->SetVariableValue("Outer", Variant(std::string("the includer's")));
  TRef<IVariableNameSpace> ns = ProjectNamespace();
  ns->InsertProxyOf(outerVar, TVariableScope::vtProject);
  TQXProjectInfo info;
  info.UpdatePersistentVariables(TCryptoAlgorithm::AES256, ns);
  EXPECT_FALSE(info.PersistentVariableExists("Outer"));
  EXPECT_FALSE(info.Modified());
}

TEST(ProjectInfo, MigratesTheOlderSideFiles) {
  TTempFolder dir;
  // One INI file feeds two stores: the section named by an id in braces ends up as action values,
  // and the plainly named one as a property set.
  WriteBytes(dir.File("x.qxd"), "[{1234}]\r\nCount=3\r\n[MyProps]\r\nVer=2\r\n");
  WriteBytes(dir.File("x.qxv"), "<vars><Counter><![CDATA[7]]></Counter></vars>");
  TQXProjectInfo info(dir.File("x.rvp5"));
  info.Load(false);  // no upgrade asked: nothing read
  EXPECT_EQ(info.ActionRetrieveValue("{1234}", "Count"), "");
  info.Load(true);
  EXPECT_EQ(info.ActionRetrieveValue("{1234}", "Count"), "3");
  EXPECT_EQ(info.PropertySetRetrieveValue("MyProps", "Ver"), "2");
  EXPECT_EQ(info.GetPersistentVariableValue("Counter"), "7");
  // Migrated data exists only in memory until it is saved, so the load has to leave the object
  // modified for the new file to be written.
  EXPECT_TRUE(info.Modified());
  info.Save();
  TQXProjectInfo back(dir.File("x.rvp5"));
  // Upgrading is allowed again, but the information file now exists and is what gets loaded, so
  // the object stays unmodified.
  back.Load(true);
  EXPECT_EQ(back.ActionRetrieveValue("{1234}", "Count"), "3");
  EXPECT_EQ(back.PropertySetRetrieveValue("MyProps", "Ver"), "2");
  EXPECT_EQ(back.GetPersistentVariableValue("Counter"), "7");
  EXPECT_FALSE(back.Modified());
}

TEST(ProjectInfo, DamagedFilesGiveAnErrorNamingTheFileAndChangeNothing) {
  TTempFolder dir;
  std::string file = dir.File("x.rvpInf");
  // The inputs range from truncated and empty to plain text. The last one is well-formed XML, yet
  // its DOCTYPE declaring an external entity makes it an error as well.
  for (const char* bytes : {"<project><watches>", "", "\xFF\xFE<\x00p\x00", "not xml at all",
                            "<!DOCTYPE project [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><project/>"}) {
    WriteBytes(file, bytes);
    TQXProjectInfo info(dir.File("x.rvp5"));
    // This value is set before the load so that the checks below can show that a failed load
    // neither clears the data nor resets the modified flag.
    info.ActionPersistValue("{A}", "Count", "1");
    std::string message = KestroTest::MessageOf([&] { info.Load(true); });
    // Only the start of the message is fixed; the detail after the colon depends on the input.
    EXPECT_EQ(message.rfind("Exception: Error loading project information file (" + file + "): ", 0), 0u)
        << message;
    EXPECT_EQ(info.ActionRetrieveValue("{A}", "Count"), "1");
    EXPECT_TRUE(info.Modified());
  }
}

TEST(ProjectInfo, AFailedSaveKeepsTheFileOnDisk) {
  TTempFolder dir;
  // A name so long that the temporary file written beside it cannot be made.
  const std::string base = dir.File(std::string(240, 'x'));
  // The name is 240 + 7 = 247 characters, which still fits the usual limit of 255, while the
  // longer temporary name does not.
  WriteBytes(base + ".rvpInf", kSample);
  TQXProjectInfo info(base + ".rvp5");
  info.ActionPersistValue("{A}", "Count", "1");
  std::string message = KestroTest::MessageOf([&] { info.Save(); });
  EXPECT_EQ(message.rfind("Exception: Error saving project info file : " + base + ".rvpInf\r\n", 0), 0u) << message;
  // The object must stay modified after the failure, so that a later save still has its changes to
  // write.
  EXPECT_TRUE(info.Modified());
  EXPECT_EQ(ReadBytes(base + ".rvpInf"), kSample);
}

TEST(ProjectInfo, ALockHeldElsewhereIsAnError) {
  TTempFolder dir;
  std::string file = dir.File("x.rvpInf");
  WriteBytes(file, kSample);
  // "held" tells the test that the lock is taken, and "done" keeps the thread, and with it the
  // mutex object, alive until the failing load has been checked.
  TEvent held, done;
  std::thread holder([&] {
    TFileMutex m;
    m.Acquire(file);
    held.SetEvent();
    done.WaitFor();
  });
  held.WaitFor();
  TQXProjectInfo info(dir.File("x.rvp5"));
  // With a timeout of zero the load reports the taken lock instead of waiting for it.
  info.SetLockTimeOut(0);
  std::string message = KestroTest::MessageOf([&] { info.Load(false); });
  EXPECT_NE(message.find(file), std::string::npos) << message;
  EXPECT_EQ(info.ActionRetrieveValue("{1234}", "Count"), "");
  // The event must be set before the join, or both threads would wait for each other forever. The
  // join in turn ensures that the mutex object is gone before the second load, which still has a
  // timeout of zero.
  done.SetEvent();
  holder.join();
  info.Load(false);
  EXPECT_EQ(info.ActionRetrieveValue("{1234}", "Count"), "2");
}
