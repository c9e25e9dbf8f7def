// Registers the classes that project files name (once per fuzz program).
#pragma once

#include "Core/ActionLists/ActionListClasses.h"
#include "Core/Project/Kestro.Core.Project.h"

namespace KestroFuzz {

inline void RegisterProjectClasses() {
  using namespace Kestro::Core;
  static const bool done = [] {
    KestroTest::RegisterActionListClasses();
    Project::RegisterTypes();
    return true;
  }();
  (void)done;
}

}  // namespace KestroFuzz
