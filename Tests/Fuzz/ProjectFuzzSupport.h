// Registers the classes that project files name (once per fuzz program).
#pragma once

#include "Core/ActionLists/Kestro.Core.Stepping.RootAction.h"
#include "Core/ActionLists/Kestro.Core.Stepping.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Variables/Kestro.Core.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

namespace KestroFuzz {

inline void RegisterProjectClasses() {
  using namespace Kestro::Core;
  static const bool done = [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    Variables::TargetParamValues::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    Actions::Base::RegisterTypes();
    ActionLists::RootAction::RegisterTypes();
    ActionLists::Dependencies::RegisterTypes();
    ActionLists::Target::RegisterTypes();
    Project::RegisterTypes();
    return true;
  }();
  (void)done;
}

}  // namespace KestroFuzz
