// Conversion of first-generation project text into legacy KSXML text.
#include <gtest/gtest.h>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.QX1Conversion.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Platform/XML/Kestro.Platform.XML.h"

using namespace Kestro::Core;
using Kestro::Platform::TXmlDocument;

namespace {

// Wraps body in a root element that binds the kestro prefix to cQX1SchemaURI, the declaration the
// conversion insists on. The body is not checked, so a test can pass broken XML on purpose.
std::string QX1(const std::string& body) {
  return std::string("<?xml version=\"1.0\"?>\n<kestro:project xmlns:kestro=\"") + cQX1SchemaURI + "\">" + body +
         "</kestro:project>";
}

// The script holds three words that are converted in three ways: one gets a prefix, one is renamed
// and one is turned into a remark.
const char* kQX1Action =
    "<kestro:KSXML><kestro:Object Class=\"TBuildAction\"><kestro:Property kestro:PropertyName=\"Script\" "
    "kestro:PropertyType=\"String\">ExpandExpression(x); SetRunTitle('t'); ExportLogFile</kestro:Property>"
    "</kestro:Object></kestro:KSXML>";

}  // namespace

TEST(QX1Conversion, WithoutTheSchemaDeclarationIsRefused) {
  // EXPECT_THROW checks the type alone, so the inner try compares the message and throws again.
  // Without that second throw the outer macro would see no exception and fail.
  EXPECT_THROW(
      {
        try {
          ConvertQX1Project("<project/>");
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Not a carrowmark 1 project file");
          throw;
        }
      },
      Exception);
}

TEST(QX1Conversion, UnparsableTextOrNoActionGivesEmptyText) {
  // The first body leaves its element open and cannot be parsed; the second parses but has no
  // action. Both give empty text instead of an exception, unlike a missing schema declaration.
  EXPECT_EQ(ConvertQX1Project(QX1("<kestro:KSXML>")), "");
  EXPECT_EQ(ConvertQX1Project(QX1("<kestro:KSXML/>")), "");
}

TEST(QX1Conversion, TwoActionsAndVariablesBecomeListsAndVariables) {
  std::string second = kQX1Action;
  std::string third = kQX1Action;
  // Three equal action blocks go in, followed by two variables, of which B has no makeenv
  // attribute.
  std::string text = QX1(std::string(kQX1Action) + second + third +
                         "<kestro:KSXML><kestro:projectvariable name=\"A\" defaultvalue=\"1\" makeenv=\"0\"/>"
                         "<kestro:projectvariable name=\"B\" defaultvalue=\"2\"/></kestro:KSXML>");
  std::string out = ConvertQX1Project(text);
  ASSERT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>", 0), 0u);
  TXmlDocument doc = TXmlDocument::Create();
  // The XML declaration is cut off before parsing: find gives the place of "?>" and + 2 steps over
  // its two characters.
  ASSERT_TRUE(doc.LoadXML(out.substr(out.find("?>") + 2)));
  auto lists = doc.SelectNodes("//Object[@Class='TTarget']");
  ASSERT_EQ(lists.size(), 2u);  // the third action object is not taken over
  EXPECT_EQ(lists[0].SelectSingleNode("Property[@name='Name']").Text(), "Main");
  EXPECT_EQ(lists[1].GetAttribute("XMLID"), "999996");
  EXPECT_EQ(lists[1].SelectSingleNode("Property[@name='Name']").Text(), "OnFailure");
  EXPECT_EQ(doc.SelectSingleNode("//Object[@Class='TQXProject']/Property[@name='Name']").Text(),
            "Imported QX1 Project");
  auto vars = doc.SelectNodes("//Object[@Class='TQXVariable']");
  ASSERT_EQ(vars.size(), 2u);
  // Ids count downwards in document order: 999994 for A, then 999993 for B.
  EXPECT_EQ(vars[0].GetAttribute("XMLID"), "999994");
  EXPECT_EQ(vars[0].SelectSingleNode("Property[@name='MakeEnv']").Text(), "False");
  EXPECT_EQ(vars[1].GetAttribute("XMLID"), "999993");
  // A missing makeenv counts as True; A, with makeenv="0", gets False.
  EXPECT_EQ(vars[1].SelectSingleNode("Property[@name='MakeEnv']").Text(), "True");
  std::string script = lists[0].SelectSingleNode("Object/Property[@name='Script']").Text();
  // The apostrophe starts the remark that takes the place of the ExportLogFile call, while the two
  // calls before it stay live code on the same line.
  EXPECT_EQ(script,
            "Action.ExpandExpression(x); Action.SetLogTitle('t'); '- ExportLogFile not available in QX2");
  EXPECT_EQ(lists[0].SelectSingleNode("Object").GetAttribute("Class"), "TQXAction");
}
