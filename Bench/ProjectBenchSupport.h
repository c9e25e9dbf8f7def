// What the project benchmarks share: the classes a project with one kind of
// action needs registered before it can be made, saved and loaded.
#pragma once

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionExpander.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

namespace Kestro::Core::Bench {

// Registers the project's own classes once per process, and `actionClass`
// with them.
inline void RegisterProjectClasses(const TClassInfo& actionClass) {
  static bool done = [&] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    Variables::TargetParamValues::RegisterTypes();
    ExpressionExpander::RegisterTypes();
    Actions::Base::RegisterTypes();
    ActionLists::RootAction::RegisterTypes();
    ActionLists::Dependencies::RegisterTypes();
    ActionLists::Target::RegisterTypes();
    Project::RegisterTypes();
    TSerializationRegistry::RegisterClass(actionClass);
    return true;
  }();
  (void)done;
}

}  // namespace Kestro::Core::Bench
