// Registers, once per test program, what the project model needs of the
// layers below it and of itself (as the library's start-up does).
#include <gtest/gtest.h>

#include "Core/ActionLists/ActionListClasses.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Project/ProjectTestSupport.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"

using namespace Kestro::Core;

namespace KestroTest {

KS_BEGIN_CLASS(TRunActionListAction, TQXAction)
  KS_ACTION_CLASS(TRunActionListAction);
  c.Attribute(SerializeAs("action.test.runactionlist"));
  c.Property("ActionListID", &TRunActionListAction::ActionListID, &TRunActionListAction::ActionListID);
KS_END_CLASS

}  // namespace KestroTest

namespace {

class ProjectTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    KestroTest::RegisterActionListClasses();
    Project::RegisterTypes();
    TCoreIoCRegister::RegisterType<IQXActionValidateErrorList, KestroTest::TRecordingErrorList>(false);
    TSerializationRegistry::RegisterClass(KestroTest::TRunActionListAction::StaticClassInfo());
  }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProjectTestEnvironment);

}  // namespace
