// Registers, once per test program, what the project model needs of the
// layers below it (as the library's start-up does).
#include <gtest/gtest.h>

#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

namespace {

class ProjectTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Kestro::Core::Variable::RegisterTypes();
    Kestro::Core::Variables::Namespace::RegisterTypes();
    Kestro::Core::ExpressionExpander::RegisterTypes();
  }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProjectTestEnvironment);

}  // namespace
