// The JavaScript backend on Duktape.
//
// One heap per backend, made on first use and kept for the backend's life
// (making a heap costs far more than running a one-line condition). Scripts
// run in a script environment: a thread of the heap with built-ins of its
// own. Each `Open` starts a fresh global object whose prototype is the
// environment's pristine one (the built-ins), so no script sees the globals
// of the one before; and each `Close` checks whether the script changed the
// built-ins themselves (`Math.max = ...`, `Math.saved = WScript`): when it
// did, the environment goes and the next script gets a new one, so every
// script starts from pristine built-ins.
//
// Compiled code is kept per text (a condition runs again and again): a
// script whose text was compiled before gets a new closure of that code
// over its own global object, without compiling again.
// Names a script does not define resolve through an environment hung behind
// the global one (see the Duktape internals unit) whose binding object is a
// proxy over the named items.
//
// Automation objects reach scripts as proxies over a callable target: member
// reads, writes and calls go to `IDispatch`, and calling the object itself
// calls its default member. A member whose kind the object tells is read as
// a value (property) or handed out as a function (method, indexed
// property); a member of unknown kind is handed out as a function whose
// plain value (valueOf, toString) is the member's value, so both `o.Count > 3`
// and `o.Item(2)` work.
//
// Strings: the engine speaks CESU-8 (characters above U+FFFF as two
// three-byte surrogates), the rest of the system UTF-8.
#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.Unicode.h"

void KestroDukSetGlobalFallback(duk_context* ctx);
void* KestroDukSnapshotBuiltins(duk_context* ctx);
int KestroDukBuiltinsChanged(duk_context* ctx, void* snapshot);
void KestroDukFreeSnapshot(void* snapshot);
void KestroDukPushClosure(duk_context* ctx, duk_idx_t idx);
void KestroDukDetachCompiled(duk_context* ctx, duk_idx_t idx);

namespace Kestro::Platform {

namespace {

// The file name the engine records for our scripts; error positions are read
// from the frames that carry it.
constexpr const char* cScriptFileName = "script";

// Hidden property keys (the engine hides keys that begin with byte 0xFF).
constexpr const char* cBoxKey = "\xFF" "kbox";
constexpr const char* cDispIDKey = "\xFF" "kid";
constexpr const char* cUnknownKindKey = "\xFF" "kunk";
constexpr const char* cPristineKey = "\xFF" "kpristine";
constexpr const char* cDispatchHandlerKey = "\xFF" "kdisp";
constexpr const char* cFallbackHandlerKey = "\xFF" "kfall";
constexpr const char* cItemValuesKey = "\xFF" "kitems";
constexpr const char* cEnvironmentKey = "\xFF" "kenv";
constexpr const char* cCompiledKey = "\xFF" "kcode";
constexpr const char* cCompiledEvalKey = "\xFF" "kcodeeval";

// The compiled texts kept per kind (scripts, expressions); the cache starts
// over when it is full.
constexpr int cCompiledCacheSize = 256;

// --- text ---

// Characters beyond the 16-bit range, which the engine holds as surrogate pairs.
bool NeedsCesu8(const std::string& utf8) {
  return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

std::string ToCesu8(const std::string& utf8) {
  if (!NeedsCesu8(utf8)) return utf8;
  std::string out;
  out.reserve(utf8.size() + 8);
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0 && c <= 0xF4 && i + 3 < utf8.size()) {
      uint32_t cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12) |
                    ((static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6) |
                    (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
      cp -= 0x10000;
      for (uint32_t unit : {0xD800u + (cp >> 10), 0xDC00u + (cp & 0x3FFu)})
        Kestro::Core::AppendUtf8KeepingSurrogates(out, unit);
      i += 4;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string FromCesu8(const char* s, size_t n) {
  if (!s) return std::string();
  if (!std::memchr(s, 0xED, n)) return std::string(s, n);
  std::string out;
  out.reserve(n);
  auto unitAt = [&](size_t i) -> uint32_t {
    return ((static_cast<unsigned char>(s[i]) & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
  };
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xED && i + 2 < n && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0) {
      const uint32_t hi = unitAt(i);
      if (hi < 0xDC00 && i + 5 < n && static_cast<unsigned char>(s[i + 3]) == 0xED &&
          (static_cast<unsigned char>(s[i + 4]) & 0xF0) == 0xB0) {
        Kestro::Core::AppendUtf8(out, 0x10000 + ((hi - 0xD800) << 10) + (unitAt(i + 3) - 0xDC00));
        i += 6;
        continue;
      }
      out += "\xEF\xBF\xBD";  // a lone surrogate
      i += 3;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

void PushText(duk_context* ctx, const std::string& utf8) {
  // Text without characters beyond the 16-bit range goes in as it is (a
  // large text is not copied once more on its way).
  if (!NeedsCesu8(utf8)) {
    duk_push_lstring(ctx, utf8.data(), utf8.size());
    return;
  }
  const std::string cesu = ToCesu8(utf8);
  duk_push_lstring(ctx, cesu.data(), cesu.size());
}

// The text of any value (never raises: a value whose conversion throws gives
// the engine's fallback text).
std::string SafeTextAt(duk_context* ctx, duk_idx_t idx) {
  duk_dup(ctx, idx);
  duk_size_t n = 0;
  const char* s = duk_safe_to_lstring(ctx, -1, &n);
  std::string text = FromCesu8(s, n);
  duk_pop(ctx);
  return text;
}

std::string KeyAt(duk_context* ctx, duk_idx_t idx) {
  duk_size_t n = 0;
  const char* s = duk_get_lstring(ctx, idx, &n);
  return FromCesu8(s, n);
}

// --- the automation object behind a script value ---

struct TBox {
  TRef<IDispatch> Object;
  // The dispatch IDs of the names asked so far (a script asks the same
  // names again and again).
  std::unordered_map<std::string, TDispID> IDs;

  TDispID DispIDOf(const std::string& name) {
    if (auto it = IDs.find(name); it != IDs.end()) return it->second;
    const TDispID id = Automation::DispIDOf(*Object, name);
    if (id != DISPID_UNKNOWN) IDs.emplace(name, id);
    return id;
  }
};

class TDuktapeBackend;
TDuktapeBackend& BackendOf(duk_context* ctx);

class TDuktapeBackend final : public IScriptBackend {
 public:
  explicit TDuktapeBackend(TScriptErrorHandler onError) : FOnError(std::move(onError)) {}
  ~TDuktapeBackend() override {
    if (FSnapshot) KestroDukFreeSnapshot(FSnapshot);
    if (FHeap) duk_destroy_heap(FHeap);
  }
  TDuktapeBackend(const TDuktapeBackend&) = delete;
  TDuktapeBackend& operator=(const TDuktapeBackend&) = delete;

  void AddNamedItem(const std::string& name, const TRef<IDispatch>& object, bool globalMembers) override {
    FBindings.clear();
    ForgetItemValues();
    for (auto& item : FItems) {
      if (item.Name == name) {
        item.Object = object;
        item.Global = globalMembers;
        return;
      }
    }
    FItems.push_back({name, object, globalMembers});
  }

  bool Open(const std::string& text) override {
    // The global object the last close made serves when nothing ran on it
    // since.
    if (!FGlobalUnused) FreshGlobal();
    FOpen = true;
    if (InterruptRequested()) return ReportInterrupted();
    // An empty text has no global code to run.
    if (text.empty()) return true;
    FGlobalUnused = false;
    TScriptStopScope stop(&FStop);
    if (!PushCompiled(text, false)) return false;
    if (duk_pcall(FCtx, 0) != 0) {
      ReportTop(false);
      return false;
    }
    duk_pop(FCtx);
    // A stop that came while the script was in a call of ours and that no
    // later check met is a stop all the same.
    if (InterruptRequested()) return ReportInterrupted();
    return true;
  }

  void Close() override {
    FOpen = false;
    FItems.clear();
    FBindings.clear();
    // While no code ran since the global object was made, the built-ins are
    // as last checked and the global object is new.
    if (FCtx && !FGlobalUnused) {
      // A script that changed the built-ins leaves them to nobody.
      if (KestroDukBuiltinsChanged(FCtx, FSnapshot)) DropEnvironment();
    }
    if (FCtx && !FGlobalUnused) {
      // The script's globals go with its global object: what nothing else
      // refers to is freed at once. What a cycle holds (a function and the
      // global object it was declared in) waits for a collection, made
      // here when the heap has grown or after some closes, and whenever the
      // engine needs room.
      FreshGlobal();
    }
    if (FHeap && (++FClosesSinceCollect >= cClosesPerCollect || FUsed > FUsedAfterCollect + cGrowthPerCollect)) {
      duk_gc(FHeap, 0);
      FClosesSinceCollect = 0;
      FUsedAfterCollect = FUsed;
    }
  }

  bool IsOpen() const override { return FOpen; }

  bool HasGlobalFunction(const std::string& name) override {
    if (!FOpen) return false;
    duk_push_global_object(FCtx);
    const bool found = duk_get_prop_lstring(FCtx, -1, name.data(), name.size()) && duk_is_function(FCtx, -1);
    duk_pop_2(FCtx);
    return found;
  }

  Variant Call(const std::string& name, const std::vector<Variant>& args, bool& ok) override {
    ok = true;
    if (!FOpen) return Variant();
    duk_push_global_object(FCtx);
    if (!duk_get_prop_lstring(FCtx, -1, name.data(), name.size()) || !duk_is_function(FCtx, -1)) {
      duk_pop_2(FCtx);
      return Variant();
    }
    duk_remove(FCtx, -2);
    if (InterruptRequested()) {
      duk_pop(FCtx);
      ok = ReportInterrupted();
      return Variant();
    }
    FGlobalUnused = false;
    TScriptStopScope stop(&FStop);
    duk_require_stack(FCtx, static_cast<duk_idx_t>(args.size()) + 4);
    for (const Variant& a : args) PushVariant(FCtx, a);
    if (duk_pcall(FCtx, static_cast<duk_idx_t>(args.size())) != 0) {
      ok = false;
      ReportTop(false);
      return Variant();
    }
    if (InterruptRequested()) {
      duk_pop(FCtx);
      ok = ReportInterrupted();
      return Variant();
    }
    return PopResult();
  }

  Variant Eval(const std::string& expression, bool& ok) override {
    ok = true;
    if (!FOpen) {
      if (!FGlobalUnused) FreshGlobal();
      FOpen = true;
    }
    if (InterruptRequested()) {
      ok = ReportInterrupted();
      return Variant::Null();
    }
    FGlobalUnused = false;
    TScriptStopScope stop(&FStop);
    if (!PushCompiled(expression, true)) {
      ok = false;
      return Variant::Null();
    }
    if (duk_pcall(FCtx, 0) != 0) {
      ok = false;
      ReportTop(false);
      return Variant::Null();
    }
    if (InterruptRequested()) {
      duk_pop(FCtx);
      ok = ReportInterrupted();
      return Variant::Null();
    }
    return PopResult();
  }

  bool Compile(const std::string& text) override {
    EnsureEnvironment();
    const std::string source = ToCesu8(text);
    duk_push_string(FCtx, cScriptFileName);
    if (duk_pcompile_lstring_filename(FCtx, 0, source.data(), source.size()) != 0) {
      ReportTop(true);
      return false;
    }
    duk_pop(FCtx);
    return true;
  }

  void RequestInterrupt() noexcept override {
    FHeapData.Stop.store(true);
    FStop.SetEvent();
  }
  void ClearInterrupt() noexcept override {
    FHeapData.Stop.store(false);
    FStop.ResetEvent();
  }
  bool InterruptRequested() const noexcept override { return KestroDukStopRequested(&FHeapData); }
  void SetHeapLimit(size_t bytes) override { FLimit = bytes; }

  // --- what the engine's callbacks use ---

  struct TBinding {
    int Item = -1;                    // index in FItems
    TDispID DispID = DISPID_UNKNOWN;  // a member of a global item; -1 for the item itself
  };

  // How a name the script does not define resolves: a named item by its
  // name, else a member of the global items in their order. Only found names
  // are remembered: a name without a meaning now may get one later.
  bool Resolve(const std::string& name, TBinding& binding) {
    if (auto it = FBindings.find(name); it != FBindings.end()) {
      binding = it->second;
      return true;
    }
    binding = TBinding();
    for (size_t i = 0; i < FItems.size() && binding.Item < 0; ++i)
      if (FItems[i].Name == name && FItems[i].Object) binding.Item = static_cast<int>(i);
    for (size_t i = 0; i < FItems.size() && binding.Item < 0; ++i) {
      if (!FItems[i].Global || !FItems[i].Object) continue;
      const TDispID id = Automation::DispIDOf(*FItems[i].Object, name);
      if (id != DISPID_UNKNOWN) {
        binding.Item = static_cast<int>(i);
        binding.DispID = id;
      }
    }
    if (binding.Item < 0) return false;
    FBindings.emplace(name, binding);
    return true;
  }

  TRef<IDispatch> ItemObject(int item) const { return FItems[static_cast<size_t>(item)].Object; }

  // The script value of a named item: one object per item while it stands
  // (so `Item === Item`, and no new object at every use).
  void PushItem(duk_context* ctx, int item) {
    duk_push_heap_stash(ctx);
    if (!duk_get_prop_string(ctx, -1, cItemValuesKey)) {
      duk_pop(ctx);
      duk_push_bare_object(ctx);
      duk_dup(ctx, -1);
      duk_put_prop_string(ctx, -3, cItemValuesKey);
    }
    if (!duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(item))) {
      duk_pop(ctx);
      FItemValuesKept = true;
      PushDispatch(ctx, ItemObject(item));
      duk_dup(ctx, -1);
      duk_put_prop_index(ctx, -3, static_cast<duk_uarridx_t>(item));
    }
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
  }

  // Allocation within the heap's budget.
  void* Alloc(size_t size) {
    if (size == 0) return nullptr;
    if (FUsed + size > FLimit) return nullptr;
    auto* h = static_cast<THeader*>(std::malloc(sizeof(THeader) + size));
    if (!h) return nullptr;
    h->Size = size;
    FUsed += size;
    return h + 1;
  }
  void* Realloc(void* ptr, size_t size) {
    if (!ptr) return Alloc(size);
    if (size == 0) {
      Free(ptr);
      return nullptr;
    }
    auto* h = static_cast<THeader*>(ptr) - 1;
    const size_t old = h->Size;
    if (size > old && FUsed + (size - old) > FLimit) return nullptr;
    auto* n = static_cast<THeader*>(std::realloc(h, sizeof(THeader) + size));
    if (!n) return nullptr;
    FUsed = FUsed - old + size;
    n->Size = size;
    return n + 1;
  }
  void Free(void* ptr) {
    if (!ptr) return;
    auto* h = static_cast<THeader*>(ptr) - 1;
    FUsed -= h->Size;
    std::free(h);
  }

  // The line of the script frame that threw a value that is no error object
  // (such values carry no position of their own).
  void NoteThrowLine(int32_t line) { FThrowLine = line; }

  static void PushVariant(duk_context* ctx, const Variant& v);
  static Variant ToVariant(duk_context* ctx, duk_idx_t idx);
  static void PushDispatch(duk_context* ctx, const TRef<IDispatch>& object);
  static void PushMember(duk_context* ctx, const TRef<IDispatch>& object, TDispID id);

 private:
  struct TItem {
    std::string Name;
    TRef<IDispatch> Object;
    bool Global;
  };
  // Keeps each block aligned as malloc's own.
  struct alignas(std::max_align_t) THeader {
    size_t Size;
  };

  void EnsureHeap();
  void EnsureEnvironment();
  void DropEnvironment();
  void FreshGlobal();
  // Pushes the compiled text (kept per text), or reports the compile error
  // and answers false.
  bool PushCompiled(const std::string& text, bool expression);
  void ForgetItemValues() {
    if (!FHeap || !FItemValuesKept) return;
    FItemValuesKept = false;
    duk_push_heap_stash(FHeap);
    duk_del_prop_string(FHeap, -1, cItemValuesKey);
    duk_pop(FHeap);
  }
  void ReportTop(bool compiling);
  bool ReportInterrupted();
  Variant PopResult() {
    Variant result = ToVariant(FCtx, -1);
    duk_pop(FCtx);
    return result;
  }

  TScriptErrorHandler FOnError;
  // The heap's own thread, and the thread of the current script
  // environment (null until needed and after a script changed its
  // built-ins).
  duk_context* FHeap = nullptr;
  duk_context* FCtx = nullptr;
  void* FSnapshot = nullptr;  // the environment's built-ins as made
  int FCompiledCount[2] = {0, 0};
  size_t FUsed = 0;
  size_t FLimit = cScriptHeapLimit;
  bool FOpen = false;
  // The current global object is as FreshGlobal made it: no code ran on it.
  bool FGlobalUnused = false;
  // The stash holds script values of named items (PushItem).
  bool FItemValuesKept = false;
  int32_t FThrowLine = -1;
  static constexpr int cClosesPerCollect = 64;
  static constexpr size_t cGrowthPerCollect = size_t{1} << 20;
  int FClosesSinceCollect = 0;
  size_t FUsedAfterCollect = 0;
  std::vector<TItem> FItems;
  std::unordered_map<std::string, TBinding> FBindings;
  // The heap's user data: the stop flag the engine reads as the script runs,
  // and this backend.
  TKestroDukHeapData FHeapData;
  // Signalled with the stop flag: ends what the script waits for in calls of
  // ours (published to them while the script runs).
  TEvent FStop{/*manualReset=*/true, /*initialState=*/false};
};

TDuktapeBackend& HostOf(void* heapData) {
  return *static_cast<TDuktapeBackend*>(static_cast<TKestroDukHeapData*>(heapData)->Host);
}

TDuktapeBackend& BackendOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return HostOf(functions.udata);
}

void* HeapAlloc(void* udata, duk_size_t size) { return HostOf(udata).Alloc(size); }
void* HeapRealloc(void* udata, void* ptr, duk_size_t size) { return HostOf(udata).Realloc(ptr, size); }
void HeapFree(void* udata, void* ptr) { HostOf(udata).Free(ptr); }

[[noreturn]] void FatalHandler(void*, const char* msg) {
  // The engine calls this only for an error nothing can catch (a broken
  // heap); there is nothing left to unwind to.
  std::fprintf(stderr, "Fatal error in the JavaScript engine: %s\n", msg ? msg : "");
  std::abort();
}

// --- errors raised into scripts ---

[[noreturn]] void ThrowScriptError(duk_context* ctx, const std::string& text) {
  const std::string cesu = ToCesu8(text);
  (void)duk_generic_error(ctx, "%s", cesu.c_str());
  std::abort();  // not reached: the engine unwinds
}

[[noreturn]] void ThrowDispatchError(duk_context* ctx, HRESULT hr, const TExcepInfo& info, const std::string& name) {
  std::string text = info.Description.empty() ? AutomationErrorText(hr) : info.Description;
  if (info.Description.empty() && (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)) text += ": " + name;
  ThrowScriptError(ctx, text);
}

TBox* BoxOf(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  if (!duk_get_prop_string(ctx, idx, cBoxKey)) {
    duk_pop(ctx);
    return nullptr;
  }
  auto* box = static_cast<TBox*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return box;
}

duk_ret_t BoxFinalizer(duk_context* ctx) {
  if (duk_get_prop_string(ctx, 0, cBoxKey)) delete static_cast<TBox*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, cBoxKey);
  return 0;
}

// Gives the object on the stack top a reference to `object`, released when
// the engine collects it.
void AttachBox(duk_context* ctx, const TRef<IDispatch>& object) {
  auto box = std::make_unique<TBox>();
  box->Object = object;
  duk_push_c_function(ctx, &BoxFinalizer, 1);
  duk_set_finalizer(ctx, -2);
  duk_push_pointer(ctx, box.release());
  duk_put_prop_string(ctx, -2, cBoxKey);
}

// A native function of ours as the engine calls it: an exception of ours
// becomes a script error with its message (the engine's own errors pass).
// A stop that came while the call ran (a sleep it cut short, a program it
// ended) stops the script at once, before its next instruction.
template <duk_ret_t (*F)(duk_context*), bool CheckStop = true>
duk_ret_t Guarded(duk_context* ctx) {
  std::string message;
  try {
    const duk_ret_t result = F(ctx);
    if (CheckStop && BackendOf(ctx).InterruptRequested()) message = cScriptInterruptedText;
    else return result;
  } catch (const std::exception& e) {
    message = e.what();
  }
  ThrowScriptError(ctx, message);
}

IDispatch& RequireObject(duk_context* ctx, TBox* box) {
  if (!box || !box->Object) ThrowScriptError(ctx, "The object has been released");
  return *box->Object;
}

Variant InvokeOrThrow(duk_context* ctx, IDispatch& object, TDispID id, uint16_t flags, std::vector<Variant>& args,
                      const std::string& name) {
  Variant result;
  TExcepInfo info;
  const HRESULT hr = object.Invoke(id, flags, args, &result, &info);
  if (Failed(hr)) ThrowDispatchError(ctx, hr, info, name);
  return result;
}

// The member a function made by PushMember stands for.
struct TMemberRef {
  TBox* Box = nullptr;
  TDispID DispID = DISPID_UNKNOWN;
};

TMemberRef MemberOf(duk_context* ctx, duk_idx_t idx) {
  TMemberRef ref;
  ref.Box = BoxOf(ctx, idx);
  duk_get_prop_string(ctx, idx, cDispIDKey);
  ref.DispID = static_cast<TDispID>(duk_get_int_default(ctx, -1, DISPID_UNKNOWN));
  duk_pop(ctx);
  return ref;
}

// A member called from a script.
duk_ret_t MemberCall(duk_context* ctx) {
  const duk_idx_t n = duk_get_top(ctx);
  duk_push_current_function(ctx);
  const TMemberRef member = MemberOf(ctx, -1);
  duk_pop(ctx);
  IDispatch& object = RequireObject(ctx, member.Box);
  std::vector<Variant> args;
  args.reserve(static_cast<size_t>(n));
  for (duk_idx_t i = 0; i < n; ++i) args.push_back(TDuktapeBackend::ToVariant(ctx, i));
  const Variant result = InvokeOrThrow(ctx, object, member.DispID, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args,
                                       "member");
  TDuktapeBackend::PushVariant(ctx, result);
  return 1;
}

// The plain value of a member of unknown kind (its `valueOf`/`toString`),
// and of an object (its default member).
duk_ret_t MemberValue(duk_context* ctx) {
  duk_push_this(ctx);
  const TMemberRef member = MemberOf(ctx, -1);
  duk_pop(ctx);
  IDispatch& object = RequireObject(ctx, member.Box);
  std::vector<Variant> none;
  const Variant result = InvokeOrThrow(ctx, object, member.DispID, DISPATCH_PROPERTYGET, none, "member");
  TDuktapeBackend::PushVariant(ctx, result);
  return 1;
}

void TDuktapeBackend::PushMember(duk_context* ctx, const TRef<IDispatch>& object, TDispID id) {
  TDispatchMemberKind kind = TDispatchMemberKind::dmkUnknown;
  if (TRef<IDispatchMemberInfo> info = object.As<IDispatchMemberInfo>()) kind = info->GetMemberKind(id);
  if (kind == TDispatchMemberKind::dmkProperty) {
    std::vector<Variant> none;
    PushVariant(ctx, InvokeOrThrow(ctx, *object, id, DISPATCH_PROPERTYGET, none, "property"));
    return;
  }
  duk_push_c_function(ctx, &Guarded<MemberCall>, DUK_VARARGS);
  AttachBox(ctx, object);
  duk_push_int(ctx, id);
  duk_put_prop_string(ctx, -2, cDispIDKey);
  if (kind == TDispatchMemberKind::dmkUnknown) {
    duk_push_true(ctx);
    duk_put_prop_string(ctx, -2, cUnknownKindKey);
    duk_push_c_function(ctx, &Guarded<MemberValue>, 0);
    duk_dup(ctx, -1);
    duk_put_prop_string(ctx, -3, "valueOf");
    duk_put_prop_string(ctx, -2, "toString");
  }
}

// --- the proxy of an automation object ---

duk_ret_t DispatchGet(duk_context* ctx) {
  // [target key receiver]
  if (!duk_is_string(ctx, 1)) return 0;
  TBox* box = BoxOf(ctx, 0);
  RequireObject(ctx, box);
  const std::string name = KeyAt(ctx, 1);
  const TDispID id = box->DispIDOf(name);
  if (id == DISPID_UNKNOWN) {
    if (name == "valueOf" || name == "toString") {
      // The object's plain value: its default member.
      duk_push_c_function(ctx, &Guarded<MemberValue>, 0);
      AttachBox(ctx, box->Object);
      duk_push_int(ctx, DISPID_VALUE);
      duk_put_prop_string(ctx, -2, cDispIDKey);
      return 1;
    }
    return 0;  // undefined, as for any missing property
  }
  TDuktapeBackend::PushMember(ctx, box->Object, id);
  return 1;
}

duk_ret_t DispatchSet(duk_context* ctx) {
  // [target key value receiver]
  TBox* box = BoxOf(ctx, 0);
  IDispatch& object = RequireObject(ctx, box);
  const std::string name = duk_is_string(ctx, 1) ? KeyAt(ctx, 1) : SafeTextAt(ctx, 1);
  const TDispID id = box->DispIDOf(name);
  if (id == DISPID_UNKNOWN) ThrowDispatchError(ctx, DISP_E_UNKNOWNNAME, TExcepInfo(), name);
  std::vector<Variant> args{TDuktapeBackend::ToVariant(ctx, 2)};
  TExcepInfo info;
  const HRESULT hr = object.Invoke(id, DISPATCH_PROPERTYPUT, args, nullptr, &info);
  if (Failed(hr)) ThrowDispatchError(ctx, hr, info, name);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t DispatchHas(duk_context* ctx) {
  TBox* box = BoxOf(ctx, 0);
  const bool found = box && box->Object && duk_is_string(ctx, 1) && box->DispIDOf(KeyAt(ctx, 1)) != DISPID_UNKNOWN;
  duk_push_boolean(ctx, found);
  return 1;
}

duk_ret_t DispatchApply(duk_context* ctx) {
  // [target this argArray]: the object called as a function is its default
  // member.
  IDispatch& object = RequireObject(ctx, BoxOf(ctx, 0));
  const auto n = static_cast<duk_uarridx_t>(duk_get_length(ctx, 2));
  std::vector<Variant> args;
  args.reserve(n);
  for (duk_uarridx_t i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, 2, i);
    args.push_back(TDuktapeBackend::ToVariant(ctx, -1));
    duk_pop(ctx);
  }
  const Variant result =
      InvokeOrThrow(ctx, object, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, "default member");
  TDuktapeBackend::PushVariant(ctx, result);
  return 1;
}

// The callable target of an object's proxy (the apply trap does the work).
duk_ret_t NoOp(duk_context*) { return 0; }

void TDuktapeBackend::PushDispatch(duk_context* ctx, const TRef<IDispatch>& object) {
  duk_push_c_function(ctx, &NoOp, DUK_VARARGS);
  AttachBox(ctx, object);
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, cDispatchHandlerKey);
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
}

void TDuktapeBackend::PushVariant(duk_context* ctx, const Variant& v) {
  if (v.IsInteger()) {
    duk_push_number(ctx, (v.VarType() & varTypeMask) == varUInt64 ? static_cast<double>(v.ToUInt64())
                                                                  : static_cast<double>(v.ToInt64()));
    return;
  }
  switch (v.VarType() & varTypeMask) {
    case varEmpty:
      duk_push_undefined(ctx);
      return;
    case varNull:
      duk_push_null(ctx);
      return;
    case varBoolean:
      duk_push_boolean(ctx, v.ToBoolean());
      return;
    case varSingle:
    case varDouble:
    case varCurrency:
      duk_push_number(ctx, v.ToDouble());
      return;
    case varDate: {
      // The same civil time, as the engine's local time.
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      DecodeDateTime(v.ToDateTime(), y, mo, d, h, mi, s, ms);
      duk_get_global_string(ctx, "Date");
      for (int part : {y, mo - 1, d, h, mi, s, ms}) duk_push_int(ctx, part);
      duk_new(ctx, 7);
      return;
    }
    case varDispatch:
    case varUnknown: {
      TRef<IInterface> intf = v.ToInterface();
      TRef<IDispatch> object = intf ? DispatchOf(intf) : nullptr;
      if (!object) {
        duk_push_null(ctx);
        return;
      }
      PushDispatch(ctx, object);
      return;
    }
    default:
      // A text goes in without a copy of its own (it may be large).
      if (v.VarType() == varUString)
        PushText(ctx, v.RawString());
      else
        PushText(ctx, v.ToString());
      return;
  }
}

int CallIntMethod(duk_context* ctx, duk_idx_t idx, const char* method) {
  duk_get_prop_string(ctx, idx, method);
  duk_dup(ctx, idx < 0 ? idx - 1 : idx);
  duk_call_method(ctx, 0);
  const int value = duk_to_int(ctx, -1);
  duk_pop(ctx);
  return value;
}

Variant TDuktapeBackend::ToVariant(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      return Variant();
    case DUK_TYPE_NULL:
      return Variant::Null();
    case DUK_TYPE_BOOLEAN:
      return Variant(static_cast<bool>(duk_get_boolean(ctx, idx)));
    case DUK_TYPE_NUMBER: {
      const double d = duk_get_number(ctx, idx);
      if (std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
          !(d == 0 && std::signbit(d)))
        return Variant(static_cast<int32_t>(d));
      return Variant(d);
    }
    case DUK_TYPE_STRING: {
      duk_size_t n = 0;
      const char* s = duk_get_lstring(ctx, idx, &n);
      return Variant(FromCesu8(s, n));
    }
    case DUK_TYPE_OBJECT: {
      if (TBox* box = BoxOf(ctx, idx)) {
        if (duk_has_prop_string(ctx, idx, cDispIDKey)) {
          // A member handed out as a function: a member of unknown kind
          // stands for its value; a method is no value.
          if (!duk_has_prop_string(ctx, idx, cUnknownKindKey)) return Variant();
          const TMemberRef member = MemberOf(ctx, idx);
          IDispatch& object = RequireObject(ctx, box);
          std::vector<Variant> none;
          return InvokeOrThrow(ctx, object, member.DispID, DISPATCH_PROPERTYGET, none, "member");
        }
        return Variant::FromDispatch(TRef<IInterface>(box->Object.Get()));
      }
      if (duk_is_function(ctx, idx)) return Variant();
      duk_get_global_string(ctx, "Date");
      const bool isDate = duk_instanceof(ctx, idx, -1);
      duk_pop(ctx);
      if (isDate) {
        TDateTime value = 0;
        if (TryEncodeDateTime(CallIntMethod(ctx, idx, "getFullYear"), CallIntMethod(ctx, idx, "getMonth") + 1,
                              CallIntMethod(ctx, idx, "getDate"), CallIntMethod(ctx, idx, "getHours"),
                              CallIntMethod(ctx, idx, "getMinutes"), CallIntMethod(ctx, idx, "getSeconds"),
                              CallIntMethod(ctx, idx, "getMilliseconds"), value))
          return Variant::FromDate(value);
        return Variant::Null();  // an invalid date
      }
      // Any other object travels as its text.
      return Variant(SafeTextAt(ctx, idx));
    }
    default:
      return Variant(SafeTextAt(ctx, idx));
  }
}

// --- names the script does not define: the proxy behind the global
// environment ---

duk_ret_t FallbackHas(duk_context* ctx) {
  // [target key]
  TDuktapeBackend::TBinding binding;
  duk_push_boolean(ctx, duk_is_string(ctx, 1) && BackendOf(ctx).Resolve(KeyAt(ctx, 1), binding));
  return 1;
}

duk_ret_t FallbackGet(duk_context* ctx) {
  // [target key receiver]
  if (!duk_is_string(ctx, 1)) return 0;
  TDuktapeBackend& backend = BackendOf(ctx);
  TDuktapeBackend::TBinding binding;
  if (!backend.Resolve(KeyAt(ctx, 1), binding)) return 0;
  const TRef<IDispatch> object = backend.ItemObject(binding.Item);
  if (binding.DispID == DISPID_UNKNOWN)
    backend.PushItem(ctx, binding.Item);
  else
    TDuktapeBackend::PushMember(ctx, object, binding.DispID);
  return 1;
}

duk_ret_t FallbackSet(duk_context* ctx) {
  // [target key value receiver]
  TDuktapeBackend& backend = BackendOf(ctx);
  const std::string name = duk_is_string(ctx, 1) ? KeyAt(ctx, 1) : std::string();
  TDuktapeBackend::TBinding binding;
  if (name.empty() || !backend.Resolve(name, binding) || binding.DispID == DISPID_UNKNOWN)
    ThrowScriptError(ctx, "Cannot assign to " + name);
  std::vector<Variant> args{TDuktapeBackend::ToVariant(ctx, 2)};
  TExcepInfo info;
  const HRESULT hr = backend.ItemObject(binding.Item)->Invoke(binding.DispID, DISPATCH_PROPERTYPUT, args, nullptr,
                                                              &info);
  if (Failed(hr)) ThrowDispatchError(ctx, hr, info, name);
  duk_push_true(ctx);
  return 1;
}

// Called by the engine for every value a script throws: remembers the line
// of the throwing frame, the only position a thrown value that is no error
// object can have.
duk_ret_t ErrThrowHook(duk_context* ctx) {
  if (!duk_is_error(ctx, 0)) {
    duk_inspect_callstack_entry(ctx, -2);
    if (duk_is_object(ctx, -1)) {
      duk_get_prop_string(ctx, -1, "lineNumber");
      BackendOf(ctx).NoteThrowLine(duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) - 1 : -1);
      duk_pop(ctx);
    }
    duk_pop(ctx);
  }
  duk_dup(ctx, 0);
  return 1;
}

void PutFunction(duk_context* ctx, const char* name, duk_c_function f, duk_idx_t nargs) {
  duk_push_c_function(ctx, f, nargs);
  duk_put_prop_string(ctx, -2, name);
}

void TDuktapeBackend::EnsureHeap() {
  if (FHeap) return;
  FHeapData.Host = this;
  FHeap = duk_create_heap(&HeapAlloc, &HeapRealloc, &HeapFree, &FHeapData, &FatalHandler);
  if (!FHeap) throw Exception("The JavaScript engine could not be started: out of memory");
  duk_push_heap_stash(FHeap);
  // The proxy handler of automation objects.
  duk_push_bare_object(FHeap);
  PutFunction(FHeap, "get", &Guarded<DispatchGet>, 3);
  PutFunction(FHeap, "set", &Guarded<DispatchSet>, 4);
  PutFunction(FHeap, "has", &Guarded<DispatchHas>, 2);
  PutFunction(FHeap, "apply", &Guarded<DispatchApply>, 3);
  duk_put_prop_string(FHeap, -2, cDispatchHandlerKey);
  // The proxy handler of names the script does not define.
  duk_push_bare_object(FHeap);
  PutFunction(FHeap, "has", &Guarded<FallbackHas>, 2);
  PutFunction(FHeap, "get", &Guarded<FallbackGet>, 3);
  PutFunction(FHeap, "set", &Guarded<FallbackSet>, 4);
  duk_put_prop_string(FHeap, -2, cFallbackHandlerKey);
  duk_pop(FHeap);
}

void TDuktapeBackend::EnsureEnvironment() {
  EnsureHeap();
  if (FCtx) return;
  duk_push_heap_stash(FHeap);
  duk_push_thread_new_globalenv(FHeap);
  duk_context* env = duk_get_context(FHeap, -1);
  duk_put_prop_string(FHeap, -2, cEnvironmentKey);  // keeps the thread alive
  duk_pop(FHeap);
  // The global object the environment starts with holds its built-ins;
  // every script gets a global object of its own that inherits them.
  duk_push_heap_stash(env);
  duk_push_global_object(env);
  duk_get_prop_string(env, -1, "Duktape");
  duk_push_c_function(env, &Guarded<ErrThrowHook, false>, 1);
  duk_put_prop_string(env, -2, "errThrow");
  duk_pop(env);
  duk_put_prop_string(env, -2, cPristineKey);
  // Code compiled in another environment is kept out of this one.
  duk_del_prop_string(env, -1, cCompiledKey);
  duk_del_prop_string(env, -1, cCompiledEvalKey);
  FCompiledCount[0] = FCompiledCount[1] = 0;
  duk_pop(env);
  FSnapshot = KestroDukSnapshotBuiltins(env);
  FCtx = env;
}

void TDuktapeBackend::DropEnvironment() {
  if (!FCtx) return;
  FGlobalUnused = false;
  duk_set_top(FCtx, 0);
  KestroDukFreeSnapshot(FSnapshot);
  FSnapshot = nullptr;
  FCtx = nullptr;
  duk_push_heap_stash(FHeap);
  duk_del_prop_string(FHeap, -1, cEnvironmentKey);
  duk_del_prop_string(FHeap, -1, cPristineKey);
  duk_del_prop_string(FHeap, -1, cCompiledKey);
  duk_del_prop_string(FHeap, -1, cCompiledEvalKey);
  duk_pop(FHeap);
}

void TDuktapeBackend::FreshGlobal() {
  EnsureEnvironment();
  ForgetItemValues();
  duk_push_heap_stash(FCtx);
  duk_push_object(FCtx);
  duk_get_prop_string(FCtx, -2, cPristineKey);
  duk_set_prototype(FCtx, -2);
  duk_set_global_object(FCtx);
  duk_push_bare_object(FCtx);  // the proxy's target: never used
  duk_get_prop_string(FCtx, -2, cFallbackHandlerKey);
  duk_push_proxy(FCtx, 0);
  KestroDukSetGlobalFallback(FCtx);
  duk_pop(FCtx);  // stash
  FGlobalUnused = true;
}

bool TDuktapeBackend::PushCompiled(const std::string& text, bool expression) {
  const std::string source = ToCesu8(text);
  const char* cacheKey = expression ? cCompiledEvalKey : cCompiledKey;
  int& count = FCompiledCount[expression ? 1 : 0];
  duk_push_heap_stash(FCtx);
  if (!duk_get_prop_string(FCtx, -1, cacheKey) || count >= cCompiledCacheSize) {
    duk_pop(FCtx);
    duk_push_bare_object(FCtx);
    duk_dup(FCtx, -1);
    duk_put_prop_string(FCtx, -3, cacheKey);
    count = 0;
  }
  // [stash cache]
  if (duk_get_prop_lstring(FCtx, -1, source.data(), source.size())) {
    KestroDukPushClosure(FCtx, -1);
    duk_replace(FCtx, -4);
    duk_pop_2(FCtx);
    return true;
  }
  duk_pop(FCtx);
  duk_push_string(FCtx, cScriptFileName);
  if (duk_pcompile_lstring_filename(FCtx, expression ? DUK_COMPILE_EVAL : 0, source.data(), source.size()) != 0) {
    duk_remove(FCtx, -2);
    duk_remove(FCtx, -2);
    ReportTop(true);
    return false;
  }
  // A closure of the compiled code serves this script; the compiled code
  // itself, cut loose from this script's globals, is kept for the next.
  KestroDukPushClosure(FCtx, -1);
  KestroDukDetachCompiled(FCtx, -2);
  duk_swap(FCtx, -1, -2);
  duk_put_prop_lstring(FCtx, -3, source.data(), source.size());
  ++count;
  duk_remove(FCtx, -2);
  duk_remove(FCtx, -2);
  return true;
}

bool TDuktapeBackend::ReportInterrupted() {
  TScriptError e;
  e.Interrupted = true;
  e.Description = cScriptInterruptedText;
  if (FOnError) FOnError(e);
  return false;
}

// Reports the error on the stack top and pops it.
void TDuktapeBackend::ReportTop(bool compiling) {
  TScriptError e;
  if (InterruptRequested()) {
    duk_pop(FCtx);
    ReportInterrupted();
    return;
  }
  if (duk_is_error(FCtx, -1)) {
    duk_get_prop_string(FCtx, -1, "name");
    e.Source = SafeTextAt(FCtx, -1);
    duk_pop(FCtx);
    duk_get_prop_string(FCtx, -1, "message");
    e.Description = SafeTextAt(FCtx, -1);
    duk_pop(FCtx);
    // A compiler error names its line in the message: the position travels
    // apart.
    if (size_t p = e.Description.rfind(" (line "); compiling && p != std::string::npos) {
      e.Line = std::atoi(e.Description.c_str() + p + 7) - 1;
      e.Description.erase(p);
    } else {
      // The innermost frame of our script in the trace: an error raised by
      // the engine's or the host's own functions names those first.
      duk_get_prop_string(FCtx, -1, "stack");
      const std::string stack = duk_is_string(FCtx, -1) ? KeyAt(FCtx, -1) : std::string();
      duk_pop(FCtx);
      const std::string marker = std::string("(") + cScriptFileName + ":";
      if (size_t at = stack.find(marker); at != std::string::npos)
        e.Line = std::atoi(stack.c_str() + at + marker.size()) - 1;
    }
  } else {
    // A thrown value that is no error object: its text, at the line of the
    // throw.
    e.Source = "Error";
    e.Description = SafeTextAt(FCtx, -1);
    e.Line = FThrowLine;
  }
  FThrowLine = -1;
  duk_pop(FCtx);
  if (FOnError) FOnError(e);
}

}  // namespace

bool IsJavaScriptLanguage(const std::string& language) {
  return SameTextAZ(language, "JavaScript") || SameTextAZ(language, "JScript");
}

std::unique_ptr<IScriptBackend> CreateScriptBackend(const std::string& language, TScriptErrorHandler onError) {
  if (IsJavaScriptLanguage(language)) return std::make_unique<TDuktapeBackend>(std::move(onError));
  throw EScriptLanguageUnavailable(language + " scripts cannot run on this platform: there is no " + language +
                                   " engine");
}

}  // namespace Kestro::Platform
