// Registers, once per test program, the classes that project files name.
#include <gtest/gtest.h>

#include "Core/ActionLists/Kestro.Core.Stepping.RootAction.h"
#include "Core/ActionLists/Kestro.Core.Stepping.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/ProjectObjects/Kestro.Core.XMLObject.Interfaces.h"
#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

using namespace Kestro::Core;

namespace {

class ProjectFilesTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    Variables::TargetParamValues::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    Actions::Base::RegisterTypes();
    ActionLists::RootAction::RegisterTypes();
    ActionLists::Dependencies::RegisterTypes();
    ActionLists::Target::RegisterTypes();
    Project::RegisterTypes();
    XMLObject::RegisterTypes();
  }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProjectFilesTestEnvironment);

}  // namespace
