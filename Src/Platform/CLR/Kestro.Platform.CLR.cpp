/*
 * Hosts the Mono runtime and carries calls and values both ways between the engine and managed
 * code. The library is loaded at run time and reached through a table of function pointers, so
 * Start must succeed before a domain or object is used. An outgoing call enters the domain with a
 * TCallScope, converts its arguments, runs a static method of the managed Bridge class and
 * converts the result back; a managed exception comes out as ECLRException. Incoming calls arrive
 * at NativeInvoke with an engine object's address as handle.
 */
#include "Platform/CLR/Kestro.Platform.CLR.h"

#include <dlfcn.h>
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "RTL/Kestro.RTL.ProgramFile.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_LEAK_CHECKED 1
#endif
#ifdef KESTRO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#ifndef KESTRO_MANAGED_BUILD_DIR
#define KESTRO_MANAGED_BUILD_DIR ""
#endif

namespace Kestro::Platform {

// The runtime's entry points, looked up by name in the loaded library.
struct TManagedRuntime::TApi {
// The list file is included twice with different meanings of KS_MONO: here each entry becomes a
// pointer member, in Load each is looked up. decltype takes only the type from the Mono headers,
// so this creates no link dependency on the library.
#define KS_MONO(name) decltype(&::name) name = nullptr;
#include "Platform/CLR/Kestro.Platform.CLR.Api.inc"
#undef KS_MONO
};

namespace {

const char* const cDefaultLibrary = "libmonosgen-2.0.so.1";
const char* const cBridgeAssembly = "REZuvududOzurodEzav.dll";
const char* const cUnloadedText = "The application domain in which the thread was running has been unloaded.";

// The pointers are null until Load has found them, so this is for code that runs after a
// successful load.
const TManagedRuntime::TApi& Mono() { return TManagedRuntime::Instance().Api(); }

// Attaches the calling thread to the runtime on its first call.
void AttachThread() {
  thread_local bool attached = false;
  if (attached) return;
  Mono().mono_thread_attach(Mono().mono_get_root_domain());
  attached = true;
}

// Attaches the calling thread (once) and makes `domain` current for the
// scope's life.
class TCallScope {
 public:
  // An unloaded domain is refused before its handle is used. Attaching comes before the current
  // domain is read, as a new thread has none until then. Without force, mono_domain_set refuses a
  // domain that is being unloaded, which gives the same exception.
  explicit TCallScope(TManagedDomain& domain) {
    if (domain.IsUnloaded()) throw ECLRException::DomainUnloaded();
    const auto& api = Mono();
    MonoDomain* target = static_cast<MonoDomain*>(domain.Handle());
    AttachThread();
    FPrevious = api.mono_domain_get();
    if (FPrevious != target && !api.mono_domain_set(target, false)) throw ECLRException::DomainUnloaded();
  }
  ~TCallScope() {
    const auto& api = Mono();
    // Goes back with force, so that the thread returns to its earlier domain even if that one is
    // being unloaded.
    if (FPrevious && api.mono_domain_get() != FPrevious) api.mono_domain_set(FPrevious, true);
  }
  TCallScope(const TCallScope&) = delete;
  TCallScope& operator=(const TCallScope&) = delete;

 private:
  MonoDomain* FPrevious = nullptr;
};

std::string FromMonoString(MonoString* s) {
  if (!s) return {};
  const auto& api = Mono();
  char* text = api.mono_string_to_utf8(s);
  std::string result = text ? text : "";
  if (text) api.mono_free(text);
  return result;
}

// The exception's parts through the bridge (`Describe`), or its ToString
// when that fails too.
ECLRException ExceptionFrom(TManagedDomain& domain, MonoObject* exc);

// Runs a method; a managed exception raises ECLRException.
MonoObject* RunMethod(TManagedDomain& domain, MonoMethod* method, void* self, void** args) {
  // mono_runtime_invoke reports a managed exception in exc instead of throwing. In args, a
  // reference type is passed as the object pointer and a value type as the address of its value,
  // which is why callers pass &handle but plain strings.
  MonoObject* exc = nullptr;
  MonoObject* result = Mono().mono_runtime_invoke(method, self, args, &exc);
  if (exc) throw ExceptionFrom(domain, exc);
  return result;
}

ECLRException ExceptionFrom(TManagedDomain& domain, MonoObject* exc) {
  // A call that the unloading of its domain ended (aborted) reads nothing
  // more from the domain.
  if (domain.IsUnloaded()) return ECLRException::DomainUnloaded();
  const auto& api = Mono();
  try {
    // Describe is invoked directly, not through RunMethod, so an exception thrown by it lands in
    // inner and does not lead back into this function. If the bridge cannot be found or fails, the
    // text comes from ToString below.
    MonoMethod* describe = static_cast<MonoMethod*>(domain.BridgeMethod("Describe", 1));
    void* args[1] = {exc};
    MonoObject* inner = nullptr;
    auto* parts = reinterpret_cast<MonoArray*>(api.mono_runtime_invoke(describe, nullptr, args, &inner));
    if (!inner && parts) {
      std::vector<std::string> texts;
      for (uintptr_t i = 0; i < api.mono_array_length(parts); ++i)
        texts.push_back(FromMonoString(*reinterpret_cast<MonoString**>(api.mono_array_addr_with_size(parts, sizeof(void*), i))));
      return ECLRException::FromManaged(texts);
    }
  } catch (const std::exception&) {
  }
  MonoObject* inner = nullptr;
  MonoString* text = api.mono_object_to_string(exc, &inner);
  return ECLRException(inner ? std::string("Unknown managed exception") : FromMonoString(text), {});
}

MonoObject* Box(MonoDomain* domain, MonoClass* cls, void* value) { return Mono().mono_value_box(domain, cls, value); }

// An engine value as a managed one (inside a call scope of `domain`).
MonoObject* ToManaged(TManagedDomain& domain, const Variant& value) {
  const auto& api = Mono();
  MonoDomain* d = static_cast<MonoDomain*>(domain.Handle());
  // Small integers widen to Int32, LongWord and the 64-bit kinds go as Int64, and fractions,
  // currency and dates as Double, so the managed side meets few types. A kind not listed goes over
  // as text.
  switch (value.VarType() & varTypeMask) {
    case varEmpty:
    case varNull:
      return nullptr;
    case varBoolean: {
      // A managed Boolean is one byte while mono_bool is wider, so the value is narrowed before
      // boxing reads its bytes.
      mono_bool b = value.ToBoolean() ? 1 : 0;
      uint8_t v = static_cast<uint8_t>(b);
      return Box(d, api.mono_get_boolean_class(), &v);
    }
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord: {
      int32_t v = value.ToInteger();
      return Box(d, api.mono_get_int32_class(), &v);
    }
    case varLongWord:
    case varInt64:
    case varUInt64: {
      int64_t v = value.ToInt64();
      return Box(d, api.mono_get_int64_class(), &v);
    }
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: {
      double v = value.ToDouble();
      return Box(d, api.mono_get_double_class(), &v);
    }
    case varDispatch:
    case varUnknown: {
      TRef<IInterface> intf = value.ToInterface();
      if (!intf) return nullptr;
      // A wrapper of a managed object is unwrapped to the object itself, provided it lives in this
      // same domain; object references must not cross domains, so another domain is an error.
      if (TRef<TManagedObject> managed = ManagedObjectOf(value)) {
        if (managed->Domain().Get() == &domain) return static_cast<MonoObject*>(managed->Target());
        throw ECLRException("A managed object cannot pass into another application domain", "Kestro");
      }
      // The managed engine object takes over this reference. It lives in
      // Mono's heap, which the leak checker does not scan: the object it
      // holds is not a leak while the managed side may still release it.
      intf->AddRef();
#ifdef KESTRO_LEAK_CHECKED
      // dynamic_cast<void*> gives the start of the whole object, where the interface pointer may
      // point inside it.
      __lsan_ignore_object(dynamic_cast<void*>(intf.Get()));
#endif
      int64_t handle = reinterpret_cast<intptr_t>(intf.Get());
      void* args[1] = {&handle};
      try {
        return RunMethod(domain, static_cast<MonoMethod*>(domain.BridgeMethod("FromHandle", 1)), nullptr, args);
      } catch (...) {
        // The managed object was not made, so the reference added above has to be given back here.
        intf->Release();
        throw;
      }
    }
    default:
      return reinterpret_cast<MonoObject*>(api.mono_string_new(d, value.ToString().c_str()));
  }
}

// A managed value as an engine one (inside a call scope of `domain`).
Variant FromManaged(const TRef<TManagedDomain>& domain, MonoObject* object) {
  if (!object) return Variant::Null();
  const auto& api = Mono();
  MonoClass* cls = api.mono_object_get_class(object);
  if (cls == api.mono_get_string_class()) return Variant(FromMonoString(reinterpret_cast<MonoString*>(object)));
  // Types are matched by exact class, so an enum value, which has a class of its own, does not
  // count as an integer and goes on to the bridge.
  auto data = [&] { return api.mono_object_unbox(object); };
  if (cls == api.mono_get_boolean_class()) return Variant(*static_cast<uint8_t*>(data()) != 0);
  if (cls == api.mono_get_int32_class()) return Variant(*static_cast<int32_t*>(data()));
  if (cls == api.mono_get_int64_class()) return Variant(*static_cast<int64_t*>(data()));
  if (cls == api.mono_get_double_class()) return Variant(*static_cast<double*>(data()));
  if (cls == api.mono_get_single_class()) return Variant(static_cast<double>(*static_cast<float*>(data())));
  if (cls == api.mono_get_int16_class()) return Variant(*static_cast<int16_t*>(data()));
  if (cls == api.mono_get_uint16_class()) return Variant(*static_cast<uint16_t*>(data()));
  if (cls == api.mono_get_byte_class()) return Variant(*static_cast<uint8_t*>(data()));
  if (cls == api.mono_get_sbyte_class()) return Variant(*static_cast<int8_t*>(data()));
  if (cls == api.mono_get_uint32_class()) return Variant(*static_cast<uint32_t*>(data()));
  if (cls == api.mono_get_uint64_class()) return Variant(*static_cast<uint64_t*>(data()));
  void* args[1] = {object};
  // EngineHandle answers a nonzero address for a managed object that fronts an engine object, so
  // the engine gets its own object back and not a wrapper around a wrapper. Zero leads to a new
  // TManagedObject.
  MonoObject* boxed = RunMethod(*domain, static_cast<MonoMethod*>(domain->BridgeMethod("EngineHandle", 1)), nullptr, args);
  int64_t handle = boxed ? *static_cast<int64_t*>(api.mono_object_unbox(boxed)) : 0;
  if (handle != 0) return Variant::FromDispatch(TRef<IInterface>(reinterpret_cast<IInterface*>(static_cast<intptr_t>(handle))));
  return Variant::FromDispatch(TRef<IInterface>(MakeObject<TManagedObject>(domain, object).Get()));
}

MonoArray* NewObjectArray(TManagedDomain& domain, size_t count) {
  const auto& api = Mono();
  return api.mono_array_new(static_cast<MonoDomain*>(domain.Handle()), api.mono_get_object_class(), count);
}

void SetArrayItem(MonoArray* array, size_t index, MonoObject* value) {
  const auto& api = Mono();
  void** slot = reinterpret_cast<void**>(api.mono_array_addr_with_size(array, sizeof(void*), index));
  // A reference stored into a heap array has to go through the write barrier; a plain store could
  // hide it from the generational collector.
  api.mono_gc_wbarrier_set_arrayref(array, slot, value);
}

MonoObject* ArrayItem(MonoArray* array, size_t index) {
  return *reinterpret_cast<MonoObject**>(Mono().mono_array_addr_with_size(array, sizeof(void*), index));
}

MonoArray* ToManagedArray(TManagedDomain& domain, const std::vector<Variant>& args) {
  MonoArray* array = NewObjectArray(domain, args.size());
  for (size_t i = 0; i < args.size(); ++i) SetArrayItem(array, i, ToManaged(domain, args[i]));
  return array;
}

// --- calls from managed code into the engine ---------------------------------------------

std::mutex gBindersLock;
std::vector<TEngineBinder> gBinders;

bool EarlyBound(IInterface* target, const std::string& name, std::vector<Variant>& args, Variant& result) {
  std::vector<TEngineBinder> binders;
  {
    // The list is copied so the binders run without the lock: one that registers another binder
    // would otherwise block on itself. The first in registration order that answers true ends the
    // search.
    std::lock_guard<std::mutex> lock(gBindersLock);
    binders = gBinders;
  }
  for (const TEngineBinder& binder : binders)
    if (binder(target, name, args, result)) return true;
  return false;
}

TRef<TManagedDomain> CurrentDomainObject();

// Entry point for managed code calling an engine object. It returns null on success and the error
// text on failure, since a C++ exception must not unwind through managed frames. Output goes into
// the caller's arrays: arguments back into args, the result into slot 0 of result.
MonoString* NativeInvoke(int64_t handle, MonoString* name, int32_t kind, MonoArray* args, MonoArray* result) {
  const auto& api = Mono();
  MonoDomain* d = api.mono_domain_get();
  TRef<TManagedDomain> domain = CurrentDomainObject();
  try {
    if (!domain) throw Exception("The engine does not know this application domain");
    auto* target = reinterpret_cast<IInterface*>(static_cast<intptr_t>(handle));
    TRef<IDispatch> dispatch = DispatchOf(TRef<IInterface>(target));
    if (!dispatch) throw Exception("The engine object does not answer calls by name");
    std::vector<Variant> values;
    size_t count = args ? api.mono_array_length(args) : 0;
    for (size_t i = 0; i < count; ++i) values.push_back(FromManaged(domain, ArrayItem(args, i)));
    uint16_t flags = 0;
    if (kind & 1) flags |= DISPATCH_METHOD;
    if (kind & 2) flags |= DISPATCH_PROPERTYGET;
    if (kind & 4) flags |= DISPATCH_PROPERTYPUT;
    std::string member = FromMonoString(name);
    // A name without a dispatch ID gets a second chance with the registered binders; only when
    // they all decline is it unknown. A failed Invoke is not retried there: CheckAutomationResult
    // throws and its message becomes the returned text.
    TDispID id = Automation::DispIDOf(*dispatch, member);
    Variant value;
    if (id != DISPID_UNKNOWN) {
      TExcepInfo info;
      HRESULT hr = dispatch->Invoke(id, flags, values, &value, &info);
      CheckAutomationResult(hr, &info);
    } else if (!EarlyBound(target, member, values, value)) {
      throw Exception("Unknown name: " + member);
    }
    // Bounded by both counts, because the member gets the vector itself and may change its length.
    for (size_t i = 0; i < count && i < values.size(); ++i) SetArrayItem(args, i, ToManaged(*domain, values[i]));
    SetArrayItem(result, 0, ToManaged(*domain, value));
    return nullptr;
  } catch (const std::exception& e) {
    return api.mono_string_new(d, e.what());
  }
}

// Gives back the reference that ToManaged added when it handed the address over; a zero handle
// does nothing.
void NativeRelease(int64_t handle) {
  if (auto* target = reinterpret_cast<IInterface*>(static_cast<intptr_t>(handle))) target->Release();
}

// The domain objects the engine made, to find the current one from a call
// of managed code.
std::mutex gDomainsLock;
// Plain pointers that own nothing: the constructor of TManagedDomain adds the object and the
// destructor takes it out, both under the lock.
std::vector<TManagedDomain*> gDomains;

TRef<TManagedDomain> CurrentDomainObject() {
  MonoDomain* current = Mono().mono_domain_get();
  std::lock_guard<std::mutex> lock(gDomainsLock);
  // An unloaded domain is passed over even while its object still lives; NativeInvoke then reports
  // a domain the engine does not know.
  for (TManagedDomain* d : gDomains)
    if (d->Handle() == current && !d->IsUnloaded()) return TRef<TManagedDomain>(d);
  return nullptr;
}

std::mutex gAdaptersLock;
// Ties an interface ID to the managed interface an object must implement and to the factory that
// builds the adapter. TManagedObject::QueryInterface looks here for an ID its own class does not
// answer.
struct TAdapter {
  TGUID Iid;
  std::string ManagedInterface;
  TManagedAdapterFactory Factory;
};
std::vector<TAdapter> gAdapters;

std::string FolderOfThisLibrary() {
  const std::string file = LibraryFile();
  return file.empty() ? std::string() : std::filesystem::path(file).parent_path().string();
}

}  // namespace

// --- ECLRException ----------------------------------------------------------------------

ECLRException ECLRException::Clone(const std::string& text) const {
  ECLRException copy(*this);
  if (!text.empty()) copy.SetMessage(Message() + " " + text);
  return copy;
}

// The parts come by position from Describe, and a missing one reads as empty. Part 2 is the stack,
// 3 the bare message, 4 and 5 the text and stack of the inner exception, 6 the type name. With
// part 0 "A: x" and part 4 "B: y" the message is both, joined by a line break, while FToString
// keeps only "A: x".
ECLRException ECLRException::FromManaged(const std::vector<std::string>& parts) {
  auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
  std::string message = part(0);
  std::string stack = part(2);
  if (!part(4).empty()) {
    message += "\r\n" + part(4);
    stack += "\r\n" + part(5);
  }
  ECLRException e(message, part(1), stack);
  e.FToString = part(0);
  e.FInner = part(4);
  e.FManagedMessage = part(3);
  e.FType = part(6);
  if (e.FType == "System.AppDomainUnloadedException") e.FErrorCode = COR_E_APPDOMAINUNLOADED;
  return e;
}

// Builds the exception without asking the runtime, as the domain can no longer answer. Type name
// and error code are those FromManaged gives for a managed AppDomainUnloadedException, so callers
// can test one code for both.
ECLRException ECLRException::DomainUnloaded() {
  ECLRException e(cUnloadedText, "mscorlib");
  // Appended in place: GCC 12, with the standard headers precompiled, takes
  // the move of a joined temporary string for a copy out of its bounds
  // (-Warray-bounds).
  e.FToString = "System.AppDomainUnloadedException: ";
  e.FToString += cUnloadedText;
  e.FManagedMessage = cUnloadedText;
  e.FType = "System.AppDomainUnloadedException";
  e.FErrorCode = COR_E_APPDOMAINUNLOADED;
  return e;
}

// --- the runtime ----------------------------------------------------------------------

TManagedRuntime::TManagedRuntime() : FApi(std::make_unique<TApi>()) {
  const char* env = std::getenv("KESTRO_MONO_LIBRARY");
  FLibraryName = env && *env ? env : cDefaultLibrary;
}

TManagedRuntime& TManagedRuntime::Instance() {
  static TManagedRuntime* runtime = new TManagedRuntime();  // lives as long as the loaded runtime
  return *runtime;
}

bool TManagedRuntime::Load() {
  std::lock_guard<std::mutex> lock(FLock);
  // One attempt is made for the life of the process; a later call repeats its answer, also after a
  // failure.
  if (FLoadTried) return FLoaded;
  FLoadTried = true;
  void* library = dlopen(FLibraryName.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    const char* error = dlerror();
    FLoadError = "The Mono runtime (" + FLibraryName + ") cannot be loaded" + (error ? std::string(": ") + error : "");
    return false;
  }
  bool complete = true;
// Looks up every entry of the list even after a miss, but keeps only the first missing name in the
// error text; one missing function fails the whole load.
#define KS_MONO(name)                                                              \
  FApi->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));        \
  if (!FApi->name && complete) {                                                   \
    complete = false;                                                              \
    FLoadError = "The Mono runtime (" + FLibraryName + ") lacks " #name;            \
  }
#include "Platform/CLR/Kestro.Platform.CLR.Api.inc"
#undef KS_MONO
  FLoaded = complete;
  return FLoaded;
}

bool TManagedRuntime::Start(const std::string& runtimeVersion) {
  // Load takes FLock itself, so it must run before the lock below; calling it with the lock held
  // would deadlock.
  if (!Load()) return false;
  std::lock_guard<std::mutex> lock(FLock);
  // A second Start answers false as well, even while the runtime is running, and after Stop there
  // is no restart.
  if (FStarted || FStopped) return false;
  FApi->mono_config_parse(nullptr);
  MonoDomain* root = FApi->mono_jit_init_version("Kestro", runtimeVersion.c_str());
  if (!root) return false;
  FApi->mono_add_internal_call("Kestro.Managed.EngineObject::NativeInvoke", reinterpret_cast<const void*>(&NativeInvoke));
  FApi->mono_add_internal_call("Kestro.Managed.EngineObject::NativeRelease", reinterpret_cast<const void*>(&NativeRelease));
  FDefault = MakeObject<TManagedDomain>(root, true, "Kestro");
  FStarted = true;
  return true;
}

void TManagedRuntime::Stop() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FStarted) return;
  // Only the state changes here. From now on DefaultDomain is null, CreateDomain makes nothing and
  // TManagedObject no longer frees its GC handles; Mono itself is not shut down.
  FStarted = false;
  FStopped = true;
}

TRef<TManagedDomain> TManagedRuntime::DefaultDomain() {
  std::lock_guard<std::mutex> lock(FLock);
  return FStarted ? FDefault : nullptr;
}

TRef<TManagedDomain> TManagedRuntime::CreateDomain(const std::string& friendlyName, const std::string& applicationBase) {
  TRef<TManagedDomain> root = DefaultDomain();
  if (!root) return nullptr;
  // The strings and the bridge call belong to the root domain, so the scope enters that one. The
  // bridge answers an AppDomain object, from which Mono gives the native domain; null at either
  // step makes the result null.
  TCallScope scope(*root);
  MonoString* name = FApi->mono_string_new(static_cast<MonoDomain*>(root->Handle()), friendlyName.c_str());
  MonoString* base = FApi->mono_string_new(static_cast<MonoDomain*>(root->Handle()), applicationBase.c_str());
  void* args[2] = {name, base};
  MonoObject* appDomain = RunMethod(*root, static_cast<MonoMethod*>(root->BridgeMethod("CreateDomain", 2)), nullptr, args);
  MonoDomain* domain = appDomain ? FApi->mono_domain_from_appdomain(reinterpret_cast<MonoAppDomain*>(appDomain)) : nullptr;
  if (!domain) return nullptr;
  return MakeObject<TManagedDomain>(domain, false, friendlyName);
}

std::string TManagedRuntime::ManagedFolder() {
  const char* env = std::getenv("KESTRO_MANAGED_DIR");
  if (env && *env) return env;
  std::string own = FolderOfThisLibrary();
  std::error_code ec;
  // The library's own folder counts only if the bridge assembly is really there; the error_code
  // form keeps a file system failure from throwing.
  if (!own.empty() && std::filesystem::exists(std::filesystem::path(own) / cBridgeAssembly, ec)) return own;
  return KESTRO_MANAGED_BUILD_DIR;
}

// --- domains ---------------------------------------------------------------------------

TManagedDomain::TManagedDomain(void* domain, bool isDefault, std::string friendlyName)
    : FDomain(domain), FIsDefault(isDefault), FFriendlyName(std::move(friendlyName)) {
  std::lock_guard<std::mutex> lock(gDomainsLock);
  gDomains.push_back(this);
}

TManagedDomain::~TManagedDomain() {
  std::lock_guard<std::mutex> lock(gDomainsLock);
  std::erase(gDomains, this);
}

// Finds a method of the Bridge class once per domain and keeps it. The cache is searched by name
// alone, so argc matters only on the first lookup and one name cannot serve two argument counts. A
// failed lookup throws and is not remembered, so a later call tries again.
void* TManagedDomain::BridgeMethod(const char* name, int argc) {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& [n, m] : FMethods)
    if (n == name) return m;
  const auto& api = Mono();
  if (!FBridgeClass) {
    std::string path = (std::filesystem::path(TManagedRuntime::ManagedFolder()) / cBridgeAssembly).string();
    MonoAssembly* assembly = api.mono_domain_assembly_open(static_cast<MonoDomain*>(FDomain), path.c_str());
    if (!assembly) throw ECLRException("The engine's bridge assembly " + path + " cannot be loaded", "Kestro");
    FBridgeClass = api.mono_class_from_name(api.mono_assembly_get_image(assembly), "Kestro.Managed", "Bridge");
    if (!FBridgeClass) throw ECLRException("The engine's bridge assembly " + path + " lacks Kestro.Managed.Bridge", "Kestro");
  }
  MonoMethod* method = api.mono_class_get_method_from_name(static_cast<MonoClass*>(FBridgeClass), name, argc);
  if (!method) throw ECLRException(std::string("The engine's bridge assembly lacks Bridge.") + name, "Kestro");
  FMethods.emplace_back(name, method);
  return method;
}

namespace {

// Holds the managed assembly object and passes it to the bridge as first argument, with the type
// name as second. Both methods enter the domain the assembly was loaded into.
class TManagedAssembly : public TInterfacedObject, public IManagedAssembly {
 public:
  explicit TManagedAssembly(TRef<TManagedObject> assembly) : FAssembly(std::move(assembly)) {}
  Variant CreateInstance(const std::string& typeName) override {
    TManagedDomain& domain = *FAssembly->Domain();
    TCallScope scope(domain);
    const auto& api = Mono();
    void* args[2] = {FAssembly->Target(), api.mono_string_new(static_cast<MonoDomain*>(domain.Handle()), typeName.c_str())};
    MonoObject* made = RunMethod(domain, static_cast<MonoMethod*>(domain.BridgeMethod("CreateInstance", 2)), nullptr, args);
    // No object gives an empty Variant here, where FromManaged would give Null.
    if (!made) return Variant();
    return FromManaged(FAssembly->Domain(), made);
  }
  TRef<IInterface> GetType(const std::string& typeName) override {
    TManagedDomain& domain = *FAssembly->Domain();
    TCallScope scope(domain);
    const auto& api = Mono();
    void* args[2] = {FAssembly->Target(), api.mono_string_new(static_cast<MonoDomain*>(domain.Handle()), typeName.c_str())};
    MonoObject* type = RunMethod(domain, static_cast<MonoMethod*>(domain.BridgeMethod("GetType", 2)), nullptr, args);
    if (!type) return nullptr;
    return TRef<IInterface>(MakeObject<TManagedObject>(FAssembly->Domain(), type).Get());
  }
  std::string ClassName() const override { return "TManagedAssembly"; }

 private:
  TRef<TManagedObject> FAssembly;
};

}  // namespace

TRef<IManagedAssembly> TManagedDomain::Load(const std::string& name) {
  TCallScope scope(*this);
  const auto& api = Mono();
  void* args[1] = {api.mono_string_new(static_cast<MonoDomain*>(FDomain), name.c_str())};
  MonoObject* assembly = RunMethod(*this, static_cast<MonoMethod*>(BridgeMethod("Load", 1)), nullptr, args);
  if (!assembly) return nullptr;
  // Makes a counted reference from this, so the domain must already be held by a TRef, as one made
  // with MakeObject is.
  TRef<TManagedDomain> self(this);
  return MakeInterface<IManagedAssembly, TManagedAssembly>(MakeObject<TManagedObject>(self, assembly));
}

void TManagedDomain::AppendPrivatePath(const std::string& path) {
  TCallScope scope(*this);
  void* args[1] = {Mono().mono_string_new(static_cast<MonoDomain*>(FDomain), path.c_str())};
  RunMethod(*this, static_cast<MonoMethod*>(BridgeMethod("AppendPrivatePath", 1)), nullptr, args);
}

void TManagedDomain::Unload() {
  // The exchange lets one caller through and marks the domain before Mono starts, so calls that
  // the unloading aborts see IsUnloaded and report DomainUnloaded. The default domain is never
  // unloaded.
  if (FIsDefault || FUnloaded.exchange(true)) return;
  const auto& api = Mono();
  AttachThread();
  MonoDomain* root = api.mono_get_root_domain();
  // The thread must not stand in the domain it unloads, so it moves to the root and stays there.
  if (api.mono_domain_get() != root) api.mono_domain_set(root, true);
  api.mono_domain_unload(static_cast<MonoDomain*>(FDomain));
}

// --- objects -------------------------------------------------------------------------

TManagedObject::TManagedObject(const TRef<TManagedDomain>& domain, void* object)
    : FDomain(domain), FHandle(Mono().mono_gchandle_new(static_cast<MonoObject*>(object), false)) {}

TManagedObject::~TManagedObject() {
  // A GC handle dies with its domain, and after Stop the runtime is left alone, so the handle is
  // freed only while both are in use.
  if (FHandle && !FDomain->IsUnloaded() && TManagedRuntime::Instance().IsStarted()) Mono().mono_gchandle_free(FHandle);
}

// Asked anew for each call, because the handle is not pinned and the collector may move the
// object.
void* TManagedObject::Target() const { return Mono().mono_gchandle_get_target(FHandle); }

Variant TManagedObject::InvokeMember(const std::string& name, uint16_t kind, std::vector<Variant>& args,
                                     const std::string& interfaceName) {
  TCallScope scope(*FDomain);
  const auto& api = Mono();
  MonoDomain* d = static_cast<MonoDomain*>(FDomain->Handle());
  int32_t managedKind = 0;
  if (kind & DISPATCH_METHOD) managedKind |= 1;
  if (kind & DISPATCH_PROPERTYGET) managedKind |= 2;
  // Both kinds of write become bit 4, so the managed side sees no difference between them.
  if (kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) managedKind |= 4;
  MonoArray* array = ToManagedArray(*FDomain, args);
  void* callArgs[5] = {Target(), interfaceName.empty() ? nullptr : api.mono_string_new(d, interfaceName.c_str()),
                       api.mono_string_new(d, name.c_str()), &managedKind, array};
  MonoObject* result = RunMethod(*FDomain, static_cast<MonoMethod*>(FDomain->BridgeMethod("InvokeMember", 5)), nullptr, callArgs);
  // The bridge leaves output values in the array, so every argument is read back, changed or not.
  // A managed exception leaves this function earlier, and args then keep their old values.
  for (size_t i = 0; i < args.size(); ++i) args[i] = FromManaged(FDomain, ArrayItem(array, i));
  return FromManaged(FDomain, result);
}

// The arguments are a copy, so output values do not reach the caller; InvokeMember returns them.
Variant TManagedObject::Call(const std::string& name, std::vector<Variant> args, const std::string& interfaceName) {
  return InvokeMember(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, interfaceName);
}

bool TManagedObject::Implements(const std::string& interfaceName) {
  TCallScope scope(*FDomain);
  const auto& api = Mono();
  void* args[2] = {Target(), api.mono_string_new(static_cast<MonoDomain*>(FDomain->Handle()), interfaceName.c_str())};
  MonoObject* result = RunMethod(*FDomain, static_cast<MonoMethod*>(FDomain->BridgeMethod("Implements", 2)), nullptr, args);
  return result && *static_cast<uint8_t*>(api.mono_object_unbox(result)) != 0;
}

std::string TManagedObject::TypeName() {
  TCallScope scope(*FDomain);
  void* args[1] = {Target()};
  MonoObject* result = RunMethod(*FDomain, static_cast<MonoMethod*>(FDomain->BridgeMethod("TypeName", 1)), nullptr, args);
  return FromMonoString(reinterpret_cast<MonoString*>(result));
}

HRESULT TManagedObject::GetTypeInfoCount(uint32_t& count) {
  count = 0;
  return S_OK;
}

// Any first name is accepted; whether the member exists shows only in Invoke. IDs start at 1 and
// belong to this object: "Show" gets 1, "Hide" 2 and "Show" again 1, while "show" would get 3.
// Names after the first are left at -1.
HRESULT TManagedObject::GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) {
  ids.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return DISP_E_UNKNOWNNAME;
  std::lock_guard<std::mutex> lock(FNamesLock);
  for (size_t i = 0; i < FNames.size(); ++i)
    if (FNames[i] == names[0]) {
      ids[0] = static_cast<TDispID>(i + 1);
      return S_OK;
    }
  FNames.push_back(names[0]);
  ids[0] = static_cast<TDispID>(FNames.size());
  return S_OK;
}

HRESULT TManagedObject::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                               TExcepInfo* excepInfo) {
  std::string name;
  {
    // The name is copied out and the lock released before the call, since managed code may come
    // back to this object for another name. ID 0 is refused, as the numbering starts at 1.
    std::lock_guard<std::mutex> lock(FNamesLock);
    if (dispID < 1 || static_cast<size_t>(dispID) > FNames.size()) return DISP_E_MEMBERNOTFOUND;
    name = FNames[static_cast<size_t>(dispID) - 1];
  }
  try {
    Variant value = InvokeMember(name, flags, args);
    if (result) *result = std::move(value);
    return S_OK;
  } catch (const ECLRException& e) {
    if (excepInfo) {
      excepInfo->Clear();
      // Code 0 sends the caller to SCode, from which CheckAutomationResult takes the managed error
      // code when it is a failure.
      excepInfo->Code = 0;
      excepInfo->SCode = e.ErrorCode();
      excepInfo->Source = e.Source();
      excepInfo->Description = e.Message();
    }
    return DISP_E_EXCEPTION;
  } catch (const std::exception& e) {
    return ExceptionToDispatchResult(e, ClassName(), excepInfo);
  }
}

// Interfaces of the class itself come first, then a registered adapter, provided the managed
// object implements the matching interface. The factory is asked on each such query, and the
// adapter itself must answer the ID.
HRESULT TManagedObject::QueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT own = TInterfacedObject::QueryInterface(iid, obj);
  if (own == S_OK || !obj) return own;
  TManagedAdapterFactory factory;
  std::string managedInterface;
  {
    // Factory and name are copied under the lock, because Implements and the factory run outside
    // it and may call back into the engine.
    std::lock_guard<std::mutex> lock(gAdaptersLock);
    for (const TAdapter& a : gAdapters)
      if (a.Iid == iid) {
        factory = a.Factory;
        managedInterface = a.ManagedInterface;
      }
  }
  if (!factory) return own;
  try {
    if (!Implements(managedInterface)) return E_NOINTERFACE;
    TRef<IInterface> adapter = factory(TRef<TManagedObject>(this));
    if (!adapter) return E_NOINTERFACE;
    return adapter->QueryInterface(iid, obj);
  } catch (...) {
    // The function is noexcept, so an exception from the managed side has to end here as a
    // refusal.
    return E_NOINTERFACE;
  }
}

void RegisterEngineBinder(TEngineBinder binder) {
  std::lock_guard<std::mutex> lock(gBindersLock);
  gBinders.push_back(std::move(binder));
}

void RegisterManagedAdapter(const TGUID& iid, const std::string& managedInterface, TManagedAdapterFactory factory) {
  std::lock_guard<std::mutex> lock(gAdaptersLock);
  // Dropping the older entry first keeps one per ID, so the search in QueryInterface finds the
  // latest registration.
  std::erase_if(gAdapters, [&](const TAdapter& a) { return a.Iid == iid; });
  gAdapters.push_back({iid, managedInterface, std::move(factory)});
}

// Null for a value that is not an interface or whose object is not a TManagedObject; ToManaged
// uses this to tell wrappers from engine objects.
TRef<TManagedObject> ManagedObjectOf(const Variant& value) {
  if (!value.IsInterface()) return nullptr;
  TRef<IInterface> intf = value.ToInterface();
  return TRef<TManagedObject>(dynamic_cast<TManagedObject*>(intf.Get()));
}

}  // namespace Kestro::Platform
