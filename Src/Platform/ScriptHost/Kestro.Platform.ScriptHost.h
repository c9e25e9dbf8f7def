// Script languages behind one small interface: what the script host of the
// scripting layer needs of a script engine, and no more.
//
// A backend holds one script at a time and is used by one thread at a time
// (any thread; `RequestInterrupt` excepted, see below):
// - `AddNamedItem`: makes an automation object visible under its name; with
//   `globalMembers` its members are also global names of the script. A name
//   the script does not define itself resolves to a named item of that name,
//   else to a member of the global items, asked in the order they were added
//   (an item added first shadows a same-named member of a later one). An item
//   added while the script is open is visible at once; adding a name again
//   replaces its object.
// - `Open`: compiles the text and runs its global code; false when either
// - `Open`: compiles the text and runs its global code; false when either
//   reported an error. `Close` forgets the script, the globals it made and
//   every named item; objects the script still held are released at once
//   or, when held in a cycle, at the heap's next collection (at the latest
//   when the backend goes).
// - `HasGlobalFunction`, `Call`: a global function of the open script by
//   name (arguments in call order); a name that is no function runs nothing,
//   answers Empty and is no failure.
// - `Eval`: the value of an expression, with the open script's globals and
//   the named items at hand (Null when it fails).
// - `Compile`: checks a text without running any of it.
// - `RequestInterrupt`: safe from any thread. The running script stops at its
//   next check (every few thousand instructions) on its own thread, unwinding
//   through every catch of the script, and fails with "Script execution
//   interrupted."; so does every script started later, until
//   `ClearInterrupt`.
//
// Errors in a script never raise: they reach the error handler with their
// position (0-based line, -1 when unknown; 0-based character, -1 when the
// language knows no column), source and description, and the call answers
// false (or Empty, Null). Only failures of the host itself raise.
//
// Every script heap is bounded (`SetHeapLimit`): an allocation beyond the
// limit fails the script with an out-of-memory error and leaves the process
// alone. Recursion is bounded as well (a "too deep" error).
//
// Languages: "JavaScript" and "JScript" (ignoring letter case) run on the
// embedded JavaScript engine. Any other language has no engine on this
// platform: `CreateScriptBackend` raises EScriptLanguageUnavailable naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Automation/Kestro.Platform.Automation.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

struct TScriptError {
  int32_t Line = -1;
  int32_t Char = -1;
  std::string Source;
  std::string Description;
  // The error is the interruption asked for with RequestInterrupt.
  bool Interrupted = false;
};
using TScriptErrorHandler = std::function<void(const TScriptError&)>;

KS_DECLARE_EXCEPTION(EScriptLanguageUnavailable, Exception);

// The description of an interrupted script.
inline constexpr const char* cScriptInterruptedText = "Script execution interrupted.";

// The default limit of one script heap, in bytes.
inline constexpr size_t cScriptHeapLimit = size_t{256} * 1024 * 1024;

class IScriptBackend {
 public:
  virtual ~IScriptBackend() = default;
  virtual void AddNamedItem(const std::string& name, const TRef<IDispatch>& object, bool globalMembers) = 0;
  virtual bool Open(const std::string& text) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool HasGlobalFunction(const std::string& name) = 0;
  // `ok` false when the call reported an error.
  virtual Variant Call(const std::string& name, const std::vector<Variant>& args, bool& ok) = 0;
  virtual Variant Eval(const std::string& expression, bool& ok) = 0;
  virtual bool Compile(const std::string& text) = 0;
  virtual void RequestInterrupt() noexcept = 0;
  virtual void ClearInterrupt() noexcept = 0;
  virtual bool InterruptRequested() const noexcept = 0;
  virtual void SetHeapLimit(size_t bytes) = 0;
};

// True for the names of the embedded JavaScript engine.
bool IsJavaScriptLanguage(const std::string& language);

// A backend for the language; raises EScriptLanguageUnavailable for a
// language without an engine on this platform.
std::unique_ptr<IScriptBackend> CreateScriptBackend(const std::string& language, TScriptErrorHandler onError);

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::TScriptError;
using Kestro::Platform::TScriptErrorHandler;
using Kestro::Platform::EScriptLanguageUnavailable;
using Kestro::Platform::cScriptInterruptedText;
using Kestro::Platform::cScriptHeapLimit;
using Kestro::Platform::IScriptBackend;
using Kestro::Platform::IsJavaScriptLanguage;
using Kestro::Platform::CreateScriptBackend;
}  // namespace Kestro::Core
