// Declared below the layers that implement it. Used by the scripting layer's
// managed script engines; implemented by the hosts that run their scripts
// (the embedded Python interpreter, and any runtime host that joins it).
//
// The contract between a managed script engine and the host that runs its
// scripts. The engine does not interpret the script itself: it asks its host
// for a host engine object (`IKSScriptEngine`), hands it the script text, a
// parameter collection, a callback object and a terminate event, and reads
// the results back from the collection.
//
// Direction of the calls, and how failures travel:
// - Calls into a host (`IKSScriptEngine`, `IKSScriptParamCollection`,
//   `IKSScriptParam`, `IKSScriptConstantList`) raise on failure, like any
//   engine call; a host over a managed runtime raises ECLRException.
// - Calls into the engine (`IKSScriptCallback`, `IKSScriptVariablesAccess`)
//   come from inside a running script, possibly through another language's
//   runtime, so they never raise: they answer S_OK or a failure code, and a
//   failure leaves its text in the calling thread's error information
//   (GetErrorInfo, Kestro.Core.Utils.InterfacedErrorObject.h).
//
// What a host engine promises (`Execute`):
// - every entry of the collection, in order, is a variable of the script
//   under its name (a later entry of the same name wins), and so is every
//   constant added to its constant list (entries of the collection hide
//   constants of the same name);
// - an entry whose value is an unknown-interface Variant holding an
//   `IKSScriptVariablesAccess` is the variables object of the script, with
//   the methods `SetVariable`, `GetVariable` and `GetVariableList`;
// - what the script prints goes to the callback's `WriteLine`, every error
//   that ends it to `WriteErrorLine` (an error that ends it and names a
//   line of the text goes to `WriteScriptErrorLine` instead when the
//   callback also has `IKSScriptErrorLineReceiver`); what the script, or a
//   program it started, writes to its error stream goes to
//   `WriteProgramErrorLine` when the callback also has
//   `IKSScriptProgramErrorReceiver`, else to `WriteLine` (error output
//   does not fail the script, as a program's does not fail it: an error
//   that ends it, or its exit code, does);
// - when the script has run to its end, the entries of the collection hold
//   the script's final values of those variables (`GetValue`);
// - it watches the terminate event and stops the script when the event is
//   signalled (from any thread); `Execute` then answers false; a host that
//   lets the script clean up after its stop also takes the event that ends
//   that clean-up (`IKSScriptCleanUpEnd`);
// - it answers true when the script ran to its end without an error.
// The callback and the event are used only while `Execute` runs.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

// What a running script reports, each call one line of text.
class IKSScriptCallback : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptCallback, "{5A36FE8E-B014-4C3D-8E1A-06A9878D1A2A}")
  // Progress of an activity: `statusDescription` and `percentComplete` are
  // the status text and the percentage; the other arguments are the host's.
  virtual HRESULT WriteProgress(const std::string& activity, const std::string& currentOperation,
                                int32_t percentComplete, int32_t secondsRemaining, int32_t sourceId,
                                const std::string& statusDescription) = 0;
  virtual HRESULT WriteDebugLine(const std::string& text) = 0;
  // An error line makes the run fail, whatever the host answers.
  virtual HRESULT WriteErrorLine(const std::string& text) = 0;
  virtual HRESULT WriteLine(const std::string& text) = 0;
  virtual HRESULT WriteVerboseLine(const std::string& text) = 0;
  virtual HRESULT WriteWarningLine(const std::string& text) = 0;
};

// Optional beside IKSScriptCallback: the error that ended a script, with the
// line of the executed text it names, so that the engine (which made that
// text) can say where the line came from. `text` is the line WriteErrorLine
// would have had; `line` counts from 1 in the text handed to `Execute`.
// Like the rest of the callback it never raises and makes the run fail.
class IKSScriptErrorLineReceiver : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptErrorLineReceiver, "{22787A56-4AEC-43F3-B332-75CE9CB0B827}")
  virtual HRESULT WriteScriptErrorLine(const std::string& text, int32_t line) = 0;
};

// Optional beside IKSScriptCallback: a line that the script, or a program
// it started, wrote to its error stream. It is shown as a program's error
// output is (an error message) and, unlike WriteErrorLine, does not make
// the run fail: an error that ends the script, or the program's exit
// code, says whether it failed. Never raises.
class IKSScriptProgramErrorReceiver : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptProgramErrorReceiver, "{6C2B0F4E-93A1-4D7B-8E55-2F0D7C1A9B36}")
  virtual HRESULT WriteProgramErrorLine(const std::string& text) = 0;
};

// A callback that drops every line: for runs whose lines nobody reads (a
// syntax check, whose only lines are warnings a real run reports).
class TDiscardingScriptCallback : public TInterfacedObject, public virtual IKSScriptCallback {
 public:
  HRESULT WriteProgress(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                        const std::string&) override {
    return S_OK;
  }
  HRESULT WriteDebugLine(const std::string&) override { return S_OK; }
  HRESULT WriteErrorLine(const std::string&) override { return S_OK; }
  HRESULT WriteLine(const std::string&) override { return S_OK; }
  HRESULT WriteVerboseLine(const std::string&) override { return S_OK; }
  HRESULT WriteWarningLine(const std::string&) override { return S_OK; }
};

// One entry of a parameter collection.
class IKSScriptParam : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptParam, "{0568E87B-D44C-476B-B381-7D04938D14DF}")
  virtual std::string GetName() = 0;
  virtual Variant GetValue() = 0;
  virtual void SetValue(const Variant& value) = 0;
};

// The variables a script starts with, in the order they were added; names
// compare exactly.
class IKSScriptParamCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptParamCollection, "{BE4B10E8-617B-4E5A-B82B-866384FB7607}")
  virtual TRef<IKSScriptParam> Add(const std::string& name, const Variant& value) = 0;
  virtual int32_t GetCount() = 0;
  // The entry at a 0-based index; raises for an index out of range.
  virtual TRef<IKSScriptParam> GetItem(int32_t index) = 0;
  // The value of the last entry of that name; Empty when there is none.
  virtual Variant GetValue(const std::string& name) = 0;
  // Sets every entry of that name; false when there is none.
  virtual bool SetValue(const std::string& name, const Variant& value) = 0;
};

// Constants a host engine makes visible to every script it runs.
class IKSScriptConstantList : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptConstantList, "{00137A7C-4483-48FE-93D3-410A4CD4B2D2}")
  virtual int32_t GetCount() = 0;
  virtual void Add(const std::string& name, const Variant& value) = 0;
};

// A host's script engine object; serves one engine, one run at a time.
class IKSScriptEngine : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptEngine, "{1A8F121B-28E2-4AA7-A719-82B1DA8DABC6}")
  // Runs the text (see the contract above); true when it ran to its end
  // without an error. Raises only when the host itself fails.
  virtual bool Execute(const std::string& scriptText, const TRef<IKSScriptParamCollection>& params,
                       const TRef<IKSScriptCallback>& callback, TEvent& terminateEvent) = 0;
  virtual TRef<IKSScriptConstantList> GetConstantList() = 0;
  // The folder where the language looks for library modules ("" for none).
  virtual void SetLibraryPath(const std::string& folder) = 0;
};

// Optional beside IKSScriptEngine, for a host whose stopped script runs its
// own clean-up (its handlers of the stop) for a bounded time: the event
// that ends that clean-up at once, wherever it is, signalled with or after
// the terminate event (a terminate of the action, where the terminate
// event alone is a stop of the run). Handed before `Execute`, used only
// while it runs; null: none.
class IKSScriptCleanUpEnd : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptCleanUpEnd, "{3F0C9B52-7A41-4E0D-9B6E-5D1C2A8E4F73}")
  virtual void SetCleanUpEndEvent(TEvent* event) = 0;
};

// The variables of the action a script runs for, as the script sees them.
class IKSScriptVariablesAccess : public virtual IInterface {
 public:
  KS_INTERFACE(IKSScriptVariablesAccess, "{7AAC9DD6-CB83-45C5-927B-5A1A8A7E7FA1}")
  virtual HRESULT SetVariable(const std::string& name, const Variant& value) = 0;
  // Sets the variable to `text` kept as written: data, never read as an
  // expression again, as a value handed over with --set is.
  virtual HRESULT SetVariableAsWritten(const std::string& name, const std::string& text) = 0;
  virtual HRESULT GetVariable(const std::string& name, Variant& value) = 0;
  // The names of every variable the action sees, each followed by CR LF.
  virtual HRESULT GetVariableList(std::string& text) = 0;
};

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::IKSScriptCallback;
using Kestro::Platform::IKSScriptErrorLineReceiver;
using Kestro::Platform::IKSScriptProgramErrorReceiver;
using Kestro::Platform::TDiscardingScriptCallback;
using Kestro::Platform::IKSScriptParam;
using Kestro::Platform::IKSScriptParamCollection;
using Kestro::Platform::IKSScriptConstantList;
using Kestro::Platform::IKSScriptEngine;
using Kestro::Platform::IKSScriptCleanUpEnd;
using Kestro::Platform::IKSScriptVariablesAccess;
}  // namespace Kestro::Core
