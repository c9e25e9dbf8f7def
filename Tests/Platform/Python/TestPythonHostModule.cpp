// The Python host module, loaded from the build tree as the scripting layer
// loads it, and its host engine object driven directly: the entries of a run
// as variables and their final values, constants, the variables object, the
// library folder, output and error lines, an error's line number, and the
// terminate event.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.ManagedHost.h"
#include "Platform/ScriptHost/Kestro.Platform.ScriptHost.PythonModule.h"

namespace {

using namespace Kestro::Core;
using Lines = std::vector<std::string>;

struct THostModule {
  PythonHost::TCreateFunc Create = nullptr;
  PythonHost::TStartedFunc Started = nullptr;
  std::string Error;
};

// The module of the build tree, loaded once for the program.
const THostModule& Module() {
  static const THostModule module = [] {
    THostModule m;
    const std::string file = std::string(KESTRO_MODULE_BUILD_DIR "/").append(PythonHost::cModuleFileName);
    // Global, as the scripting layer loads it: the interpreter's extension
    // modules bind to its symbols.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* reason = ::dlerror();
      m.Error = reason ? reason : file;
      return m;
    }
    m.Create = reinterpret_cast<PythonHost::TCreateFunc>(::dlsym(handle, PythonHost::cCreateEntryPoint));
    m.Started = reinterpret_cast<PythonHost::TStartedFunc>(::dlsym(handle, PythonHost::cStartedEntryPoint));
    if (!m.Create || !m.Started) m.Error = file + " lacks an entry point";
    return m;
  }();
  return module;
}

TRef<IKSScriptEngine> NewEngine() {
  const THostModule& module = Module();
  TRef<IKSScriptEngine> engine;
  std::string error = module.Error;
  if (module.Create && !module.Create(engine, error)) engine = nullptr;
  EXPECT_TRUE(engine) << error;
  return engine;
}

class TParam : public TInterfacedObject, public virtual IKSScriptParam {
 public:
  TParam(std::string name, Variant value) : FName(std::move(name)), FValue(std::move(value)) {}
  std::string GetName() override { return FName; }
  Variant GetValue() override { return FValue; }
  void SetValue(const Variant& value) override { FValue = value; }

 private:
  std::string FName;
  Variant FValue;
};

class TParams : public TInterfacedObject, public virtual IKSScriptParamCollection {
 public:
  TRef<IKSScriptParam> Add(const std::string& name, const Variant& value) override {
    FItems.push_back(TRef<IKSScriptParam>(MakeObject<TParam>(name, value).Get()));
    return FItems.back();
  }
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  TRef<IKSScriptParam> GetItem(int32_t index) override { return FItems.at(static_cast<size_t>(index)); }
  Variant GetValue(const std::string& name) override {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
      if ((*it)->GetName() == name) return (*it)->GetValue();
    return Variant();
  }
  bool SetValue(const std::string& name, const Variant& value) override {
    bool found = false;
    for (auto& item : FItems) {
      if (item->GetName() != name) continue;
      item->SetValue(value);
      found = true;
    }
    return found;
  }

 private:
  std::vector<TRef<IKSScriptParam>> FItems;
};

// Records each line with its kind; `OnLine` sees every output line as it
// arrives, on the script's thread.
class TCallback : public TInterfacedObject, public virtual IKSScriptCallback {
 public:
  HRESULT WriteProgress(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                        const std::string&) override {
    return S_OK;
  }
  HRESULT WriteDebugLine(const std::string& text) override { return Add("debug: " + text); }
  HRESULT WriteErrorLine(const std::string& text) override { return Add("error: " + text); }
  HRESULT WriteLine(const std::string& text) override {
    if (OnLine) OnLine(text);
    return Add("out: " + text);
  }
  HRESULT WriteVerboseLine(const std::string& text) override { return Add("verbose: " + text); }
  HRESULT WriteWarningLine(const std::string& text) override { return Add("warning: " + text); }

  std::function<void(const std::string&)> OnLine;
  Lines Recorded;

 private:
  HRESULT Add(std::string line) {
    Recorded.push_back(std::move(line));
    return S_OK;
  }
};

class TVariables : public TInterfacedObject, public virtual IKSScriptVariablesAccess {
 public:
  HRESULT SetVariable(const std::string& name, const Variant& value) override {
    std::lock_guard guard(FLock);
    Values[name] = value;
    return S_OK;
  }
  HRESULT GetVariable(const std::string& name, Variant& value) override {
    std::lock_guard guard(FLock);
    value = Values[name];
    return S_OK;
  }
  HRESULT GetVariableList(std::string& text) override {
    std::lock_guard guard(FLock);
    for (const auto& entry : Values) text += entry.first + "\r\n";
    return S_OK;
  }
  std::map<std::string, Variant> Values;

 private:
  std::mutex FLock;
};

struct TRun {
  bool Answer = false;
  Lines Recorded;
};

TRun Execute(IKSScriptEngine& engine, const std::string& text, const TRef<IKSScriptParamCollection>& params,
             TEvent& terminate, const std::function<void(const std::string&)>& onLine = {}) {
  TRef<TCallback> callback = MakeObject<TCallback>();
  callback->OnLine = onLine;
  TRun run;
  run.Answer = engine.Execute(text, params, TRef<IKSScriptCallback>(callback.Get()), terminate);
  run.Recorded = callback->Recorded;
  return run;
}

TRun Execute(const std::string& text, const TRef<IKSScriptParamCollection>& params = MakeObject<TParams>()) {
  TRef<IKSScriptEngine> engine = NewEngine();
  if (!engine) return {};
  TEvent terminate(true, false);
  return Execute(*engine, text, params, terminate);
}

TEST(PythonHostModule, EntriesAreVariablesAndTheirFinalValuesComeBack) {
  TRef<IKSScriptEngine> engine = NewEngine();
  ASSERT_TRUE(engine);
  engine->GetConstantList()->Add("Limit", Variant(int32_t{99}));
  engine->GetConstantList()->Add("Pi", Variant(3.25));
  EXPECT_EQ(engine->GetConstantList()->GetCount(), 2);
  TRef<TParams> params = MakeObject<TParams>();
  params->Add("Count", Variant(int32_t{4}));
  params->Add("Name", Variant("été"));
  params->Add("Twice", Variant("first"));
  params->Add("Twice", Variant("second"));
  params->Add("Limit", Variant(int32_t{7}));
  params->Add("Nothing", Variant());
  TEvent terminate(true, false);
  TRun run = Execute(*engine,
                     "print(Count, Name, Twice, Limit, Pi, Nothing)\n"
                     "Count = Count * 10\nName = Name.upper()\nNothing = 'set'\nNew = 1\n",
                     TRef<IKSScriptParamCollection>(params.Get()), terminate);
  ASSERT_TRUE(run.Answer);
  // A later entry hides an earlier one of its name, and entries hide
  // constants.
  EXPECT_EQ(run.Recorded, (Lines{"out: 4 été second 7 3.25 None"}));
  EXPECT_EQ(params->GetValue("Count").ToInteger(), 40);
  EXPECT_EQ(params->GetValue("Name").ToString(), "ÉTÉ");
  EXPECT_EQ(params->GetValue("Nothing").ToString(), "set");
  EXPECT_EQ(params->GetValue("Limit").ToInteger(), 7);
  EXPECT_EQ(params->GetCount(), 6);  // a new variable of the script is not an entry

  // A script that does not run to its end leaves the entries as they were.
  TRef<TParams> failed = MakeObject<TParams>();
  failed->Add("Count", Variant(int32_t{4}));
  EXPECT_FALSE(Execute("Count = 5\nraise ValueError('late')\n", TRef<IKSScriptParamCollection>(failed.Get())).Answer);
  EXPECT_EQ(failed->GetValue("Count").ToInteger(), 4);
  EXPECT_TRUE(Module().Started());
}

TEST(PythonHostModule, TheVariablesObjectAndTheLibraryFolder) {
  TRef<TVariables> variables = MakeObject<TVariables>();
  variables->Values["Greeting"] = Variant("hello");
  TRef<TParams> params = MakeObject<TParams>();
  params->Add("Vars", Variant::FromUnknown(TRef<IKSScriptVariablesAccess>(variables.Get())));
  TRun run = Execute("Vars.SetVariable('Answer', Vars.GetVariable('Greeting') + ' world')\n"
                     "print(repr(Vars.GetVariableList()))\n",
                     TRef<IKSScriptParamCollection>(params.Get()));
  EXPECT_TRUE(run.Answer);
  EXPECT_EQ(run.Recorded, (Lines{"out: 'Answer\\r\\nGreeting\\r\\n'"}));
  EXPECT_EQ(variables->Values["Answer"].ToString(), "hello world");

  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-python-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  std::ofstream(folder / "kestro_test_library.py") << "VALUE = 'from the library'\n";
  TRef<IKSScriptEngine> engine = NewEngine();
  ASSERT_TRUE(engine);
  engine->SetLibraryPath(folder.string());
  TEvent terminate(true, false);
  TRun library = Execute(*engine, "import kestro_test_library\nprint(kestro_test_library.VALUE)\n",
                         MakeObject<TParams>(), terminate);
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(library.Answer);
  EXPECT_EQ(library.Recorded, (Lines{"out: from the library"}));
}

TEST(PythonHostModule, OutputAndErrorStreamsReachTheCallbackLineByLine) {
  TRun run = Execute(
      "import sys\nprint('one')\nprint('two', end='')\nsys.stdout.write(' halves\\nthree\\r\\n')\n"
      "sys.stderr.write('bad news\\n')\nprint('tail', end='')\n");
  EXPECT_TRUE(run.Answer);
  EXPECT_EQ(run.Recorded, (Lines{"out: one", "out: two halves", "out: three", "error: bad news", "out: tail"}));
}

TEST(PythonHostModule, AnErrorEndsTheRunWithOneLineNamingTheScriptsLine) {
  struct Case {
    const char* Text;
    Lines Expected;
  };
  const Case cases[] = {
      {"print('before')\nx = 1\nraise ValueError('bad value')\nprint('after')\n",
       {"out: before", "error: ValueError: bad value (line 3)"}},
      {"def f():\n    return 1 / 0\n\nf()\n", {"error: ZeroDivisionError: division by zero (line 2)"}},
      // The line is the script's own, not that of the library code it called.
      {"import json\njson.loads('{')\n", {"error: JSONDecodeError: Expecting property name enclosed in double "
                                          "quotes: line 1 column 2 (char 1) (line 2)"}},
      {"x = 1\nif x\n", {"error: SyntaxError: expected ':' (line 2)"}},
  };
  for (const Case& c : cases) {
    TRun run = Execute(c.Text);
    EXPECT_FALSE(run.Answer) << c.Text;
    EXPECT_EQ(run.Recorded, c.Expected) << c.Text;
  }
  // The interpreter is still usable.
  EXPECT_TRUE(Execute("assert sum(range(10)) == 45\n").Answer);
}

TEST(PythonHostModule, TheTerminateEventEndsAnEndlessLoop) {
  TRef<IKSScriptEngine> engine = NewEngine();
  ASSERT_TRUE(engine);
  TEvent terminate(true, false);
  // Signalled from the callback, on the script's own thread, while it runs.
  TRun fromCallback = Execute(*engine, "print('started')\nwhile True:\n    pass\n", MakeObject<TParams>(), terminate,
                              [&](const std::string& line) {
                                if (line == "started") terminate.SetEvent();
                              });
  EXPECT_FALSE(fromCallback.Answer);
  EXPECT_EQ(fromCallback.Recorded,
            (Lines{"out: started", std::string("error: ").append(PythonHost::cInterruptedText)}));
  // Already signalled when the run starts.
  TRun before = Execute(*engine, "while True:\n    pass\n", MakeObject<TParams>(), terminate);
  EXPECT_FALSE(before.Answer);
  EXPECT_EQ(before.Recorded, (Lines{"error: Script execution interrupted."}));
  // Once reset, the same engine runs to the end again.
  terminate.ResetEvent();
  TRun after = Execute(*engine, "print('done')\n", MakeObject<TParams>(), terminate);
  EXPECT_TRUE(after.Answer);
  EXPECT_EQ(after.Recorded, (Lines{"out: done"}));
}

}  // namespace
