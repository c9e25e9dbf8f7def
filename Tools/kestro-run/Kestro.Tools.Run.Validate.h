// What kestro-run says of a project without running it: the whole check of
// --validate, and the warning a run gives before it starts about what it
// leaves out. Each problem is one line handed to `print` (the
// host's error line), an action's with the file and line it names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"

namespace Kestro::Tools {

using TPrintLine = std::function<void(const std::string&)>;

// Checks the loaded project and prints its warnings (a name a script may
// still define at run time), then its errors; gives the number of errors.
int CheckProject(const Core::TRef<Core::IQXApplicationInstance>& app, const TPrintLine& print);

// Checks the defaults of the project's variables as the reset at a run's
// start reads them (Core::ValidateVariableDefaults: a "$(" without its ")",
// a value its type cannot read, defaults that refer to each other) and
// prints each slip with the file and line of its variable; gives their
// number.
int CheckVariableDefaults(const Core::TRef<Core::IQXApplicationInstance>& app, const TPrintLine& print);

// Checks the dependencies of the lists a run starts with and of the lists
// they reach (Core::ValidateDependencies: a dependency that names no list,
// lists that depend on each other) and prints each problem with the file
// and line of its dependency; gives their number.
int CheckRunDependencies(const Core::TRef<Core::IQXApplicationInstance>& app,
                         const std::vector<Core::TRef<Core::ITarget>>& lists, const TPrintLine& print);

// Prints, as warnings, what the file holds that the run leaves out: the
// scripts it will never run and the objects their parents did not take
// (see Core::ValidateLeftOutParts).
void WarnLeftOutParts(const Core::TRef<Core::IQXApplicationInstance>& app, const TPrintLine& print);

}  // namespace Kestro::Tools
