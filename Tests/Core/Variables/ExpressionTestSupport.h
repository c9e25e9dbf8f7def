// The fixture of the expression tests: variable types registered, the real
// expander installed in the namespaces, and a chain of a local namespace
// under a project namespace.
#pragma once

#include <gtest/gtest.h>

#include "Core/Variables/ExpressionFakes.h"
#include "Core/Variables/VariablesTestSupport.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"

namespace Kestro::Core::ExpressionTesting {

class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testing::EnsureVariableTypesRegistered();
    FSavedExpander = NamespaceExpressionExpander();
    ExpressionExpander::RegisterTypes();
    Project = MakeObject<FakeProject>("C:\\Work\\Build");
    ProjectNS = Testing::NewNamespace("Project", TVariableScope::vtProject);
    ProjectNS->SetProject(TRef<IInterface>(static_cast<IQXProject*>(Project.Get())));
    Project->Variables = ProjectNS;
    Local = Testing::NewNamespace("Local", TVariableScope::vtLocal, ProjectNS);
  }
  void TearDown() override {
    // The project holds its namespace and the namespace links back weakly.
    Project->Variables = nullptr;
    SetNamespaceExpressionExpander(FSavedExpander);
  }

  TRef<IVariable> Var(const std::string& name, const std::string& value,
                      TVariableType type = TVariableType::btString, const TRef<IVariableNameSpace>& ns = nullptr) {
    return Testing::AddVar(ns ? ns : Local, name, value, type);
  }
  // Expands with raising off; the error, if any, is not looked at.
  std::string Expand(const std::string& text) {
    return TExpressionExpander::ExpandExpression(Project, Local, text, false);
  }
  // Expands with raising on; an error gives "error: " and its message.
  std::string ExpandOrError(const std::string& text) {
    try {
      return TExpressionExpander::ExpandExpression(Project, Local, text, true);
    } catch (const Exception& e) {
      return std::string("error: ") + e.Message();
    }
  }

  TRef<FakeProject> Project;
  TRef<IVariableNameSpace> ProjectNS;
  TRef<IVariableNameSpace> Local;

 private:
  TNamespaceExpressionExpander FSavedExpander;
};

}  // namespace Kestro::Core::ExpressionTesting
