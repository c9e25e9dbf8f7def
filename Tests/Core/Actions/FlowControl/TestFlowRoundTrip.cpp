// The flow-control actions in every project format: every stored property
// of every class, and the child objects some of them keep (passed values,
// included-project parameters, a group's local variables).
#include <gtest/gtest.h>

#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.CommentAction.h"
#include "Core/Actions/FlowControl/Kestro.Core.Actions.GroupAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.IncludeProjectAction.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.RunActionListAction.h"
#include "Core/ProjectFiles/RoundTripSupport.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

using namespace Kestro::Core;
using namespace KestroTest;

// Checks that flow-control actions survive being saved and loaded. One test confirms that the
// class names are registered and leaves the property comparison to a shared helper that reports
// how much it covered. The other builds a project by hand with actions that own child objects,
// writes it once per file extension into a temporary folder, reads each file back and compares the
// result with what was put in.
TEST(FlowRoundTrip, EveryStoredPropertyOfEveryActionInEveryFormat) {
  EnsureFlowEnvironment();
  for (const char* name : {"action.try", "action.catch", "action.finally", "action.end", "action.raise",
                           "action.actionlist.exit", "action.build.stop", "action.loop.exit", "action.target.execute",
                           "action.saveproject", "action.ifthen", "action.else", "action.if.prevfailed",
                           "action.switch", "action.case", "action.while", "action.forloop", "action.group",
                           "action.comment", "action.delay", "action.project.include", "action.group.parallel"})
    EXPECT_TRUE(TSerializationRegistry::FindClass(name)) << name;
  // Two stored names lead to the same class, so a project that uses either one loads the same
  // action.
  EXPECT_EQ(TSerializationRegistry::FindClass("action.actionlist.run"),
            TSerializationRegistry::FindClass("action.target.execute"));
  int classes = 0;
  size_t properties = 0;
  RoundTrip::ExpectEveryActionClassRoundTrips(classes, properties);
  // These are lower bounds, so that new classes or properties do not break the test, while a
  // helper that visited nothing could not pass. The list above has 22 names.
  EXPECT_GE(classes, 22);
  EXPECT_GT(properties, 40u);
}

TEST(FlowRoundTrip, ChildObjectsInEveryFormat) {
  EnsureFlowEnvironment();
  TTempFolder dir;
  TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
  app->NewProject();
  TRef<IQXProject> project = app->GetProject();
  TRef<IQXAction> root = project->GetActionLists()->GetStartActionList()->GetRootAction();

  auto call = AddTo<TRunActionListAction>(root);
  call->SetActionListID("{LIST}");
  call->GetTargetParamValueList()->Add(MakeInterface<ITargetParamValue, TTargetParamValue>("Count", "5", "Out"));
  auto include = AddTo<TIncludeProjectAction>(root);
  include->ProjectFile = "other.rvp5";
  // The values carry percent signs, double quotes and, in the next parameter, a CR LF pair:
  // characters that a text format can easily alter unless it escapes them.
  include->GetParameters()->Add("A", "%X% and \"quoted\"", "");
  include->GetParameters()->Add("B", "line one\r\nline two", "BackB");
  auto group = AddTo<TGroupAction>(root);
  group->GetVariableNameSpace()->AddVariable("Inner", "", TVariableType::btInteger, "", "42", false, false, false, "",
                                             "");
  // The nested comment gives the group a child action beside its variable, so both kinds of
  // content have to come back from the same element.
  AddTo<TCommentAction>(TRef<IQXAction>(group));

  // The factories choose writer and reader from the file name, so the extension alone selects the
  // format.
  for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
    const std::string file = dir.File(std::string("p") + ext);
    // An assertion, not an expectation: without a written file the reads that follow would mean
    // nothing.
    ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
    TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
    TRef<IQXAction> r = back->GetActionLists()->GetStartActionList()->GetRootAction();
    // The fixed indexes 0, 1 and 2 below rely on this count and on the order in which the actions
    // were added above.
    ASSERT_EQ(r->GetChildActionCount(), 3) << ext;

    // The cast yields null when the loaded object has another class. The raw pointer does not own
    // the action; "back" and "r" stay in scope for the whole pass of the loop.
    auto* c = dynamic_cast<TRunActionListAction*>(r->GetChildAction(0)->GetObjectImplmentation());
    ASSERT_TRUE(c) << ext;
    ASSERT_EQ(c->GetTargetParamValueList()->GetCount(), 1) << ext;
    TRef<ITargetParamValue> v = c->GetTargetParamValueList()->GetParameterValueItem(0);
    EXPECT_EQ(v->GetVariableName() + "=" + v->GetValue() + ">" + v->GetOutVariableName(), "Count=5>Out") << ext;

    auto* i = dynamic_cast<TIncludeProjectAction*>(r->GetChildAction(1)->GetObjectImplmentation());
    ASSERT_TRUE(i) << ext;
    EXPECT_EQ(i->ProjectFile, "other.rvp5");
    ASSERT_EQ(i->GetParameters()->Count(), 2) << ext;
    // Comparing with the original objects by index checks the order of the parameters as well as
    // their text, including the line break in B.
    for (int32_t n = 0; n < 2; ++n) {
      TRef<IProjectParameter> want = include->GetParameters()->GetParamByIndex(n);
      TRef<IProjectParameter> got = i->GetParameters()->GetParamByIndex(n);
      EXPECT_EQ(got->GetName(), want->GetName()) << ext;
      EXPECT_EQ(got->GetValue(), want->GetValue()) << ext;
      EXPECT_EQ(got->GetOutVariableName(), want->GetOutVariableName()) << ext;
    }

    auto* g = dynamic_cast<TGroupAction*>(r->GetChildAction(2)->GetObjectImplmentation());
    ASSERT_TRUE(g) << ext;
    TRef<IVariable> inner = g->GetVariableNameSpace()->GetVariable("Inner");
    ASSERT_TRUE(inner) << ext;
    // The default is compared as text although the variable was declared as an integer.
    EXPECT_EQ(inner->GetDefaultValue(), "42");
    EXPECT_EQ(g->GetChildActionCount(), 1) << ext;
  }
}
