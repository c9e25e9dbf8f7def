/*
 * Runs a script with the host's objects, constants and variables visible to it. The control
 * gathers the text with its USEUNIT files, and its site makes a backend for the language, hands it
 * the named items and then lets it open the text. Calls and expressions go from the control to
 * that open backend, which reaches back through the automation objects defined first. Errors
 * travel the other way, from the backend to the site and on to the control, which marks the run as
 * failed. Items are handed over at open and dropped at close, so their owner has to add them again
 * before the next open.
 */
#include "Core/Scripting/Kestro.Core.Scripting.ActiveScripting.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// ---------------------------------------------------------------------------
// The automation objects of every open
// ---------------------------------------------------------------------------

namespace {

// Fills the error information of an exception raised inside `Invoke`.
HRESULT InvokeError(const std::exception& e, TExcepInfo* info) {
  // Called for its effect on `info`. The code it works out is dropped, because DISP_E_EXCEPTION is
  // the answer that sends a caller to the exception information.
  HRESULT hr = ExceptionToDispatchResult(e, "Exception", info);
  (void)hr;
  return DISP_E_EXCEPTION;
}

// Identifiers after the first name are -1; the first is looked up.
HRESULT FirstNameOnly(const std::vector<std::string>& names, std::vector<TDispID>& ids, TDispID first) {
  // Later names would be named arguments, which these objects do not have. With `first` 3, the
  // names {"a"} give {3} and S_OK, while {"a", "b"} give {3, -1} and DISP_E_UNKNOWNNAME.
  if (names.empty()) return E_INVALIDARG;
  ids.assign(names.size(), DISPID_UNKNOWN);
  if (first == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  ids[0] = first;
  return names.size() == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

// A table of member names found without regard to letter case.
struct TNameTable {
  std::unordered_map<std::string, TDispID> IDs;  // A-Z lower-cased
  // `emplace` keeps the entry that is already there, so of two names differing only in A-Z case
  // the first one added is found. With "Max" as 0 and "MAX" as 1, both spellings find 0.
  void Add(const std::string& name, TDispID id) { IDs.emplace(LowerCaseAZ(name), id); }
  TDispID Find(const std::string& name) const {
    auto it = IDs.find(LowerCaseAZ(name));
    return it == IDs.end() ? DISPID_UNKNOWN : it->second;
  }
};

// An object whose member names form a table; every member reads as a value.
class TNameTableDispatch : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  HRESULT GetTypeInfoCount(uint32_t& count) override {
    count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override {
    if (names.empty()) return E_INVALIDARG;
    return FirstNameOnly(names, ids, Names().Find(names[0]));
  }
  TDispatchMemberKind GetMemberKind(TDispID) override { return TDispatchMemberKind::dmkProperty; }

 protected:
  virtual const TNameTable& Names() const = 0;
};

// The registered constants as the scripts see them: made once per change of
// the registry and shared by the constants objects of every open.
struct TConstantsTable {
  uint64_t Generation = 0;
  TNameTable Names;
  std::vector<Variant> Values;
};

std::shared_ptr<const TConstantsTable> CurrentConstants() {
  static std::mutex lock;
  static std::shared_ptr<const TConstantsTable> current;
  // Read before the constants are copied. A registration that falls in between puts newer content
  // under the older number, so the next call rebuilds the table; read afterwards, the number could
  // mark an outdated table as current.
  const uint64_t generation = TDispatchWrapperRegistry::ConstantsGeneration();
  std::lock_guard guard(lock);
  if (!current || current->Generation != generation) {
    auto table = std::make_shared<TConstantsTable>();
    table->Generation = generation;
    for (auto& [name, value] : TDispatchWrapperRegistry::Constants()) {
      table->Names.Add(name, static_cast<TDispID>(table->Values.size()));
      table->Values.push_back(value);
    }
    current = std::move(table);
  }
  // The callers share ownership, so a table that has been replaced lives on for the opens still
  // holding it.
  return current;
}

// The registered constants, found by name without regard to letter case;
// the n-th constant has identifier n.
class TConstantsWrapper : public TNameTableDispatch {
 public:
  // The table is fixed here for the life of the object. Identifiers a script has already looked up
  // stay valid, and constants registered later show up from the next open on.
  TConstantsWrapper() : FTable(CurrentConstants()) {}
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>&, Variant* result,
                 TExcepInfo* info) override {
    try {
      // An exact comparison: a plain read passes, and so does the read combined with a call, which
      // a caller may send when the syntax does not tell them apart. Writes and pure calls are
      // refused, so a script cannot assign to a constant.
      if (dispID < 0 || (flags != DISPATCH_PROPERTYGET && flags != (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return DISP_E_MEMBERNOTFOUND;
      if (static_cast<size_t>(dispID) >= FTable->Values.size()) return DISP_E_MEMBERNOTFOUND;
      if (result) *result = FTable->Values[static_cast<size_t>(dispID)];
      return S_OK;
    } catch (const std::exception& e) {
      return InvokeError(e, info);
    }
  }
  std::string ClassName() const override { return "TConstantsWrapper"; }

 protected:
  const TNameTable& Names() const override { return FTable->Names; }

 private:
  std::shared_ptr<const TConstantsTable> FTable;
};

// The names the owner resolves: read and written through the control.
class TUserVarWrapper : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  explicit TUserVarWrapper(TKestroActiveScriptingEngine* control) : FScripter(control) {}
  HRESULT GetTypeInfoCount(uint32_t& count) override {
    count = 0;
    return S_OK;
  }
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override {
    if (names.empty()) return E_INVALIDARG;
    // The lookup runs the owner's handler, which may throw. This method has no exception
    // information to fill, so a failure there is reported as an unknown name.
    try {
      return FirstNameOnly(names, ids, FScripter->GetUserVarID(names[0]));
    } catch (const std::exception&) {
      ids.assign(names.size(), DISPID_UNKNOWN);
      return DISP_E_UNKNOWNNAME;
    }
  }
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* info) override {
    try {
      if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
      // The values are sums of the DISPATCH flags: method 1, get 2, put 4, put by reference 8. So
      // 1 to 3 read the variable, even when it is written as a call, and 4, 8, 12 and the same
      // with the method bit (5, 9, 13) write it.
      switch (flags) {
        case 1:
        case 2:
        case 3: {
          Variant value;
          FScripter->GetUserVar(dispID, value);
          if (result) *result = value;
          return S_OK;
        }
        case 4:
        case 5:
        case 8:
        case 9:
        case 12:
        case 13:
          if (args.empty()) return DISP_E_BADPARAMCOUNT;
          return FScripter->SetUserVar(dispID, args.front());
        default:
          return DISP_E_MEMBERNOTFOUND;
      }
    } catch (const std::exception& e) {
      return InvokeError(e, info);
    }
  }
  TDispatchMemberKind GetMemberKind(TDispID) override { return TDispatchMemberKind::dmkProperty; }
  std::string ClassName() const override { return "TUserVarWrapper"; }

 private:
  // A plain pointer without ownership: the control has to exist for as long as a script can use
  // this object.
  TKestroActiveScriptingEngine* FScripter;
};

// The registered classes by name: each answers the registry's class object
// (its constructors and class methods), made once per class and kept.
class TClassDispatchWrapper : public TNameTableDispatch {
 public:
  TClassDispatchWrapper() {
    // One index ties the three tables together: the identifier in FNames is the position in
    // FClasses and in FWrappers. The wrappers start out null and are made on first use.
    for (const TClassInfo* cls : TDispatchWrapperRegistry::RegisteredClasses()) {
      FNames.Add(cls->Name(), static_cast<TDispID>(FClasses.size()));
      FClasses.push_back(cls);
    }
    FWrappers.resize(FClasses.size());
  }
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>&, Variant* result,
                 TExcepInfo* info) override {
    try {
      if (flags != DISPATCH_PROPERTYGET && flags != (DISPATCH_METHOD | DISPATCH_PROPERTYGET))
        return DISP_E_MEMBERNOTFOUND;
      if (dispID < 0 || static_cast<size_t>(dispID) >= FClasses.size()) return E_FAIL;
      TRef<IDispatch> wrapper;
      {
        // The lock covers finding and filling the slot. The local reference carries the wrapper
        // out of it. When making one fails, the slot stays null and the next request tries again.
        std::lock_guard guard(FLock);
        TRef<IDispatch>& slot = FWrappers[static_cast<size_t>(dispID)];
        if (!slot) slot = TDispatchWrapperRegistry::GetClassDispatchWrapper(*FClasses[static_cast<size_t>(dispID)]);
        wrapper = slot;
      }
      if (!wrapper) return E_FAIL;
      if (result) *result = Variant::FromDispatch(TRef<IInterface>(wrapper.Get()));
      return S_OK;
    } catch (const std::exception& e) {
      return InvokeError(e, info);
    }
  }
  std::string ClassName() const override { return "TClassDispatchWrapper"; }

 protected:
  const TNameTable& Names() const override { return FNames; }

 private:
  TNameTable FNames;
  std::vector<const TClassInfo*> FClasses;
  std::mutex FLock;  // scripts of several threads fill the table
  std::vector<TRef<IDispatch>> FWrappers;
};

// An automation object made when a script first asks it anything: most
// scripts never touch most of the objects an open hands them.
class TLazyDispatch : public TInterfacedObject,
                      public virtual IDispatch,
                      public virtual IDispatchMemberInfo,
                      public virtual IDispatchWrapper {
 public:
  explicit TLazyDispatch(std::function<TRef<IDispatch>()> make) : FMake(std::move(make)) {}
  HRESULT GetTypeInfoCount(uint32_t& count) override {
    IDispatch* object = Object();
    if (!object) {
      count = 0;
      return S_OK;
    }
    return object->GetTypeInfoCount(count);
  }
  HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) override {
    IDispatch* object = Object();
    if (!object) {
      ids.assign(names.size(), DISPID_UNKNOWN);
      return DISP_E_UNKNOWNNAME;
    }
    return object->GetIDsOfNames(names, ids);
  }
  HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                 TExcepInfo* info) override {
    IDispatch* object = Object();
    return object ? object->Invoke(dispID, flags, args, result, info) : DISP_E_MEMBERNOTFOUND;
  }
  TDispatchMemberKind GetMemberKind(TDispID dispID) override {
    // `Object()` has to run first, since FObject is null until then. An object that offers no
    // member information is reported as unknown rather than guessed at.
    TRef<IDispatchMemberInfo> info = Object() ? FObject.As<IDispatchMemberInfo>() : nullptr;
    return info ? info->GetMemberKind(dispID) : TDispatchMemberKind::dmkUnknown;
  }
  // The wrapped object, for whoever is handed the value back (the bridge's
  // ObjectFromVar).
  TRef<IInterface> GetObject() override {
    // Asking for the object also makes it. When the made object is itself a wrapper, the answer is
    // what that one wraps, so the caller gets the original instance and not a layer in between;
    // otherwise it is the automation object itself.
    if (!Object()) return nullptr;
    TRef<IDispatchWrapper> wrapper = FObject.As<IDispatchWrapper>();
    return wrapper ? wrapper->GetObject() : TRef<IInterface>(FObject.Get());
  }
  IDispatch* Object() {
    // FMake doubles as the "not made yet" mark. If it throws, it stays set and the next request
    // tries again; if it returns null, that result is final. Clearing it also releases whatever
    // the function captured, such as the instance held by AddObjectToScript.
    if (FMake) {
      FObject = FMake();
      FMake = nullptr;
    }
    return FObject.Get();
  }

 private:
  std::function<TRef<IDispatch>()> FMake;
  TRef<IDispatch> FObject;
};

}  // namespace

TRef<IDispatch> CreateConstantsWrapper() { return MakeInterface<IDispatch, TConstantsWrapper>(); }

TRef<IDispatch> CreateUserVarWrapper(TKestroActiveScriptingEngine* control) {
  return MakeInterface<IDispatch, TUserVarWrapper>(control);
}

TRef<IDispatch> GetClassDispatchWrapper() {
  // Made once (thread-safe static), with the classes registered by then;
  // never released: wrappers may outlive static destruction.
  static auto* wrapper = new TRef<IDispatch>(MakeInterface<IDispatch, TClassDispatchWrapper>());
  return *wrapper;
}

// ---------------------------------------------------------------------------
// USEUNIT lines
// ---------------------------------------------------------------------------

TUseUnitParser::TUseUnitParser(const TStringList& lines, const std::string& language)
    : FLines(lines), FLanguage(LowerCaseAZ(language)) {}

// The trailing blank is part of the prefix, and each language other than VBScript gets the "//"
// form.
std::string TUseUnitParser::GetUseUnitString() const { return FLanguage == "vbscript" ? "'USEUNIT " : "//USEUNIT "; }

std::string TUseUnitParser::GetComment(const std::string& language) {
  return LowerCaseAZ(language) == "vbscript" ? "'" : "//";
}

void TUseUnitParser::GetUsedUnits(TStringList& list) const {
  const std::string prefix = GetUseUnitString();
  for (int i = 0; i < FLines.Count(); ++i) {
    const std::string& line = FLines[i];
    // The prefix must start in the first column with exactly this letter case; an indented line or
    // "//useunit a.js" is an ordinary comment.
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest(TrimControlsAndSpaces(std::string_view(line).substr(prefix.size())));
    if (rest.empty()) continue;
    std::string name;
    if (rest[0] == '"') {
      const size_t close = rest.find('"', 1);
      name = close == std::string::npos ? rest.substr(1, rest.size() - 2) : rest.substr(1, close - 1);
    } else {
      // Letters, digits and the characters of paths ("/" among them: the
      // files may be named with this platform's separator).
      auto inSet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == ':' || c == '\\' || c == '_' || c == '/';
      };
      // An unquoted name ends at the first character outside the set: "lib/a.js extra" gives
      // "lib/a.js", but "my-file.js" gives "my". Names with blanks or hyphens therefore need the
      // quoted form.
      size_t end = 0;
      while (end < rest.size() && inSet(rest[end])) ++end;
      name = rest.substr(0, end);
    }
    if (!name.empty()) list.Add(name);
  }
}

// ---------------------------------------------------------------------------
// The site
// ---------------------------------------------------------------------------

TKestroActiveScriptSite::TKestroActiveScriptSite(TKestroActiveScriptingEngine* control) : FScriptControl(control) {}

TKestroActiveScriptSite::~TKestroActiveScriptSite() { Close(); }

// An exact, case-sensitive search, unlike the name tables above; -1 means absent.
int TKestroActiveScriptSite::FindItem(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].first == name) return static_cast<int>(i);
  return -1;
}

IScriptBackend& TKestroActiveScriptSite::Backend() {
  const std::string language = FScriptControl ? FScriptControl->GetLanguage() : std::string("JavaScript");
  std::lock_guard guard(FBackendLock);
  if (!FBackend || !SameTextAZ(FBackendLanguage, language)) {
    // The old backend is destroyed before its successor is made. A language that differs only in
    // A-Z case keeps the present one.
    FBackend.reset();
    FBackend = CreateScriptBackend(language, [this](const TScriptError& e) { OnScriptError(e); });
    FBackendLanguage = language;
    // An interrupt requested before this backend existed would otherwise be lost on it.
    if (FInterrupt.load()) FBackend->RequestInterrupt();
  }
  return *FBackend;
}

// Uses FBackend without a check, so `Backend()` must have run before. The callers ensure that by
// handing items over during or after `Open`.
void TKestroActiveScriptSite::HandItem(const std::string& name, TKestroItemInfo& info, bool globalMembers) {
  FBackend->AddNamedItem(name, info.Disp, globalMembers);
  info.Added = true;
}

void TKestroActiveScriptSite::AddItem(const std::string& name, const TRef<IDispatch>& disp, bool global) {
  int at = FindItem(name);
  if (at >= 0) {
    FItems[static_cast<size_t>(at)].second.Disp = disp;
    FItems[static_cast<size_t>(at)].second.Global = global;
  } else {
    FItems.emplace_back(name, TKestroItemInfo{disp, global, false});
    at = static_cast<int>(FItems.size()) - 1;
  }
  TKestroItemInfo& info = FItems[static_cast<size_t>(at)].second;
  // While closed, the item is merely stored and `Open` hands it over. While open, a new item goes
  // to the backend at once, even a null one; an item already handed over is sent again when it has
  // an object.
  if (FOpen && (!info.Added || info.Disp)) HandItem(name, info, global);
}

void TKestroActiveScriptSite::RemoveItem(const std::string& name) {
  // The open backend keeps it until it closes.
  const int at = FindItem(name);
  if (at >= 0) FItems.erase(FItems.begin() + at);
}

void TKestroActiveScriptSite::Reset() { FItems.clear(); }

IScriptBackend& TKestroActiveScriptSite::Open() {
  // The order matters: the backend must exist before items are handed to it, and FOpen must be
  // true before AddNamedItemsToScript, because `AddItem` stores without handing over while the
  // site is closed.
  IScriptBackend& backend = Backend();
  FOpen = true;
  FSourceContext = 0;  // no debug document without a debug manager
  AddNamedItemsToScript();
  FBreakPointLines.clear();
  // Breakpoints are asked for, but without a debug manager none is set.
  if (!FDisableDebugger && FScriptControl) FScriptControl->GetBreakPoints(FBreakPointLines);
  return backend;
}

void TKestroActiveScriptSite::AddNamedItemsToScript() {
  for (auto& [name, info] : FItems) HandItem(name, info, info.Global);
  // One object serves twice: under "@@@" its members are global names, so a script can write a
  // constant bare, and under "RVConstants" they are reached through the object.
  TRef<IDispatch> constants = CreateConstantsWrapper();
  AddItem("@@@", constants, true);
  AddItem("RVConstants", constants, false);
  if (FScriptControl) AddItem("@@@@", CreateUserVarWrapper(FScriptControl), true);
  AddItem("@@@@@", GetClassDispatchWrapper(), true);
  for (const TClassInfo* cls : TDispatchWrapperRegistry::GlobalWrapperClasses()) {
    // An item already present under the class's name wins over the registered class, and a class
    // that cannot be created is passed over.
    if (FindItem(cls->Name()) >= 0 || !cls->CanCreate()) continue;
    // A new instance for this open, made when the script first needs it.
    TRef<IDispatch> wrapper = MakeInterface<IDispatch, TLazyDispatch>(std::function<TRef<IDispatch>()>(
        [cls] { return TDispatchWrapperRegistry::GetDispatchWrapper(cls->Create(), true); }));
    FItems.emplace_back(cls->Name(), TKestroItemInfo{wrapper, true, false});
    HandItem(FItems.back().first, FItems.back().second, true);
  }
  for (auto& [name, object] : TDispatchWrapperRegistry::GlobalObjects()) {
    if (FindItem(name) >= 0) continue;
    FItems.emplace_back(name, TKestroItemInfo{object, true, false});
    HandItem(FItems.back().first, FItems.back().second, false);
  }
}

void TKestroActiveScriptSite::Close() {
  // The flag makes a repeated close harmless and leaves items alone that were added but never
  // opened. The backend is closed, not destroyed, so the next open in the same language uses it
  // again.
  if (FOpen) {
    FOpen = false;
    FItems.clear();
    std::lock_guard guard(FBackendLock);
    if (FBackend) FBackend->Close();
  }
  FSourceContext = 0;
}

bool TKestroActiveScriptSite::IsOpen() const { return FOpen; }

// Works on a closed site too, since `Backend()` makes a backend when there is none. The position
// and message come from the fields OnScriptError fills while `Compile` runs. On success the three
// outputs keep the caller's values.
bool TKestroActiveScriptSite::CheckSyntax(const std::string& text, int32_t& line, int32_t& charNo,
                                          std::string& message) {
  // Compiles only: nothing of the text runs.
  const bool ok = Backend().Compile(text);
  if (!ok) {
    line = FLastErrorLine;
    charNo = FLastErrorChar;
    message = FLastErrorMsg;
  }
  return ok;
}

Variant TKestroActiveScriptSite::CallProcedure(const std::string& name, const std::vector<Variant>& args,
                                               bool& found) {
  // FOpen is tested first because there may be no backend before the first open. A name the script
  // does not define gives an empty value and `found` false, not an exception.
  found = FOpen && FBackend->HasGlobalFunction(name);
  if (!found) return Variant();
  bool ok = false;
  return FBackend->Call(name, args, ok);
}

void TKestroActiveScriptSite::InterruptScript() {
  // Any thread: only the flags; the script stops on its own thread.
  FInterrupt.store(true);
  // The flag is stored before the lock is taken. A backend being made at this moment either sees
  // the flag in `Backend()` or is finished by the time the lock is free and gets the request here;
  // the other order could miss it.
  std::lock_guard guard(FBackendLock);
  if (FBackend) FBackend->RequestInterrupt();
}

void TKestroActiveScriptSite::ClearInterrupt() {
  FInterrupt.store(false);
  std::lock_guard guard(FBackendLock);
  if (FBackend) FBackend->ClearInterrupt();
}

void TKestroActiveScriptSite::SetDisableDebugger(bool value) {
  // Without a debug application there is no debugger to connect or
  // disconnect: the switch is only stored.
  FDisableDebugger = value;
}

HRESULT TKestroActiveScriptSite::GetApplication() const { return E_FAIL; }

HRESULT TKestroActiveScriptSite::GetItemInfo(const std::string* name, uint32_t mask, TRef<IInterface>& object) {
  object = nullptr;
  if (!name) return E_NOTIMPL;
  const int at = FindItem(*name);
  // An exact comparison: a mask that also asks for type information is refused even for a known
  // item.
  if (mask == SCRIPTINFO_IUNKNOWN) {
    if (at < 0) return TYPE_E_ELEMENTNOTFOUND;
    object = TRef<IInterface>(FItems[static_cast<size_t>(at)].second.Disp.Get());
    return S_OK;
  }
  // No object of this platform offers type information.
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TKestroActiveScriptSite::OnScriptError(const TScriptError& error) {
  TExcepInfo info;
  info.Source = error.Source;
  info.Description = error.Description;
  bool handled = false;
  if (FOnError) FOnError(info, error.Char, error.Line, handled);
  FLastErrorLine = error.Line + 1;
  FLastErrorChar = std::max(error.Char, 0);
  FLastErrorMsg = error.Description;
  return handled ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// The control
// ---------------------------------------------------------------------------

TKestroActiveScriptingEngine::TKestroActiveScriptingEngine()
    : FSite(std::make_unique<TKestroActiveScriptSite>(this)) {
  FSite->SetOnError([this](const TExcepInfo& info, int32_t charNo, int32_t lineNo, bool& handled) {
    ScriptError(info, charNo, lineNo, handled);
  });
}

TKestroActiveScriptingEngine::~TKestroActiveScriptingEngine() {
  // Closing comes first, while errors can still be reported. Then the callback, which holds a
  // pointer to this control, is cut.
  SetActive(false);
  FSite->SetOnError(nullptr);
}

void TKestroActiveScriptingEngine::SetActive(bool value) {
  if (value == FActive) return;
  if (value)
    DoOpen();
  else
    DoClose();
}

void TKestroActiveScriptingEngine::DoOpen() {
  // Set before the opening so that a call coming back from the script's global code finds the
  // control active and does not start a second open.
  FActive = true;
  try {
    // The text first: a USEUNIT file that cannot be read fails the open
    // before the backend is touched.
    const std::string text = InternalGetScriptText();
    // A script that fails by itself throws nothing here: the control stays active with
    // FOpenSucceeded false, which DispatchMethod and `Evaluate` check before they use the backend.
    FOpenSucceeded = FSite->Open().Open(text);
  } catch (...) {
    // If the text could not be gathered, the site was never opened, so this leaves the added items
    // in place; after a failure in the site's own open it drops them.
    FSite->Close();
    FActive = false;
    throw;
  }
}

void TKestroActiveScriptingEngine::DoClose() {
  FSite->Close();
  FActive = false;
}

void TKestroActiveScriptingEngine::SetLanguage(const std::string& value) {
  if (value == FLanguage) return;
  FLanguage = value;
  // Another language is another engine: the open one no longer serves.
  InternalScriptChanged();
}

void TKestroActiveScriptingEngine::InternalScriptChanged() {
  // Cleared before reopening, otherwise `DoOpen` would get the old joined text. An inactive
  // control picks up the change at its next open.
  FUsesProcessed = false;
  if (FActive) {
    DoClose();
    DoOpen();
  }
}

void TKestroActiveScriptingEngine::SetScriptText(const std::string& text) {
  if (FScript.Text() == text) return;
  FScript.SetText(text);
  InternalScriptChanged();
}

std::string TKestroActiveScriptingEngine::InternalGetScriptText() {
  if (FUsesProcessed) return FTheScript.Text();
  FTheScript.Assign(FScript);
  TStringList units;
  // The names are collected before any file is appended, so USEUNIT lines inside the included
  // files are not followed.
  TUseUnitParser(FTheScript, FLanguage).GetUsedUnits(units);
  // The destructor sets the flag on each way out, exceptions included. Later calls return the text
  // as joined so far, until a change of script or language or a `Reset` clears the flag.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = true; }
  } done{FUsesProcessed};
  for (int i = 0; i < units.Count(); ++i) {
    const std::string& file = units[i];
    std::ifstream in(file, std::ios::binary);
    // On Linux a directory can be opened as a stream and fails when it is read, so the stream test
    // alone would let it pass as an empty unit.
    if (!in || std::filesystem::is_directory(file)) throw Exception("Unabled to load file : " + file);
    std::stringstream content;
    content << in.rdbuf();
    TStringList lines;
    lines.SetText(content.str());
    FTheScript.Add("");
    FTheScript.Add(TUseUnitParser::GetComment(FLanguage) + "USEUNIT " + file);
    FTheScript.AddStrings(lines);
  }
  return FTheScript.Text();
}

void TKestroActiveScriptingEngine::AddObjectToScript(const TRef<IInterface>& instance, const std::string& name) {
  // The function holds a reference, so the instance stays alive until the script first uses the
  // object. From then on the wrapper, made without ownership, is all that is kept here.
  AddItem(name, MakeInterface<IDispatch, TLazyDispatch>(std::function<TRef<IDispatch>()>([instance] {
            return TDispatchWrapperRegistry::GetDispatchWrapper(instance, false);
          })),
          false);
}

Variant TKestroActiveScriptingEngine::DispatchMethod(const std::string& name, const std::vector<Variant>& args) {
  FInterrupted = false;
  FRunFailed = false;
  FRunning = true;
  struct TRunningOff {
    std::atomic<bool>& Flag;
    ~TRunningOff() { Flag = false; }
  } off{FRunning};
  try {
    if (!FActive) DoOpen();
    // A script whose global code or compiling failed has nothing to call:
    // the failure is the call's.
    if (!FOpenSucceeded) {
      // An empty value alone does not tell a failed run from a function without a result;
      // FRunFailed does.
      FRunFailed = true;
      return Variant();
    }
    bool found = false;
    Variant result = FSite->CallProcedure(name, args, found);
    FInterrupted = false;
    return result;
  } catch (...) {
    FRunFailed = true;
    // `exchange` reads and clears the mark in one step. After an interrupt, the backend's own
    // exception is replaced by the fixed text, so callers can recognise it; other failures pass on
    // unchanged.
    if (FInterrupted.exchange(false)) throw Exception(cScriptInterruptedText);
    throw;
  }
}

Variant TKestroActiveScriptingEngine::CallNoParamsMethod(const std::string& name) { return DispatchMethod(name, {}); }

// Opens the script when needed and answers Null, not an empty value, when the open or the
// expression failed. Exceptions from the open pass through unchanged.
Variant TKestroActiveScriptingEngine::Evaluate(const std::string& expression) {
  FRunFailed = false;
  FRunning = true;
  struct TRunningOff {
    std::atomic<bool>& Flag;
    ~TRunningOff() { Flag = false; }
  } off{FRunning};
  SetActive(true);
  if (!FOpenSucceeded) {
    FRunFailed = true;
    return Variant::Null();
  }
  IScriptBackend* backend = FSite->OpenBackend();
  if (!backend) return Variant::Null();
  bool ok = false;
  Variant value = backend->Eval(expression, ok);
  return ok ? value : Variant::Null();
}

bool TKestroActiveScriptingEngine::CheckSyntax(const std::string& text, int32_t& line, std::string& message,
                                               int32_t& charNo) {
  return FSite->CheckSyntax(text, line, charNo, message);
}

void TKestroActiveScriptingEngine::InterruptScript() {
  // Marked before the site is told, so that when the script stops, DispatchMethod already finds
  // the mark and raises the interrupt text.
  FInterrupted = true;
  FSite->InterruptScript();
}

void TKestroActiveScriptingEngine::Reset() {
  FSite->Reset();
  FUserVars.clear();
  // The script is closed before the interrupt is cleared, so a stop request is not withdrawn while
  // it is still open. The text is cleared directly, because SetScriptText would go through the
  // change handling. Language and event handlers stay.
  SetActive(false);
  FSite->ClearInterrupt();
  FInterrupted = false;
  FUsesProcessed = false;
  FScript.Clear();
}

int32_t TKestroActiveScriptingEngine::GetUserVarID(const std::string& name) {
  if (!FOnGetUserVarID) return -1;
  int32_t id = -1;
  FOnGetUserVarID(name, id);
  if (id != -1) {
    bool known = false;
    // Each pair of name and identifier is remembered once, so that UserVarName can turn the
    // identifier back into a name. If the handler gives 7 for both "Count" and "count", both pairs
    // are kept and 7 leads back to "Count", the first.
    for (const auto& entry : FUserVars) known = known || (entry.first == name && entry.second == id);
    if (!known) FUserVars.emplace_back(name, id);
  }
  return id;
}

std::string TKestroActiveScriptingEngine::UserVarName(int32_t id) const {
  for (const auto& [name, known] : FUserVars)
    if (known == id) return name;
  return std::string();
}

void TKestroActiveScriptingEngine::GetUserVar(int32_t id, Variant& value) {
  value = Variant();
  if (id < 0 || !FOnGetUserVar) return;
  const std::string name = UserVarName(id);
  // An identifier that was never handed out by GetUserVarID has no name, so the handler is not
  // asked and the value stays empty.
  if (name.empty()) return;
  FOnGetUserVar(name, id, value);
}

HRESULT TKestroActiveScriptingEngine::SetUserVar(int32_t id, const Variant& value) {
  // Without a handler the variables are read-only: the script's assignment fails as an unknown
  // member.
  if (id < 0 || !FOnSetUserVar) return DISP_E_MEMBERNOTFOUND;
  FOnSetUserVar(UserVarName(id), id, value);
  return S_OK;
}

void TKestroActiveScriptingEngine::GetBreakPoints(TBreakPoints& lines) {
  if (FOnGetBreakPoints) FOnGetBreakPoints(lines);
}

void TKestroActiveScriptingEngine::ScriptError(const TExcepInfo& info, int32_t charNo, int32_t lineNo,
                                               bool& handled) {
  if (FOnError) FOnError(info, charNo + 1, lineNo + 1, handled);
  FRunFailed = true;
}

}  // namespace Kestro::Core
