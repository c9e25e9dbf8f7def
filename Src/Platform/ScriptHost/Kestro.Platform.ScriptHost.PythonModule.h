// The embedded CPython interpreter (Src/Platform/Python) as a module of its own
// ("libKestroPythonHost.so", built from this folder; it brings the
// interpreter's library, so a program that runs no Python never loads it).
// The scripting layer's Python engine loads it on its first script and
// reaches it only through the entry points named here; what the host
// engine object it makes promises is Kestro.Platform.ScriptHost.ManagedHost.h.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.ManagedHost.h"

namespace Kestro::Platform::PythonHost {

using namespace Kestro::Core;

// The module's file name.
inline constexpr const char* cModuleFileName = "libKestroPythonHost.so";

// `KestroPythonHostCreate`: makes a host engine object (starting the
// interpreter on the first call); false with the reason in `error` when it
// cannot.
inline constexpr const char* cCreateEntryPoint = "KestroPythonHostCreate";
using TCreateFunc = bool (*)(TRef<IKSScriptEngine>& engine, std::string& error) noexcept;

// `KestroPythonHostStarted`: whether the interpreter has been started.
inline constexpr const char* cStartedEntryPoint = "KestroPythonHostStarted";
using TStartedFunc = bool (*)() noexcept;

// `KestroPythonHostHoldThreads`: from now until the process ends, no
// Python code runs (the calling thread keeps the interpreter's lock, taken
// within `waitMs`, or as soon as it is free), and what the threads of
// scripts were writing to the process's standard output and error has
// been written: a program calls it as its own output ends, so that a
// thread a script left running writes nothing after it.
inline constexpr const char* cHoldThreadsEntryPoint = "KestroPythonHostHoldThreads";
using THoldThreadsFunc = void (*)(int waitMs) noexcept;

// `KestroPythonHostCheckSyntax`: compiles a script's text without running
// any of it (starting the interpreter when it has not started). 1 when the
// text compiles; 0 when it does not, with the error's line (0 when it has
// none), column and message; -1 when the check could not be made, with the
// reason in `message`.
inline constexpr const char* cCheckSyntaxEntryPoint = "KestroPythonHostCheckSyntax";
using TCheckSyntaxFunc = int (*)(const std::string& text, int32_t& line, int32_t& column,
                                 std::string& message) noexcept;

// `KestroPythonHostWhyProcessEnds`: true, with the reason in `why`, once a
// script (or a thread it started) has left the process with a resource
// limit it needs lowered for good (a hard limit the process has no right
// to raise again, lowered through ctypes or a C extension): the system
// kills it when its CPU time reaches that limit, or it can no longer
// allocate, open files or start programs. The program ends its run then,
// before it fails in a way nothing reports.
inline constexpr const char* cWhyProcessEndsEntryPoint = "KestroPythonHostWhyProcessEnds";
using TWhyProcessEndsFunc = bool (*)(std::string& why) noexcept;

// The text of an interrupted script's error line.
inline constexpr const char* cInterruptedText = "Script execution interrupted.";

}  // namespace Kestro::Platform::PythonHost

// The engine's Python language finds the module through these names.
namespace Kestro::Core::PythonHost {
using Kestro::Platform::PythonHost::cCheckSyntaxEntryPoint;
using Kestro::Platform::PythonHost::cCreateEntryPoint;
using Kestro::Platform::PythonHost::cHoldThreadsEntryPoint;
using Kestro::Platform::PythonHost::cInterruptedText;
using Kestro::Platform::PythonHost::cModuleFileName;
using Kestro::Platform::PythonHost::cStartedEntryPoint;
using Kestro::Platform::PythonHost::TCheckSyntaxFunc;
using Kestro::Platform::PythonHost::TCreateFunc;
using Kestro::Platform::PythonHost::THoldThreadsFunc;
using Kestro::Platform::PythonHost::TStartedFunc;
using Kestro::Platform::PythonHost::cWhyProcessEndsEntryPoint;
using Kestro::Platform::PythonHost::TWhyProcessEndsFunc;
}  // namespace Kestro::Core::PythonHost
