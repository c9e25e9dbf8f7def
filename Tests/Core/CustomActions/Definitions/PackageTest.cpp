// The package file: reading the hand-written fixtures, writing them back
// byte-stably, the version rules, common scripts, disabled actions, stream
// passwords, damaged and hostile files, and a package edited as a user
// edits one.
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Actions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Pages.h"
#include "Core/CustomActions/Definitions/PackagesTestSupport.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroPackagesTest;
using KestroTest::MessageOf;

namespace {

// Takes whole packages through files and memory streams and compares what comes back. LoadText
// writes a text to a temporary file and loads it; SavedBytes saves a package and returns the
// bytes, so two saves can be compared exactly. Each helper uses one fixed file name, so a later
// call overwrites the earlier file, and several tests load the saved file again right after
// SavedBytes has made it. Saving also changes the package, because actions with automatic version
// increase go up each time, so the number of saves matters to the expected text. A failed load
// shows itself either as a false answer with an error text or as an exception.
class PackageTest : public PackagesTest {
 protected:
  // Loads `xml` (written to a ".pkg" file) with LoadFromXMLFile.
  bool LoadText(TQXUserActionPackageDef& package, const std::string& xml, std::string& error,
                bool includeDisabled = true, bool checkVersion = true) {
    const std::string file = TempPath("text.pkg");
    WriteFile(file, xml);
    return package.LoadFromXMLFile(file, error, includeDisabled, checkVersion);
  }
  // The saved file stays behind for tests that load it again. A failed save is recorded with
  // EXPECT because ASSERT can only be used in functions that return nothing.
  std::string SavedBytes(TQXUserActionPackageDef& package) {
    const std::string file = TempPath("saved.pkg");
    EXPECT_TRUE(package.SaveToFile(file, false));
    return ReadFile(file);
  }
};

}  // namespace

TEST_F(PackageTest, ReadsEveryElementOfTheSample) {
  auto package = NewPackage();
  std::string error;
  // The third action of the fixture is disabled, so the first flag must be true for the count of
  // three below to hold.
  ASSERT_TRUE(package->LoadFromXMLFile(Fixture("sample.pkg"), error, true, true)) << error;
  EXPECT_EQ(package->GetName(), "File Tools & More");
  EXPECT_EQ(package->GetAuthor(), "Jo <jo@example.org>");
  EXPECT_EQ(package->GetDescription(), "Tools for files.\r\nSecond line.");
  EXPECT_EQ(package->GetCommonScript("JavaScript"), "function pad(s) { return s && s.length; }");
  EXPECT_EQ(package->GetCommonScriptCount(), 2);
  EXPECT_EQ(package->GetAssociatedBPL(), "filetools.so");
  EXPECT_EQ(package->GetFileName(), Fixture("sample.pkg"));
  EXPECT_FALSE(package->GetIsEncrypted());
  EXPECT_GT(package->GetLastLoaded(), 0);

  ASSERT_EQ(package->GetSharedPageCount(), 1);
  auto shared = package->GetSharedPage(0);
  // Asking for the shared interface shows that the loader made the shared kind of page and not an
  // ordinary one.
  EXPECT_TRUE(shared.As<IQXUserSharedPropertyPage>());
  EXPECT_EQ(shared->GetControlEvent(0)->GetParameters()[1], "New Value");
  EXPECT_EQ(shared->GetReadDataScript()->GetParams()->GetCount(), 3);

  ASSERT_EQ(package->GetActionCount(), 3);
  auto copy = package->FindAction("copy newer");
  // Looking up by name and by ID must lead to the same object.
  EXPECT_EQ(copy, package->FindActionByID("{6e1b2c3d-0000-4000-8000-000000000001}"));
  EXPECT_EQ(copy->GetFormattedDescription(), "Copy a.txt to ");
  EXPECT_EQ(copy->GetIconString(), "89504E470D0A1A0A");
  EXPECT_EQ(copy->GetProperty(0)->GetFileFilter(), "All files|*.*");
  EXPECT_EQ(copy->GetProperty(1)->GetStringSubtype(), TQXStringPropertySubtype::stFolderPath);
  EXPECT_TRUE(copy->GetProperty(3)->GetEncrypted());
  EXPECT_EQ(copy->GetProperty(3)->GetAlias(), "Pass word");
  EXPECT_EQ(copy->GetEvent(0)->GetParam(1)->GetParamType(), TQXEventParamType::ptInOut);
  EXPECT_TRUE(copy->GetPropertyPage(1)->IsProxy());
  EXPECT_EQ(copy->FindScript("OnExecute", false)->GetScriptCode(), "return Copy(Context) < 2;");
  EXPECT_EQ(copy->GetScriptCount(), 7);  // five standard events, CommonScript, Helper
  // Until this call the second page is only a proxy holding a name. Afterwards the action refers
  // to the package's own shared page, the same object and not a copy, so a change to it shows in
  // both places.
  copy->ResolveSharedPageProxies(package);
  EXPECT_TRUE(SameObject(copy->GetPropertyPage(1), shared));

  auto zip = package->GetAction(1);
  EXPECT_EQ(zip->GetActionImplType(), TQXUserActionImplType::atComObject);
  EXPECT_EQ(zip->GetBaseType(), TQXUserActionBaseType::IteratorAction);
  EXPECT_EQ(zip->GetCodePage(), 65001);
  EXPECT_FALSE(package->GetAction(2)->GetEnabled());

  auto set = package->FindPropertySet("server settings");
  EXPECT_EQ(set->GetProperty(1)->GetDefaultValue(), "22");
  auto options = package->GetOptions();
  EXPECT_EQ(options->GetOptionsLocation(), TQXOptionsSaveLocation::olUser);
  EXPECT_EQ(options->GetSearchKeywords(), "files & tools");
  EXPECT_EQ(options->GetOptionsFrameHelpTopic(), 5);
  EXPECT_EQ(options->GetOptionPage(0)->GetName(), "File Tools");
}

TEST_F(PackageTest, SaveIsByteStable) {
  auto first = NewPackage();
  std::string error;
  ASSERT_TRUE(first->LoadFromXMLFile(Fixture("sample.pkg"), error, true, true)) << error;
  const std::string once = SavedBytes(*first);
  // The expected start fixes the layout: two spaces of indentation per level, CR LF at line ends,
  // and CDATA on a line of its own. The description's own line break stays as it is inside the
  // CDATA.
  EXPECT_TRUE(
      once.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<qxactionpackage name=\"File Tools "
                       "&amp;amp; More\" author=\"Jo &amp;lt;jo@example.org&amp;gt;\" copyright=\"(c) "
                       "2026\" qxversion=\"80\">\r\n  <description>\r\n    <![CDATA[Tools for files.\r\nSecond "
                       "line.]]>\r\n  </description>\r\n  <CommonScript>\r\n    <Script Language=\"javascript\">\r\n"))
      << once.substr(0, 400);
  // The first LF in the file must be the second half of the first CR LF, so no bare LF comes
  // before it.
  EXPECT_EQ(once.find('\n', 0), once.find("\r\n") + 1);
  EXPECT_NE(once.find("<controls>\r\n        <edit name=\"edtUser\""), std::string::npos);

  auto second = NewPackage();
  ASSERT_TRUE(second->LoadFromXMLFile(TempPath("saved.pkg"), error, true, true)) << error;
  std::string twice = SavedBytes(*second);
  // The only change: the action with automatic version increase went up.
  std::string expected = once;
  // The text replaced is 11 characters long, including the closing quote. That quote keeps the
  // search from stopping at qxversion="80", where a 0 follows the 8.
  expected.replace(expected.find("version=\"8\""), 11, "version=\"9\"");
  EXPECT_EQ(twice, expected);
}

TEST_F(PackageTest, LegacyCommonScriptsAndVersionRules) {
  auto package = NewPackage();
  std::string error;
  ASSERT_TRUE(package->LoadFromXMLFile(Fixture("legacy.pkg"), error, false, true)) << error;
  // The language is matched without regard to case: "vbscript" and "JAVASCRIPT" both find their
  // script, and the entry is saved under the name in lower case.
  EXPECT_EQ(package->GetCommonScript("vbscript"), "Dim legacy");
  EXPECT_EQ(package->GetCommonScript("JAVASCRIPT"), "var legacy;");
  const std::string saved = SavedBytes(*package);
  // The old element name is read but not written; a save moves the script into the Script element
  // that carries the language as an attribute.
  EXPECT_EQ(saved.find("CommonVBScript"), std::string::npos);
  EXPECT_NE(saved.find("<Script Language=\"vbscript\">\r\n      <![CDATA[Dim legacy]]>\r\n    </Script>"),
            std::string::npos);
  package->SetCommonScript("VBScript", "");
  EXPECT_EQ(package->GetCommonScript("vbscript"), "");
  // Setting an empty script removes the entry, so the count goes from two to one.
  EXPECT_EQ(package->GetCommonScriptCount(), 1);

  // 80 is the version that a save writes. A higher one is refused unless the check is switched
  // off, while a missing version or one that is no number is let through.
  struct {
    const char* version;
    bool checkVersion;
    bool loads;
  } cases[] = {{"", true, true},
               {"qxversion=\"81\"", true, false},
               {"qxversion=\"81\"", false, true},
               {"qxversion=\"abc\"", true, true},
               {"qxversion=\"80\"", true, true}};
  for (const auto& c : cases) {
    auto p = NewPackage();
    EXPECT_EQ(LoadText(*p, std::string("<qxactionpackage name=\"V\" ") + c.version + "/>", error, true, c.checkVersion),
              c.loads)
        << c.version;
    if (!c.loads) {
      EXPECT_EQ(error, "Invalid Action Package Version: 81");
    }
  }
  EXPECT_FALSE(LoadText(*package, "<qxactionpackage/>", error));
  EXPECT_EQ(error, "Missing action package name attribute");
  // A missing plain file reads nothing and answers true.
  EXPECT_TRUE(NewPackage()->LoadFromXMLFile(TempPath("nothing-here.pkg"), error, false, true));
}

TEST_F(PackageTest, TextsSurviveEscapingAndDisabledActionsAreDropped) {
  auto package = NewPackage();
  package->SetName("A&B<'\">");
  package->SetDescription("one\ntwo");
  auto enabled = package->AddAction("On");
  auto disabled = package->AddAction("Off");
  disabled->SetEnabled(false);
  const std::string file = TempPath("escape.pkg");
  ASSERT_TRUE(package->SaveToFile(file, false));
  // Each special character carries two layers of escaping: < first becomes &lt;, and its & is then
  // escaped again, which gives &amp;lt;. The loader has to remove both to get the name back.
  EXPECT_NE(ReadFile(file).find("name=\"A&amp;amp;B&amp;lt;&amp;#39;&amp;quot;&amp;gt;\""), std::string::npos);

  auto back = NewPackage();
  std::string error;
  ASSERT_TRUE(back->LoadFromFile(file, error)) << error;
  EXPECT_EQ(back->GetName(), "A&B<'\">");
  // The bare LF that was set comes back as CR LF, so a text with other line ends does not compare
  // equal after a save and a load.
  EXPECT_EQ(back->GetDescription(), "one\r\ntwo");
  EXPECT_EQ(back->GetActionCount(), 1);
  // Both actions are in the file, since saving writes disabled ones too. LoadFromFile leaves the
  // disabled one out, and reading with includeDisabled brings it back.
  auto all = NewPackage();
  ASSERT_TRUE(all->LoadFromXMLFile(file, error, /*includeDisabled=*/true, true));
  EXPECT_EQ(all->GetActionCount(), 2);
}

TEST_F(PackageTest, StreamPasswords) {
  auto package = NewPackage();
  package->SetName("Guarded");
  TMemoryStream stream;
  ASSERT_TRUE(package->SaveToStream(stream, "pw"));
  // The quotes belong to the search: it looks for the password standing in clear as an attribute
  // value.
  EXPECT_EQ(std::string(stream.View()).find("\"pw\""), std::string::npos);
  std::string error;
  // The same stream is loaded again and again without being rewound here, so LoadFromStream has to
  // start from the beginning by itself.
  for (const char* wrong : {"", "PW"}) {
    auto p = NewPackage();
    EXPECT_FALSE(p->LoadFromStream(stream, wrong, error));
    EXPECT_EQ(error, "Incorrect password");
    EXPECT_EQ(p->GetName(), "");  // nothing was read
  }
  auto right = NewPackage();
  EXPECT_TRUE(right->LoadFromStream(stream, "pw", error)) << error;
  EXPECT_EQ(right->GetName(), "Guarded");
  EXPECT_TRUE(right->GetIsEncrypted());  // no file name

  // Older streams carry the password in clear; it is still honoured.
  TMemoryStream legacy;
  legacy.WriteBytes("<qxactionpackage name=\"Old\" Password=\"pw\"/>");
  EXPECT_FALSE(NewPackage()->LoadFromStream(legacy, "", error));
  EXPECT_TRUE(NewPackage()->LoadFromStream(legacy, "pw", error));

  // With a file name set, the extension alone decides, and its case does not matter.
  for (const auto& [name, encrypted] : {std::pair{"X.PKGX", true}, std::pair{"x.pkg", false}}) {
    auto p = NewPackage();
    p->SetFileName(name);
    EXPECT_EQ(p->GetIsEncrypted(), encrypted) << name;
  }
}

TEST_F(PackageTest, DamagedAndHostileFilesFailCleanlyAndChangeNothing) {
  // Elements are counted from one in the messages, so the action A2 is reported as element 2 of
  // its name. Action IDs are compared without regard to case: {id-1} clashes with {ID-1}.
  struct {
    const char* what;
    std::string xml;
    const char* error;  // part of the message (false answer) or of the exception
  } cases[] = {
      {"not XML", "<qxactionpackage name=\"x\"><action>", "text.pkg: line 1, position"},
      {"entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><qxactionpackage name=\"&e;\"/>",
       "DTD is prohibited."},
      {"deep nesting", "<qxactionpackage name=\"x\">" + std::string(3000, '\0') + "</qxactionpackage>", "line 1"},
      {"huge attribute", "<qxactionpackage name=\"" + std::string(11000000, 'a') + "\"/>", "text.pkg"},
      {"bad property type",
       "<qxactionpackage name=\"x\"><action name=\"A1\"/><action name=\"A2\"><properties><property "
       "type=\"strng\"/></properties></action></qxactionpackage>",
       "text.pkg: element \"action\" 2 (A2): Unknown QXUserActionPropertyType : strng"},
      {"duplicate action IDs",
       "<qxactionpackage name=\"x\"><action name=\"A\" id=\"{ID-1}\"/><action name=\"B\" "
       "id=\"{id-1}\"/></qxactionpackage>",
       "text.pkg: element \"action\" 2 (B): Duplicate action ID : {id-1}"},
      {"an ID the package has",
       "<qxactionpackage name=\"x\"><action name=\"B\" id=\"{6E1B2C3D-0000-4000-8000-000000000010}\"/>"
       "</qxactionpackage>",
       "Duplicate action ID : {6E1B2C3D-0000-4000-8000-000000000010}"},
      {"bad script type",
       "<qxactionpackage name=\"x\"><propertypages/><propertyset typename=\"S\"/><options "
       "framehelptopic=\"ten\"/></qxactionpackage>",
       "text.pkg: element \"options\" 1: 'ten' is not a valid integer value"},
  };
  // Deep nesting: 3000 nested elements inside the root.
  std::string deep;
  // All 3000 elements are closed properly, which leaves the depth as the only thing wrong with the
  // text.
  for (int i = 0; i < 3000; ++i) deep += "<a>";
  for (int i = 0; i < 3000; ++i) deep += "</a>";
  // The row is found by its index, so a row added above "deep nesting" would send this text to the
  // wrong case; the number has to move with it.
  cases[2].xml = "<qxactionpackage name=\"x\">" + deep + "</qxactionpackage>";

  for (const auto& c : cases) {
    auto package = NewPackage();
    std::string error;
    // Each case starts from a package that already holds something. Without that, a load that
    // emptied the package before failing would go unnoticed, and the case of an ID already present
    // would have nothing to clash with.
    ASSERT_TRUE(package->LoadFromXMLFile(Fixture("legacy.pkg"), error, true, true));
    std::string raised;
    try {
      EXPECT_FALSE(LoadText(*package, c.xml, error)) << c.what;
    } catch (const Exception& e) {
      raised = e.Message();
    }
    // A failure may arrive as an exception or as a false answer with an error text; whichever came
    // is compared.
    const std::string& text = raised.empty() ? error : raised;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text.substr(0, 300);
    // Nothing may be taken over before the whole file has been read. In the case of duplicate IDs
    // the first action is good, yet it must not appear in the package either.
    EXPECT_EQ(package->GetName(), "Legacy") << c.what;
    EXPECT_EQ(package->GetActionCount(), 1) << c.what;
    EXPECT_EQ(package->GetCommonScriptCount(), 2) << c.what;
  }
}

TEST_F(PackageTest, BitmapsAndUnknownElementsAreKeptAsTheyAre) {
  auto package = NewPackage();
  std::string error;
  // The name of the root element is not checked, and the unknown element inside the action does
  // not stop the read. The bitmap text is not parsed as hexadecimal digits, so it keeps even its
  // trailing space.
  ASSERT_TRUE(LoadText(*package,
                       "<anyroot name=\"R\"><action name=\"A\" id=\"{X}\" serialize-as=\"a\"><bitmap><![CDATA[not "
                       "hex at all ]]></bitmap><extra/></action></anyroot>",
                       error));
  EXPECT_EQ(package->GetAction(0)->GetIconString(), "not hex at all ");
  EXPECT_NE(SavedBytes(*package).find("<![CDATA[not hex at all ]]>"), std::string::npos);
}

TEST_F(PackageTest, EditedAsAUserWouldEditIt) {
  UseCheckingProvider();
  auto package = NewPackage();
  package->SetName("Deploy");
  package->SetAuthor("Sam");
  auto upload = package->AddAction("Upload");
  // A new action takes over the author that the package has at that moment, so the author must be
  // set before the action is added.
  EXPECT_EQ(upload->GetAuthor(), "Sam");
  EXPECT_EQ(upload->GetActionID().size(), 38u);
  EXPECT_EQ(package->AddAction("Upload")->GetActionName(), "Upload1");
  EXPECT_EQ(package->AddAction("Upload")->GetActionName(), "Upload2");
  package->GetAction(2)->SetActionName("Download");

  upload->SetActionImplType(TQXUserActionImplType::atScript);
  upload->ResetDefaultScripts();  // a change of kind rebuilds nothing by itself
  upload->SetSerializeAs("action.deploy.upload");
  upload->AddProperty("Host", TQXUserActionPropertyType::ptString, true);
  upload->AddEvent("OnSent")->AddParam("Bytes", TQXEventParamType::ptIn);
  upload->FindScript("OnExecute", false)->SetScriptCode("return send(Context);");
  auto page = package->AddSharedPage("Server");
  page->SetControlsXML("<controls><edit name=\"edtHost\"/></controls>");
  // The proxy refers to the shared page by its name alone, which must still be the same when the
  // proxies are resolved after loading.
  upload->AddSharedPageProxy("Server");
  auto set = package->AddPropertySet("New Property Set - Rename Me!");
  EXPECT_EQ(package->AddPropertySet("New Property Set - Rename Me!")->GetTypeName(), "New Property Set - Rename Me!1");
  package->RemovePropertySet(package->GetPropertySet(1));
  set->SetTypeName("Server");
  set->AddProperty("Host", TQXUserActionPropertyType::ptString, true);

  // Move, remove, validate.
  package->SwapActions(package->GetAction(0), package->GetAction(2));
  // The order was Upload, Upload1, Download before the swap and is the reverse after it. With
  // Upload1 removed, Download is at index 0 and Upload at index 1, which the steps below rely on.
  EXPECT_EQ(package->GetAction(0)->GetActionName(), "Download");
  package->RemoveAction(package->FindAction("Upload1"));
  EXPECT_EQ(package->GetActionCount(), 2);
  // Removing an object that is not in the package raises instead of doing nothing, and so does an
  // index past the end.
  EXPECT_THROW(package->RemoveAction(MakeObject<TQXUserActionDef>("")), Exception);
  EXPECT_THROW(package->GetAction(2), Exception);
  EXPECT_EQ(MessageOf([&] { package->RemoveSharedPage(MakeObject<TQXUserSharedPropertyPage>()); }),
            "Exception: Unable to delete shared property page");
  TStringList messages;
  package->Validate(messages);
  EXPECT_EQ(messages.Text(), "Download: Serialize A cannot be empty\r\n");
  package->GetAction(0)->SetSerializeAs("ACTION.deploy.UPLOAD");
  messages.Clear();
  package->Validate(messages);
  // Serialize names are compared without regard to case. The clash is reported for the later of
  // the two actions, in that action's own spelling.
  EXPECT_EQ(messages.Text(), "Upload: Serialize as is not unique : action.deploy.upload\r\n");
  package->GetAction(0)->SetSerializeAs("action.deploy.download");
  // The ID is kept so that it can be put back after the clash. The other action's ID is copied in
  // lower case, which still counts as the same ID.
  const std::string id = package->GetAction(0)->GetActionID();
  package->GetAction(0)->SetActionID(LowerCaseAZ(package->GetAction(1)->GetActionID()));
  EXPECT_FALSE(package->IsValid());
  package->GetAction(0)->SetActionID(id);
  EXPECT_TRUE(package->IsValid());

  // Saved and read back, it is the same package.
  const std::string file = TempPath("edited.pkg");
  ASSERT_TRUE(package->SaveToFile(file, false));
  auto back = NewPackage();
  std::string error;
  ASSERT_TRUE(back->LoadFromFile(file, error)) << error;
  auto again = back->FindAction("upload");
  EXPECT_EQ(again->FindScript("OnExecute", false)->GetScriptCode(), "return send(Context);");
  EXPECT_EQ(again->GetEvent(0)->GetParam(0)->GetName(), "Bytes");
  // The loaded action refers to its page through a proxy again, so it has to be resolved against
  // the package it was loaded into before the page's own content can be asked for.
  again->ResolveSharedPageProxies(back);
  EXPECT_EQ(again->GetPropertyPage(0)->GetControlEventCount(), 0);
  EXPECT_FALSE(again->GetPropertyPage(0)->IsProxy());
  EXPECT_EQ(back->FindPropertySet("SERVER")->GetPropertyCount(), 1);
  messages.Clear();
  back->Validate(messages);
  EXPECT_EQ(messages.Text(), "");

  // New IDs on request.
  const std::string oldID = package->GetAction(1)->GetActionID();
  ASSERT_TRUE(package->SaveToFile(file, /*newIDs=*/true));
  // The new IDs are given to the actions in memory and not only to the file, so an ID noted before
  // such a save no longer finds its action in this package.
  EXPECT_NE(package->GetAction(1)->GetActionID(), oldID);
}

TEST_F(PackageTest, ControlsWithTextBesideElementsKeepTheirText) {
  auto package = NewPackage();
  package->SetName("Mixed");
  auto page = package->AddSharedPage("Help");
  // The label has text beside an element, where added line breaks and indentation would become
  // part of the text. Such controls are written exactly as they are, while controls made of
  // elements only are indented.
  const std::string controls = "<controls><label>Press <b>Go</b> to start.</label><edit name=\"e\"/></controls>";
  page->SetControlsXML(controls);
  package->AddAction("A")->AddPropertyPage("Plain")->SetControlsXML("<controls><edit name=\"x\"/></controls>");
  const std::string once = SavedBytes(*package);
  EXPECT_NE(once.find(controls), std::string::npos);
  EXPECT_NE(once.find("<controls>\r\n          <edit name=\"x\"/>"), std::string::npos);

  auto back = NewPackage();
  std::string error;
  ASSERT_TRUE(back->LoadFromXMLFile(TempPath("saved.pkg"), error, true, true)) << error;
  auto read = back->GetSharedPage(0);
  EXPECT_EQ(dynamic_cast<TQXUserActionPropertyPageDef*>(read.Get())->ControlsXML(), controls);
  // The two saves can be equal in every byte because no action here has automatic version
  // increase.
  EXPECT_EQ(SavedBytes(*back), once);
}

TEST_F(PackageTest, AutomaticVersionIncreaseOnEverySave) {
  auto package = NewPackage();
  package->SetName("V");
  auto action = package->AddAction("A");
  action->SetAutoIncVer(true);
  action->SetActionVersion(4);
  // The number goes up before the file is written, so the first save already holds 5, and the
  // object is left at 5 for the next save to start from.
  EXPECT_NE(SavedBytes(*package).find("version=\"5\""), std::string::npos);
  EXPECT_EQ(action->GetActionVersion(), 5);
  EXPECT_NE(SavedBytes(*package).find("version=\"6\""), std::string::npos);
}

// The types are already registered when this test runs, so this call is a repeated one.
TEST_F(PackageTest, RegisteringTwiceRaises) { EXPECT_THROW(Actions::Custom::Types::RegisterTypes(), Exception); }
