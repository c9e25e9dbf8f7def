// The Python host module, loaded from the build tree as the scripting layer
// loads it, and its host engine object driven directly: the entries of a run
// as variables and their final values, constants, the variables object, the
// library folder, output and error lines, an error's line number, the
// terminate event, and the check of the process around each script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
class TCallback : public TInterfacedObject,
                  public virtual IKSScriptCallback,
                  public virtual IKSScriptProgramErrorReceiver {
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
  HRESULT WriteProgramErrorLine(const std::string& text) override { return Add("program error: " + text); }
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
  HRESULT SetVariableAsWritten(const std::string& name, const std::string& text) override {
    std::lock_guard guard(FLock);
    Values[name] = Variant("as written: " + text);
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
  // What reaches the error stream does not fail the script.
  EXPECT_EQ(run.Recorded, (Lines{"out: one", "out: two halves", "out: three", "program error: bad news", "out: tail"}));
}

// The script's streams are files whose descriptors programs write to, and
// whatever reaches them (from the script, its programs, its threads) is the
// run's, in order, before Execute returns; a program that outlives the run
// writes past it, never to its callback.
TEST(PythonHostModule, ProgramsThreadsAndDescriptorsWriteToTheRun) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-python-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path go = std::filesystem::path(pattern) / "go";
  const std::filesystem::path mark = std::filesystem::path(pattern) / "late";
  TRef<TCallback> callback = MakeObject<TCallback>();
  TRef<IKSScriptEngine> engine = NewEngine();
  ASSERT_TRUE(engine);
  TEvent terminate(true, false);
  const bool answer = engine->Execute(
      "import os, subprocess, sys, threading\n"
      "sys.stdout.buffer.write(b'bytes ')\n"
      "assert sys.stdout.write('text\\n') == 5\n"
      "os.write(sys.stdout.fileno(), b'descriptor\\n')\n"
      "os.write(1, b'raw\\n')\n"
      "subprocess.run(['sh', '-c', 'echo program; echo complaint >&2'])\n"
      "subprocess.run(['echo', 'given'], stdout=sys.stdout)\n"
      "print('\\xe9t\\xe9 ' + 'y' * 70000)\n"
      "t = threading.Thread(target=print, args=('thread',), kwargs={'file': sys.stderr}); t.start(); t.join()\n"
      "subprocess.Popen(['sh', '-c', 'for i in $(seq 500); do [ -e " + go.string() +
          " ] && break; sleep 0.02; done; echo late; touch " + mark.string() + "'])\n"
      "print('last', end='')\n",
      MakeObject<TParams>(), TRef<IKSScriptCallback>(callback.Get()), terminate);
  const Lines recorded = callback->Recorded;
  EXPECT_TRUE(answer);
  // A line beyond 64 KiB comes in pieces of at most that, cut between
  // characters.
  const std::string first = "\xC3\xA9t\xC3\xA9 " + std::string(65536 - 6, 'y');
  EXPECT_EQ(recorded, (Lines{"out: bytes text", "out: descriptor", "out: raw", "out: program", "program error: complaint",
                             "out: given", "out: " + first, "out: " + std::string(70000 - 65530, 'y'),
                             "program error: thread", "out: last"}));
  // The program left running writes once the run has ended.
  std::ofstream(go.string()).put('\n');
  for (int i = 0; i < 400 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(std::filesystem::exists(mark));
  EXPECT_EQ(callback->Recorded, recorded);
  std::filesystem::remove_all(pattern);
}

// What a program wrote to either stream before a wait saw it end is the
// run's before what the script does next. Here the run's callback holds the
// program's first output line until the script's next program, given the
// run's descriptors by number, has written (for two seconds at most, which
// the order must not depend on): a host that let the script go on before
// it had read both pipes would show the next program's line first.
TEST(PythonHostModule, AProgramsLinesComeBeforeWhatFollowsTheWaitForIt) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-python-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path next = std::filesystem::path(pattern) / "next";
  TRef<IKSScriptEngine> engine = NewEngine();
  ASSERT_TRUE(engine);
  TEvent terminate(true, false);
  const TRun run = Execute(*engine,
                           "import subprocess, sys\n"
                           "out, err = sys.stdout.fileno(), sys.stderr.fileno()\n"
                           "subprocess.run(['sh', '-c', 'echo hold; echo complaint >&2'])\n"
                           "subprocess.run(['sh', '-c', 'echo given; touch " + next.string() +
                               "'], stdout=out, stderr=err)\n",
                           MakeObject<TParams>(), terminate, [&](const std::string& line) {
                             if (line != "hold") return;
                             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                             while (!std::filesystem::exists(next) && std::chrono::steady_clock::now() < deadline)
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                           });
  std::filesystem::remove_all(pattern);
  EXPECT_TRUE(run.Answer);
  EXPECT_EQ(run.Recorded, (Lines{"out: hold", "program error: complaint", "out: given"}));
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

// --- the process around each script ---------------------------------------------

// Two descriptors the program holds from before the interpreter starts (made
// as the program loads): one with a lock on its file, one without.
constexpr int cCapSysResource = 24;  // linux/capability.h

struct THeldFiles {
  std::string Folder;
  int Locked = -1;
  int Plain = -1;
  THeldFiles() {
    Folder = (std::filesystem::temp_directory_path() / "kestro-held-XXXXXX").string();
    if (!::mkdtemp(Folder.data())) return;
    Locked = ::open((Folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Locked >= 0 && ::flock(Locked, LOCK_EX | LOCK_NB) != 0) Locked = -1;
    Plain = ::open((Folder + "/plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  ~THeldFiles() { std::filesystem::remove_all(Folder); }
};
THeldFiles gHeldFiles;

// Whether this process may raise a hard resource limit (CAP_SYS_RESOURCE in
// its effective capabilities).
bool MayRaiseHardLimits() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> cCapSysResource) & 1;
  return false;
}

// Whether another open file of `path` can take its lock now.
bool LockFree(const std::string& path) {
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0;
  if (other >= 0) ::close(other);
  return free;
}

struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const TFileId&) const = default;
};
TFileId FileOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// Read without changing it: a thread of a script may change it meanwhile.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  ADD_FAILURE() << "no umask in /proc/self/status";
  return 0;
}

// The umask the process check puts back, whatever earlier tests of this
// process did to it from C: a script that reaches past the fence has
// everything put back as it ends.
mode_t SettledUmask() {
  EXPECT_TRUE(Execute("import ctypes\nctypes.CDLL(None)\n").Answer);
  return CurrentUmask();
}

struct sigaction ActionOf(int sig) {
  struct sigaction action {};
  ::sigaction(sig, nullptr, &action);
  return action;
}

// The interpreter's own calls, reached as the module's: it is loaded
// globally, with the interpreter under it.
template <class F>
F PythonCall(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

std::atomic<int> gProfileCalls{0};
extern "C" int CountingProfile(void*, void*, int, void*) {
  gProfileCalls.fetch_add(1);
  return 0;
}
extern "C" void IgnoreSignal(int) {}

// Runs a script that reaches below the fence (ctypes) and says "go";
// `change` runs at that moment on the script's thread, as the C code the
// script called would.
TRun RunChanging(const std::function<void()>& change) {
  TRef<IKSScriptEngine> engine = NewEngine();
  if (!engine) return {};
  TEvent terminate(true, false);
  return Execute(*engine, "import ctypes\nctypes.CDLL(None)\nprint('go')\n", MakeObject<TParams>(), terminate,
                 [&](const std::string& line) {
                   if (line == "go") change();
                 });
}

// What a script changes in the process and can be put back is put back
// after it, without failing it; each row changes one thing from C while
// the script runs.
TEST(PythonHostModule, WhatAScriptChangesInTheProcessIsPutBack) {
  ASSERT_TRUE(NewEngine());
  ASSERT_TRUE(Execute("pass\n").Answer);  // the interpreter has started
  using TPair = std::pair<const char*, std::function<std::function<void()>()>>;
  // Each row: a name, and a function that notes the state, makes the
  // change and returns the check that the state is back.
  const std::vector<TPair> rows = {
      {"umask", [] {
         const mode_t before = CurrentUmask();
         ::umask(0777);
         return [before] { EXPECT_EQ(CurrentUmask(), before); };
       }},
      {"O_NONBLOCK on descriptor 1", [] {
         const int before = ::fcntl(1, F_GETFL);
         ::fcntl(1, F_SETFL, before | O_NONBLOCK);
         return [before] { EXPECT_EQ(::fcntl(1, F_GETFL), before); };
       }},
      {"close-on-exec on descriptor 2", [] {
         const int before = ::fcntl(2, F_GETFD);
         ::fcntl(2, F_SETFD, before | FD_CLOEXEC);
         return [before] { EXPECT_EQ(::fcntl(2, F_GETFD), before); };
       }},
      {"descriptor 1 replaced", [] {
         const TFileId before = FileOf(1);
         const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
         ::dup2(null, 1);
         ::close(null);
         return [before] { EXPECT_EQ(FileOf(1), before); };
       }},
      {"descriptor 2 closed", [] {
         const TFileId before = FileOf(2);
         ::close(2);
         return [before] { EXPECT_EQ(FileOf(2), before); };
       }},
      {"SIGUSR2 ignored", [] {
         const struct sigaction before = ActionOf(SIGUSR2);
         ::signal(SIGUSR2, SIG_IGN);
         return [before] { EXPECT_EQ(ActionOf(SIGUSR2).sa_handler, before.sa_handler); };
       }},
      {"SIGUSR1 caught", [] {
         const struct sigaction before = ActionOf(SIGUSR1);
         ::signal(SIGUSR1, IgnoreSignal);
         return [before] { EXPECT_EQ(ActionOf(SIGUSR1).sa_handler, before.sa_handler); };
       }},
      {"the thread's signal mask", [] {
         sigset_t before, blocked;
         ::pthread_sigmask(SIG_BLOCK, nullptr, &before);
         sigemptyset(&blocked);
         sigaddset(&blocked, SIGUSR1);
         sigaddset(&blocked, SIGTERM);
         ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
         return [before] {
           sigset_t now;
           ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
           for (int sig : {SIGUSR1, SIGTERM}) EXPECT_EQ(sigismember(&now, sig), sigismember(&before, sig));
         };
       }},
      {"a soft resource limit", [] {
         rlimit before{};
         ::getrlimit(RLIMIT_NOFILE, &before);
         rlimit lower = before;
         lower.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512) - 1;
         ::setrlimit(RLIMIT_NOFILE, &lower);
         return [before] {
           rlimit now{};
           ::getrlimit(RLIMIT_NOFILE, &now);
           EXPECT_EQ(now.rlim_cur, before.rlim_cur);
           EXPECT_EQ(now.rlim_max, before.rlim_max);
         };
       }},
      {"the switch interval", [] {
         auto get = PythonCall<unsigned long (*)()>("_PyEval_GetSwitchInterval");
         auto set = PythonCall<void (*)(unsigned long)>("_PyEval_SetSwitchInterval");
         if (!get || !set) {
           ADD_FAILURE() << "the interpreter's switch interval calls are not reachable";
           return std::function<void()>([] {});
         }
         const unsigned long before = get();
         set(1000000000UL);
         return std::function<void()>([before, get] { EXPECT_EQ(get(), before); });
       }},
  };
  for (const TPair& row : rows) {
    SCOPED_TRACE(row.first);
    std::function<void()> check;
    TRun run = RunChanging([&] { check = row.second(); });
    EXPECT_TRUE(run.Answer);
    EXPECT_EQ(run.Recorded, (Lines{"out: go"}));
    ASSERT_TRUE(check);
    check();
  }
}

// A profile function left on the script's thread (as profilers leave it)
// is gone after the script: the next script on the thread runs without it.
TEST(PythonHostModule, AProfileFunctionLeftBehindIsRemoved) {
  ASSERT_TRUE(NewEngine());
  auto ensure = PythonCall<int (*)()>("PyGILState_Ensure");
  auto release = PythonCall<void (*)(int)>("PyGILState_Release");
  auto setProfile = PythonCall<void (*)(int (*)(void*, void*, int, void*), void*)>("PyEval_SetProfile");
  ASSERT_TRUE(ensure && release && setProfile);
  TRun run = RunChanging([&] {
    const int gil = ensure();
    setProfile(&CountingProfile, nullptr);
    release(gil);
  });
  EXPECT_TRUE(run.Answer);
  const int calls = gProfileCalls.load();
  EXPECT_TRUE(Execute("x = len('abc')\nfor i in range(3):\n    x = abs(-i)\n").Answer);
  EXPECT_EQ(gProfileCalls.load(), calls);
}

// What cannot be put back fails the script with a line that names it: a
// descriptor the program held closed or replaced, a lock it held released
// (which is taken again when nobody took it meanwhile).
TEST(PythonHostModule, WhatCannotBePutBackFailsTheScriptNamingIt) {
  ASSERT_GE(gHeldFiles.Locked, 0);
  ASSERT_GE(gHeldFiles.Plain, 0);
  ASSERT_TRUE(NewEngine());
  TRun released = RunChanging([] { ::flock(gHeldFiles.Locked, LOCK_UN); });
  EXPECT_FALSE(released.Answer);
  EXPECT_THAT(released.Recorded,
              testing::Contains("error: The script released the lock of descriptor " +
                                std::to_string(gHeldFiles.Locked) + " (" + gHeldFiles.Folder +
                                "/lock) that the program that runs it holds (it is taken again)"));
  EXPECT_FALSE(LockFree(gHeldFiles.Folder + "/lock"));

  TRun closed = RunChanging([] { ::close(gHeldFiles.Plain); });
  EXPECT_FALSE(closed.Answer);
  EXPECT_THAT(closed.Recorded, testing::Contains("error: The script closed descriptor " +
                                                 std::to_string(gHeldFiles.Plain) + " (" + gHeldFiles.Folder +
                                                 "/plain) that the program that runs it holds, and it cannot be "
                                                 "put back"));
  // Reported once: the next script runs as usual.
  EXPECT_TRUE(Execute("pass\n").Answer);

  // A hard limit only a privileged process may raise again.
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  if (core.rlim_max == 0) return;
  TRun lowered = RunChanging([] {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  });
  rlimit now{};
  ::getrlimit(RLIMIT_CORE, &now);
  if (MayRaiseHardLimits()) {
    EXPECT_TRUE(lowered.Answer);
    EXPECT_EQ(now.rlim_max, core.rlim_max);
  } else {
    EXPECT_FALSE(lowered.Answer);
    EXPECT_THAT(lowered.Recorded, testing::Contains(testing::HasSubstr("The script changed the limit RLIMIT_CORE")));
  }
}

// A script's umask holds until it ends, however many threads start and end
// meanwhile (a thread's end is no script's end), and the engine's is back
// after it.
TEST(PythonHostModule, AScriptsUmaskHoldsUntilItEndsWhateverThreadsEnd) {
  const mode_t before = SettledUmask();
  TRun run = Execute(
      "import os, threading\n"
      "os.umask(0o077)\n"
      "for i in range(3):\n"
      "    t = threading.Thread(target=lambda: None)\n"
      "    t.start()\n"
      "    t.join()\n"
      "print(oct(os.umask(0o077)))\n");
  EXPECT_TRUE(run.Answer);
  EXPECT_EQ(run.Recorded, (Lines{"out: 0o77"}));
  EXPECT_EQ(CurrentUmask(), before);
}

// Scripts that run at the same time have their own umask: the end of one
// puts back nothing under another that still runs.
TEST(PythonHostModule, TheEndOfOneScriptLeavesAnotherRunningScriptsUmask) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-overlap-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const mode_t before = SettledUmask();
  TRef<TParams> params = MakeObject<TParams>();
  params->Add("Folder", Variant(folder.string()));
  // The first script sets its umask, lets the second one end and then
  // reads its umask back.
  TRun first;
  std::thread runner([&] {
    first = Execute(
        "import os, time\n"
        "os.umask(0o077)\n"
        "open(Folder + '/set', 'w').close()\n"
        "for i in range(6000):\n"
        "    if os.path.exists(Folder + '/ended'):\n"
        "        break\n"
        "    time.sleep(0.005)\n"
        "print(oct(os.umask(0o077)))\n",
        TRef<IKSScriptParamCollection>(params.Get()));
  });
  for (int i = 0; i < 6000 && !std::filesystem::exists(folder / "set"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Execute("x = 1\n").Answer);
  std::ofstream(folder / "ended").close();
  runner.join();
  EXPECT_TRUE(first.Answer);
  EXPECT_EQ(first.Recorded, (Lines{"out: 0o77"}));
  EXPECT_EQ(CurrentUmask(), before);
  std::filesystem::remove_all(folder);
}

// A thread a script leaves running keeps the globals its function uses
// until it ends.
TEST(PythonHostModule, AThreadLeftRunningKeepsTheScriptsGlobals) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-globals-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  TRef<TParams> params = MakeObject<TParams>();
  params->Add("Folder", Variant(folder.string()));
  TRun run = Execute(
      "import os, threading, time\n"
      "seen = []\n"
      "def later():\n"
      "    for i in range(6000):\n"
      "        if os.path.exists(Folder + '/go'):\n"
      "            break\n"
      "        time.sleep(0.005)\n"
      "    seen.append(len(seen))\n"
      "    open(Folder + '/done', 'w').write(str(seen))\n"
      "threading.Thread(target=later, daemon=True).start()\n",
      TRef<IKSScriptParamCollection>(params.Get()));
  EXPECT_TRUE(run.Answer);
  std::ofstream(folder / "go").close();
  std::string done;
  for (int i = 0; i < 6000 && done.empty(); ++i) {
    std::ifstream file(folder / "done");
    std::getline(file, done);
    if (done.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(done, "[0]");
  std::filesystem::remove_all(folder);
}

// A thread that a script started and that changes its umask after the
// script ended changes its own (the script's), not the engine's thread
// that ran the script.
TEST(PythonHostModule, AThreadAScriptStartedChangesNoUmaskOfTheEngine) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-thread-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const mode_t before = SettledUmask();
  TRef<TParams> params = MakeObject<TParams>();
  params->Add("Folder", Variant(folder.string()));
  // The thread waits (boundedly) until the script has ended, changes the
  // umask, says so and ends.
  TRun run = Execute(
      "import threading\n"
      "def later(folder):\n"
      "    import os, time  # the script's globals go with its end\n"
      "    for i in range(6000):\n"
      "        if os.path.exists(folder + '/go'):\n"
      "            break\n"
      "        time.sleep(0.005)\n"
      "    os.umask(0o777)\n"
      "    open(folder + '/changed', 'w').close()\n"
      "threading.Thread(target=later, args=(Folder,)).start()\n",
      TRef<IKSScriptParamCollection>(params.Get()));
  EXPECT_TRUE(run.Answer);
  std::ofstream(folder / "go").close();
  bool changed = false;
  for (int i = 0; i < 6000 && !changed; ++i) {
    changed = std::filesystem::exists(folder / "changed");
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(CurrentUmask(), before);
  ::umask(before);
  std::filesystem::remove_all(folder);
}

}  // namespace

