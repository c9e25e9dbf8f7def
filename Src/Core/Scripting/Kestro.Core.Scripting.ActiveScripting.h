// The script host of the scripting layer: the control that the engines of
// "JavaScript" and "VBScript" own (one each), the site that holds the named
// items and talks to the language's backend (Platform/ScriptHost), and the
// automation objects the site always adds.
//
// The control (`TKestroActiveScriptingEngine`) holds the script text and
// language, appends the files named on USEUNIT lines, opens the backend on
// the first call, evaluation or syntax check and re-opens it when the text
// changes while open, calls procedures by name, and routes the names a
// script does not define to its owner through the user-variable callbacks.
// It is closed after construction and after `Reset`.
//
// The control hands the backend the script's text itself, and the
// expressions it evaluates: no other object between the script engine that
// builds a text and the backend that runs it holds or passes the text.
//
// The site (`TKestroActiveScriptSite`) keeps the named items, by exact name
// in the order they came: an item added while the backend is open is visible
// at once; a removed item stays visible until the backend closes; every
// close empties the table. Opening readies the backend for the control's
// text by handing it, in this order, the
// items already in the table, the constants object ("@@@", global, and
// "RVConstants"), the user-variable object ("@@@@", global), the class
// object ("@@@@@", global), one new instance of each global wrapper class
// (global) and the registered global objects (by name), skipping names
// already present; a script's own names come first, then these in order, so
// a constant shadows a same-named variable.
//
// Errors of a script never raise: the control passes them to its owner's
// error callback with 1-based line and character (character 0 when the
// language knows no column, line 0 when the position is unknown) and sets
// `RunFailed`. A failure of the global code or of compiling fails the call
// made on that open as well (nothing is called then).
//
// Threads: a control is used by the thread that runs its script, except
// `InterruptScript` and `IsRunning`, which any thread may call. An interrupt
// only raises a flag: the script stops on its own thread at its next check
// ("Script execution interrupted."), and so does every script the control
// starts until `Reset`.
//
// Script debugging: this platform has no process debug manager, so the
// host takes the path of a system without one: no debug documents (source
// context 0), breakpoints are asked of the owner but never set, and the
// debugger switch is stored and answered, nothing more.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Automation/Kestro.Platform.Automation.h"
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

using TBreakPoints = std::vector<int32_t>;
// The error callback of the control's owner: the error, its character and
// line (1-based as the control delivers them), and whether it was handled.
using TActiveScriptErrorHandler =
    std::function<void(const TExcepInfo& info, int32_t charNo, int32_t lineNo, bool& handled)>;
using TGetUserVarIDEvent = std::function<void(const std::string& name, int32_t& id)>;
using TGetUserVarEvent = std::function<void(const std::string& name, int32_t id, Variant& value)>;
using TSetUserVarEvent = std::function<void(const std::string& name, int32_t id, const Variant& value)>;
using TGetBreakPointsEvent = std::function<void(TBreakPoints& lines)>;

class TKestroActiveScriptingEngine;

// The named-item table entry.
struct TKestroItemInfo {
  TRef<IDispatch> Disp;
  bool Global = false;
  bool Added = false;  // handed to the open backend
};

// Result codes the site answers.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline constexpr uint32_t SCRIPTINFO_IUNKNOWN = 1;
inline constexpr uint32_t SCRIPTINFO_ITYPEINFO = 2;

class TKestroActiveScriptSite {
 public:
  explicit TKestroActiveScriptSite(TKestroActiveScriptingEngine* control);
  ~TKestroActiveScriptSite();
  TKestroActiveScriptSite(const TKestroActiveScriptSite&) = delete;
  TKestroActiveScriptSite& operator=(const TKestroActiveScriptSite&) = delete;

  bool GetFailed() const { return FFailed; }
  void SetFailed(bool value) { FFailed = value; }
  std::function<void(const TExcepInfo&, int32_t, int32_t, bool&)> GetOnError() const { return FOnError; }
  void SetOnError(std::function<void(const TExcepInfo&, int32_t, int32_t, bool&)> handler) {
    FOnError = std::move(handler);
  }
  void AddItem(const std::string& name, const TRef<IDispatch>& disp, bool global);
  void RemoveItem(const std::string& name);
  void Reset();
  // Readies the backend of the control's language (its named items, the
  // breakpoints asked of the owner) and answers it, for the control to hand
  // it the text. Raises when the language has no backend here.
  IScriptBackend& Open();
  void Close();
  bool IsOpen() const;
  // The backend while open, else null.
  IScriptBackend* OpenBackend() { return FOpen ? FBackend.get() : nullptr; }
  bool CheckSyntax(const std::string& text, int32_t& line, int32_t& charNo, std::string& message);
  // Calls a global procedure of the open script; Empty for a name that is
  // none. `found` tells which.
  Variant CallProcedure(const std::string& name, const std::vector<Variant>& args, bool& found);
  void InterruptScript();
  void ClearInterrupt();
  bool GetDisableDebugger() const { return FDisableDebugger; }
  void SetDisableDebugger(bool value);

  // What the engine asks of the site about its items.
  HRESULT GetItemInfo(const std::string* name, uint32_t mask, TRef<IInterface>& object);
  std::string GetDocVersionString() const { return "12345"; }
  // The backend's error: to the error callback, and remembered.
  HRESULT OnScriptError(const TScriptError& error);
  // The debugging half, without a debug manager.
  HRESULT GetApplication() const;
  uint32_t SourceContext() const { return FSourceContext; }
  // The breakpoint lines the owner gave at the last open (set nowhere: no
  // debug manager takes them).
  const TBreakPoints& BreakPointLines() const { return FBreakPointLines; }

  // The named items, for tests and the debugger's questions.
  size_t ItemCount() const { return FItems.size(); }

 private:
  int FindItem(const std::string& name) const;
  void AddNamedItemsToScript();
  void HandItem(const std::string& name, TKestroItemInfo& info, bool globalMembers);
  IScriptBackend& Backend();

  TKestroActiveScriptingEngine* FScriptControl;
  bool FDisableDebugger = false;
  uint32_t FSourceContext = 0;
  TBreakPoints FBreakPointLines;
  bool FFailed = false;
  std::function<void(const TExcepInfo&, int32_t, int32_t, bool&)> FOnError;
  std::vector<std::pair<std::string, TKestroItemInfo>> FItems;
  int32_t FLastErrorLine = 0;
  int32_t FLastErrorChar = 0;
  std::string FLastErrorMsg;
  bool FOpen = false;
  // The backend and the language it serves; kept across closes (its heap is
  // reused). The lock guards the pointer against an interrupt from another
  // thread.
  std::mutex FBackendLock;
  std::unique_ptr<IScriptBackend> FBackend;
  std::string FBackendLanguage;
  std::atomic<bool> FInterrupt{false};
};

class TKestroActiveScriptingEngine {
 public:
  TKestroActiveScriptingEngine();
  ~TKestroActiveScriptingEngine();
  TKestroActiveScriptingEngine(const TKestroActiveScriptingEngine&) = delete;
  TKestroActiveScriptingEngine& operator=(const TKestroActiveScriptingEngine&) = delete;

  bool GetActive() const { return FActive; }
  void SetActive(bool value);
  std::string GetLanguage() const { return FLanguage; }
  void SetLanguage(const std::string& value);
  const TStringList& GetScript() const { return FScript; }
  // Takes the text only when it differs from the current one.
  void SetScriptText(const std::string& text);
  std::string GetScriptName() const { return FScriptName; }
  void SetScriptName(const std::string& value) { FScriptName = value; }
  bool GetRunFailed() const { return FRunFailed.load(); }
  bool IsRunning() const { return FRunning.load(); }
  bool GetDisableDebugger() const { return FSite->GetDisableDebugger(); }
  void SetDisableDebugger(bool value) { FSite->SetDisableDebugger(value); }
  void SetOnError(TActiveScriptErrorHandler handler) { FOnError = std::move(handler); }
  void SetOnGetUserVarID(TGetUserVarIDEvent handler) { FOnGetUserVarID = std::move(handler); }
  void SetOnGetUserVar(TGetUserVarEvent handler) { FOnGetUserVar = std::move(handler); }
  void SetOnSetUserVar(TSetUserVarEvent handler) { FOnSetUserVar = std::move(handler); }
  void SetOnGetBreakPoints(TGetBreakPointsEvent handler) { FOnGetBreakPoints = std::move(handler); }

  void AddItem(const std::string& name, const TRef<IDispatch>& disp, bool global) {
    FSite->AddItem(name, disp, global);
  }
  void RemoveItem(const std::string& name) { FSite->RemoveItem(name); }
  // Wraps the object through the dispatch wrapper registry; not global.
  void AddObjectToScript(const TRef<IInterface>& instance, const std::string& name);

  // Calls a procedure of the script (opening first when closed); Empty for
  // a name the script does not define.
  Variant DispatchMethod(const std::string& name, const std::vector<Variant>& args);
  Variant CallNoParamsMethod(const std::string& name);
  Variant Run() { return CallNoParamsMethod(""); }
  Variant Evaluate(const std::string& expression);
  bool CheckSyntax(const std::string& text, int32_t& line, std::string& message, int32_t& charNo);
  void InterruptScript();
  void Reset();

  // The control as the site and the user-variable object see it.
  std::string InternalGetScriptText();
  int32_t GetUserVarID(const std::string& name);
  void GetUserVar(int32_t id, Variant& value);
  HRESULT SetUserVar(int32_t id, const Variant& value);
  void GetBreakPoints(TBreakPoints& lines);
  void ScriptError(const TExcepInfo& info, int32_t charNo, int32_t lineNo, bool& handled);

  TKestroActiveScriptSite& Site() { return *FSite; }

 private:
  void DoOpen();
  void DoClose();
  void InternalScriptChanged();
  std::string UserVarName(int32_t id) const;

  bool FActive = false;
  TStringList FScript;
  std::string FLanguage = "JavaScript";
  std::unique_ptr<TKestroActiveScriptSite> FSite;
  TActiveScriptErrorHandler FOnError;
  std::vector<std::pair<std::string, int32_t>> FUserVars;
  TGetUserVarIDEvent FOnGetUserVarID;
  TGetUserVarEvent FOnGetUserVar;
  TSetUserVarEvent FOnSetUserVar;
  TGetBreakPointsEvent FOnGetBreakPoints;
  std::atomic<bool> FInterrupted{false};
  bool FUsesProcessed = false;
  // False when the last open reported a script error (global code or
  // compiling).
  bool FOpenSucceeded = true;
  TStringList FTheScript;
  std::string FScriptName;
  std::atomic<bool> FRunFailed{false};
  std::atomic<bool> FRunning{false};
};

// The files named on the USEUNIT lines of a script.
class TUseUnitParser {
 public:
  TUseUnitParser(const TStringList& lines, const std::string& language);
  std::string GetUseUnitString() const;
  static std::string GetComment(const std::string& language);
  void GetUsedUnits(TStringList& list) const;

 private:
  const TStringList& FLines;
  std::string FLanguage;  // lower-cased
};

// The automation objects the site adds at every open.
TRef<IDispatch> CreateConstantsWrapper();
TRef<IDispatch> CreateUserVarWrapper(TKestroActiveScriptingEngine* control);
// One per process, made on first use with the classes registered then.
TRef<IDispatch> GetClassDispatchWrapper();

}  // namespace Kestro::Core
