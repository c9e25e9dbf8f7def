// The action vocabulary and the base class's data: ordinals, construction
// through the factory, stored properties, descriptions, copies and dynamic
// properties.
#include <gtest/gtest.h>

#include "Core/Actions/Kestro.Core.Actions.ActionScript.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Actions/TestActionClasses.h"

namespace Kestro::Core::Testing {
namespace {

// Each number pins a place in its enumeration. Adding or removing a member before that place would
// shift the number and fail here.
TEST(ActionTypes, OrdinalsAndConstantsAreFixed) {
  EXPECT_EQ(static_cast<int>(TQXActionStatus::bsCompletedSkipped), 9);
  EXPECT_EQ(static_cast<int>(TQXActionStatus::bsErrorIgnored), 7);
  EXPECT_EQ(static_cast<int>(TQXActionType::atIncludeProjectAction), 18);
  EXPECT_EQ(static_cast<int>(TStatusTag::Debug), 4);
  EXPECT_EQ(static_cast<int>(TMessageGroupType::gtOther), 5);
  EXPECT_EQ(static_cast<int>(TMonitorBehaviour::mbMatchCountToVariable), 10);
  EXPECT_EQ(static_cast<int>(TQXNextAction::naParentNextSibling), 4);
  EXPECT_STREQ(CRLFToken, "@@-^-@@");
  // The texts are indexed by the enumeration's ordinal, so the array and the enumeration have to
  // keep the same order.
  EXPECT_STREQ(TIncludedAttributesVal[static_cast<int>(TIncludedAttributes::FilesAndDirectories)],
               "Files & directories");
  // Enumerations read and write by name, placeholders included.
  EXPECT_EQ(KsTypeInfo<TQXActionStatus>().EnumName(2), "bsDoNotUseRemoved_CheckCondition");
  EXPECT_EQ(KsTypeInfo<TQXActionType>().EnumValue("atExitLoop"), 17);
}

TEST(ActionTypes, InterfacesAreFoundByTheirGuids) {
  struct {
    const char* Guid;
    const char* Name;
  } cases[] = {{"{810113E1-7E8C-48B0-AAEC-26B8AC8D7B13}", "IQXAction"},
               {"{47E21D1F-09B8-4AC4-A4D8-77D861866C2C}", "IQXActionContext"},
               {"{1F710572-848B-4187-953A-2CF926D21318}", "ITargetsRunning"},
               {"{E09CAE25-BF8E-4A1F-836A-735EB4259CD5}", "IRootAction"},
               {"{91C375E3-1062-4D00-AEB1-7AE5F786D696}", "IQXIteratorAction"},
               {"{5A0D023D-7839-468F-8C50-C3B2CBBB5517}", "ICoreActionService"}};
  for (const auto& c : cases) EXPECT_EQ(InterfaceNameOf(TGUID::FromString(c.Guid)), c.Name) << c.Guid;
  TRef<IQXAction> action = MakeInterface<IQXAction, TScriptedTestAction>();
  void* p = nullptr;
  // The object is asked for a second interface through the first one. The result arrives as an
  // untyped pointer to IStringExpand.
  ASSERT_EQ(action->QueryInterface(IStringExpand::IID, &p), S_OK);
  // A successful QueryInterface hands over a counted reference, which has to be released here or
  // the action would never be freed. The pointer goes back to IStringExpand first, since that is
  // the type it was stored as; a direct cast from void* to IInterface could give a wrong address.
  static_cast<IInterface*>(static_cast<IStringExpand*>(p))->Release();
}

TEST(ActionBase, ConstructionRunsTheMostDerivedClassesSteps) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  ASSERT_EQ(action->GetScriptCount(), 5);
  const char* names[] = {"Condition", "BeforeAction", "AfterAction", "OnStatusMessage", "OnRetry"};
  // The index of an event is its place in the order of declaration, which the loops in the later
  // tests also rely on.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(action->GetScript(i)->GetName(), names[i]);
  EXPECT_EQ(action->GetScript(0)->GetScriptLanguage(), "JavaScript");
  // Created parameters (no Boolean type information on SkipAction).
  auto params = action->GetScriptByName("BeforeAction")->GetParams();
  ASSERT_EQ(params->GetCount(), 2);
  EXPECT_EQ(params->GetParam(1)->GetName(), "SkipAction");
  EXPECT_EQ(params->GetParam(1)->GetParamType(), TScriptParamType::ptVar);
  EXPECT_EQ(params->GetParam(1)->GetParamTypeInfo(), nullptr);

  // A comment action, made by name through its class's factory.
  TRef<IInterface> made = TClassInfo::FindByName("TCommentTestAction")->Create();
  TRef<IQXAction> comment = made.As<IQXAction>();
  ASSERT_TRUE(comment);
  // The Comment class has a single event, against the five of the scripted action, although both
  // are built through the same base class.
  EXPECT_EQ(comment->GetScriptCount(), 1);
  EXPECT_EQ(comment->InternalGetActionName(), "Comment Test");
  EXPECT_FALSE(comment->GetIsRunable());

  // Defaults.
  EXPECT_EQ(action->GetStatusText(), "");
  // The instance ID is the object ID with "0" added, so for an ID of "{A}" it would read "{A}0".
  EXPECT_EQ(action->GetInstanceID(), action->GetObjectID() + "0");
  // Until an ID has been changed, the original ID is the action's own.
  EXPECT_EQ(action->GetOriginalActionID(), action->GetObjectID());
  EXPECT_EQ(action->GetRetryPauseInterval(), 1000u);
  EXPECT_TRUE(action->GetExpandActionLogTitle());
  // With no description set, the getter answers with the action's name.
  EXPECT_EQ(action->GetDescription(), "Scripted Test Action");
  EXPECT_EQ(MakeObject<TQXAction>()->InternalGetActionName(), "CarrowmarkAction");
}

// Writes the action as the root object and returns the XML text. The check is an EXPECT because an
// ASSERT returns without a value, which a function that returns a string cannot do.
std::string WriteKSXML(const TRef<IQXAction>& action) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  EXPECT_TRUE(writer->WriteRootObject(TRef<ISerializable>(action)));
  return writer->SaveAsXMLString();
}

// Searches the text for the whole attribute. With the opening quote in the pattern, "Description"
// does not match "ActionDescription". The search covers the whole document, so a property of a
// child object would count too.
bool HasProperty(const std::string& xml, const std::string& name) {
  return xml.find("name=\"" + name + "\"") != std::string::npos;
}

TEST(ActionBase, StoresOnlyWhatDiffersFromItsDefaults) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  std::string xml = WriteKSXML(TRef<IQXAction>(action));
  for (const char* absent : {"Enabled", "ExpandActionLogTitle", "RetryPauseInterval", "NodeCollapsed", "Description",
                             "ActionLogTitle", "InstanceID", "ErrorCount"})
    EXPECT_FALSE(HasProperty(xml, absent)) << absent;
  EXPECT_TRUE(HasProperty(xml, "ActionTextColor"));     // written even at 0
  EXPECT_TRUE(HasProperty(xml, "ActionDescription"));   // written, never read back
  EXPECT_EQ(xml.find("action.script"), std::string::npos);  // empty script events are not written

  action->SetEnabled(false);
  // The default is 1000, so 5 has to be written.
  action->SetRtryPauseInterval(5);
  action->SetDescription("Copy the files");
  // Asking for the event makes it, and the text set on it is what gets it written.
  action->GetScriptByName("OnRetry")->SetScript("return true;");
  xml = WriteKSXML(TRef<IQXAction>(action));
  for (const char* present : {"Enabled", "RetryPauseInterval", "Description"})
    EXPECT_TRUE(HasProperty(xml, present)) << present;
  EXPECT_NE(xml.find("return true;"), std::string::npos);
}

TEST(ActionBase, ReadBackKeepsStandardEventsAndIgnoresUnknownProperties) {
  // The reader creates objects from the class names in the text, so the classes have to be
  // registered before it runs.
  EnsureTestClassesRegistered();
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  action->SetDescription("Copy");
  action->SetMaxRetryAttempts(3);
  action->GetScriptByName("AfterAction")->SetScript("x");
  std::string xml = WriteKSXML(TRef<IQXAction>(action));
  // A property this class does not know is passed over.
  size_t pos = xml.find("<Property");
  // The unknown property goes in front of the first known one. The reader therefore has to carry
  // on after it for the checks below to hold.
  xml.insert(pos, "<Property name=\"NoSuchProperty\" type=\"string\">v</Property>");

  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  ASSERT_TRUE(reader->LoadFromXMLString(xml));
  TRef<IQXAction> read = reader->ReadRootObject(nullptr, nullptr).As<IQXAction>();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetDescription(), "Copy");
  EXPECT_EQ(read->GetMaxRetryAttempts(), 3u);
  // The new object takes over the stored ID. The original ID follows it, so the ID the object was
  // first made with leaves no trace.
  EXPECT_EQ(read->GetObjectID(), action->GetObjectID());
  EXPECT_EQ(read->GetOriginalActionID(), action->GetObjectID());
  // The event that was read took its declared place, so the count stays at 5 and does not grow to
  // 6.
  ASSERT_EQ(read->GetScriptCount(), 5);
  EXPECT_EQ(read->GetScriptByName("AfterAction")->GetScript(), "x");
  // Parameters are declared again on reading, with their Boolean types.
  auto params = read->GetScriptByName("AfterAction")->GetParams();
  ASSERT_EQ(params->GetCount(), 3);
  // Type information is compared by address: both sides have to refer to the same object.
  EXPECT_EQ(params->GetParamByName("ActionResult")->GetParamTypeInfo(), &TypeInfos::Boolean());
}

TEST(ActionBase, AnUnknownStoredClassReadsAsNothing) {
  EnsureTestClassesRegistered();
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  std::string xml = WriteKSXML(TRef<IQXAction>(action));
  size_t pos = xml.find("Class=\"");
  ASSERT_NE(pos, std::string::npos);
  // Replaces the attribute from its first letter to its closing quote. The 7 skips the characters
  // of Class=" so that the search finds the closing quote and not the opening one. With
  // Class="TFoo" at 10, the closing quote is at 21 and the length is 21 - 10 + 1 = 12.
  xml.replace(pos, xml.find('"', pos + 7) - pos + 1, "Class=\"TNoSuchAction\"");
  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  ASSERT_TRUE(reader->LoadFromXMLString(xml));
  // The text loads without an error and the read gives null, so a caller has to test the object as
  // well as the result of loading.
  EXPECT_FALSE(reader->ReadRootObject(nullptr, nullptr));
  EXPECT_EQ(action->GetErrorActionDescription(), "Scripted Test Action");
}

TEST(ActionBase, AValueThatDoesNotFitItsTypeLeavesTheOtherData) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  // The cast goes by way of IQXAction to name one path to IInterface, which a class with several
  // interfaces can inherit more than once.
  IInterface* self = static_cast<IQXAction*>(action.Get());
  const TClassInfo& cls = TScriptedTestAction::StaticClassInfo();
  // These two values are set first, so that the checks at the end can show that the failed
  // conversions did not touch them.
  action->SetMaxRetryAttempts(2);
  action->SetDescription("Kept");
  SetPropAsString(self, cls.FindProperty("Enabled"), "not a Boolean");      // unreadable: unchanged
  SetPropAsString(self, cls.FindProperty("PauseInterval"), "twelve");       // not a number: 0
  EXPECT_TRUE(action->GetEnabled());
  EXPECT_EQ(action->GetPauseInterval(), 0u);
  EXPECT_EQ(action->GetMaxRetryAttempts(), 2u);
  EXPECT_EQ(action->GetDescription(), "Kept");
}

TEST(ActionBase, DescriptionsAndTitlesFollowTheirDefaults) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  // A text that differs from the default in letter case alone counts as no description: the getter
  // gives the default's own spelling and nothing is written.
  action->SetDescription("SCRIPTED TEST ACTION");
  EXPECT_EQ(action->GetDescription(), "Scripted Test Action");
  EXPECT_FALSE(HasProperty(WriteKSXML(TRef<IQXAction>(action)), "Description"));
  action->SetDescription("Build");
  // The log title follows the description in the same way. A title equal to it is not stored, and
  // one that differs is kept.
  action->SetActionLogTitle("Build");
  EXPECT_EQ(action->GetActionLogTitle(), "Build");
  EXPECT_FALSE(HasProperty(WriteKSXML(TRef<IQXAction>(action)), "ActionLogTitle"));
  action->SetActionLogTitle("Build step");
  EXPECT_EQ(action->GetActionLogTitle(), "Build step");

  // A larger value is cut to the upper limit without an error: 20000000 becomes 18000000.
  action->SetPauseInterval(20000000);
  EXPECT_EQ(action->GetPauseInterval(), 18000000u);
}

TEST(ActionBase, DesignerListsHaveTheirFixedLines) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  TStringList alias;
  // The list mixes group headings in square brackets with lines of the form property=caption. It
  // ends with a heading made from the action's name.
  action->GetPropertyAlias(alias);
  ASSERT_GE(alias.Count(), 3);
  EXPECT_EQ(alias[0], "[Behaviour]");
  EXPECT_EQ(alias[2], "IgnoreFailure=Ignore Failure");
  EXPECT_EQ(alias[alias.Count() - 1], "[Scripted Test Action]");
  TStringList hidden;
  action->GetHiddenProperties(hidden);
  EXPECT_GE(hidden.IndexOf("ImpersonatePassword"), 0);  // cannot impersonate
  // A negative index means that the name is not in the list, so IgnoreFailure stays visible.
  EXPECT_LT(hidden.IndexOf("IgnoreFailure"), 0);
  const TClassInfo& cls = TScriptedTestAction::StaticClassInfo();
  EXPECT_FALSE(action->ShowInCodeComplete(cls.FindProperty("Condition")));
  EXPECT_FALSE(action->ShowInCodeComplete(cls.FindProperty("enabled")));
  EXPECT_TRUE(action->ShowInCodeComplete(cls.FindProperty("Folder")));
}

TEST(ActionBase, CloneCopiesThroughKSXML) {
  // The copy is made by writing the action and reading it back, so the reader has to know the
  // classes here too.
  EnsureTestClassesRegistered();
  TRef<TScriptedTestAction> parent = MakeObject<TScriptedTestAction>();
  TRef<TScriptedTestAction> child = MakeObject<TScriptedTestAction>();
  child->SetParent(TRef<IQXAction>(parent));
  parent->SetDescription("Parent");
  parent->CreateBreakPoint();
  parent->GetBreakPoint()->SetPassCount(4);
  child->CreateBreakPoint();

  // The first argument says whether children are copied, the third whether the copy gets a new ID.
  // Here the parent is copied alone, under a new ID.
  TRef<IQXAction> bare = parent->CloneAction(false, nullptr, true);
  EXPECT_EQ(bare->GetChildActionCount(), 0);
  EXPECT_NE(bare->GetObjectID(), parent->GetObjectID());
  // The original ID leads from the copy back to the action it was made from.
  EXPECT_EQ(bare->GetOriginalActionID(), parent->GetObjectID());
  EXPECT_EQ(bare->GetDescription(), "Parent");
  ASSERT_TRUE(bare->GetBreakPoint());
  EXPECT_EQ(bare->GetBreakPoint()->GetPassCount(), 4);
  // The break point is copied as an object of its own with its pass count, but without the ID of
  // an action.
  EXPECT_EQ(bare->GetBreakPoint()->GetActionID(), "");
  EXPECT_FALSE(SameObject(bare->GetBreakPoint(), parent->GetBreakPoint()));

  TRef<IQXAction> deep = parent->CloneAction(true, nullptr, false);
  // Without new IDs the copy has the same ID as its source, so the ID alone no longer tells the
  // two apart.
  EXPECT_EQ(deep->GetObjectID(), parent->GetObjectID());
  ASSERT_EQ(deep->GetChildActionCount(), 1);
  // The copied child belongs to the copied parent and not to the source, and it brings its own
  // break point along.
  EXPECT_TRUE(SameObject(deep->GetChildAction(0)->GetParent(), deep));
  EXPECT_TRUE(deep->GetChildAction(0)->GetBreakPoint());
}

TEST(ActionBase, OriginalIDIsTheIDBeforeItsLastChange) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  const std::string made = action->GetObjectID();
  EXPECT_EQ(action->GetOriginalActionID(), made);
  // Setting an ID does not touch the original ID, which is still the one the action was made with.
  action->SetObjectID("{read}");
  EXPECT_EQ(action->GetOriginalActionID(), made);
  // Loaded takes the present ID as the original. From here on "{read}" is the value that the
  // action can return to.
  action->Loaded();
  EXPECT_EQ(action->GetOriginalActionID(), "{read}");
  // ResetID changes the object ID and keeps the original, so RestoreID can bring "{read}" back.
  action->ResetID();
  EXPECT_NE(action->GetObjectID(), "{read}");
  EXPECT_EQ(action->GetOriginalActionID(), "{read}");
  action->RestoreID();
  EXPECT_EQ(action->GetObjectID(), "{read}");
  // ResetAllIDs replaces both IDs with the same new value, which gives up the link to "{read}".
  action->ResetAllIDs();
  EXPECT_NE(action->GetObjectID(), "{read}");
  EXPECT_EQ(action->GetOriginalActionID(), action->GetObjectID());
}

TEST(ActionBase, ChildrenLoseTheirParentWhenItGoes) {
  TRef<TScriptedTestAction> parent = MakeObject<TScriptedTestAction>();
  TRef<TScriptedTestAction> first = MakeObject<TScriptedTestAction>();
  TRef<TScriptedTestAction> second = MakeObject<TScriptedTestAction>();
  first->SetParent(TRef<IQXAction>(parent));
  second->SetParent(TRef<IQXAction>(parent));
  EXPECT_TRUE(SameObject(second->GetParent(), parent));
  // Setting another parent moves the action below it; no separate step to leave the old parent is
  // needed.
  second->SetParent(TRef<IQXAction>(first));
  EXPECT_TRUE(SameObject(second->GetParent(), first));
  // The second action goes back, so that both are direct children when the parent goes.
  second->SetParent(TRef<IQXAction>(parent));
  // This drops the last reference to the parent. The children do not keep it alive, and their link
  // to it has to become null rather than point at a destroyed object.
  parent = nullptr;
  EXPECT_FALSE(first->GetParent());
  EXPECT_FALSE(second->GetParent());
  // Having no parent does not make an action a root action.
  EXPECT_FALSE(first->GetIsRootAction());
}

TEST(ActionBase, DynamicPropertiesMustBePublished) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  // The exception is caught by hand because its message is checked, while EXPECT_THROW looks at
  // the type alone. FAIL covers the case in which nothing is thrown.
  try {
    action->RegisterDynamicProperty("NoSuchProp");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot register dynamic property NoSuchProp. Property does not exist.");
  }
  action->RegisterDynamicProperty("Folder");
  // Registering the same property again in another letter case has to pass without an exception.
  action->RegisterDynamicProperty("FOLDER");
  // Without a project nothing can be stored: one Error (outside a run it is
  // dropped) and a false result.
  EXPECT_FALSE(action->SaveDynamicProperties());
  action->ClearDynamicProperties();
  // With no dynamic property left there is nothing to store, so saving succeeds even without a
  // project.
  EXPECT_TRUE(action->SaveDynamicProperties());
}

TEST(ActionScripts, TextsAndBreakPointLines) {
  TRef<IQXActionScript> script = CreateScriptObject();
  EXPECT_EQ(script->GetScriptLanguage(), "JavaScript");
  // SetScript takes off one line break at the end of the text: of the two given here, one is left.
  script->SetScript("x\r\n\r\n");
  EXPECT_EQ(script->GetScript(), "x\r\n");
  // The store is a list of line numbers separated by commas. Pieces that are not numbers are
  // passed over, here "x" and the empty one after the last comma, which leaves 3 and 7.
  script->SetBreakPointsStore("3,x,7,");
  ASSERT_EQ(script->GetBreakPointCount(), 2);
  EXPECT_EQ(script->GetBreakPointLine(0), 3);
  EXPECT_EQ(script->GetBreakPointLine(1), 7);
  // A new store replaces the earlier lines and does not add to them.
  script->SetBreakPointsStore("");
  EXPECT_EQ(script->GetBreakPointCount(), 0);
  // The lines keep the order in which they were added, and a line already there is not added
  // again, so 5, 2, 5 is stored as "5,2".
  script->AddBreakPoint(5);
  script->AddBreakPoint(2);
  script->AddBreakPoint(5);
  EXPECT_EQ(script->GetBreakPointsStore(), "5,2");
  EXPECT_THROW(script->GetBreakPointLine(2), Exception);
}

TEST(ActionScripts, EventsAreMadeWhenFirstAskedFor) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  const char* names[] = {"Condition", "BeforeAction", "AfterAction", "OnStatusMessage", "OnRetry"};
  // Declared in order, none made: nothing to store, nothing to run.
  for (int i = 0; i < 5; ++i) {
    // Neither asking for an index nor FindMadeScript makes the event, so the loop leaves the
    // action as it was. GetScript and GetScriptByName would make it.
    EXPECT_EQ(action->GetIndexOfScript(names[i]), i);
    EXPECT_FALSE(action->FindMadeScript(names[i])) << names[i];
  }
  int stored = 0;
  // GetChildren passes on the made events, which is what a writer would store. Each child that is
  // a script adds 1, so the sum is 0 while none is made.
  action->GetChildren([&](const TRef<ISerializable>& child) { stored += child.As<IQXActionScript>() ? 1 : 0; });
  EXPECT_EQ(stored, 0);
  EXPECT_FALSE(action->ActionHasScript());
  EXPECT_FALSE(action->ActionHasCondition());

  // Asking by another letter case makes the event under its declared name,
  // with its standard parameters, once.
  TRef<IQXActionScript> after = action->GetScriptByName("afteraction");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->GetName(), "AfterAction");
  EXPECT_EQ(after->GetScriptLanguage(), "JavaScript");
  auto params = after->GetParams();
  ASSERT_EQ(params->GetCount(), 3);
  EXPECT_EQ(params->GetParam(2)->GetName(), "Continue");
  EXPECT_EQ(params->GetParam(2)->GetParamTypeInfo(), &TypeInfos::Boolean());
  EXPECT_TRUE(SameObject(action->FindMadeScript("AfterAction"), after));
  // All the ways of asking lead to the one object made above, with index 2 being its declared
  // place.
  EXPECT_TRUE(SameObject(action->GetScript(2), after));
  // This gives back the same event but declares its three parameters once more, so 3 become 6.
  EXPECT_TRUE(SameObject(action->AddAfterActionScript(), after));
  EXPECT_EQ(params->GetCount(), 6);  // every declaration adds the set again
  EXPECT_FALSE(action->FindMadeScript("OnRetry"));

  // A default language set for the action reaches events not yet made.
  action->SetDefaultScriptLang("Python");
  // The loop takes in index 2, which was already made with JavaScript, so the new language is
  // expected on made events too.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(action->GetScript(i)->GetScriptLanguage(), "Python");
}

TEST(ActionScripts, ReadEventsReplaceOnlyOnAnExactName) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  TRef<IQXActionScript> lower = CreateScriptObject();
  // The name differs from the declared "OnRetry" in letter case. GetScriptByName would accept it,
  // but a script that is added has to match exactly: the count stays at 5 and OnRetry stays empty.
  lower->SetName("onretry");
  lower->SetScript("lower");
  action->AddChildObject(TRef<ISerializable>(lower));
  EXPECT_EQ(action->GetScriptCount(), 5);
  EXPECT_EQ(action->GetScriptByName("OnRetry")->GetScript(), "");

  TRef<IQXActionScript> before = CreateScriptObject();
  before->SetName("BeforeAction");
  before->SetScript("skip()");
  action->AddChildObject(TRef<ISerializable>(before));
  EXPECT_EQ(action->GetIndexOfScript("BeforeAction"), 1);
  // The object that was added becomes the event itself and is not copied into it.
  EXPECT_TRUE(SameObject(action->GetScript(1), before));
  // Taking the place of a declared event also gives the script that event's parameters, with their
  // Boolean types.
  EXPECT_EQ(before->GetParams()->GetParamByName("SkipAction")->GetParamTypeInfo(), &TypeInfos::Boolean());
  EXPECT_TRUE(action->ActionHasScript());

  TRef<IQXActionScript> extra = CreateScriptObject();
  extra->SetName("OnCustom");
  action->AddChildObject(TRef<ISerializable>(extra));
  // A name that matches no declared event is added at the end, as the sixth.
  EXPECT_EQ(action->GetScriptCount(), 6);

  TRef<TCommentTestAction> comment = MakeObject<TCommentTestAction>();
  comment->AddChildObject(TRef<ISerializable>(extra));
  // A Comment does not take the script, so its count stays at 1.
  EXPECT_EQ(comment->GetScriptCount(), 1);

  TRef<TScriptedTestAction> conditionOnly = MakeObject<TScriptedTestAction>();
  conditionOnly->GetCondition()->SetScript("a == 1");
  // The two questions are separate: a condition does not count as a script, so code that needs to
  // know about both has to ask both.
  EXPECT_FALSE(conditionOnly->ActionHasScript());
  EXPECT_TRUE(conditionOnly->ActionHasCondition());
}

// A script the action will never run stays where a check of the project
// finds it: under a name it never declared (kept, not raised), or not
// taken at all (a name that differs from an event's only in letter case,
// any script of a Comment). Asking about the events makes none of them.
TEST(ActionScripts, ScriptsTheActionNeverRaisesAreKeptForTheCheck) {
  TRef<TScriptedTestAction> action = MakeObject<TScriptedTestAction>();
  // Hands the target a script with some text, as a reader would. It is generic because the targets
  // are of two classes, and it returns the script so that the test can check for this very object
  // later.
  auto read = [](auto& target, const char* name) {
    TRef<IQXActionScript> script = CreateScriptObject();
    script->SetName(name);
    script->SetScript("x = 1;");
    target->AddChildObject(TRef<ISerializable>(script));
    return script;
  };
  TRef<IQXActionScript> misspelt = read(action, "BeforeActoin");
  TRef<IQXActionScript> lower = read(action, "onretry");
  read(action, "AfterAction");
  // The misspelt name takes a sixth place, "onretry" takes none, and "AfterAction" fills the place
  // it already has: 5 + 1 = 6.
  ASSERT_EQ(action->GetScriptCount(), 6);
  std::string raised;
  for (int32_t i = 0; i < 6; ++i)
    if (action->GetScriptRaised(i)) raised += action->GetScriptName(i) + " ";
  // The names come in declared order, each followed by a space. The misspelt one at index 5 is
  // missing because the action does not raise it.
  EXPECT_EQ(raised, "Condition BeforeAction AfterAction OnStatusMessage OnRetry ");
  EXPECT_FALSE(action->GetScriptRaised(5));
  // GetMadeScript gives what is there and makes nothing, so a check of the project can use it
  // without changing the action.
  EXPECT_TRUE(SameObject(action->GetMadeScript(5), misspelt));
  EXPECT_FALSE(action->GetMadeScript(1));  // declared, never made
  EXPECT_TRUE(SameObject(action->GetMadeScript(2), action->FindMadeScript("AfterAction")));
  // The script that was not taken is still held, in a list of its own, so it can be reported.
  ASSERT_EQ(action->GetDroppedScripts().size(), 1u);
  EXPECT_TRUE(SameObject(action->GetDroppedScripts()[0], lower));

  TRef<TCommentTestAction> comment = MakeObject<TCommentTestAction>();
  TRef<IQXActionScript> onComment = read(comment, "Condition");
  EXPECT_EQ(comment->GetScriptCount(), 1);
  // The Comment has one event, but the script does not become it. The place stays unmade and the
  // script goes to the dropped ones.
  EXPECT_FALSE(comment->GetMadeScript(0));
  ASSERT_EQ(comment->GetDroppedScripts().size(), 1u);
  EXPECT_TRUE(SameObject(comment->GetDroppedScripts()[0], onComment));
}

}  // namespace
}  // namespace Kestro::Core::Testing
