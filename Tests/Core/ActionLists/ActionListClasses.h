// Registers for storage the classes an action list is made of (variables,
// their namespace and parameter values, the expression expander, the action
// base, the root action, dependencies and the action list itself), as the
// library's start-up does. Test and fuzz programs of the layers from the
// action lists up call it once before reading or writing lists or projects.
#pragma once

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Dependencies.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

namespace KestroTest {

inline void RegisterActionListClasses() {
  using namespace Kestro::Core;
  Variable::RegisterTypes();
  Variables::Namespace::RegisterTypes();
  Variables::TargetParamValues::RegisterTypes();
  ExpressionExpander::RegisterTypes();
  Actions::Base::RegisterTypes();
  ActionLists::RootAction::RegisterTypes();
  ActionLists::Dependencies::RegisterTypes();
  ActionLists::Target::RegisterTypes();
}

}  // namespace KestroTest
