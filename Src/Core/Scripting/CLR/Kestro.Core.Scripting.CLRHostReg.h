// The engine's managed start-up, called once by the host program after
// `InitCore` and before any run.
//
// In this order, each failure raising and stopping: the CLR options page is
// registered; the framework service reads the managed folder's
// configuration (a missing or damaged "DotNetConfig.xml" raises); the
// framework "v4.0" must be installed ("Unable to load the
// CLR for .NET Framework version v4.0 - Runvale requires at least version
// 2.0 of the .NET framework."); the assembly cache is registered with the
// managed start-up waiting in it; the .NET action class and its script
// method are registered; then the managed script languages. "Python" runs
// on the embedded CPython, not on the managed runtime: it is registered
// whether or not the managed steps succeed (after them when they do, before
// their error is raised when they fail).
//
// The managed runtime itself starts when managed code first runs (the first
// assembly the cache loads), not here: a run that uses no managed code never
// loads it. That first use raises what the start-up would have raised:
// "Unable to start the .NET CLR - Runvale requires at least version 2.0 of
// the .NET framework." (followed by a line naming what is missing) when the
// runtime cannot start, "Unable to initialise the .NET CLR - ..." when it
// gives no application domain.
#pragma once

#include <functional>

#include "Core/Scripting/CLR/Kestro.Core.Scripting.DotNetFrameWork.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

void QXRegister();
// The same over the given framework service (the system's in QXRegister).
void QXRegister(const TRef<IDotNetFrameWorkInfoService>& frameWorks);
// The same over the framework service that `frameWorks` gives (the
// system's reads the managed folder's configuration and raises when it
// cannot, after Python is registered).
void QXRegister(const std::function<TRef<IDotNetFrameWorkInfoService>()>& frameWorks);

}  // namespace Kestro::Core
