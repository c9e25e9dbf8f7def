// Start-up and shut-down of the library.
//
// Loading the library runs the units' load-time registrations in one fixed
// order (the services that need no ordered start-up); unloading runs their
// shut-down code in the reverse order. The host then calls `InitCore` once:
// it runs the registration routines that need an ordered start-up, in the
// order of the table below, and sets its done flag after the last one. A
// later call does nothing; a call after ShutDownCore raises (the engine
// starts once per process). A failing step leaves the flag clear: the
// exception reaches the host, and a new call starts again at the first step
// (and so fails on the first registration that was already made). At the
// end the host calls `ShutDownCore`, then `IocContainerCleanUp`.
//
// Each step is a slot of the table in Kestro.Core.Init.cpp that names its
// subsystem's routine; a slot stays empty (skipped) until its subsystem is
// part of the build.
#pragma once

#include <cstddef>
#include <span>

// The standard-library mode a host must share (refused otherwise there),
// and the version.
#include "RTL/Kestro.RTL.StandardLibraryMode.h"
#include "RTL/Kestro.RTL.Version.h"

extern "C" {
// Runs the ordered registrations once (see above).
void InitCore();
// When InitCore has completed: the scripting layer's dispatch-data clean-up,
// then the options service's shut-down. Does not clear the done flag; from
// then on InitCore raises.
void ShutDownCore();
// Empties the service container (TCoreIoC::ReleaseSingletons): every
// registration with its shared instance goes; the host calls it last.
void IocContainerCleanUp();
}

namespace Kestro::Core::Init {

using TInitRoutine = void (*)();

// One step of a table: what it registers, and the routine (null while the
// subsystem is not part of the build).
struct TInitStep {
  const char* Name;
  TInitRoutine Routine;
};

// The 25 steps of InitCore, in order. Tests may replace a routine.
std::span<TInitStep> InitCoreSteps();
// The steps of ShutDownCore, in order.
std::span<TInitStep> ShutDownCoreSteps();
// The load-time registrations, in the order the library runs them (their
// shut-down code runs in reverse order at unload).
std::span<const TInitStep> LoadTimeSteps();
std::span<const TInitStep> UnloadSteps();

// Whether InitCore has completed.
bool IsCoreInitialised() noexcept;
// Whether ShutDownCore has ended the engine (InitCore then raises).
bool IsCoreShutDown() noexcept;

// Runs the load-time registrations (once per process; the library does it
// when it is loaded). A failure is kept and raised by the next InitCore.
void RunLoadTimeRegistrations();

}  // namespace Kestro::Core::Init
