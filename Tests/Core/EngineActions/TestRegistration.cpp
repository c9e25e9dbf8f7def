// Registration of the built-in actions: the fixed table (category, display
// name, serialize name and order), a second call that changes nothing, the
// aliases, the actions that are deliberately left out, and a walk over every
// registered action type that creates, clones, validates, saves and loads
// it in every project format.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ListDefineAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.MetricsActions.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.Register.h"
#include "Core/Actions/BuiltIn/BuiltInSupport.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Platform/FilesTestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// One expected row. ClassName is the key for the lookup in the serialization registry, Category
// and Name are compared with what the action service lists, and SerializeName is checked in both
// directions, from name to class and back.
struct TBuiltIn {
  const char* ClassName;
  const char* Name;
  const char* Category;
  const char* SerializeName;
};

// Every built-in action, in registration order.
const TBuiltIn cBuiltIns[] = {
    {"TCommentAction", "Comment", "Misc", "action.comment"},
    {"TGroupAction", "Action Group", "Flow Control", "action.group"},
    {"TQXParallelGroupAction", "ASync Action Group", "Flow Control", "action.group.parallel"},
    {"TWhileAction", "While Loop", "Flow Control", "action.while"},
    {"TExitLoopAction", "Exit Loop", "Flow Control", "action.loop.exit"},
    {"TIncludeProjectAction", "Include Project", "Flow Control", "action.project.include"},
    {"TRunActionListAction", "Run Action List", "Flow Control", "action.target.execute"},
    {"TQXExitActionListAction", "Exit Action List", "Flow Control", "action.actionlist.exit"},
    {"TQXStopBuildAction", "Stop Run", "Flow Control", "action.build.stop"},
    {"TExportLogAction", "Export Log to File", "Runvale IDE", "action.log.export"},
    {"TQXTryAction", "Try", "Flow Control", "action.try"},
    {"TQXExceptAction", "Catch", "Flow Control", "action.catch"},
    {"TQXFinallyAction", "Finally", "Flow Control", "action.finally"},
    {"TQXEndBlockAction", "End", "Flow Control", "action.end"},
    {"TQXRaiseExceptionAction", "Raise Exception", "Flow Control", "action.raise"},
    {"TQXIfThenAction", "If .. Then", "Flow Control", "action.ifthen"},
    {"TQXElseAction", "Else", "Flow Control", "action.else"},
    {"TQXIfPrevFailedAction", "If Prev Action Failed", "Flow Control", "action.if.prevfailed"},
    {"TQXSwitchAction", "Switch", "Flow Control", "action.switch"},
    {"TQXCaseAction", "Case", "Flow Control", "action.case"},
    {"TQXDelayAction", "Delay", "Flow Control", "action.delay"},
    {"TAppendToVariableAction", "Append To Variable", "Variables", "action.variable.append"},
    {"TSetVariableAction", "Set Variable", "Variables", "action.variable.set"},
    {"TQXPropertySetDefineAction", "PropertySet define", "Property Sets", "action.propertyset.define"},
    {"TQXPropertySetLoadFromINIAction", "PropertySet load from INI file", "Property Sets",
     "action.propertyset.loadfromini"},
    {"TQXPropertySetLoadFromRegAction", "PropertySet load from registry", "Property Sets",
     "action.propertyset.loadfromreg"},
    {"TQXPropertySetLoadFromQXDAction", "PropertySet load from proj info", "Property Sets",
     "action.propertyset.loadfromqxd"},
    {"TQXPropertySetSaveToINIAction", "PropertySet save to INI file", "Property Sets", "action.propertyset.savetoini"},
    {"TQXPropertySetSaveToRegAction", "PropertySet save to Registry", "Property Sets",
     "action.propertyset.savetoregistry"},
    {"TQXPropertySetSaveToQXDAction", "PropertySet save to proj info", "Property Sets",
     "action.propertyset.savetoqxd"},
    {"TQXPropertySetIncAction", "PropertySet increment value", "Property Sets", "action.propertyset.incvalue"},
    {"TQXPropertySetLogAction", "PropertySet log current values", "Property Sets", "action.propertyset.logvalues"},
    {"TQXPropertySetSetValuesAction", "PropertySet assign properties", "Property Sets", "action.propertyset.setvalues"},
    {"TQXPropertySetToVariableAction", "PropertySet to Variable", "Property Sets", "action.propertyset.tovariable"},
    {"TQXForLoop", "For Loop", "Flow Control", "action.forloop"},
    {"TQXIfVariableDefined", "If Variable Defined", "Variables", "action.variable.ifdefined"},
    {"TQXResetVariableAction", "Reset Variable to Default", "Variables", "action.variable.reset"},
    {"TQXDefineVariableAction", "Define Variable (Deprecated)", "Variables", "action.variable.define"},
    {"TQXSaveProjectAction", "Save Runvale Project", "Runvale IDE", "action.saveproject"},
    {"TQXFileSetDefineAction", "FileSet define", "File Sets", "action.fileset.define"},
    {"TQXFileSetToVariableAction", "FileSet to Variable", "File Sets", "action.fileset.tovariable"},
    {"TQXFileSetLogFilesAction", "FileSet log files", "File Sets", "action.fileset.logfiles"},
    {"TQXFileSetRefreshAction", "FileSet Refresh", "File Sets", "action.fileset.refresh"},
    {"TQXFileSetDeleteAction", "FileSet Delete Files", "File Sets", "action.fileset.deletefiles"},
    {"TQXSetEstimatedProgressTotalAction", "Set Estimated Progress Total (Deprecated)", "Runvale IDE",
     "action.setprogress"},
    {"TQXSetBuildStatusMessage", "Set Run Status Message", "Runvale IDE", "action.setstatus"},
    {"TQXListDefineAction", "Stack/Queue define", "Stacks & Queues", "action.stack-queue.define"},
    {"TQXListLogItemsAction", "Stack/Queue Log Items", "Stacks & Queues", "action.stack-queue.logitems"},
    {"TQXListPushAction", "Stack/Queue Push Item", "Stacks & Queues", "action.stack-queue.push"},
    {"TQXListPopAction", "Stack/Queue Pop", "Stacks & Queues", "action.stack-queue.pop"},
    {"TQXListPeekAction", "Stack/Queue Peek", "Stacks & Queues", "action.stack-queue.peek"},
    {"TQXListGetCountAction", "Stack/Queue get Count", "Stacks & Queues", "action.stack-queue.count"},
    {"TQXListInsertAction", "Stack/Queue Insert item", "Stacks & Queues", "action.stack-queue.insert"},
    {"TQXListIsEmptyAction", "Stack/Queue is Empty", "Stacks & Queues", "action.stack-queue.isempty"},
    {"TQXListClearAction", "Stack/Queue Clear", "Stacks & Queues", "action.stack-queue.clear"},
    {"TQXListContainsAction", "Stack/Queue Contains", "Stacks & Queues", "action.stack-queue.contains"},
    {"TStackQueueIteratorAction", "Stack/Queue Iterator", "Stacks & Queues", "action.stack-queue.iterator"},
    {"TWindowsCredentialReadAction", "Windows Cred Manager Read", "Windows", "action.windows.cred.read"},
    {"TWindowsCredentialWriteAction", "Windows Cred Manager Write", "Windows", "action.windows.cred.write"},
    {"TWindowsCredentialDeleteAction", "Windows Cred Manager Delete", "Windows", "action.windows.cred.delete"},
};

// The shared test helpers register the flow-control actions in an order of
// their own; before any test runs, this program starts the action service
// afresh and fills it through the registration under test.
class TBuiltInEnvironment : public ::testing::Environment {
 public:
  // The order matters. The shutdown has to come after the helper's setup, because it is what drops
  // the order the helper registered in, and the registration under test then fills an empty
  // service.
  void SetUp() override {
    EnsureFlowEnvironment();
    Actions::Service::Shutdown();
    Actions::Register::RegisterCoreActions();
  }
};
// The variable exists for its initializer, which runs before main and so before the tests start.
// googletest takes ownership of the environment and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TBuiltInEnvironment);

// Category name to the (class, display name) of its actions, in order.
using TListing = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// The map sorts categories by name, so the order of the categories themselves is not compared,
// while the vector keeps the order of actions within a category. A category without actions gets
// no entry, because the entry is created when its first action is added.
TListing Listing() {
  std::vector<TRef<IBuildActionCategory>> categories;
  // The category list is reached through the extended interface, hence the cast from the plain
  // service.
  TCoreIoC::Resolve<ICoreActionService>().As<ICoreActionServiceEx>()->GetCategories(categories);
  TListing listing;
  for (auto& c : categories)
    for (auto& a : c->GetActions()) listing[c->GetName()].emplace_back(a->GetActionClassName(), a->GetName());
  return listing;
}

}  // namespace

// Compares the live registration with the table above in three steps: a repeated registration, the
// table rows against both the service and the serialization registry, and then the names that lie
// outside the table.
TEST(RegisterCoreActions, TableOrderAndOnce) {
  EnsureBuiltIns();
  // Ties the table to its expected length, so a row lost or added by accident is noticed even if
  // its class is not registered. Adding a built-in action means changing this number too.
  ASSERT_EQ(std::size(cBuiltIns), 60u);
  const TListing first = Listing();
  // The listing was taken before this second call. An action registered twice would make its
  // category's vector longer, and a reordering would change it, so plain equality covers both.
  Actions::Register::RegisterCoreActions();
  EXPECT_EQ(Listing(), first);

  // Each category lists the built-in actions that exist in table order, each
  // under its serialize name; every action listed is one of the table's.
  std::set<std::string> known;
  // Built from the table in the same shape as Listing returns. The "Flow Control" entry, for
  // example, starts with TGroupAction / "Action Group" and goes on with TQXParallelGroupAction,
  // although "Misc" comes first in the table.
  TListing expected;
  size_t registered = 0;
  for (const TBuiltIn& b : cBuiltIns) {
    // Recorded before the lookup, so a row whose class is absent still counts as a known name in
    // the check further down.
    known.insert(b.ClassName);
    const TClassInfo* cls = TSerializationRegistry::FindClassByClassName(b.ClassName);
    if (!cls) continue;  // not part of this build yet
    ++registered;
    expected[b.Category].emplace_back(b.ClassName, b.Name);
    // Both lookups are needed: a class can be found under several serialize names, as the aliases
    // below show, but the name reported for the class must be the one in the table.
    EXPECT_EQ(TSerializationRegistry::FindClass(b.SerializeName), cls) << b.SerializeName;
    EXPECT_EQ(TSerializationRegistry::FindSerializeName(*cls), b.SerializeName) << b.ClassName;
  }
  // The map comparison that follows would fail on a stray action as well, but this loop names the
  // action and its category in the message.
  for (const auto& [category, actions] : first)
    for (const auto& [cls, name] : actions)
      EXPECT_TRUE(known.count(cls)) << cls << " (" << name << ") in " << category << " is not a built-in action";
  EXPECT_EQ(first, expected);
  // Rows without a class are skipped above, so a registration that did nothing could match an
  // empty expectation. The lower bound rules that out.
  EXPECT_GE(registered, 37u);

  // Aliases.
  EXPECT_EQ(TSerializationRegistry::FindClass("action.actionlist.run"),
            TSerializationRegistry::FindClass("action.target.execute"));
  // A lookup by the alias returns the class under its own name, so code that compares class names
  // sees TStackQueueIteratorAction and not the name it asked for.
  const TClassInfo* iterator = TSerializationRegistry::FindClassByClassName("TListIteratorAction");
  ASSERT_TRUE(iterator);
  EXPECT_EQ(iterator->Name(), "TStackQueueIteratorAction");

  // Left out on purpose.
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  // These lookups go by display name through the action service, which decides what is offered.
  // The serialization registry is separate, and the next check shows a class that is known there
  // without being offered here.
  EXPECT_FALSE(service->FindActionClass("Set Metrics"));
  EXPECT_FALSE(service->FindActionClass("Trigger Files Iterator"));
  EXPECT_FALSE(service->FindActionClass("Abort Run"));
  // Not offered, yet a project that holds one keeps it.
  const TClassInfo* metrics = TSerializationRegistry::FindClass("action.metrics.record");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->Name(), "TQXSetMetricsAction");
}

namespace {

// Gives string and enumeration properties a value other than their default.
void ChangeSettings(IInterface* impl) {
  // Numbers the string values "Value1", "Value2" and so on, so two properties of one action that
  // were swapped on saving or loading would show up as a difference.
  int seed = 0;
  for (const TPropInfo* p : GetObjectTypeInfo(impl).Properties[0]) {
    // IsStored is asked while the loop is changing the object, so a value set earlier can decide
    // whether a later property is still stored and therefore changed.
    if (!p->IsPublished() || !p->IsReadable() || !p->IsWritable() || !p->IsStored(impl)) continue;
    const TTypeInfo& t = p->PropType();
    // Script properties are strings by kind and are told apart by type name. They and the bool
    // properties keep their values.
    if (t.Kind() == TTypeKind::tkString && t.Name() != "TScriptProperty") {
      SetPropAsString(impl, p, "Value" + std::to_string(++seed));
    } else if (t.Kind() == TTypeKind::tkEnumeration && t.Name() != "bool") {
      // Without a declared default the lowest value stands in for it. The new value is the next
      // one up, wrapping at the end: in a range of 0 to 2, a default of 1 gives 2 and a default of
      // 2 gives 0. Going past the maximum would give an ordinal outside the enumeration.
      const int64_t def = p->HasDefault() ? p->Default() : t.MinValue();
      p->SetOrd(impl, def == t.MaxValue() ? t.MinValue() : def + 1);
    }
  }
}

// The stored properties as "name=value" lines.
std::vector<std::string> StoredTexts(IInterface* impl) {
  // Uses the same filter as ChangeSettings, but bool properties are included here, so they are
  // compared although they were left unchanged. A property that stops being stored shortens the
  // result, so comparing two results also compares which properties are stored.
  std::vector<std::string> result;
  for (const TPropInfo* p : GetObjectTypeInfo(impl).Properties[0])
    if (p->IsPublished() && p->IsReadable() && p->IsWritable() && p->IsStored(impl) &&
        p->PropType().Name() != "TScriptProperty")
      result.push_back(p->Name() + "=" + GetPropAsString(impl, p));
  return result;
}

}  // namespace

// Takes the actions from the live listing and not from the table, so a newly registered action is
// covered without a change here. An ASSERT that fails ends the whole walk, while a failed EXPECT
// lets it go on.
TEST(RegisterCoreActions, EveryRegisteredActionCreatesClonesValidatesSavesAndLoads) {
  EnsureBuiltIns();
  TTempFolder dir;
  size_t checked = 0;
  for (const auto& [category, actions] : Listing()) {
    for (const auto& [className, name] : actions) {
      // Adds the class name to failure messages, since the checks below are the same for every
      // action.
      SCOPED_TRACE(className);
      const TClassInfo* cls = TSerializationRegistry::FindClassByClassName(className);
      ASSERT_TRUE(cls && cls->CanCreate());
      // A new project for each action keeps the action at child index 0, where it is looked for
      // after loading.
      TRef<TQXProject> project = MakeObject<TQXProject>();
      TRef<IQXAction> action = cls->Create().As<IQXAction>();
      ASSERT_TRUE(action);
      // Attaching the action to the start list's root makes it part of the project, and it is the
      // project that gets written below.
      action->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
      ChangeSettings(action->GetImplementation());
      // Loading may settle related settings (Export Log's template file
      // chooses its HTML style): compare with the action as loading leaves it.
      action->Loaded();
      // Taken after Loaded, since this is the reference for the texts read back from each format.
      const std::vector<std::string> texts = StoredTexts(action->GetImplementation());
      EXPECT_FALSE(action->GetDescription().empty());

      // The clone must be an object with an identity of its own but of exactly the same class. Its
      // property values are not compared here.
      TRef<IQXAction> clone = action->CloneAction(true, nullptr, true);
      ASSERT_TRUE(clone);
      EXPECT_NE(clone->GetObjectID(), action->GetObjectID());
      EXPECT_EQ(TClassInfo::Of(clone->GetImplementation()), cls);

      auto errors = MakeObject<TQXActionValidateErrorList>();
      // Validation may well report errors for made-up settings such as "Value1", so the collected
      // errors are not looked at. What counts is that it does not throw.
      EXPECT_NO_THROW(action->InternalValidate(nullptr, TRef<IQXActionValidateErrorList>(errors), true));

      // The file name's extension selects the format, because both factories are given just the
      // path. The same project object is written four times, so writing must not alter it, or a
      // later format would differ from texts.
      for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
        const std::string file = dir.File("p" + std::string(ext));
        ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()))
            << ext;
        TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
        TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
        ASSERT_TRUE(read) << ext;
        EXPECT_EQ(TClassInfo::Of(read->GetImplementation()), cls) << ext;
        // A renamed duplicate only arises within one project; each file is
        // read into a project of its own.
        EXPECT_EQ(StoredTexts(read->GetImplementation()), texts) << ext;
      }
      ++checked;
    }
  }
  // An empty listing would run none of the checks above and still pass without this bound.
  EXPECT_GE(checked, 37u);
}

// A saved project keeps each list's name and type, none of its items.
TEST(RegisterCoreActions, ListsAreSavedWithoutTheirItems) {
  EnsureBuiltIns();
  TTempFolder dir;
  TRef<TQXProject> project = MakeObject<TQXProject>();
  auto define = MakeObject<TQXListDefineAction>();
  define->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  define->SetListName("Jobs");
  define->SetIsStack(true);
  // The list must hold something when it is saved, or finding it empty after loading would prove
  // nothing.
  define->GetListObject()->Push("item");
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    const std::string file = dir.File("p" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    // The list was named "Jobs" but is asked for as "jobs": the lookup ignores case, while the
    // name itself must come back as it was written.
    TRef<IQXList> list =
        back->GetProjectObjectService()->GetRegisteredObject("jobs", cListObjectCategory).As<IQXList>();
    ASSERT_TRUE(list) << ext;
    EXPECT_EQ(list->GetName(), "Jobs") << ext;
    // The stack type comes from SetIsStack(true) above and has to survive in every format.
    EXPECT_EQ(list->GetListType(), TQXListType::ltStack) << ext;
    EXPECT_TRUE(list->IsEmpty()) << ext;
    auto read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
    auto* readDefine = dynamic_cast<TQXListDefineAction*>(read->GetImplementation());
    ASSERT_TRUE(readDefine) << ext;
    // Compared by pointer: the loaded action and the project's object service must share one list.
    // With two equal copies, an item pushed through one would not be seen through the other.
    EXPECT_EQ(readDefine->GetListObject().Get(), list.Get()) << ext;
  }
}

// Set Metrics is not offered, but a project that holds one keeps it whole.
TEST(RegisterCoreActions, SetMetricsIsKeptByTheProjectFormats) {
  EnsureBuiltIns();
  TTempFolder dir;
  TRef<TQXProject> project = MakeObject<TQXProject>();
  auto metrics = MakeObject<TQXSetMetricsAction>();
  metrics->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
  TStringList lines;
  // The two lines differ in their number of fields, four and three, and the first holds a variable
  // reference. "%W%" must come back as this text, not expanded or dropped.
  lines.Add("Compiler|Warnings|%W%|0");
  lines.Add("BuildInfo|Website|x");
  metrics->SetMetricsList(lines);
  for (const char* ext : {".rvp5", ".rvx5"}) {
    const std::string file = dir.File("p" + std::string(ext));
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    auto read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
    // Checked before the cast, because read is dereferenced on the next line. A reader that
    // dropped the action it does not offer would be caught here.
    ASSERT_TRUE(read) << ext;
    auto* readMetrics = dynamic_cast<TQXSetMetricsAction*>(read->GetImplementation());
    // The cast yields null if the action came back as some other class, for example a placeholder.
    ASSERT_TRUE(readMetrics) << ext;
    // Compares the whole list, so a lost, changed or reordered line fails.
    EXPECT_TRUE(readMetrics->GetMetricsList().Equals(lines)) << ext;
  }
}
