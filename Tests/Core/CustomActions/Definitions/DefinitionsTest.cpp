// Action, property, page, option and property-set definitions: defaults,
// their elements as written and read, validation messages and the
// formatted description.
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Actions.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Options.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Pages.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Properties.h"
#include "Core/CustomActions/Definitions/PackagesTestSupport.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroPackagesTest;
using KestroTest::MessageOf;

namespace {

// Drives single definition objects without saving them in a package: a test builds one with
// MakeObject, sets fields and compares the text of GetXML, or reads that text into a second object
// and compares the two. Validation is observed through Messages, which hands a fresh list to a
// callback and returns its joined text, so an expected string fixes both the wording and the order
// of the messages. Where scripts may be checked, UseCheckingProvider has to be called before
// Validate. Errors that raise are caught by MessageOf and compared as class name and message.
class DefinitionsTest : public PackagesTest {
 protected:
  // Each message ends with CR LF in the returned text, so an empty result means that nothing was
  // reported.
  static std::string Messages(const std::function<void(TStringList&)>& validate) {
    TStringList messages;
    validate(messages);
    return messages.Text();
  }
};

}  // namespace

TEST_F(DefinitionsTest, PropertyElementWrittenFormsAndRoundTrip) {
  auto prop = MakeObject<TQXUserActionPropertyDef>();
  prop->SetName("Target");
  prop->SetStringSubtype(TQXStringPropertySubtype::stFilePath);
  prop->SetFileFilter("Text|*.txt");
  prop->SetRequired(true);
  prop->SetIsHidden(true);
  prop->SetDefaultValue("a&b");
  // The default value is escaped even inside CDATA, which an XML parser hands over unchanged: a&b
  // is stored as a&amp;b. The reader therefore has to undo that layer itself, and the loaded copy
  // must answer a&b again.
  EXPECT_EQ(prop->GetXML(),
            "<property name=\"Target\" type=\"string\" required=\"true\" stringsubtype=\"1\" ishidden=\"true\">"
            "<filefilter><![CDATA[Text|*.txt]]></filefilter><defaultvalue><![CDATA[a&amp;b]]></defaultvalue>"
            "</property>\r\n");
  auto copy = MakeObject<TQXUserActionPropertyDef>();
  copy->LoadFromXML(Element(prop->GetXML()));
  EXPECT_EQ(copy->GetXML(), prop->GetXML());
  EXPECT_EQ(copy->GetDefaultValue(), "a&b");

  // The string editor and its filter belong to string properties only.
  prop->SetPropertyType(TQXUserActionPropertyType::ptInteger);
  // Subtype and filter were both set before the type changed and nothing here cleared them, so the
  // integer type alone must keep them out of the element.
  EXPECT_EQ(prop->GetXML().find("stringsubtype"), std::string::npos);
  EXPECT_EQ(prop->GetXML().find("filefilter"), std::string::npos);

  // Unknown types raise; editors outside the known ones read as plain.
  EXPECT_EQ(
      MessageOf([] { MakeObject<TQXUserActionPropertyDef>()->LoadFromXML(Element("<property type=\"text\"/>")); }),
      "Exception: Unknown QXUserActionPropertyType : text");
  // The copy still holds stFilePath from the read above, so stDefault can only come from this one.
  // The missing type attribute raises nothing; only a type text that is present and unknown does.
  copy->LoadFromXML(Element("<property name=\"X\" stringsubtype=\"9\"/>"));
  EXPECT_EQ(copy->GetStringSubtype(), TQXStringPropertySubtype::stDefault);

  // Both properties report into the same list. The empty name draws only the message about blanks
  // and "Has Space" only the one about spaces, so one fault gives one line.
  EXPECT_EQ(Messages([](TStringList& m) {
              for (const char* name : {"", "Has Space"}) {
                auto p = MakeObject<TQXUserActionPropertyDef>();
                p->SetName(name);
                p->Validate(m);
              }
            }),
            "Property name is blank\r\nProperty names cannot contain spaces\r\n");
}

TEST_F(DefinitionsTest, NewActionDefinitionDefaultsAndAttributeForms) {
  auto def = MakeObject<TQXUserActionDef>("pkg.pkg");
  EXPECT_EQ(def->GetActionImplType(), TQXUserActionImplType::atDotNet);
  EXPECT_EQ(def->GetBaseType(), TQXUserActionBaseType::StandardAction);
  EXPECT_EQ(def->GetDescriptionFormat(), "{Action Name}");
  EXPECT_EQ(def->GetCodePage(), 1);
  EXPECT_EQ(def->GetScriptLanguage(), "JavaScript");
  EXPECT_TRUE(def->GetEnabled());
  // The category is empty on a definition made in code, but an element read without a category
  // gives "Custom", as the bare element further down shows. The two sets of defaults are not the
  // same.
  EXPECT_EQ(def->GetCategory(), "");
  // Without a UI language a .NET definition keeps its script language.
  EXPECT_NE(def->GetXML().find("language=\"JavaScript\" uilanguage=\"\""), std::string::npos);

  def->SetActionName("Copy & Go");
  def->SetActionImplType(TQXUserActionImplType::atComObject);
  def->SetUIScriptLanguage("VBScript");
  std::string xml = def->GetXML();
  // The name is escaped twice: & becomes &amp; as text, and the & of that is escaped again as part
  // of the attribute. The parser removes one layer and the loader the other, which is why the copy
  // below reads "Copy & Go".
  EXPECT_NE(xml.find("name=\"Copy &amp;amp; Go\""), std::string::npos) << xml;
  // Booleans have two written forms in this element: the enabled flag is the number -1 when set,
  // while the automatic version flag is the word False.
  EXPECT_NE(xml.find("typeenabled=\"-1\""), std::string::npos);
  EXPECT_NE(xml.find("autoincver=\"False\""), std::string::npos);
  // Code page 1 is the default and is left out of the element; a reader that finds no attribute
  // returns to 1. Setting 65001 makes the attribute appear.
  EXPECT_EQ(xml.find("codepage"), std::string::npos);
  // Once a UI language is set here, it also takes the place of the script language, which was
  // JavaScript until now, both in the element and in the getter.
  EXPECT_NE(xml.find("language=\"VBScript\" uilanguage=\"VBScript\""), std::string::npos);
  EXPECT_EQ(def->GetScriptLanguage(), "VBScript");
  def->SetCodePage(65001);
  def->SetEnabled(false);
  def->SetAutoIncVer(true);
  xml = def->GetXML();
  EXPECT_NE(xml.find("codepage=\"65001\""), std::string::npos);

  auto copy = MakeObject<TQXUserActionDef>("");
  copy->LoadFromXML(Element(xml));
  EXPECT_EQ(copy->GetActionName(), "Copy & Go");
  EXPECT_FALSE(copy->GetEnabled());
  EXPECT_TRUE(copy->GetAutoIncVer());
  EXPECT_EQ(copy->GetCodePage(), 65001);
  // Reading gives every kind its "CommonScript"; from then on the element
  // reads back as it was written.
  auto again = MakeObject<TQXUserActionDef>("");
  again->LoadFromXML(Element(copy->GetXML()));
  EXPECT_EQ(again->GetXML(), copy->GetXML());

  // Attributes left out take their defaults.
  auto bare = MakeObject<TQXUserActionDef>("");
  // Numbers that cannot be read do not raise here: version "x" gives 0 and code page "y" gives 1.
  // An unknown base type does raise, so a wrong kind is not silently turned into another.
  bare->LoadFromXML(Element("<action name=\"B\" version=\"x\" codepage=\"y\"/>"));
  EXPECT_EQ(bare->GetCategory(), "Custom");
  EXPECT_EQ(bare->GetDescriptionFormat(), "{Action Name}");
  EXPECT_EQ(bare->GetActionImplType(), TQXUserActionImplType::atDotNet);
  EXPECT_EQ(bare->GetActionVersion(), 0);
  EXPECT_EQ(bare->GetCodePage(), 1);
  EXPECT_EQ(MessageOf([] { MakeObject<TQXUserActionDef>("")->LoadFromXML(Element("<action base=\"Loop\"/>")); }),
            "Exception: Unknown QXUserActionBaseType : Loop");
}

TEST_F(DefinitionsTest, FormattedDescriptionAndFormatValidation) {
  auto def = MakeObject<TQXUserActionDef>("");
  def->SetActionName("Copy It");
  def->AddProperty("Source", TQXUserActionPropertyType::ptString, false)->SetDefaultValue("a.txt");
  def->AddProperty("Target", TQXUserActionPropertyType::ptString, false);
  def->AddProperty("Count", TQXUserActionPropertyType::ptInteger, false);
  def->AddProperty("Flag", TQXUserActionPropertyType::ptBoolean, false);
  // Names in braces are matched without regard to case, so {COUNT} finds Count. A property without
  // a default value shows the empty value of its type: nothing for a string, 0 for an integer,
  // False for a boolean. An empty format falls back to the action name, and a line break becomes
  // one space.
  struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"Copy {Source} to {Target}", "Copy a.txt to "},
      {"{action name}: {COUNT} {flag}", "Copy It: 0 False"},
      {"", "Copy It"},
      {"two\r\nlines", "two lines"},
  };
  for (const auto& c : cases) {
    def->SetDescriptionFormat(c.format);
    EXPECT_EQ(def->GetFormattedDescription(), c.expected) << c.format;
  }

  UseCheckingProvider();
  // A definition made this way starts with a blank ID, which Validate reports; setting one leaves
  // only the messages about the format.
  def->SetActionID("{ID}");
  // Four forms in one text: the conditional on Flag and {Action Name} pass without a message,
  // {Nope} names no property, and "{Tar" has no closing brace, so what follows the brace is
  // reported as unterminated.
  def->SetDescriptionFormat("{?Flag:yes:no} {Nope} {Action Name} {Tar");
  EXPECT_EQ(Messages([&](TStringList& m) { def->Validate(m); }),
            "Property not found from format string : Nope\r\nUnterminated property name in Format string : Tar\r\n");
}

TEST_F(DefinitionsTest, ActionValidationAndEditing) {
  UseCheckingProvider();
  auto def = MakeObject<TQXUserActionDef>("");
  def->SetActionName("  ");
  auto first = def->AddProperty("Path", TQXUserActionPropertyType::ptString, true);
  // AddProperty settles a clash by adding a number, so the second Path becomes Path1.
  // InsertProperty raises instead, and compares without regard to case: "path" clashes with
  // "Path".
  EXPECT_EQ(def->AddProperty("Path", TQXUserActionPropertyType::ptString, false)->GetName(), "Path1");
  EXPECT_EQ(MessageOf([&] { def->InsertProperty(first, "path", TQXUserActionPropertyType::ptString, false); }),
            "Exception: Property : path - already exists!");
  // The new property goes in front of the given one, which makes the order Mode, Path, Path1.
  // After the swap it is Path, Mode, Path1, so index 2 below is Path1.
  auto inserted = def->InsertProperty(first, "Mode", TQXUserActionPropertyType::ptInteger, false);
  EXPECT_EQ(def->IndexOfProperty(inserted), 0);
  def->SwapProperties(inserted, first);
  EXPECT_EQ(def->GetProperty(0)->GetName(), "Path");
  def->GetProperty(2)->SetName("Path");  // an exact duplicate
  // The property is taken as it is, with its blank name; this is where the "Property name is
  // blank" message comes from.
  def->AddExistingProperty(MakeObject<TQXUserActionPropertyDef>());
  def->AddEvent("OnDone");
  // SetName makes no check for clashes, and that is how duplicates reach Validate in this test.
  def->AddEvent("OnDone")->SetName("OnDone");
  EXPECT_EQ(MessageOf([&] { def->InsertEvent(nullptr, "ondone"); }), "Exception: Event : ondone - already exists!");
  def->SetPropertyPageFactory("Factory");
  def->AddPropertyPage("Main");
  def->AddPropertyPage("Main")->SetName("Main");
  // The action's own name and ID come first, then properties, events and pages. Within the
  // properties the list order holds: the duplicate at index 2 is reported before the blank name at
  // index 3. A name of two spaces counts as blank.
  EXPECT_EQ(Messages([&](TStringList& m) { def->Validate(m); }),
            "Action name is blank\r\n"
            "Action ID is blank\r\n"
            "Duplicate property name: Path\r\n"
            "Property name is blank\r\n"
            "Duplicate event name: OnDone\r\n"
            "Property pages cannot be loaded from both a Property Page Factory Class and also from Dorvex.\r\n"
            "Duplicate property page name: Main\r\n");
  def->DeleteProperty(99);  // outside the list: nothing
  def->RemoveEvent(def->GetEvent(0));
  EXPECT_EQ(def->GetEventCount(), 1);
  // An index past the end answers null here, while the package's GetAction raises for one, so
  // callers of this getter have to test the result.
  EXPECT_EQ(def->GetEvent(5), nullptr);
}

TEST_F(DefinitionsTest, PagesKeepControlsVerbatimAndTheirScripts) {
  auto page = MakeObject<TQXUserActionPropertyPageDef>();
  // A page whose controls were never set answers an empty controls element and not an empty text,
  // so the result can be parsed as it stands.
  EXPECT_EQ(page->ControlsXML(), "<controls/>");
  EXPECT_EQ(page->GetControlEventCount(), 0);
  EXPECT_EQ(page->GetReadDataScript()->GetParams()->GetCount(), 3);
  EXPECT_EQ(page->GetValidateScript()->GetScriptType(), TQXScriptType::stFunction);
  // The number of script parameters depends on the kind of page: the read script has two here and
  // three on the page above.
  EXPECT_EQ(MakeObject<TQXUserActionPropertyPageWithScriptDef>()->GetReadDataScript()->GetParams()->GetCount(), 2);
  auto shared = MakeObject<TQXUserSharedPropertyPage>();
  EXPECT_EQ(shared->GetWriteDataScript()->GetParams()->GetParam(2)->GetName(), "Action");

  page->SetName("Main");
  page->SetControlsXML(
      R"(<controls><edit name="edtPath" left="8" caption="A &amp; B"><font bold="true"/></edit></controls>)");
  page->AddControlEvent("edtPath", "OnChange", "Sender");
  // This name differs from the first one only in case, so that the rename further down can show
  // that it changes the first event and leaves this one alone.
  page->AddControlEvent("edtpath", "OnExit", "Sender");
  page->GetReadDataScript()->SetScriptCode("Page.edtPath.Text = Properties.Path;");
  auto copy = MakeObject<TQXUserActionPropertyPageDef>();
  copy->LoadFromXML(page->GetXMLDocument().DocumentElement());
  EXPECT_EQ(copy->ControlsXML(), page->ControlsXML());
  EXPECT_EQ(copy->GetControlEventCount(), 2);
  EXPECT_EQ(copy->GetReadDataScript()->GetScriptCode(), "Page.edtPath.Text = Properties.Path;");
  EXPECT_EQ(copy->GetWriteDataScript()->GetScriptCode(), "");
  EXPECT_EQ(copy->GetXML(), page->GetXML());
  EXPECT_TRUE(copy->GetXML().starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  TXmlDocument doc = copy->GetXMLDocument();
  EXPECT_EQ(copy->GetControlsElement(doc).NodeName(), "controls");

  // Control names are renamed exactly.
  TStringList renames;
  renames.Add("edtPath=edtFile");
  copy->RenameControls(renames);
  EXPECT_EQ(copy->GetControlEvent(0)->GetControlName(), "edtFile");
  EXPECT_EQ(copy->GetControlEvent(1)->GetControlName(), "edtpath");

  // A page element without control events keeps those it has; one with
  // control events replaces them.
  copy->LoadFromXML(Element("<propertypage name=\"Main\"><controls/></propertypage>"));
  EXPECT_EQ(copy->GetControlEventCount(), 2);
  EXPECT_EQ(copy->ControlsXML(), "<controls/>");
  // Deleting a control event that does not exist raises, unlike DeleteProperty on an action, which
  // ignores an index outside its list.
  EXPECT_THROW(copy->DeleteControlEvent(7), Exception);

  // Controls that are not XML cannot be written.
  page->SetControlsXML("<controls><oops></controls>");
  EXPECT_THROW(page->GetXML(), Exception);

  // A reference to a shared page.
  auto proxy = MakeObject<TQXUserActionPropertyPageProxyDef>();
  proxy->SetName("Shared & Co");
  EXPECT_EQ(proxy->GetXML(), "<propertypage name=\"Shared &amp;amp; Co\" sharedpageproxy=\"True\"/>\r\n");
  EXPECT_TRUE(proxy->IsProxy());
  EXPECT_EQ(proxy->GetScriptLanguage(), "VBScript");
}

TEST_F(DefinitionsTest, PageScriptsValidateInTheRightLanguage) {
  auto provider = UseCheckingProvider();
  auto def = MakeObject<TQXUserActionDef>("");
  def->SetActionImplType(TQXUserActionImplType::atComObject);
  def->SetUIScriptLanguage("VBScript");
  auto page = def->AddPropertyPage("Main");
  page->GetReadDataScript()->SetScriptCode("x");
  TStringList messages;
  // The page does not know the action it belongs to, so the caller passes the UI language; the
  // script last given to the provider must then carry it.
  page->Validate(messages, def->GetUIScriptLanguage());
  EXPECT_EQ(provider->Last->GetLanguage(), "VBScript");
  auto shared = MakeObject<TQXUserSharedPropertyPage>();
  shared->GetReadDataScript()->SetScriptCode("y");
  shared->Validate(messages, "VBScript");
  // The shared page was handed VBScript but has its script checked in JavaScript, so the language
  // argument does not decide for this kind of page.
  EXPECT_EQ(provider->Last->GetLanguage(), "JavaScript");
  shared->SetName(" ");
  messages.Clear();
  shared->ValidatePage(messages);
  EXPECT_EQ(messages.Text(), "Property Page name is blank\r\n");
}

TEST_F(DefinitionsTest, OptionsDefaultsElementAndValidation) {
  UseCheckingProvider();
  auto options = MakeObject<TQXUserOptionsDef>();
  EXPECT_EQ(options->GetOptionTitle(), "Options Title");
  // 38 characters are 32 hexadecimal digits, four hyphens and the two braces around them.
  EXPECT_EQ(options->GetOptionGUID().size(), 38u);
  EXPECT_EQ(options->GetOptionsLocation(), TQXOptionsSaveLocation::olMachine);
  EXPECT_EQ(Messages([&](TStringList& m) { options->Validate(m); }), "");

  TXmlDocument document = NewXMLDocument();
  // SaveToXML appends its element below the node it is given, so a root is needed to hold it, and
  // the options element is that root's first child.
  TXmlNode root = document.AppendChild(document.CreateElement("root"));
  options->SaveToXML(document, root);
  const std::string xml = root.FirstChild().Xml();
  EXPECT_EQ(xml.find("<properties"), std::string::npos);
  EXPECT_EQ(xml.find("<optionpages"), std::string::npos);
  EXPECT_NE(xml.find("optionslocation=\"MACHINE\""), std::string::npos);

  // The location is matched exactly: "USER" gives olUser, while "user" is not recognised and falls
  // back to the machine without an error.
  for (const auto& [text, location] :
       {std::pair{"user", TQXOptionsSaveLocation::olMachine}, std::pair{"USER", TQXOptionsSaveLocation::olUser}}) {
    auto o = MakeObject<TQXUserOptionsDef>();
    o->LoadFromXML(Element(std::string("<options optionslocation=\"") + text + "\"/>"));
    EXPECT_EQ(o->GetOptionsLocation(), location) << text;
  }
  auto bad = MakeObject<TQXUserOptionsDef>();
  bad->AddProperty("Kept", TQXUserActionPropertyType::ptString, false);
  // A number that cannot be read raises for options, whereas an action's version and code page
  // fall back to their defaults.
  EXPECT_EQ(MessageOf([&] {
              bad->LoadFromXML(
                  Element(R"(<options framehelptopic="x"><properties><property name="P"/></properties></options>)"));
            }),
            "EConvertError: 'x' is not a valid integer value");
  EXPECT_EQ(bad->GetPropertyCount(), 1);  // nothing of the failed read stays

  options->SetOptionsKeyName("");
  options->AddOptionPage("Settings");
  EXPECT_EQ(options->AddOptionPage("Settings")->GetName(), "Settings1");
  options->GetOptionPage(1)->SetName("Settings");
  options->AddProperty("Level", TQXUserActionPropertyType::ptInteger, false);
  options->AddProperty("Level", TQXUserActionPropertyType::ptInteger, false)->SetName("Level");
  // Pages are reported first, then properties, then the options' own fields. The category was not
  // set before the first Validate either, and that call reported nothing; the message appears only
  // after the key name was emptied and pages and properties were added.
  EXPECT_EQ(Messages([&](TStringList& m) { options->Validate(m); }),
            "Duplicate option page name: Settings\r\n"
            "Duplicate option property name: Level\r\n"
            "Options category is blank\r\n"
            "Options Key Name is blank\r\n");

  auto back = MakeObject<TQXUserOptionsDef>();
  TXmlDocument d2 = NewXMLDocument();
  TXmlNode r2 = d2.AppendChild(d2.CreateElement("root"));
  options->SetIconString("89504E47");
  options->SaveToXML(d2, r2);
  // The duplicate names are still in place and the read accepts them: uniqueness is checked by
  // Validate, not while loading.
  back->LoadFromXML(r2.FirstChild());
  EXPECT_EQ(back->GetOptionPageCount(), 2);
  EXPECT_EQ(back->GetPropertyCount(), 2);
  EXPECT_EQ(back->GetIconString(), "89504E47");
  EXPECT_EQ(back->GetOptionGUID(), options->GetOptionGUID());
}

TEST_F(DefinitionsTest, PropertySetTypes) {
  auto set = MakeObject<TQXUserPropertySetDef>("x.pkg");
  EXPECT_EQ(set->GetTypeName(), "New Property Set - Rename Me!");
  EXPECT_EQ(set->GetID().size(), 38u);
  set->SetTypeName("My Server.Settings v2");
  // The qualified name is the prefix "propertyset." followed by the type name in lower case with
  // spaces and dots taken out, so the only dot left is the one of the prefix.
  EXPECT_EQ(set->GetQualifiedTypeName(), "propertyset.myserversettingsv2");
  set->SetDescription("Where & how");
  set->AddProperty("Host", TQXUserActionPropertyType::ptString, true);
  auto copy = MakeObject<TQXUserPropertySetDef>("");
  copy->LoadFromXML(Element(set->GetXML()));
  EXPECT_EQ(copy->GetXML(), set->GetXML());
  EXPECT_EQ(copy->GetDescription(), "Where & how");

  // One space counts as a blank name, just as the emptied ID does. The copy already has Host from
  // the read, so renaming the added property makes a real duplicate.
  copy->SetTypeName(" ");
  copy->SetID("");
  copy->AddProperty("Host", TQXUserActionPropertyType::ptString, false)->SetName("Host");
  EXPECT_EQ(Messages([&](TStringList& m) { copy->Validate(m); }),
            "PropertySet type name is blank\r\nPropertySet ID is blank\r\nDuplicate property name: Host\r\n");
}
