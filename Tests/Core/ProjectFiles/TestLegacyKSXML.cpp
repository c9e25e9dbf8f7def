// Legacy KSXML projects: the repairs of older generations and the upgrade of
// the action lists.
#include <gtest/gtest.h>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.KSXML.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

// Puts projectBody behind a fixed Name property, "Legacy", inside one TQXProject object, so a test
// writes out just the part it is about. The body is joined in as it stands, without escaping, and
// has to be well-formed XML itself.
std::string Document(const std::string& projectBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KSXML><Object Class=\"TQXProject\" XMLID=\"{00000000-0000-4000-8000-000000000001}\">"
         "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">Legacy</Property>" +
         projectBody + "</Object></KSXML>";
}

// Builds one TTarget around a TRootAction. Name, id and actions are pasted in unescaped; an empty
// actions string gives a root action without children, which is how the tests make an empty list.
std::string List(const std::string& name, const std::string& id, const std::string& actions) {
  return "<Object Class=\"TTarget\"><Property MultiValue=\"0\" name=\"Name\" type=\"string\">" + name +
         "</Property><Property MultiValue=\"0\" name=\"TargetID\" type=\"string\">" + id +
         "</Property><Object Class=\"TRootAction\">" + actions + "</Object></Object>";
}

const std::string kAction =
    "<Object Class=\"TFileTestAction\"><Property MultiValue=\"0\" name=\"Folder\" type=\"string\">out</Property></Object>";

// The version goes to the reader's constructor, so the same text can be read as different
// generations. The stream is handed over as WriteBytes left it, with no SetPosition(0).
TRef<IQXProject> Load(TProjectFileVersion version, const std::string& xml) {
  TMemoryStream stream;
  stream.WriteBytes(xml);
  return MakeObject<TKSXMLProjectReader>(version)->LoadFromStream(stream);
}

}  // namespace

TEST(LegacyKSXML, MainWithAnEmptyOnFailureBecomesDefault) {
  // Main holds one action and OnFailure none, so there is no failure handling to carry over.
  TRef<IQXProject> p = Load(TProjectFileVersion::rv4,
                            Document("<Object Class=\"TTargetCollection\">" + List("Main", "{A1}", kAction) +
                                     List("OnFailure", "{A2}", "") + "</Object>"));
  // One list out of two shows that the empty OnFailure is dropped. The count is asserted before
  // the start list is used.
  ASSERT_EQ(p->GetActionLists()->GetCount(), 1);
  TRef<ITarget> start = p->GetActionLists()->GetStartActionList();
  ASSERT_TRUE(start);
  // Id {A1} and the single action are those of the old Main, so the start list is that list
  // carried over and not a new empty one.
  EXPECT_EQ(start->GetTargetID(), "{A1}");
  EXPECT_EQ(start->GetActionCount(), 1);
  // This reader is a fresh one that has loaded nothing, so an rv4 reader reports itself modified
  // without regard to what a document holds.
  EXPECT_TRUE(MakeObject<TKSXMLProjectReader>(TProjectFileVersion::rv4)->GetIsModified());
}

TEST(LegacyKSXML, ANonEmptyOnFailureNeedsTheFlowControlActions) {
  // The generated list is made of Try, Run Action List, Catch, Stop Run and
  // End actions; until those classes are registered the load fails clearly.
  std::string message = KestroTest::MessageOf([] {
    // Here OnFailure has an action of its own, and an empty Default stands beside Main.
    Load(TProjectFileVersion::rv4,
         Document("<Object Class=\"TTargetCollection\">" + List("Default", "{A0}", "") + List("Main", "{A1}", kAction) +
                  List("OnFailure", "{A2}", kAction) + "</Object>"));
  });
  EXPECT_EQ(message, "ESerializableClassNotFound: class : TQXTryAction not registered");
}

TEST(LegacyKSXML, OlderGenerationsAreRepaired) {
  const std::string variable =
      "<Object Class=\"TVariableNamespace\"><Object Class=\"TQXVariable\">"
      "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">V</Property>"
      "<Property name=\"VariableType\" type=\"TVariableScope\">vtProject</Property></Object></Object>";
  TRef<IQXProject> p3 = Load(TProjectFileVersion::rv3, Document(variable));
  // The variable sits inside a TVariableNamespace in the text, yet it must be found by its plain
  // name among the project's variables. The assertion guards the dereference on the next line.
  ASSERT_TRUE(p3->GetVariables()->GetVariable("V"));
  EXPECT_EQ(p3->GetVariables()->GetVariable("V")->GetVariableScope(), TVariableScope::vtProject);

  TRef<IQXProject> p2 = Load(TProjectFileVersion::rv2,
                             Document("<Property MultiValue=\"1\" name=\"GlobalJScript\" type=\"string\">"
                                      "<![CDATA[function f(){}]]></Property>"
                                      "<Property MultiValue=\"1\" name=\"GlobalVBScript\" type=\"string\"/>"));
  // Two script properties go in and one global script comes out: the empty GlobalVBScript adds
  // none. The script from GlobalJScript is listed under the language name "JavaScript".
  ASSERT_EQ(p2->GetProjectGlobalScriptCount(), 1);
  EXPECT_EQ(p2->GetProjectGlobalScript(0)->GetScriptLanguage(), "JavaScript");
  EXPECT_EQ(p2->GetProjectGlobalScript(0)->GetScript(), "function f(){}");
  EXPECT_EQ(p2->GetName(), "Legacy");
}

TEST(LegacyKSXML, BadDocuments) {
  // The document itself is well formed, so the refusal comes from the version alone.
  EXPECT_EQ(KestroTest::MessageOf([] { Load(TProjectFileVersion::rv5, Document("")); }),
            "Exception: Cannot load RV5 project using TKSXMLProjectReader");
  // rfind with position 0 can match at the start and nowhere else, so 0 means "begins with" and
  // npos means it does not. What follows the prefix is left open.
  EXPECT_EQ(KestroTest::MessageOf([] { Load(TProjectFileVersion::rv1, "<KSXML>"); }).rfind("Exception: Error loading project file: ", 0),
            0u);
}
