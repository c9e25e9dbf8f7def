// The Python host's values and objects: conversions between Variants and
// Python values, the proxies through which scripts use engine objects and
// the variables object, and the module "_kestro" that the interpreter's
// start-up code wires into sys.stdout, sys.stderr, warnings and time.sleep.
#include "Platform/Python/Kestro.Platform.Python.Internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "RTL/Kestro.RTL.ErrorInfo.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"

namespace Kestro::Platform::PythonHost {

namespace {

// TRunScope sets and restores this. It is null on a thread that has entered no scope, so a reader
// checks it first, as StoppedDuringCall and ModuleWrite do.
thread_local TRunContext* tCurrentRun = nullptr;

// InitKestroModule fills these four, which are null until then. Each holds a reference of its own
// beside the module's, so a type outlives the deletion of its name from the module.
PyObject* gStopType = nullptr;      // _kestro.ScriptStopped
PyObject* gObjectType = nullptr;    // _kestro.EngineObject
PyObject* gMethodType = nullptr;    // _kestro.EngineMethod
PyObject* gVariablesType = nullptr; // _kestro.Variables

// --- errors --------------------------------------------------------------

// Raises RuntimeError for a failed call into an engine object or the
// variables object: its own description, else the failure code's text.
void SetEngineError(const std::string& member, HRESULT code, const std::string& description) {
  // With member "Run" and description "disk full" the message is "Run: disk full"; EmitLine passes
  // an empty member and gets the bare text.
  std::string text = description.empty() ? AutomationErrorText(code) : description;
  if (!member.empty()) text = member + ": " + text;
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
}

// The description the engine left in the thread's error information.
std::string TakeErrorInfo() {
  // Callers read this inside the same WithoutGil block as the failed call, before another call on
  // the thread can replace the error information.
  TErrorInfo info;
  return GetErrorInfo(info) ? info.Description : std::string();
}

// --- engine objects -------------------------------------------------------

// An engine object: its interface, and its dispatch interface when it has
// one (whose members scripts use by name).
struct TPyEngineObject {
  // The head must stay first, since the code casts between PyObject* and this struct. The
  // references are held by pointer because tp_alloc hands out zeroed memory and runs no C++
  // constructor; null then means "not set".
  PyObject_HEAD
  TRef<IInterface>* Intf;
  // Null when the object has no dispatch interface. FindMember turns such an object away, so
  // InvokeMember may dereference this without a check of its own.
  TRef<IDispatch>* Disp;
  // Keeps the kind of Variant the object came in: ToPython sets it for varDispatch and FromPython
  // reads it on the way back. It is independent of Disp, which may be set while this is false.
  bool AsDispatch;  // crosses back as a dispatch Variant (else unknown)
};

// A member of an engine object taken as a callable.
struct TPyEngineMethod {
  // Owner is a counted reference, so a script may keep f = obj.Run and call it after dropping obj.
  // DispID was looked up when the attribute was read and is not looked up again; Name serves the
  // error messages.
  PyObject_HEAD
  PyObject* Owner;  // the TPyEngineObject
  TDispID DispID;
  std::string* Name;
};

// Made by NewVariables, which sets Access at once; the methods below dereference it unchecked.
struct TPyVariables {
  PyObject_HEAD
  TRef<IKSScriptVariablesAccess>* Access;
};

// Releases an engine reference without the interpreter's lock: releasing
// may run an engine object's destructor, which may wait for engine locks.
template <class T>
void ReleaseWithoutGil(TRef<T>*& ref) {
  if (!ref) return;
  // The field is cleared before the lock is let go, so that no other thread can reach a reference
  // that is being deleted.
  TRef<T>* doomed = ref;
  ref = nullptr;
  std::string ignored;
  // A destructor does not raise; WithoutGil catches what would.
  WithoutGil([&] { delete doomed; }, ignored);
}

// The interpreter calls this when the last reference goes. Both releases let other threads run,
// and they come before the object's own memory is given back.
void EngineObjectDealloc(PyObject* self) {
  auto* o = reinterpret_cast<TPyEngineObject*>(self);
  ReleaseWithoutGil(o->Disp);
  ReleaseWithoutGil(o->Intf);
  // An instance of a type made at run time holds a reference to that type. The type is read before
  // tp_free, since self is gone afterwards, and given up last.
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Returns a new reference. Each call makes a new Python object, so the same engine object reached
// twice gives two proxies, which Python's "is" tells apart.
PyObject* NewEngineObject(const TRef<IInterface>& intf, bool asDispatch) {
  auto* type = reinterpret_cast<PyTypeObject*>(gObjectType);
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  auto* o = reinterpret_cast<TPyEngineObject*>(self);
  o->Intf = new TRef<IInterface>(intf);
  TRef<IDispatch> disp = intf.As<IDispatch>();
  o->Disp = disp ? new TRef<IDispatch>(std::move(disp)) : nullptr;
  o->AsDispatch = asDispatch;
  return self;
}

// The dispatch ID and the kind of a member; false with AttributeError set
// when the object does not know the name.
bool FindMember(TPyEngineObject* o, PyObject* nameObj, const std::string& name, TDispID& id,
                TDispatchMemberKind& kind) {
  if (!o->Disp) {
    PyErr_Format(PyExc_AttributeError, "this engine object has no members ('%U')", nameObj);
    return false;
  }
  IDispatch& disp = **o->Disp;
  std::vector<TDispID> ids;
  HRESULT code = S_OK;
  std::string error;
  // Starting from the unknown values lets a failed lookup, an empty answer and an answer of
  // DISPID_UNKNOWN all end in the same AttributeError below. The kind also stays unknown when the
  // object offers no IDispatchMemberInfo, and EngineObjectGetAttr then finds out by trying to
  // read.
  id = DISPID_UNKNOWN;
  kind = TDispatchMemberKind::dmkUnknown;
  const bool ok = WithoutGil(
      [&] {
        code = disp.GetIDsOfNames({name}, ids);
        if (Succeeded(code) && !ids.empty()) id = ids[0];
        if (id != DISPID_UNKNOWN) {
          if (TRef<IDispatchMemberInfo> info = (*o->Disp).As<IDispatchMemberInfo>()) kind = info->GetMemberKind(id);
        }
      },
      error);
  // An exception out of the engine becomes a RuntimeError, not an AttributeError, so that Python's
  // hasattr reports the failure instead of answering False.
  if (!ok) {
    SetEngineError(name, E_FAIL, error);
    return false;
  }
  if (id == DISPID_UNKNOWN) {
    PyErr_Format(PyExc_AttributeError, "the engine object has no member '%U'", nameObj);
    return false;
  }
  return true;
}

// A stop that came while a call into the engine ran (a sleep it cut short,
// a program it ended) stops the script as that call returns, whatever the
// call answered: true with the stop raised.
bool StoppedDuringCall() {
  const TRunContext* run = CurrentRun();
  if (!run || !run->TerminateEvent || !run->TerminateEvent->IsSignaled()) return false;
  PyErr_SetNone(gStopType);
  return true;
}

// Invokes a member; the result as a Python value, null with an error set.
PyObject* InvokeMember(TPyEngineObject* o, const std::string& name, TDispID id, uint16_t flags,
                       std::vector<Variant>& args, HRESULT* failure = nullptr) {
  // Needs o->Disp set, which a successful FindMember has shown. On a Failed code, and only then,
  // *failure receives it; an exception or a stop leaves it alone, so EngineObjectGetAttr cannot
  // mistake a stop for an unreadable member and clear it.
  Variant result;
  TExcepInfo excep;
  HRESULT code = S_OK;
  std::string error;
  IDispatch& disp = **o->Disp;
  // Only Variants and C++ values are touched in here, since Python objects may not be used without
  // the lock: arguments are converted before the call and the result after it.
  const bool ran = WithoutGil([&] { code = disp.Invoke(id, flags, args, &result, &excep); }, error);
  if (StoppedDuringCall()) return nullptr;
  if (!ran) {
    SetEngineError(name, E_FAIL, error);
    return nullptr;
  }
  if (Failed(code)) {
    if (failure) *failure = code;
    SetEngineError(name, code, excep.Description);
    return nullptr;
  }
  return ToPython(result);
}

// Takes a reference of its own to owner, which EngineMethodDealloc gives back. The id must come
// from a FindMember on that same owner.
PyObject* NewEngineMethod(PyObject* owner, TDispID id, const std::string& name) {
  auto* type = reinterpret_cast<PyTypeObject*>(gMethodType);
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  auto* m = reinterpret_cast<TPyEngineMethod*>(self);
  Py_INCREF(owner);
  m->Owner = owner;
  m->DispID = id;
  m->Name = new std::string(name);
  return self;
}

// Reading obj.Name asks FindMember for the kind first. A method or an indexed property comes back
// as a callable without running anything in it; the rest are read at once, so a plain property
// gives its value.
PyObject* EngineObjectGetAttr(PyObject* self, PyObject* nameObj) {
  const char* raw = PyUnicode_AsUTF8(nameObj);
  if (!raw) return nullptr;
  const std::string name(raw);
  // Python's own attributes (__class__, __dict__ ...) stay Python's.
  if (name.rfind("__", 0) == 0) return PyObject_GenericGetAttr(self, nameObj);
  auto* o = reinterpret_cast<TPyEngineObject*>(self);
  TDispID id;
  TDispatchMemberKind kind;
  if (!FindMember(o, nameObj, name, id, kind)) return nullptr;
  if (kind == TDispatchMemberKind::dmkMethod || kind == TDispatchMemberKind::dmkIndexedProperty)
    return NewEngineMethod(self, id, name);
  std::vector<Variant> args;
  HRESULT failure = S_OK;
  PyObject* value = InvokeMember(o, name, id, DISPATCH_PROPERTYGET, args, &failure);
  // A member of unknown kind that cannot be read without arguments is a
  // method to call.
  if (!value && kind == TDispatchMemberKind::dmkUnknown &&
      (failure == DISP_E_BADPARAMCOUNT || failure == DISP_E_MEMBERNOTFOUND)) {
    // The error of the trial read must go before a callable is returned: CPython raises
    // SystemError when a function returns a value with an error still set.
    PyErr_Clear();
    return NewEngineMethod(self, id, name);
  }
  return value;
}

// CPython calls this with a null value for "del obj.Name", so that case is refused before anything
// is converted. Returns 0, or -1 with an error set.
int EngineObjectSetAttr(PyObject* self, PyObject* nameObj, PyObject* value) {
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "members of engine objects cannot be deleted");
    return -1;
  }
  const char* raw = PyUnicode_AsUTF8(nameObj);
  if (!raw) return -1;
  const std::string name(raw);
  auto* o = reinterpret_cast<TPyEngineObject*>(self);
  TDispID id;
  TDispatchMemberKind kind;
  if (!FindMember(o, nameObj, name, id, kind)) return -1;
  std::vector<Variant> args{FromPython(value)};
  // The result of a property put is of no use to the script; TPyRef drops it, and only whether it
  // is null counts.
  TPyRef result(InvokeMember(o, name, id, DISPATCH_PROPERTYPUT, args));
  return result ? 0 : -1;
}

// Asks nothing of the engine, so printing a proxy in a traceback runs no engine code.
PyObject* EngineObjectRepr(PyObject* self) {
  auto* o = reinterpret_cast<TPyEngineObject*>(self);
  return PyUnicode_FromString(o->Disp ? "<engine object>" : "<engine interface>");
}

// Dropping Owner may be the last reference to the proxy, in which case EngineObjectDealloc runs
// here and lets go of the lock for a while.
void EngineMethodDealloc(PyObject* self) {
  auto* m = reinterpret_cast<TPyEngineMethod*>(self);
  Py_XDECREF(m->Owner);
  delete m->Name;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* EngineMethodCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto* m = reinterpret_cast<TPyEngineMethod*>(self);
  // An empty dictionary passes, so a call such as m(**{}) is accepted.
  if (kwargs && PyDict_Size(kwargs) > 0) {
    PyErr_Format(PyExc_TypeError, "%s takes no keyword arguments", m->Name->c_str());
    return nullptr;
  }
  std::vector<Variant> values;
  const Py_ssize_t count = PyTuple_GET_SIZE(args);
  values.reserve(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) values.push_back(FromPython(PyTuple_GET_ITEM(args, i)));
  // Both flags are given because the callable may stand for a method or for an indexed property:
  // obj.Items(3) is a read with one argument.
  return InvokeMember(reinterpret_cast<TPyEngineObject*>(m->Owner), *m->Name, m->DispID,
                      DISPATCH_METHOD | DISPATCH_PROPERTYGET, values);
}

// --- the variables object -------------------------------------------------

void VariablesDealloc(PyObject* self) {
  auto* v = reinterpret_cast<TPyVariables*>(self);
  ReleaseWithoutGil(v->Access);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Calls the variables object without the lock; false with an error set.
template <class F>
bool CallVariables(const char* member, F&& call) {
  // The callable runs without the lock, so it must use C++ values only. A stop is looked at first
  // and wins over any outcome of the call; then come an exception and a failure code, each raised
  // under the member's name.
  HRESULT code = S_OK;
  std::string error;
  std::string description;
  const bool ran = WithoutGil(
      [&] {
        code = call();
        if (Failed(code)) description = TakeErrorInfo();
      },
      error);
  if (StoppedDuringCall()) return false;
  if (!ran) {
    SetEngineError(member, E_FAIL, error);
    return false;
  }
  if (Failed(code)) {
    SetEngineError(member, code, description);
    return false;
  }
  return true;
}

// The "s" format refuses a name with a null character in it. The name and value are turned into
// C++ copies before CallVariables lets go of the lock.
PyObject* VariablesSet(PyObject* self, PyObject* args) {
  const char* name = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(args, "sO:SetVariable", &name, &value)) return nullptr;
  IKSScriptVariablesAccess& access = **reinterpret_cast<TPyVariables*>(self)->Access;
  const std::string n(name);
  const Variant v = FromPython(value);
  if (!CallVariables("SetVariable", [&] { return access.SetVariable(n, v); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* VariablesSetAsWritten(PyObject* self, PyObject* args) {
  const char* name = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(args, "sO:SetVariableAsWritten", &name, &value)) return nullptr;
  IKSScriptVariablesAccess& access = **reinterpret_cast<TPyVariables*>(self)->Access;
  const std::string n(name);
  // The text is the one VarToStr gives for the converted value, which need not be what Python's
  // str() would print.
  const std::string text = VarToStr(FromPython(value));
  if (!CallVariables("SetVariableAsWritten", [&] { return access.SetVariableAsWritten(n, text); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* VariablesGet(PyObject* self, PyObject* args) {
  const char* name = nullptr;
  if (!PyArg_ParseTuple(args, "s:GetVariable", &name)) return nullptr;
  IKSScriptVariablesAccess& access = **reinterpret_cast<TPyVariables*>(self)->Access;
  const std::string n(name);
  // Filled without the lock and turned into a Python value only after CallVariables has it back.
  // An empty or null variable reads as None.
  Variant value;
  if (!CallVariables("GetVariable", [&] { return access.GetVariable(n, value); })) return nullptr;
  return ToPython(value);
}

// Gives one string, not a Python list; bytes that are not valid UTF-8 are replaced instead of
// raising.
PyObject* VariablesList(PyObject* self, PyObject*) {
  IKSScriptVariablesAccess& access = **reinterpret_cast<TPyVariables*>(self)->Access;
  std::string text;
  if (!CallVariables("GetVariableList", [&] { return access.GetVariableList(text); })) return nullptr;
  return StrFromUtf8(text);
}

PyMethodDef gVariablesMethods[] = {
    {"SetVariable", &VariablesSet, METH_VARARGS, "SetVariable(name, value): sets a variable of the action."},
    {"SetVariableAsWritten", &VariablesSetAsWritten, METH_VARARGS,
     "SetVariableAsWritten(name, value): sets a variable of the action to the value's text as written, "
     "never read as an expression again."},
    {"GetVariable", &VariablesGet, METH_VARARGS, "GetVariable(name): the value of a variable of the action."},
    {"GetVariableList", &VariablesList, METH_NOARGS,
     "GetVariableList(): the names of the action's variables, each followed by CR LF."},
    {nullptr, nullptr, 0, nullptr}};

PyObject* NewVariables(const TRef<IKSScriptVariablesAccess>& access) {
  auto* type = reinterpret_cast<PyTypeObject*>(gVariablesType);
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<TPyVariables*>(self)->Access = new TRef<IKSScriptVariablesAccess>(access);
  return self;
}

// --- module functions -----------------------------------------------------

// _kestro.write(kind, data): text (str) or bytes for the calling thread's
// output (0) or error (1) stream (see Kestro.Platform.Python.Streams.cpp),
// or one warning line (2, text); the length of what was written.
PyObject* ModuleWrite(PyObject*, PyObject* args) {
  int kind = 0;
  PyObject* data = nullptr;
  if (!PyArg_ParseTuple(args, "iO:write", &kind, &data)) return nullptr;
  if (kind < 0 || kind > 2) {
    PyErr_SetString(PyExc_ValueError, "unknown kind of line");
    return nullptr;
  }
  if (PyUnicode_Check(data)) {
    // The count returned for text is in characters, as Python's text streams report it, while
    // UTF-8 is what gets written: "é" is two bytes and returns 1. For bytes the count is in bytes.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(data);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(data, &size);
    std::string replaced;
    if (!utf8) {
      // Lone surrogates have no UTF-8 form.
      PyErr_Clear();
      replaced = Utf8Of(data);
    }
    // This view points either into the str object, which the argument tuple keeps alive, or into
    // replaced, which must therefore outlive the branch that fills it.
    const std::string_view text = utf8 ? std::string_view(utf8, static_cast<size_t>(size)) : std::string_view(replaced);
    if (kind == static_cast<int>(TLineKind::Warning)) {
      // Within a run the warning goes to the run's callback, and a failure there is raised to the
      // script; a thread without a run hands it to WriteThreadWarning.
      TRunContext* run = CurrentRun();
      if (run && !EmitLine(*run, TLineKind::Warning, std::string(text))) return nullptr;
      if (!run) WriteThreadWarning(text);
    } else if (!WriteStream(kind, text)) {
      return nullptr;
    }
    return PyLong_FromSsize_t(length);
  }
  if (kind == static_cast<int>(TLineKind::Warning)) {
    PyErr_SetString(PyExc_TypeError, "a warning is text");
    return nullptr;
  }
  Py_buffer view;
  // Takes any object that offers contiguous bytes, such as bytes, bytearray or memoryview; others
  // fail here with the error already set. Until the release below, which runs whether or not the
  // write succeeded, a bytearray cannot be resized under the view.
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
  const bool ok = WriteStream(kind, std::string_view(static_cast<const char*>(view.buf), static_cast<size_t>(view.len)));
  const Py_ssize_t length = view.len;
  PyBuffer_Release(&view);
  return ok ? PyLong_FromSsize_t(length) : nullptr;
}

// _kestro.script_lines(): the lines of the script the calling thread runs
// (see CallingScriptLines), for linecache.
PyObject* ModuleScriptLines(PyObject*, PyObject*) { return CallingScriptLines(); }

PyMethodDef gModuleMethods[] = {
    {"write", &ModuleWrite, METH_VARARGS, nullptr},
    {"script_lines", &ModuleScriptLines, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// The size of -1 tells CPython that the module keeps its state in globals, as the type pointers
// above are, and so does not support several interpreters.
PyModuleDef gModule = {PyModuleDef_HEAD_INIT, "_kestro", nullptr, -1, gModuleMethods,
                       nullptr, nullptr, nullptr, nullptr};

// Returns a reference for the caller's global, separate from the module's. The flags come from the
// caller.
PyObject* MakeType(PyObject* module, const char* name, int basicSize, PyType_Slot* slots, unsigned flags) {
  PyType_Spec spec{name, basicSize, 0, flags, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) return nullptr;
  // The name must contain a dot: "_kestro.EngineObject" is added to the module as "EngineObject".
  const char* shortName = std::strrchr(name, '.') + 1;
  // PyModule_AddObject takes over one reference, but only when it succeeds. On failure both the
  // one meant for the module and the one from PyType_FromSpec are still held here, hence the two
  // releases.
  Py_INCREF(type);
  if (PyModule_AddObject(module, shortName, type) < 0) {
    Py_DECREF(type);
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

}  // namespace

// --- shared ------------------------------------------------------------------

TRunContext* CurrentRun() noexcept { return tCurrentRun; }

// Enters a run on this thread. The first serial is 1, and no two runs share one. The run that was
// current is kept in Outer, so runs may nest; scopes must end in the reverse order of their start,
// and the run must outlive its scope.
TRunScope::TRunScope(TRunContext& run) : FRun(run) {
  static uint64_t lastSerial = 0;  // guarded by the interpreter's lock, held here
  run.Serial = ++lastSerial;
  run.Outer = tCurrentRun;
  tCurrentRun = &run;
}

TRunScope::~TRunScope() { tCurrentRun = FRun.Outer; }

// A borrowed reference, null before InitKestroModule has run.
PyObject* StopExceptionType() noexcept { return gStopType; }

PyObject* SleepInRun(TRunContext& run, double seconds) {
  // Rounds up to whole milliseconds so that a short sleep does not become none: 0.0004 seconds is
  // 0.4 ms and waits 1 ms.
  double left = std::ceil(seconds * 1000.0);
  // While the script's code runs, a wait as its others (which its
  // clean-up's sleeps sleep to their end); after that at the stop.
  constexpr double cLongest = 1e15;  // over 30000 years: no end
  if (StoppableThread()) {
    // Anything above cLongest is passed as -1, a wait without end, which also keeps the conversion
    // to int64_t within its range.
    if (StoppablePoll(nullptr, 0, left > cLongest ? -1 : static_cast<int64_t>(left)) < 0) return nullptr;
    Py_RETURN_NONE;
  }
  bool stopped = false;
  std::string error;
  WithoutGil(
      [&] {
        // A wait takes a 32-bit count, so long sleeps go in slices of at most 2147483647 ms,
        // nearly 25 days. Thirty days, 2592000000 ms, is one full slice and one of 444516353 ms.
        // The loop tests at its end, so a sleep of zero still looks at the event once.
        constexpr double slice = 0x7FFFFFFF;
        do {
          const double part = left > slice ? slice : left;
          left -= part;
          if (run.TerminateEvent->WaitFor(static_cast<uint32_t>(part)) == TWaitResult::wrSignaled) stopped = true;
        } while (!stopped && left > 0);
      },
      error);
  if (stopped) {
    // Raised out here because setting a Python error needs the lock, which the wait above gave up.
    RaiseScriptStop();
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* StrFromUtf8(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

std::string Utf8Of(PyObject* object) {
  TPyRef str;
  if (!PyUnicode_Check(object)) {
    str.Reset(PyObject_Str(object));
    if (!str) {
      PyErr_Clear();
      return std::string("<") + Py_TYPE(object)->tp_name + ">";
    }
    // object now borrows from str, which must stay alive to the end of the function.
    object = str.Get();
  }
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size)) return std::string(utf8, static_cast<size_t>(size));
  // Lone surrogates have no UTF-8 form.
  PyErr_Clear();
  TPyRef bytes(PyUnicode_AsEncodedString(object, "utf-8", "replace"));
  if (!bytes) {
    PyErr_Clear();
    return {};
  }
  return std::string(PyBytes_AS_STRING(bytes.Get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.Get())));
}

PyObject* ToPython(const Variant& value) {
  const TVarType type = value.VarType() & varTypeMask;
  switch (type) {
    case varEmpty:
    // Both become None, and FromPython makes one and the same Variant of None, so the difference
    // between empty and null is lost on a round trip.
    case varNull:
      Py_RETURN_NONE;
    case varBoolean:
      return PyBool_FromLong(value.ToBoolean() ? 1 : 0);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return PyLong_FromLongLong(value.ToInt64());
    // Kept apart from the signed kinds because values from 9223372036854775808 up do not fit a
    // signed 64-bit integer.
    case varUInt64:
      return PyLong_FromUnsignedLongLong(value.ToUInt64());
    case varSingle:
    case varDouble:
    case varCurrency:
      return PyFloat_FromDouble(value.ToDouble());
    case varDispatch:
    case varUnknown: {
      TRef<IInterface> intf = value.ToInterface();
      if (!intf) Py_RETURN_NONE;
      if (type == varUnknown) {
        // Only an unknown Variant is checked for the variables object, and FromPython sends it
        // back as unknown, so it is recognised again on its return.
        if (TRef<IKSScriptVariablesAccess> access = intf.As<IKSScriptVariablesAccess>()) return NewVariables(access);
      }
      return NewEngineObject(intf, type == varDispatch);
    }
    default:
      // VarToStr may throw, and a C++ exception must not pass through the interpreter's C frames,
      // so it becomes a TypeError here.
      try {
        return StrFromUtf8(VarToStr(value));
      } catch (const std::exception& e) {
        PyErr_SetString(PyExc_TypeError, ExceptionMessage(e).c_str());
        return nullptr;
      }
  }
}

Variant FromPython(PyObject* value) {
  if (value == Py_None) return Variant();
  // Must come before the test for integers: Python's bool is a subclass of int, and True would
  // otherwise arrive as the number 1.
  if (PyBool_Check(value)) return Variant(value == Py_True);
  if (PyLong_Check(value)) {
    int overflow = 0;
    // Picks the smallest fitting kind: 5 becomes a 32-bit integer, 3000000000 a 64-bit one, and
    // 2**63 overflows and crosses as the text "9223372036854775808". A result of -1 is also how
    // the call reports an error, hence the second test.
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!overflow && !(n == -1 && PyErr_Occurred())) {
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(n));
      return Variant(static_cast<int64_t>(n));
    }
    PyErr_Clear();
    return Variant(Utf8Of(value));
  }
  if (PyFloat_Check(value)) return Variant(PyFloat_AS_DOUBLE(value));
  if (PyUnicode_Check(value)) return Variant(Utf8Of(value));
  // The exact type is enough to test, since the types are made without the flag that would let
  // scripts derive from them.
  if (Py_IS_TYPE(value, reinterpret_cast<PyTypeObject*>(gObjectType))) {
    auto* o = reinterpret_cast<TPyEngineObject*>(value);
    return o->AsDispatch ? Variant::FromDispatch(*o->Intf) : Variant::FromUnknown(*o->Intf);
  }
  if (Py_IS_TYPE(value, reinterpret_cast<PyTypeObject*>(gVariablesType)))
    return Variant::FromUnknown(*reinterpret_cast<TPyVariables*>(value)->Access);
  // Whatever has no counterpart crosses as its str() text: the list [1, 2] arrives as "[1, 2]".
  return Variant(Utf8Of(value));
}

bool EmitLine(TRunContext& run, TLineKind kind, const std::string& line, int32_t textLine) {
  HRESULT code = S_OK;
  std::string description;
  std::string error;
  IKSScriptCallback& callback = *run.Callback;
  // The output lock is taken after the interpreter's lock is let go and released before that is
  // taken back. Waiting for it with the interpreter's lock held could deadlock against a writer
  // that needs the interpreter to go on.
  const bool ok = WithoutGil(
      [&] {
        // One line at a time with those of the run's threads and programs.
        std::unique_lock<std::mutex> lock = LockOutput(run);
        switch (kind) {
          case TLineKind::Output: code = callback.WriteLine(line); break;
          case TLineKind::Error: {
            // The line number matters only for errors and only when positive. A callback that does
            // not offer the receiver interface gets the plain error line, without the number.
            TRef<IKSScriptErrorLineReceiver> receiver =
                textLine > 0 ? TRef<IKSScriptCallback>(&callback).As<IKSScriptErrorLineReceiver>() : nullptr;
            code = receiver ? receiver->WriteScriptErrorLine(line, textLine) : callback.WriteErrorLine(line);
            break;
          }
          case TLineKind::Warning: code = callback.WriteWarningLine(line); break;
        }
        if (Failed(code)) description = TakeErrorInfo();
      },
      error);
  if (!ok) {
    SetEngineError("", E_FAIL, error);
    return false;
  }
  if (Failed(code)) {
    SetEngineError("", code, description);
    return false;
  }
  return true;
}

// Must succeed before any proxy is made or a stop raised, since both use the globals set here.
// Returns a new reference, or null with an error set; TPyRef drops the module on each early
// return.
PyObject* InitKestroModule() {
  TPyRef module(PyModule_Create(&gModule));
  if (!module) return nullptr;
  // What an interrupt is to a program of its own: `except KeyboardInterrupt`
  // runs its clean-up, `except Exception` does not catch it.
  gStopType = PyErr_NewExceptionWithDoc("_kestro.ScriptStopped", "The script was stopped.", PyExc_KeyboardInterrupt,
                                        nullptr);
  if (!gStopType) return nullptr;
  // One reference is for the module, which takes it over, and one stays with gStopType.
  Py_INCREF(gStopType);
  if (PyModule_AddObject(module.Get(), "ScriptStopped", gStopType) < 0) return nullptr;
  if (PyModule_AddFunctions(module.Get(), gProgramMethods) < 0) return nullptr;
  if (PyModule_AddFunctions(module.Get(), gGuardMethods) < 0) return nullptr;
  if (PyModule_AddFunctions(module.Get(), gStreamMethods) < 0) return nullptr;
  if (PyModule_AddFunctions(module.Get(), gThreadMethods) < 0) return nullptr;

  static PyType_Slot objectSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&EngineObjectDealloc)},
                                      {Py_tp_getattro, reinterpret_cast<void*>(&EngineObjectGetAttr)},
                                      {Py_tp_setattro, reinterpret_cast<void*>(&EngineObjectSetAttr)},
                                      {Py_tp_repr, reinterpret_cast<void*>(&EngineObjectRepr)},
                                      {0, nullptr}};
  // With no attribute slot of its own, a method object has just Python's generic attributes; only
  // calling it reaches the engine.
  static PyType_Slot methodSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&EngineMethodDealloc)},
                                      {Py_tp_call, reinterpret_cast<void*>(&EngineMethodCall)},
                                      {0, nullptr}};
  static PyType_Slot variablesSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&VariablesDealloc)},
                                         {Py_tp_methods, gVariablesMethods},
                                         {0, nullptr}};
  // Scripts may not instantiate these types: an object from type(obj)() would have null pointers
  // where the functions above expect those set by NewEngineObject, NewEngineMethod and
  // NewVariables.
  gObjectType = MakeType(module.Get(), "_kestro.EngineObject", sizeof(TPyEngineObject), objectSlots,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION);
  gMethodType = MakeType(module.Get(), "_kestro.EngineMethod", sizeof(TPyEngineMethod), methodSlots,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION);
  gVariablesType = MakeType(module.Get(), "_kestro.Variables", sizeof(TPyVariables), variablesSlots,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION);
  if (!gObjectType || !gMethodType || !gVariablesType) return nullptr;
  return module.Release();
}

}  // namespace Kestro::Platform::PythonHost
