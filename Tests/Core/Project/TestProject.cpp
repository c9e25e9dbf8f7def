// The project object and the project proxy.
#include <gtest/gtest.h>

#include <regex>

#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.List.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Core/Project/Kestro.Core.Project.Proxy.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Project/Kestro.Core.Project.Validation.h"
#include "Core/Project/ProjectTestSupport.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

TRef<TQXProject> NewProject() { return MakeObject<TQXProject>(); }

// regex_match has to cover the whole text: braces, upper-case hex digits and groups of 8-4-4-4-12.
// "{X}" or a lower-case ID fails.
bool IsGuid(const std::string& s) {
  return std::regex_match(s, std::regex(R"(\{[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\})"));
}

// Writes the object to an XML document in memory and reads a new object from it, without a file. A
// failed write throws here, so it is not mistaken for a reading error; callers check the result
// for null themselves.
TRef<ISerializable> RoundTrip(const TRef<ISerializable>& obj) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  if (!writer->WriteRootObject(obj)) throw Exception("KSXML write failed");
  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  reader->LoadFromXMLDoc(writer->GetXMLDocument());
  return reader->ReadRootObject(nullptr, nullptr);
}

}  // namespace

// Pins the state of a project that was neither loaded nor saved, then the fallback of its ID and
// the rule for runtime defined variables.
TEST(Project, ANewProject) {
  TRef<TQXProject> project = NewProject();
  // A new project counts as modified before anything is changed, since it has never been saved.
  EXPECT_TRUE(project->GetModified());
  EXPECT_EQ(project->GetFileName(), "");
  // Until an ID is set, the project ID is the object ID.
  EXPECT_EQ(project->GetProjectID(), project->GetObjectID());
  EXPECT_TRUE(IsGuid(project->GetProjectID()));
  EXPECT_EQ(project->GetCryptoAlgorithm(), TCryptoAlgorithm::Blowfish);
  EXPECT_EQ(project->GetProjectGlobalScriptCount(), 0);
  EXPECT_EQ(project->GetVariables()->GetName(), "Project");
  EXPECT_EQ(project->GetVariables()->GetNameSpaceScope(), TVariableScope::vtProject);
  // A project starts with one action list, which is also the start list; its root action already
  // leads back to the project.
  ASSERT_EQ(project->GetActionLists()->GetCount(), 1);
  EXPECT_EQ(project->GetActionLists()->GetStartActionList()->GetRootAction()->GetProject().Get(),
            static_cast<IQXProject*>(project.Get()));
  EXPECT_FALSE(project->GetProjectHasActions());
  // An empty ID restores the fallback to the object ID.
  project->SetProjectID("");
  EXPECT_EQ(project->GetProjectID(), project->GetObjectID());
  // Text that is not a GUID is taken as it stands.
  project->SetProjectID("{X}");
  EXPECT_EQ(project->GetProjectID(), "{X}");
  // Runtime defined variables are accepted only by a project marked as included; otherwise the
  // call throws.
  EXPECT_EQ(KestroTest::MessageOf([&] {
              project->AddRuntimeDefinedVariable("X", TVariableType::btString, "", "", false, false, false);
            }),
            "Exception: AddRuntimeDefinedVariable should not be called on a project which is not include another "
            "project.");
  // The same call now succeeds, and the variable goes into a namespace of its own with a fixed
  // group name.
  project->SetIsIncluded(true);
  project->AddRuntimeDefinedVariable("X", TVariableType::btString, "", "d", false, false, false);
  TRef<IVariable> x = project->GetRuntimeDefinedVariables()->GetVariable("X");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->GetGroupName(), "Runtime Defined");
  EXPECT_EQ(x->GetDefaultValue(), "d");
}

// Scripts are looked up by language or by index, and the two behave differently on a miss: a
// language creates its script, an index throws.
TEST(Project, GlobalScriptsByLanguage) {
  TRef<TQXProject> project = NewProject();
  // Asking for a language that has no script yet creates it, so this getter changes the count.
  TRef<IQXProjectGlobalScript> vb = project->GetProjectGlobalScript("VBScript");
  // The language is matched without regard to case. The same object comes back and the count stays
  // 1.
  EXPECT_EQ(project->GetProjectGlobalScript("vbscript").Get(), vb.Get());
  EXPECT_EQ(project->GetProjectGlobalScriptCount(), 1);
  // Blanks only: the script counts as present in the project but is treated as empty when the
  // project is written.
  project->GetProjectGlobalScript("PowerShell")->SetScript("   ");
  EXPECT_EQ(project->GetProjectGlobalScriptCount(), 2);
  vb->SetScript("x = 1");
  int scripts = 0;
  // GetChildren hands each child that would be serialized to the callback. Of the two scripts only
  // the VBScript one has content.
  project->GetChildren([&](const TRef<ISerializable>& c) {
    if (c.As<IQXProjectGlobalScript>()) ++scripts;
  });
  EXPECT_EQ(scripts, 1);  // the blank script is not written
  // Only indexes 0 and 1 exist here.
  EXPECT_THROW(project->GetProjectGlobalScript(5), EArgumentOutOfRangeException);
}

TEST(Project, CryptoLevelAndEditPassword) {
  TRef<TQXProject> project = NewProject();
  // Reached through reflection because IsStored decides whether the writer puts the property into
  // the file; at its default it is left out.
  const TPropInfo* level = TQXProject::StaticClassInfo().FindProperty("CryptoLevel");
  ASSERT_TRUE(level);
  EXPECT_FALSE(level->IsStored(static_cast<IQXProject*>(project.Get())));
  // Of these values 1 selects AES256, while 2 and 0 give Blowfish. The order matters: 2 comes
  // right after 1, so it shows that the setter really switches back.
  for (auto [written, expected] : {std::pair{1, TCryptoAlgorithm::AES256}, std::pair{2, TCryptoAlgorithm::Blowfish},
                                   std::pair{0, TCryptoAlgorithm::Blowfish}}) {
    project->SetCryptoLevel(written);
    EXPECT_EQ(project->GetCryptoAlgorithm(), expected) << written;
  }
  project->SetCryptoLevel(1);
  // Away from the default the property has to be stored, or a saved project would come back with
  // Blowfish.
  EXPECT_TRUE(level->IsStored(static_cast<IQXProject*>(project.Get())));
  project->SetEditPassword("secret");
  // The stored form must be filled and must not contain the plain text, while GetEditPassword
  // gives the text back.
  EXPECT_NE(project->GetEncryptedEditPassword(), "");
  EXPECT_EQ(project->GetEncryptedEditPassword().find("secret"), std::string::npos);
  EXPECT_EQ(project->GetEditPassword(), "secret");
  // An empty password clears the stored form too; it is not encrypted into some non-empty text
  // that would look like a password.
  project->SetEditPassword("");
  EXPECT_EQ(project->GetEncryptedEditPassword(), "");
  EXPECT_EQ(project->GetEditPassword(), "");
}

// Fills each kind of content a project holds (plain properties, password, variable, script, action
// lists with an action) and checks it on a second object. The later checks cover links between
// objects, which are rebuilt on reading.
TEST(Project, StoredAndReadBackThroughKSXML) {
  TRef<TQXProject> project = NewProject();
  project->SetName("Demo");
  project->SetProjectAuthor("Me");
  project->SetProjectNotes("Notes");
  project->SetCryptoLevel(1);
  project->SetEditPassword("pw");
  project->GetVariables()->AddVariable("V", "", TVariableType::btString, "", "vd", false, false, false, "", "");
  project->GetProjectGlobalScript("JavaScript")->SetScript("var a;");
  TRef<ITarget> build = project->GetActionLists()->AddNewActionList("Build");
  // The reader can create this action only because ProjectTestEnvironment registered its class
  // with the serialization registry.
  AddActionTo<TRunActionListAction>(build->GetRootAction());

  TRef<IQXProject> back = RoundTrip(project.As<ISerializable>()).As<IQXProject>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetName(), "Demo");
  EXPECT_EQ(back->GetProjectAuthor(), "Me");
  EXPECT_EQ(back->GetProjectNotes(), "Notes");
  EXPECT_EQ(back->GetProjectID(), project->GetProjectID());
  EXPECT_EQ(back->GetCryptoAlgorithm(), TCryptoAlgorithm::AES256);
  // The password is readable again although the algorithm is not the default one, so level and
  // encrypted text have to agree after loading.
  EXPECT_EQ(back->GetEditPassword(), "pw");
  ASSERT_TRUE(back->GetVariables()->GetVariable("V"));
  EXPECT_EQ(back->GetVariables()->GetVariable("V")->GetDefaultValue(), "vd");
  ASSERT_EQ(back->GetProjectGlobalScriptCount(), 1);
  EXPECT_EQ(back->GetProjectGlobalScript("javascript")->GetScript(), "var a;");
  // "Default" and "Build". A count of 3 would mean that the list a new project starts with was
  // kept beside the ones read.
  ASSERT_EQ(back->GetActionLists()->GetCount(), 2);
  EXPECT_EQ(back->GetActionLists()->GetListByIndex(0)->GetListName(), "Default");
  TRef<ITarget> backBuild = back->GetActionLists()->GetListByName("Build");
  ASSERT_TRUE(backBuild);
  EXPECT_EQ(backBuild->GetActionCount(), 1);
  // The child action must lead to the project that was read, not to the one that was written.
  EXPECT_EQ(backBuild->GetRootAction()->GetChildAction(0)->GetProject().Get(), back.Get());
  // The list's parameters are chained to the new project's variables, so names not found in the
  // list resolve there.
  EXPECT_EQ(backBuild->GetParameters()->GetParentNamespace().Get(), back->GetVariables().Get());
}

// Sets up two clashes, one between two action lists and one between an action and the project
// itself, and checks that references to a renamed list are renamed with it.
TEST(Project, DuplicateIDsAreMadeUnique) {
  TRef<TQXProject> project = NewProject();
  const std::string dup = "{00000000-0000-0000-0000-000000000001}";
  TRef<ITarget> first = project->GetActionLists()->GetStartActionList();
  TRef<ITarget> second = project->GetActionLists()->AddNewActionList("Second");
  // From here the two lists share one ID, so anything that names it is ambiguous until the repair.
  first->SetTargetID(dup);
  second->SetTargetID(dup);
  project->GetActionLists()->FixUpIds();
  TRef<TRunActionListAction> run = AddActionTo<TRunActionListAction>(first->GetRootAction());
  // This property and the dependency below both name the shared ID; the repair has to find both
  // kinds of reference.
  run->ActionListID = "{00000000-0000-0000-0000-000000000001}";
  first->GetDependencies()->Add(dup, nullptr, false, true);
  TRef<TRunActionListAction> sameID = AddActionTo<TRunActionListAction>(first->GetRootAction());
  // The action takes the project's own object ID, so the check has to include the project and not
  // just compare actions with each other.
  sameID->SetObjectID(project->GetObjectID());

  // One message for each repaired ID, the list's before the action's.
  std::vector<std::string> messages = project->ValidateProjectIDs();
  ASSERT_EQ(messages.size(), 2u);
  // The later list gets the new ID; the look-up by that ID below confirms it.
  std::string newID = second->GetTargetID();
  EXPECT_NE(newID, dup);
  EXPECT_EQ(messages[0], "Duplicate target id [" + dup + "] found. Updated to [" + newID + "] so that it is unique.");
  // References follow the renamed list: both named the shared ID and now name the second list, not
  // the first.
  EXPECT_EQ(run->ActionListID, newID);
  EXPECT_EQ(first->GetDependencies()->GetItem(0)->GetTargetID(), newID);
  EXPECT_EQ(project->GetActionLists()->GetListByTargetID(newID).Get(), second.Get());
  EXPECT_EQ(messages[1].rfind("Duplicate action id [" + project->GetObjectID() + "] found. Updated to [", 0), 0u);
  EXPECT_NE(sameID->GetObjectID(), project->GetObjectID());
  // A second pass finds nothing, so the repair leaves no new clash behind.
  EXPECT_TRUE(project->ValidateProjectIDs().empty());
}

// Variables and project objects are both reached by name in expressions, so a name used for both
// is reported.
TEST(Project, AnObjectNamedLikeAVariableIsReported) {
  TRef<TQXProject> project = NewProject();
  project->GetVariables()->AddVariable("Files", "", TVariableType::btString, "", "", false, false, false, "", "");
  project->GetProjectObjectService()->RegisterObject(MakeObject<TFakeFileSet>("Files", std::vector<std::string>{}));
  // Given no list, ValidateProject obtains one from the registered type. The cast works because
  // ProjectTestEnvironment registered TRecordingErrorList.
  TRef<TRecordingErrorList> errors = project->ValidateProject(nullptr).As<TRecordingErrorList>();
  ASSERT_TRUE(errors);
  // Entries without errors (the action lists' own validation) are left out.
  std::vector<TRecordedError> withErrors;
  for (const TRecordedError& r : errors->Records)
    if (!r.Errors.empty()) withErrors.push_back(r);
  ASSERT_EQ(withErrors.size(), 1u);
  // An entry needs an action, and a project object is none, so the error hangs on the root action
  // of the first list.
  EXPECT_EQ(withErrors[0].Action.Get(), project->GetActionLists()->GetListByIndex(0)->GetRootAction().Get());
  ASSERT_EQ(withErrors[0].Errors.size(), 1u);
  // The quoted object name stands before the equals sign. The message has two blanks after the
  // second name, and the comparison is exact.
  EXPECT_EQ(withErrors[0].Errors[0], "\"Files\"=FileSetObject \"Files\"  has the same name as a Runvale variable.");
}

// The index of a file set is its position among all project objects, so indexes have gaps where
// other objects stand.
TEST(Project, FileSetLookUpsCountEveryObject) {
  TRef<TQXProject> project = NewProject();
  auto service = project->GetProjectObjectService();
  service->RegisterObject(MakeObject<TFakeProjectObject>("Props", "PropertySetObject"));
  service->RegisterObject(MakeObject<TFakeFileSet>("A", std::vector<std::string>{"a1"}));
  service->RegisterObject(MakeObject<TFakeFileSet>("B", std::vector<std::string>{"b1", "b2"}));
  // Props is 0, A is 1 and B is 2; the name is matched without regard to case.
  EXPECT_EQ(project->GetFileSetIndex("b"), 2);
  EXPECT_EQ(project->GetFileSetByIndex(2)->Get_Name(), "B");
  // Position 0 exists but holds a property set, so the answer is null, just as for the positions
  // outside the list below.
  EXPECT_EQ(project->GetFileSetByIndex(0).Get(), nullptr);
  EXPECT_EQ(project->GetFileSetByIndex(-1).Get(), nullptr);
  EXPECT_EQ(project->GetFileSetByIndex(3).Get(), nullptr);
  // The name exists, but not as a file set, so it counts as not found.
  EXPECT_EQ(project->GetFileSetIndex("Props"), -1);
  // The list, unlike the index, holds the file sets alone: A and B.
  EXPECT_EQ(project->GetFileSetList()->GetCount(), 2);
  EXPECT_EQ(project->GetFileSetByName("a")->GetCount(), 1);
}

// What the expression language reads of a project comes from the real
// object.
TEST(Project, TheExpressionLanguageReadsTheRealProject) {
  TRef<TQXProject> project = NewProject();
  project->SetName("Builder");
  project->GetProjectObjectService()->RegisterObject(MakeObject<TFakeFileSet>("Src", std::vector<std::string>{"x", "y"}));
  TRef<IVariableNameSpace> ns = project->GetVariables();
  // The three parts give the project's name, the number of files and one file. File positions
  // start at 0, so File(1) of {"x", "y"} is "y".
  EXPECT_EQ(TExpressionExpander::ExpandExpression(project, ns, "%RV.Name% %Src.Count% %Src.File(1)%", true),
            "Builder 2 y");
}

// Values kept for actions belong to the project's modified state although they are not properties
// of the project object.
TEST(Project, ModifiedFollowsItsSideFiles) {
  TRef<TQXProject> project = NewProject();
  project->SetModified(false);
  EXPECT_FALSE(project->GetModified());
  // Storing one value for an action is enough to make the project modified.
  project->ProjectInfoActionPersistValue("{A}", "Count", "1");
  EXPECT_TRUE(project->GetModified());
  // Both the action ID and the value name are matched without regard to case.
  EXPECT_EQ(project->ProjectInfoActionRetrieveValue("{a}", "count"), "1");
}

// A proxy adds a layer of its own objects over a root project. Objects are looked up in the proxy
// first and then in the root, while name, action lists and the modified flag are the root's.
TEST(ProjectProxy, OwnObjectsHideTheRootsAndStayWithTheProxy) {
  TRef<TQXProject> root = NewProject();
  auto fs1 = MakeObject<TFakeFileSet>("FS1", std::vector<std::string>{"r1"});
  auto ps1 = MakeObject<TFakeProjectObject>("PS1", "PropertySetObject");
  auto fs2 = MakeObject<TFakeFileSet>("FS2", std::vector<std::string>{"r2"});
  root->GetProjectObjectService()->RegisterObject(fs1);
  root->GetProjectObjectService()->RegisterObject(ps1);
  root->GetProjectObjectService()->RegisterObject(fs2);
  TRef<TProjectProxy> proxy = TProjectProxy::CreateProxy(root);
  EXPECT_EQ(proxy->RootProject().Get(), static_cast<IQXProject*>(root.Get()));
  // Differs from the root's FS1 only in case, which is enough to hide it.
  auto own = MakeObject<TFakeFileSet>("fs1", std::vector<std::string>{"p1", "p2"});
  proxy->GetProjectObjectService()->RegisterObject(own);

  // One own object plus the root's three, less the hidden FS1, makes 3. Own objects come first and
  // the root's keep their order.
  TRef<IProjectObjectList> merged = proxy->GetProjectObjectList();
  ASSERT_EQ(merged->Get_Count(), 3);
  EXPECT_EQ(merged->ProjectObjects(0).Get(), static_cast<IProjectObject*>(own.Get()));
  EXPECT_EQ(merged->ProjectObjects(1).Get(), static_cast<IProjectObject*>(ps1.Get()));
  EXPECT_EQ(merged->ProjectObjects(2).Get(), static_cast<IProjectObject*>(fs2.Get()));
  EXPECT_EQ(proxy->GetFileSetByName("FS1").Get(), static_cast<IQXFileSet*>(own.Get()));
  EXPECT_EQ(proxy->GetFileSetByName("FS2").Get(), static_cast<IQXFileSet*>(fs2.Get()));
  EXPECT_EQ(proxy->GetFileSetList()->GetCount(), 2);
  // The root is not touched by registering with the proxy: it still has three objects and finds
  // its own FS1.
  EXPECT_EQ(root->GetProjectObjectList()->Get_Count(), 3);
  EXPECT_EQ(root->GetProjectObjectService()->GetRegisteredObject("fs1", "FileSetObject").Get(),
            static_cast<IProjectObject*>(fs1.Get()));
  EXPECT_EQ(proxy->GetFileSetByIndex(-1).Get(), nullptr);
  // FS2 is third in the merged list (fs1, PS1, FS2); the property set between them is counted.
  EXPECT_EQ(proxy->GetFileSetIndex("FS2"), 2);
  // Asked for its service by interface ID, the proxy answers its own.
  IProjectObjectService* asked = nullptr;
  // QueryInterface adds a reference for the raw pointer it fills, so it has to be released by hand
  // below.
  ASSERT_EQ(proxy->QueryInterface(IProjectObjectService::IID, reinterpret_cast<void**>(&asked)), S_OK);
  EXPECT_EQ(asked, proxy->GetProjectObjectService().Get());
  asked->Release();
  // The three services are the proxy's own, also as its public properties.
  EXPECT_EQ(proxy->ProjectObjectService().Get(), proxy->GetProjectObjectService().Get());
  EXPECT_EQ(proxy->PropertySetService().Get(), proxy->GetPropertySetService().Get());
  EXPECT_EQ(proxy->FileSetService().Get(), proxy->GetFileSetService().Get());
  // Sharing the root's services would make look-ups through the proxy miss its own objects.
  EXPECT_NE(proxy->PropertySetService().Get(), root->GetPropertySetService().Get());
  EXPECT_NE(proxy->FileSetService().Get(), root->GetFileSetService().Get());

  // The proxy has no flag of its own: set to true through the proxy and then to false on the root,
  // it reads false.
  proxy->SetModified(true);
  root->SetModified(false);
  EXPECT_FALSE(proxy->GetModified());
  proxy->SetModified(true);
  EXPECT_TRUE(root->GetModified());
  proxy->SetName("Via proxy");
  EXPECT_EQ(root->GetName(), "Via proxy");
  EXPECT_EQ(proxy->GetActionLists().Get(), root->GetActionLists().Get());

  // The reset reaches the proxy's own objects and the root's, including the FS1 that the proxy
  // hides.
  proxy->ResetProjectObjects();
  EXPECT_EQ(own->Resets, 1);
  EXPECT_EQ(fs1->Resets, 1);
  EXPECT_EQ(ps1->Resets, 1);
  // The fake drops its files on Reset, so the two from its constructor are gone.
  EXPECT_EQ(own->GetCount(), 0);
}

// The merged order is Own 0, R1 1, R2 2. An index past the merged list is not refused but carried
// on into the root's list.
TEST(ProjectProxy, FileSetPositionsContinueInTheRoot) {
  TRef<TQXProject> root = NewProject();
  root->GetProjectObjectService()->RegisterObject(MakeObject<TFakeFileSet>("R1", std::vector<std::string>{}));
  root->GetProjectObjectService()->RegisterObject(MakeObject<TFakeFileSet>("R2", std::vector<std::string>{}));
  TRef<TProjectProxy> proxy = TProjectProxy::CreateProxy(root);
  proxy->GetProjectObjectService()->RegisterObject(MakeObject<TFakeFileSet>("Own", std::vector<std::string>{}));
  EXPECT_EQ(proxy->GetFileSetIndex("R2"), 2);
  // With three merged entries, index 4 below is read as position 4 - 3 = 1 of the root, which is
  // R2. R2 can thus be reached at 2 and at 4.
  EXPECT_EQ(proxy->GetFileSetList()->GetCount(), 3);
  // Beyond the merged list: the root's own positions.
  EXPECT_EQ(proxy->GetFileSetByIndex(3 + 1)->Get_Name(), "R2");
}

// An acquired object is locked in the list that owns it. The proxy has to pass both acquire and
// release to the root when the object is the root's.
TEST(ProjectProxy, AcquireFallsBackToTheRootAndReleasesThere) {
  TRef<TQXProject> root = NewProject();
  auto q = MakeObject<TFakeProjectObject>("Q", "ListObject");
  root->GetProjectObjectService()->RegisterObject(q);
  TRef<TProjectProxy> proxy = TProjectProxy::CreateProxy(root);
  // The proxy has no such object, so the root's is returned; name and category are both matched
  // without regard to case.
  TRef<IProjectObject> got = proxy->GetProjectObjectService()->AquireProjectObject("q", "listobject");
  EXPECT_EQ(got.Get(), static_cast<IProjectObject*>(q.Get()));
  // The lock count is read from the concrete list class, hence the cast.
  auto list = root->GetProjectObjList().As<TQXProjectObjectList>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetLockRefCount(q), 1);
  // Released through the proxy, the root's count has to return to 0, or the object would stay
  // locked after the nested run.
  proxy->GetProjectObjectService()->ReleaseObject(got);
  EXPECT_EQ(list->GetLockRefCount(q), 0);
  // Found in neither place, the result is null and no exception.
  EXPECT_EQ(proxy->GetProjectObjectService()->AquireProjectObject("missing", "X").Get(), nullptr);
}

// Property sets registered in a real project: the project's service, the
// nested run's proxy and the expression language all see the real objects.
TEST(ProjectPropertySets, ServiceProxyAndExpressionsUseTheRealSets) {
  TRef<TQXProject> root = NewProject();
  TRef<IPropertySet> ver(MakeObject<TQXWin32VersionInfoPropertySet>().Get());
  ver->Set_Name("Ver");
  // Only the major and the build number are set; the other parts keep their defaults, which the
  // expanded version below shows.
  ver->SetPropertyAsString("MajorVersion", "2", true);
  ver->SetPropertyAsString("BuildVersion", "17", true);
  TRef<IPropertySet> net(MakeObject<TQXDotNetVersionNumberPropertySetObject>().Get());
  net->Set_Name("Net");
  root->GetProjectObjectService()->RegisterObject(ver);
  root->GetProjectObjectService()->RegisterObject(net);

  TRef<IPropertySetService> service = root->GetPropertySetService();
  ASSERT_TRUE(service);
  // An empty filter selects property sets of every kind; the Win32 filter below has Ver as its
  // first entry.
  EXPECT_EQ(service->GetPropertySetList("")->Count(), 2);
  EXPECT_EQ(service->GetPropertySetList(GetWin32PropertySetsStrs())->PropertySets(0).Get(), ver.Get());
  EXPECT_EQ(service->GetPropertySetByName("ver").Get(), ver.Get());

  TRef<IVariableNameSpace> ns = root->GetVariables();
  // ProductVersion is put together from the parts: major 2, two untouched parts as 0 and build 17
  // give 2.0.0.17. The hyphen is plain text between the two expressions.
  EXPECT_EQ(TExpressionExpander::ExpandExpression(root, ns, "%Ver.MajorVersion%-%Ver.ProductVersion%", true),
            "2-2.0.0.17");

  // A nested run: its own sets come first, the outer ones follow.
  TRef<TProjectProxy> proxy = TProjectProxy::CreateProxy(root);
  TRef<IPropertySet> own(MakeObject<TQXWin32VersionNumberPropertySetObject>().Get());
  own->Set_Name("Own");
  proxy->GetProjectObjectService()->RegisterObject(own);
  TRef<IPropertySetService> nested = proxy->GetPropertySetService();
  ASSERT_TRUE(nested);
  // The nested service counts Own as 0, then the root's Ver as 1 and Net as 2.
  EXPECT_EQ(nested->GetPropertySetIndex("Own"), 0);
  EXPECT_EQ(nested->GetPropertySetIndex("Net"), 2);
  EXPECT_EQ(nested->GetPropertySetByIndex(1).Get(), ver.Get());
  // The list holds just the proxy's own sets, although index and name look-ups also reach the
  // root's.
  EXPECT_EQ(nested->GetPropertySetList("")->Count(), 1);
  EXPECT_EQ(nested->GetPropertySetByName("VER").Get(), ver.Get());
  EXPECT_EQ(nested->GetPropertySetByName("Missing").Get(), nullptr);
}

// The automation file-set service of a proxy: own sets first, then the
// root's; positions count file sets only; acquire holds the set's lock.
TEST(ProjectProxy, FileSetAutomationService) {
  TRef<TQXProject> root = NewProject();
  auto r1 = MakeObject<TQXFileSetObject>();
  r1->Set_Name("R1");
  auto r2 = MakeObject<TQXFileSetObject>();
  r2->Set_Name("R2");
  root->GetProjectObjectService()->RegisterObject(TRef<IProjectObject>(static_cast<IQXFileSet*>(r1.Get())));
  // Stands between R1 and R2 to show that this service does not count it: R2 is at 2, where a
  // count of all objects would give 3.
  root->GetProjectObjectService()->RegisterObject(MakeObject<TFakeProjectObject>("P", "PropertySetObject"));
  root->GetProjectObjectService()->RegisterObject(TRef<IProjectObject>(static_cast<IQXFileSet*>(r2.Get())));
  TRef<TProjectProxy> proxy = TProjectProxy::CreateProxy(root);
  auto own = MakeObject<TQXFileSetObject>();
  own->Set_Name("Own");
  proxy->GetProjectObjectService()->RegisterObject(TRef<IProjectObject>(static_cast<IQXFileSet*>(own.Get())));

  TRef<IFileSetService> service = proxy->GetFileSetService();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->GetFileSetIndex("r2"), 2);
  // Own sets only, unlike the look-ups by index and name.
  EXPECT_EQ(service->GetFileSetList()->Count(), 1);
  EXPECT_EQ(service->GetFileSetByIndex(1)->Name(), "R1");
  // Own, R1 and R2 fill positions 0 to 2. Here an index past the end gives null and does not
  // continue in the root as GetFileSetByIndex of the proxy does.
  EXPECT_FALSE(service->GetFileSetByIndex(3));
  EXPECT_FALSE(service->GetFileSetByIndex(-1));
  EXPECT_EQ(service->GetFileSetByName("OWN")->Name(), "Own");

  // Late-bound calls with the fixed dispatch IDs.
  TRef<IQXDispatchMembers> d = service.As<IQXDispatchMembers>();
  ASSERT_TRUE(d);
  // Scripts may bind to the number instead of the name, so the IDs must stay as they are.
  EXPECT_EQ(d->GetIDOfName("GetFileSetIndex"), 203);
  Variant result;
  ASSERT_TRUE(d->InvokeMethodOrGet(203, result, {Variant("R1")}));
  EXPECT_EQ(result.ToInteger(), 1);
  // Member 200 returns the file set list as an interface inside the variant.
  ASSERT_TRUE(d->InvokeMethodOrGet(200, result, {}));
  TRef<IQXDispatchMembers> list = result.ToInterface().As<IQXDispatchMembers>();
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->InvokeMethodOrGet(list->GetIDOfName("Count"), result, {}));
  EXPECT_EQ(result.ToInteger(), 1);
  // Dispatch IDs belong to the object they are called on, so 203 is not the service's
  // GetFileSetIndex here. The list has one entry, so position 1 gives an empty variant while the
  // call itself succeeds.
  ASSERT_TRUE(list->InvokeMethodOrGet(203, result, {Variant(1)}));
  EXPECT_TRUE(result.IsEmpty());

  // Member 201 looks a set up by name; R1 belongs to the root and is found through the proxy.
  ASSERT_TRUE(d->InvokeMethodOrGet(201, result, {Variant("r1")}));
  TRef<IQXDispatchMembers> wrapper = result.ToInterface().As<IQXDispatchMembers>();
  ASSERT_TRUE(wrapper);
  ASSERT_TRUE(wrapper->InvokeMethodOrGet(wrapper->GetIDOfName("IsEmpty"), result, {}));
  EXPECT_TRUE(result.ToBoolean());
  EXPECT_TRUE(wrapper->InvokePropertyPut(206, Variant(300)));
  ASSERT_TRUE(wrapper->InvokeMethodOrGet(206, result, {}));
  // The value is cut to one byte: 300 - 256 = 44. No range error is raised.
  EXPECT_EQ(result.ToInteger(), 44);
  EXPECT_TRUE(wrapper->InvokePropertyPut(207, Variant(5)));
  // The write goes through the wrapper to the real file set, not to a copy.
  EXPECT_EQ(static_cast<int>(r1->GetOutputQuoting()), 5);
  // At this level a refused write or an unknown ID is reported by a false result; the automation
  // layer turns such cases into exceptions.
  EXPECT_FALSE(wrapper->InvokePropertyPut(208, Variant("x")));
  EXPECT_FALSE(wrapper->InvokeMethodOrGet(299, result, {}));
  // The set is empty, so position 0 is already out of range; the call succeeds with empty text.
  ASSERT_TRUE(wrapper->InvokeMethodOrGet(210, result, {Variant(0)}));
  EXPECT_EQ(result.ToString(), "");

  // Acquire holds the set in the root's list until the release.
  auto rootList = root->GetProjectObjList().As<TQXProjectObjectList>();
  // Position 2 is R2, a set of the root, so the lock has to appear in the root's list and not in
  // the proxy's.
  TRef<IFileSet> held = service->AquireFileSetByIndex(2);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Name(), "R2");
  EXPECT_EQ(rootList->GetLockRefCount(TRef<IProjectObject>(static_cast<IQXFileSet*>(r2.Get()))), 1);
  // The wrapper can still be asked for the project object behind it.
  ASSERT_TRUE(held.As<IProjectObject>());
  service->ReleaseFileSet(held);
  // The cast is the same as at registration, so the list is asked about the same interface
  // pointer.
  EXPECT_EQ(rootList->GetLockRefCount(TRef<IProjectObject>(static_cast<IQXFileSet*>(r2.Get()))), 0);
  EXPECT_FALSE(service->AquireFileSetByName("missing"));
}

// The same objects called by name through the automation layer.
TEST(ProjectProxy, FileSetObjectsThroughTheAutomationLayer) {
  TRef<TQXProject> project = NewProject();
  auto set = MakeObject<TQXFileSetObject>();
  set->Set_Name("Src");
  project->GetProjectObjectService()->RegisterObject(TRef<IProjectObject>(static_cast<IQXFileSet*>(set.Get())));
  TRef<IDispatch> service = DispatchOf(project->GetFileSetService());
  ASSERT_TRUE(service);
  // The same fixed numbering as above, here resolved from the name.
  EXPECT_EQ(Automation::DispIDOf(*service, "GetFileSetByIndex"), 202);
  // Asked of a project without a proxy, the positions start with the project's own first set.
  EXPECT_EQ(Automation::Call(service, "GetFileSetIndex", {Variant("SRC")}).ToInteger(), 0);
  TRef<IDispatch> list = DispatchOf(Automation::Call(service, "GetFileSetList").ToInterface());
  ASSERT_TRUE(list);
  EXPECT_EQ(Automation::Get(list, "Count").ToInteger(), 1);
  TRef<IDispatch> wrapper = DispatchOf(Automation::Call(list, "FileSets", {Variant(0)}).ToInterface());
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(Automation::Get(wrapper, "Name").ToString(), "Src");
  EXPECT_TRUE(Automation::Get(wrapper, "IsEmpty").ToBoolean());
  // Put by name, the value is cut to one byte in the same way: 300 reads back as 44.
  Automation::Put(wrapper, "OutputSeparatorType", Variant(300));
  EXPECT_EQ(Automation::Get(wrapper, "OutputSeparatorType").ToInteger(), 44);
  // MessageOf yields "no exception" when nothing is thrown, so these checks demand that writing
  // Name and calling an unknown member both throw.
  EXPECT_NE(KestroTest::MessageOf([&] { Automation::Put(wrapper, "Name", Variant("x")); }), "no exception");
  EXPECT_NE(KestroTest::MessageOf([&] { Automation::Call(wrapper, "NoSuchMember"); }), "no exception");
}

// Dependencies that no run can follow are errors of the project: a TargetID
// that names no list (also a disabled dependency's: a run looks its list up
// all the same) and lists that depend on each other round a cycle, each
// cycle once; lists reached along two branches are no cycle. Given the
// lists a run starts with, only what they reach counts: their dependencies
// (disabled ones too) and the lists their Run Action List actions name.
TEST(ProjectValidation, DependenciesThatNoRunCanFollow) {
  // An edge "X>Y" is a dependency of X on Y, "X~Y" a disabled one, "X@Y" a
  // Run Action List action of X that runs Y; the list "Nope" does not exist.
  struct TCase {
    // Names the case in a failure message.
    const char* What;
    // From holds the lists a run starts with; left empty, the whole project is checked. Found
    // holds the expected lines in the order they are reported.
    std::vector<std::string> Edges, From, Found;
  };
  // Has the form of a list ID but is given to no list.
  const std::string nope = "{00000000-0000-0000-0000-00000000BEEF}";
  // A cycle gives one line naming its lists, not one line for each list on it.
  const std::string cycleAB = "Dependency=action lists \"A\" and \"B\" depend on each other round a cycle, so none of them "
                              "can have its dependencies run before it";
  auto itself = [](const std::string& list) {
    return "Dependency=action list \"" + list + "\" depends on itself, so its dependencies can never all "
           "run before it";
  };
  // The text passed as more is added at the end; it is used for the disabled dependency.
  auto noList = [&](const std::string& list, const char* more) {
    return "Dependency=action list \"" + list + "\" depends on a list that is not there: \"" + nope +
           "\" is the ID of no action list of the project; no run of it can start" + more;
  };
  // In the diamond, D is reached through B and through C, but no path leads back, so nothing is
  // found. With From set to Default and no edge leaving Default, the loop on A and the absent list
  // of C go unreported; "Default@C" makes the cycle behind C count.
  const std::vector<TCase> cases = {
      {"a cycle of two, named once", {"Default>A", "A>B", "B>A"}, {}, {cycleAB}},
      {"a list on itself", {"C>C"}, {}, {itself("C")}},
      {"a diamond", {"Default>B", "Default>C", "B>D", "C>D"}, {}, {}},
      {"no such list", {"A>Nope"}, {}, {noList("A", "")}},
      {"no such list, disabled", {"A~Nope"}, {}, {noList("A", " (the dependency is disabled, but a run looks its list up)")}},
      {"a cycle no run of Default reaches", {"A>A", "C>Nope"}, {"Default"}, {}},
      {"a cycle a called list reaches", {"Default@C", "C>A", "A>B", "B>A"}, {"Default"}, {cycleAB}},
      {"a cycle behind a disabled dependency", {"Default~A", "A>A"}, {"Default"}, {itself("A")}},
  };
  for (const TCase& c : cases) {
    // A new project for each case, so no edge of an earlier case remains. It brings the Default
    // list with it; A to D are added.
    TRef<TQXProject> project = NewProject();
    TRef<ITargetCollection> lists = project->GetActionLists();
    for (const char* name : {"A", "B", "C", "D"}) lists->AddNewActionList(name);
    // Nope has to be answered before the look-up, since GetListByName has no list to give for it.
    auto id = [&](const std::string& name) { return name == "Nope" ? nope : lists->GetListByName(name)->GetTargetID(); };
    for (const std::string& edge : c.Edges) {
      // For "Default>A" the sign is at 7: the first seven characters name the list and the rest
      // after the sign names the target.
      const size_t at = edge.find_first_of(">~@");
      TRef<ITarget> list = lists->GetListByName(edge.substr(0, at));
      const std::string target = id(edge.substr(at + 1));
      // Only "@" makes an action in the list. The other two signs make a dependency, which is
      // enabled for ">" and disabled for "~".
      if (edge[at] == '@')
        AddActionTo<TRunActionListAction>(list->GetRootAction())->ActionListID = target;
      else
        list->GetDependencies()->Add(target, nullptr, false, /*enabled=*/edge[at] == '>');
    }
    std::vector<TRef<ITarget>> from;
    for (const std::string& name : c.From) from.push_back(lists->GetListByName(name));
    TRef<TRecordingErrorList> errors = MakeObject<TRecordingErrorList>();
    const int count = ValidateDependencies(TRef<IQXProject>(project), TRef<IQXActionValidateErrorList>(errors), from);
    std::vector<std::string> found;
    // The lines of all records are joined in order, so the comparison does not depend on which
    // action each was reported on.
    for (const TRecordedError& r : errors->Records) found.insert(found.end(), r.Errors.begin(), r.Errors.end());
    EXPECT_EQ(found, c.Found) << c.What;
    // The returned number counts the errors found, so it has to match the number of recorded
    // lines.
    EXPECT_EQ(count, static_cast<int>(c.Found.size())) << c.What;
  }
}
