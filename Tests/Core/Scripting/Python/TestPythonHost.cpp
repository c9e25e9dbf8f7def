// The embedded Python host as the managed engines use it: globals in and
// out, output and error lines, errors with their line, stops from another
// thread, and runs on several threads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Scripting/Kestro.Core.Scripting.ManagedEngine.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonHost.h"
#include "Core/Utils/Kestro.Core.Utils.InterfacedErrorObject.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "TestSupport.h"

namespace KestroTest {
namespace {

using namespace Kestro::Core;

// Records the lines of a run; signals `Started` on the output line
// "started".
class TRecordingCallback : public TInterfacedObject, public virtual IKSScriptCallback {
 public:
  HRESULT WriteProgress(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                        const std::string&) override {
    return S_OK;
  }
  HRESULT WriteDebugLine(const std::string& text) override { return Add("debug: " + text); }
  HRESULT WriteErrorLine(const std::string& text) override { return Add("error: " + text); }
  HRESULT WriteLine(const std::string& text) override {
    if (text == "started") Started.SetEvent();
    return Add("out: " + text);
  }
  HRESULT WriteVerboseLine(const std::string& text) override { return Add("verbose: " + text); }
  HRESULT WriteWarningLine(const std::string& text) override { return Add("warning: " + text); }

  std::vector<std::string> Lines() {
    std::lock_guard guard(FLock);
    return FLines;
  }
  TEvent Started{true, false};

 private:
  HRESULT Add(std::string line) {
    std::lock_guard guard(FLock);
    FLines.push_back(std::move(line));
    return S_OK;
  }
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// Variables in a map; "Broken" cannot be read.
class TMapVariables : public TInterfacedErrorObject, public virtual IKSScriptVariablesAccess {
 public:
  HRESULT SetVariable(const std::string& name, const Variant& value) override {
    return SafeCall([&] { Values[name] = value; });
  }
  HRESULT SetVariableAsWritten(const std::string& name, const std::string& text) override {
    return SafeCall([&] { Values[name] = Variant("as written: " + text); });
  }
  HRESULT GetVariable(const std::string& name, Variant& value) override {
    return SafeCall([&] {
      if (name == "Broken") throw Exception("Variable Broken cannot be read");
      value = Values[name];
    });
  }
  HRESULT GetVariableList(std::string& text) override {
    return SafeCall([&] {
      for (const auto& entry : Values) text += entry.first + "\r\n";
    });
  }
  std::map<std::string, Variant> Values;
};

// An engine object with a property "Name", a method "Join" and a method
// "Fail" that raises.
class TNamedThing : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members{{"Name", 1}, {"Join", 2}, {"Fail", 3}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override {
    switch (id) {
      case 1: result = Variant(Name); return true;
      case 2:
        CheckArgCount(args, "Join", 2);
        result = Variant(args[0].ToString() + "+" + args[1].ToString());
        return true;
      case 3: throw Exception("thing failed");
      default: return false;
    }
  }
  bool InvokePropertyPut(int32_t id, const Variant& value) override {
    if (id != 1) return false;
    Name = value.ToString();
    return true;
  }
  std::string Name = "thing";
};

struct TRun {
  bool Answer = false;
  std::vector<std::string> Lines;
  TRef<IKSScriptParamCollection> Params = MakeObject<TKSScriptParamCollection>();
};

TRun RunPython(const std::string& text, const std::vector<std::pair<std::string, Variant>>& params = {},
         const std::vector<std::pair<std::string, Variant>>& constants = {}) {
  TRun run;
  for (const auto& [name, value] : params) run.Params->Add(name, value);
  TRef<IKSScriptEngine> engine = CreatePythonHostEngine();
  for (const auto& [name, value] : constants) engine->GetConstantList()->Add(name, value);
  TRef<TRecordingCallback> callback = MakeObject<TRecordingCallback>();
  TEvent terminate(true, false);
  run.Answer = engine->Execute(text, run.Params, TRef<IKSScriptCallback>(callback.Get()), terminate);
  run.Lines = callback->Lines();
  return run;
}

using Lines = std::vector<std::string>;

// The interpreter's start leaves SIGINT as the host had it: a host that
// leaves it at its default is still ended by Ctrl-C after a script. In a
// process of its own, where no script ran before.
TEST(PythonHost, TheHostsInterruptSignalStaysAsItWasAfterAScript) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = []() -> int {
    std::signal(SIGINT, SIG_DFL);
    if (!RunPython("import signal\nprint('ran')").Answer) return 1;
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_DFL) return 2;
    std::raise(SIGINT);
    return 3;  // the signal did not end the process
  };
  EXPECT_EXIT(std::_Exit(scenario()), ::testing::KilledBySignal(SIGINT), "");
}

TEST(PythonHost, ParametersAndConstantsAreGlobalsAndTheFinalValuesComeBack) {
  TRun run = RunPython("print(Count + 1, Name, Flag, Ratio, Nothing, Limit)\n"
                 "Count = Count * 10\nName = Name.upper()\nResult = None\nRatio = [1, 2]\nBig = 2**70\n",
                 {{"Count", Variant(int32_t{4})},
                  {"Name", Variant("été")},
                  {"Flag", Variant(true)},
                  {"Ratio", Variant(0.5)},
                  {"Nothing", Variant()},
                  {"Result", Variant(true)},
                  {"Big", Variant(int32_t{0})},
                  {"Limit", Variant(int32_t{7})}},
                 {{"Limit", Variant(int32_t{99})}, {"Pi", Variant(3.25)}});
  ASSERT_TRUE(run.Answer);
  EXPECT_EQ(run.Lines, (Lines{"out: 5 été True 0.5 None 7"}));
  EXPECT_EQ(run.Params->GetValue("Count").ToInteger(), 40);
  EXPECT_EQ(run.Params->GetValue("Count").VarType(), varInteger);
  EXPECT_EQ(run.Params->GetValue("Name").ToString(), "ÉTÉ");
  EXPECT_TRUE(run.Params->GetValue("Result").IsEmpty());
  EXPECT_EQ(run.Params->GetValue("Ratio").ToString(), "[1, 2]");
  EXPECT_EQ(run.Params->GetValue("Big").ToString(), "1180591620717411303424");
  EXPECT_TRUE(RunPython("assert Pi == 3.25", {}, {{"Pi", Variant(3.25)}}).Answer);
}

TEST(PythonHost, OutputLinesErrorLinesAndWarnings) {
  TRun run = RunPython("import sys, warnings\nprint('one')\nprint('two', end='')\nsys.stdout.write('\\nthree\\r\\n')\n"
                 "warnings.warn('careful')\nsys.stderr.write('bad news\\n')\nprint('tail', end='')\n");
  EXPECT_TRUE(run.Answer);
  EXPECT_EQ(run.Lines, (Lines{"out: one", "out: two", "out: three", "warning: UserWarning: careful (line 5)",
                              "out: bad news", "out: tail"}));
}

TEST(PythonHost, AnErrorEndsTheScriptWithItsLineAndTheInterpreterStaysUsable) {
  struct Case {
    const char* Text;
    const char* Line;
  };
  const Case cases[] = {
      {"x = 1\nraise ValueError('bad value')\n", "error: ValueError: bad value (line 2)"},
      {"def f():\n    return 1 / 0\nf()\n", "error: ZeroDivisionError: division by zero (line 2)"},
      {"import no_such_module_here\n", "error: ModuleNotFoundError: No module named 'no_such_module_here' (line 1)"},
      {"x = 1\nif x\n", "error: SyntaxError: expected ':' (line 2)"},
      {"import sys\nsys.exit(3)\n", "error: SystemExit: 3"},
      {"input()\n", "error: EOFError: EOF when reading a line (line 1)"},
  };
  for (const Case& c : cases) {
    TRun run = RunPython(c.Text);
    EXPECT_FALSE(run.Answer) << c.Text;
    EXPECT_EQ(run.Lines, (Lines{c.Line})) << c.Text;
  }
  TRun nul = RunPython(std::string("x = 1\0\n", 7));
  EXPECT_FALSE(nul.Answer);
  EXPECT_EQ(nul.Lines, (Lines{"error: SyntaxError: source code cannot contain null bytes"}));
  TRun exit0 = RunPython("import sys\nprint('bye')\nsys.exit(0)\nprint('never')\n");
  EXPECT_TRUE(exit0.Answer);
  EXPECT_EQ(exit0.Lines, (Lines{"out: bye"}));
  EXPECT_TRUE(RunPython("import json\nassert json.loads('[1]') == [1]\n").Answer);
}

TEST(PythonHost, TheVariablesObjectReachesTheAction) {
  TRef<TMapVariables> variables = MakeObject<TMapVariables>();
  variables->Values["Greeting"] = Variant("hello");
  const Variant object = Variant::FromUnknown(TRef<IKSScriptVariablesAccess>(variables.Get()));
  TRun run = RunPython("RVVariables.SetVariable('Answer', RVVariables.GetVariable('Greeting') + ' world')\n"
                 "print(repr(QXVariables.GetVariableList()))\n"
                 "RVVariables.GetVariable('Broken')\n",
                 {{"RVVariables", object}, {"QXVariables", object}});
  EXPECT_FALSE(run.Answer);
  EXPECT_EQ(variables->Values["Answer"].ToString(), "hello world");
  EXPECT_EQ(run.Lines, (Lines{"out: 'Answer\\r\\nGreeting\\r\\n'",
                              "error: RuntimeError: GetVariable: Variable Broken cannot be read (line 3)"}));
  EXPECT_EQ(run.Params->GetValue("RVVariables").ToInterface().Get(), object.ToInterface().Get());
}

// A script sets a value as written through the setter of its own: the
// text reaches the variables object as it stands, a number as its text.
TEST(PythonHost, AScriptSetsAValueAsWritten) {
  TRef<TMapVariables> variables = MakeObject<TMapVariables>();
  const Variant object = Variant::FromUnknown(TRef<IKSScriptVariablesAccess>(variables.Get()));
  TRun run = RunPython("RVVariables.SetVariableAsWritten('Pct', '50% done')\n"
                       "QXVariables.SetVariableAsWritten('Ver', '%Version% $(date')\n"
                       "RVVariables.SetVariableAsWritten('N', 100)\n",
                       {{"RVVariables", object}, {"QXVariables", object}});
  EXPECT_TRUE(run.Answer);
  EXPECT_EQ(variables->Values["Pct"].ToString(), "as written: 50% done");
  EXPECT_EQ(variables->Values["Ver"].ToString(), "as written: %Version% $(date");
  EXPECT_EQ(variables->Values["N"].ToString(), "as written: 100");
}

TEST(PythonHost, EngineObjectsAreUsedByMemberName) {
  TRef<TNamedThing> thing = MakeObject<TNamedThing>();
  TRun run = RunPython("print(Thing.Name, Thing.Join('a', 2))\nThing.name = 'renamed'\nSame = Thing\nThing.Fail()\n",
                 {{"Thing", Variant::FromDispatch(TRef<IDispatch>(thing.Get()))}, {"Same", Variant()}});
  EXPECT_FALSE(run.Answer);
  EXPECT_EQ(thing->Name, "renamed");
  ASSERT_EQ(run.Lines.size(), 2u);
  EXPECT_EQ(run.Lines[0], "out: thing a+2");
  EXPECT_EQ(run.Lines[1].rfind("error: RuntimeError: Fail: ", 0), 0u) << run.Lines[1];
  EXPECT_NE(run.Lines[1].find("thing failed"), std::string::npos) << run.Lines[1];
  TRun missing = RunPython("Thing.Nope\n", {{"Thing", Variant::FromDispatch(TRef<IDispatch>(thing.Get()))}});
  EXPECT_EQ(missing.Lines, (Lines{"error: AttributeError: the engine object has no member 'Nope' (line 1)"}));
}

// Runs `text` on its own thread and stops it once it printed "started".
TRun RunAndStop(const std::string& text) {
  TRun run;
  TRef<IKSScriptEngine> engine = CreatePythonHostEngine();
  TRef<TRecordingCallback> callback = MakeObject<TRecordingCallback>();
  TEvent terminate(true, false);
  std::thread worker(
      [&] { run.Answer = engine->Execute(text, run.Params, TRef<IKSScriptCallback>(callback.Get()), terminate); });
  callback->Started.WaitFor();
  terminate.SetEvent();
  worker.join();
  run.Lines = callback->Lines();
  return run;
}

// The child processes of this process that have not ended (zombies, ended
// but not yet collected, are left out), as "<pid> <name>".
std::vector<std::string> LiveChildren() {
  std::vector<std::string> live;
  const long self = static_cast<long>(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2) continue;
    if (parent == self && state != 'Z' && state != 'X') live.push_back(stat.substr(0, close + 1));
  }
  return live;
}

TEST(PythonHost, AStopFromAnotherThreadEndsLoopsAndSleeps) {
  const char* scripts[] = {
      "print('started')\nwhile True:\n    pass\n",
      "import time\nprint('started')\ntime.sleep(3600)\n",
      "print('started')\nwhile True:\n    try:\n        while True:\n            pass\n    except Exception:\n        pass\n",
      // A script that swallows every exception, the stop among them.
      "print('started')\nwhile True:\n    try:\n        while True:\n            pass\n    except BaseException:\n        pass\n",
      // Waits for a program without a time limit: the stop ends the program
      // too, wherever it finds the script (starting the program, waiting in
      // a sleep or reading the program's output).
      "import subprocess\nprint('started')\nsubprocess.run(['/bin/sleep', '3600'])\n",
      "import subprocess\nprint('started')\nsubprocess.run(['/bin/sleep', '3600'], capture_output=True)\n",
  };
  for (const char* text : scripts) {
    TRun run = RunAndStop(text);
    EXPECT_FALSE(run.Answer) << text;
    EXPECT_EQ(run.Lines, (Lines{"out: started", "error: Script execution interrupted."})) << text;
    EXPECT_EQ(LiveChildren(), std::vector<std::string>()) << text;
  }
  // The thread and the interpreter go on as before.
  EXPECT_TRUE(RunPython("total = sum(range(10))\nassert total == 45\n").Answer);
}

// The ids of the processes whose command line holds `marker` and that have
// not ended.
std::vector<pid_t> LiveWith(const std::string& marker) {
  std::vector<pid_t> live;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline");
    std::string line;
    std::getline(in, line);
    if (line.find(marker) == std::string::npos) continue;
    std::ifstream statIn(entry.path() / "stat");
    std::string stat;
    std::getline(statIn, stat);
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
      live.push_back(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
  }
  return live;
}

TEST(PythonHost, AStopEndsWhatTheWaitedProgramStartedToo) {
  const std::string marker = "3599." + std::to_string(::getpid());
  TRun run = RunAndStop("import subprocess\nprint('started')\nsubprocess.run(['/bin/sh', '-c', '/bin/sleep " + marker +
                        " & /bin/sleep " + marker + "'])\n");
  EXPECT_EQ(run.Lines, (Lines{"out: started", "error: Script execution interrupted."}));
  // SIGKILL has been sent to all of them: wait (bounded) until they are gone.
  std::vector<pid_t> live = LiveWith(marker);
  for (int round = 0; round < 200 && !live.empty(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    live = LiveWith(marker);
  }
  EXPECT_EQ(live, std::vector<pid_t>());
  for (pid_t pid : live) ::kill(pid, SIGKILL);
}

// A stop that finds a script in a function of its own that library code
// called while it held a lock, or in a `with` block of the script that
// holds one, leaves that lock free for the scripts beside it: logging's
// (to make a logger of the script's class), needed after the stopped
// script ended, and a module's import lock (to run the script's loader),
// which a script beside already waits for when the stop comes.
TEST(PythonHost, AStopLeavesNoLockOfTheLibraryHeldForTheScriptsBeside) {
  const std::filesystem::path ended =
      std::filesystem::temp_directory_path() / ("kestro-stopped-" + std::to_string(::getpid()));
  const std::string hasEnded = "os.path.exists('" + ended.string() + "')";
  struct Case {
    const char* Lock;
    std::string Stopped;  // prints "started" where the lock is held
    std::string When;     // when the script beside makes its attempt
    std::string Attempt;  // true when it got the lock (or raised)
  };
  // Within a bound, so that a lock left held fails this case only.
  const std::string takeLoggingLock = "logging._lock.acquire(timeout=5) and not logging._lock.release()";
  const Case cases[] = {
      {"logging's lock",
       "import logging, select\n"
       "class Made(logging.Logger):\n"
       "    def __init__(self, name):\n"
       "        logging.Logger.__init__(self, name)\n"
       "        print('started')\n"
       "        for _ in range(500):\n"
       "            select.select([], [], [], 0.01)\n"
       "logging.setLoggerClass(Made)\n"
       "logging.getLogger('made-while-stopped')\n",
       hasEnded, takeLoggingLock},
      // Held by the script itself, in a `with` block: the stop leaves the
      // block through its __exit__, from within it or at its end.
      {"logging's lock in the script's with block",
       "import logging, select\n"
       "with logging._lock:\n"
       "    print('started')\n"
       "    for _ in range(500):\n"
       "        select.select([], [], [], 0.01)\n",
       hasEnded, takeLoggingLock},
      {"logging's lock at the end of the script's with block",
       "import logging, select\n"
       "with logging._lock:\n"
       "    print('started')\n"
       "    select.select([], [], [], 0.3)\n"
       "print('after')\n",
       hasEnded, takeLoggingLock},
      {"a module's import lock",
       "import importlib.abc, importlib.util, importlib._bootstrap as bootstrap, select, sys, threading\n"
       "def waited_for():\n"
       "    return any(t != threading.get_ident() and getattr(lock, 'name', '') == 'kestro_half_made'\n"
       "               for t, lock in list(bootstrap._blocking_on.items()))\n"
       "class Loader(importlib.abc.Loader):\n"
       "    def create_module(self, spec):\n"
       "        return None\n"
       "    def exec_module(self, module):\n"
       "        for _ in range(3000):\n"
       "            if waited_for():\n"
       "                break\n"
       "            select.select([], [], [], 0.01)\n"
       "        print('started')\n"
       "        for _ in range(500):\n"
       "            select.select([], [], [], 0.01)\n"
       "class Finder(importlib.abc.MetaPathFinder):\n"
       "    def find_spec(self, name, path, target=None):\n"
       "        return importlib.util.spec_from_loader(name, Loader()) if name == 'kestro_half_made' else None\n"
       "sys.meta_path.insert(0, Finder())\n"
       "import kestro_half_made\n",
       "'kestro_half_made' in sys.modules", "__import__('kestro_half_made')"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ended);
    // Beside the stopped script from before its start to after its end, so
    // that the modules they share stay loaded. Its attempt runs on a thread
    // that is there from before that start too: a thread started later
    // could be given the stopped one's number, with which a lock would take
    // it for its holder.
    const std::string beside =
        std::string("import logging, os, sys, threading, time\n") +
        "def until(condition):\n    for _ in range(3000):\n        if condition():\n            return\n"
        "        time.sleep(0.01)\n"
        "outcome = ['waits for the lock']\n"
        "def attempt():\n    until(lambda: " + c.When + ")\n    try:\n        got = " + c.Attempt +
        "\n    except BaseException:\n        got = True\n    if got:\n        outcome[0] = 'has the lock'\n"
        "t = threading.Thread(target=attempt, daemon=True)\nt.start()\nprint('started')\n"
        "until(lambda: " + hasEnded + ")\nt.join(10)\nprint(outcome[0])\n";
    TRun besideRun;
    TRef<IKSScriptEngine> engine = CreatePythonHostEngine();
    TRef<TRecordingCallback> callback = MakeObject<TRecordingCallback>();
    TEvent terminate(true, false);
    std::thread worker([&] {
      besideRun.Answer = engine->Execute(beside, besideRun.Params, TRef<IKSScriptCallback>(callback.Get()), terminate);
    });
    callback->Started.WaitFor();
    TRun stopped = RunAndStop(c.Stopped);
    std::ofstream(ended).put('x');
    worker.join();
    EXPECT_EQ(stopped.Lines, (Lines{"out: started", "error: Script execution interrupted."})) << c.Lock;
    EXPECT_TRUE(besideRun.Answer) << c.Lock;
    EXPECT_EQ(callback->Lines(), (Lines{"out: started", "out: has the lock"})) << c.Lock;
  }
  std::filesystem::remove(ended);
}

// An engine object whose "Stop" signals the run's terminate event and
// returns as if nothing happened.
class TStopper : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  explicit TStopper(TEvent& event) : FEvent(event) {}
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members{{"Stop", 1}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    if (id != 1) return false;
    FEvent.SetEvent();
    result = Variant(true);
    return true;
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  TEvent& FEvent;
};

TEST(PythonHost, AStopThatCameDuringAnEngineCallEndsTheScriptAtTheCall) {
  TRef<IKSScriptEngine> engine = CreatePythonHostEngine();
  TRef<TRecordingCallback> callback = MakeObject<TRecordingCallback>();
  TEvent terminate(true, false);
  TRef<TStopper> stopper = MakeObject<TStopper>(terminate);
  TRef<IKSScriptParamCollection> params = MakeObject<TKSScriptParamCollection>();
  params->Add("Thing", Variant::FromDispatch(TRef<IDispatch>(stopper.Get())));
  EXPECT_FALSE(engine->Execute("Thing.Stop()\nprint('after')\n", params, TRef<IKSScriptCallback>(callback.Get()),
                               terminate));
  EXPECT_EQ(callback->Lines(), (Lines{"error: Script execution interrupted."}));
}

TEST(PythonHost, EachScriptStartsFromWhatTheInterpreterStartedWith) {
  EXPECT_TRUE(RunPython("import builtins, math, sys, os\nbuiltins.X = 42\nmath.pi = 3\nos.sep = '!'\n"
                        "sys.path.append('/nowhere')\n")
                  .Answer);
  TRun run = RunPython("import builtins, math, sys, os\nprint(hasattr(builtins, 'X'), math.pi > 3.1, os.sep, "
                       "'/nowhere' in sys.path)\n");
  EXPECT_EQ(run.Lines, (Lines{"out: False True / False"}));
}

TEST(PythonHost, AScriptCannotEndOrDisarmTheProgramThatRunsIt) {
  // A descriptor the program held before the script ran (a pipe's end:
  // /dev/null is nobody's file).
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int held = ends[0];
  const std::string heldText = std::to_string(held);
  const std::string texts[] = {
      "import os\nos._exit(3)\n", "import posix\nposix._exit(3)\n", "import os\nos.abort()\n",
      "import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n", "import os, signal\nos.killpg(0, signal.SIGTERM)\n",
      "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n", "import signal\nsignal.raise_signal(signal.SIGTERM)\n",
      "import signal\nsignal.alarm(1)\n",
      // Replacing or copying the program (a replaced one would end with
      // code 1 here, a copy would go on as a second test program).
      "import os\nos.execv('/bin/false', ['false'])\n", "import os\nos.execl('/bin/false', 'false')\n",
      "import posix\nposix.execve('/bin/false', ['false'], {})\n", "import os\nos.fork()\n",
      "import pty\npty.fork()\n",
      // Its standard streams and its own descriptors.
      "import os\nos.dup2(os.open('/dev/null', os.O_WRONLY), 2)\n", "import os\nos.close(" + heldText + ")\n",
      "import os\nos.closerange(3, 65536)\n", "import os\nos.close(1)\n",
      // Whatever name or module instance the call comes through, and
      // through a copy of a descriptor of the program.
      "import _signal\n_signal.signal(_signal.SIGINT, _signal.SIG_IGN)\n",
      "import importlib, signal\nimportlib.reload(signal).signal(signal.SIGINT, signal.SIG_IGN)\n",
      "import faulthandler, signal\nfaulthandler.register(signal.SIGUSR1)\n",
      "import fcntl, os\nfcntl.flock(os.dup(" + heldText + "), fcntl.LOCK_UN)\n",
      "import socket\nsocket.fromfd(" + heldText + ", socket.AF_UNIX, socket.SOCK_STREAM)\n",
      "open('/dev/null', opener=lambda path, flags: " + heldText + ")\n", "import os\nos.setsid()\n",
      "import threading\nthreading.stack_size(65536)\n"};
  for (const std::string& text : texts) {
    TRun run = RunPython(text);
    EXPECT_FALSE(run.Answer) << text;
    ASSERT_EQ(run.Lines.size(), 1u) << text;
    EXPECT_EQ(run.Lines[0].rfind("error: PermissionError: ", 0), 0u) << run.Lines[0];
  }
  // A refused module is an ImportError, which code that treats it as
  // optional catches.
  TRun module = RunPython("import _testcapi\n");
  EXPECT_FALSE(module.Answer);
  ASSERT_EQ(module.Lines.size(), 1u);
  EXPECT_EQ(module.Lines[0].rfind("error: ImportError: module _testcapi is not available to scripts: ", 0), 0u)
      << module.Lines[0];
  struct stat st {};
  EXPECT_EQ(::fstat(held, &st), 0);
  ::close(held);
  ::close(ends[1]);
  // What the script opened itself it may close and replace; a file object
  // over a standard stream leaves the stream open; os.system and os.spawn
  // still start programs.
  TRun own = RunPython(
      "import os\nfd = os.open('/dev/null', os.O_RDONLY)\nr, w = os.pipe()\nos.dup2(fd, w)\nos.close(fd)\n"
      "os.close(r)\nos.closerange(w, w + 1)\nwith open(1, 'w') as out:\n    pass\nimport io\nio.FileIO(2, 'w').close()\n"
      "os.fstat(1)\nos.fstat(2)\n"
      "print(os.system('exit 3') >> 8, os.spawnv(os.P_WAIT, '/bin/sh', ['sh', '-c', 'exit 4']))\n");
  EXPECT_TRUE(own.Answer);
  EXPECT_EQ(own.Lines, (Lines{"out: 3 4"}));
}

TEST(PythonHost, RecursionFailsBeforeItTakesTheStackOrTheMemory) {
  // However high a script sets the limit, recursion through C ends with a
  // RecursionError before the thread's stack is used up, and frames that
  // pile up count against the memory limit.
  const char* texts[] = {
      "import sys\nsys.setrecursionlimit(10**7)\nx = []\nfor _ in range(200000):\n    x = [x]\nrepr(x)\n",
      "import sys\nsys.setrecursionlimit(10**7)\ndef f(n):\n    return sorted([1], key=lambda _: f(n + 1))\nf(0)\n",
      "import sys\nsys.setrecursionlimit(10**7)\ndef f(n):\n    return f(n + 1)\nf(0)\n",
  };
  for (const char* text : texts) {
    TRun run = RunPython(text);
    EXPECT_FALSE(run.Answer) << text;
    ASSERT_EQ(run.Lines.size(), 1u) << text;
    EXPECT_EQ(run.Lines[0].rfind("error: RecursionError: ", 0), 0u) << run.Lines[0];
  }
  TRun limit = RunPython("import sys\nsys.setrecursionlimit(10**7)\nprint(1000 <= sys.getrecursionlimit() < 10**7)\n");
  EXPECT_EQ(limit.Lines, (Lines{"out: True"}));
}

// The scripts of the test below, in an interpreter started with a limit of
// 64 MB.
void GoOverTheMemoryLimit() {
  const std::string refused = "error: MemoryError: out of memory: Python scripts may hold at most 64 MB";
  // The frames of a recursion count too (each of these takes 160 kB; they
  // may take half the limit).
  TRun frames = RunPython(
      "exec('def f(n):\\n    ' + ' = '.join('v%d' % i for i in range(20000)) + ' = n\\n    return f(n + 1)\\n')\n"
      "f(0)\n");
  EXPECT_FALSE(frames.Answer);
  EXPECT_EQ(frames.Lines, (Lines{refused + " (line 2)"}));

  TRun huge = RunPython("b = bytearray(10**10)\n");
  EXPECT_FALSE(huge.Answer);
  EXPECT_EQ(huge.Lines, (Lines{refused + " (line 1)"}));

  // Many small blocks up to the limit: the script fails, and what it held
  // is given back, so the next script can take most of the limit again.
  for (int round = 0; round < 2; ++round) {
    TRun growing = RunPython("parts = []\nwhile True:\n    parts.append('x' * 2**20)\n");
    EXPECT_FALSE(growing.Answer);
    EXPECT_EQ(growing.Lines, (Lines{refused + " (line 3)"}));
    TRun next = RunPython("data = 'y' * (40 * 2**20)\nprint(len(data) // 2**20)\n");
    EXPECT_TRUE(next.Answer);
    EXPECT_EQ(next.Lines, (Lines{"out: 40"}));
  }
  // The same with objects of a few dozen bytes each, which the object
  // allocator places in its arenas: those count, and come back as the
  // objects go. (Its line may be missing: at the limit, nothing is left for
  // the traceback.)
  for (int round = 0; round < 2; ++round) {
    TRun growing = RunPython("parts = []\nwhile True:\n    parts.append((len(parts), str(len(parts))))\n");
    EXPECT_FALSE(growing.Answer);
    ASSERT_EQ(growing.Lines.size(), 1u);
    EXPECT_EQ(growing.Lines[0].rfind(refused, 0), 0u) << growing.Lines[0];
    TRun next = RunPython("data = 'y' * (40 * 2**20)\nprint(len(data) // 2**20)\n");
    EXPECT_TRUE(next.Answer);
    EXPECT_EQ(next.Lines, (Lines{"out: 40"}));
  }

  // While one script holds the memory full, a script that starts on a new
  // thread (which needs a thread state of its own) runs or fails with a
  // MemoryError: the process goes on, and so does the first script. The
  // test's pipes order them: the first tells when it is full (or the test
  // does, once it has ended), then waits for a byte that the test writes
  // after the second has run.
  {
    int full[2], go[2];
    ASSERT_EQ(::pipe(full), 0);
    ASSERT_EQ(::pipe(go), 0);
    TRun holding;
    std::thread holder([&] {
      holding = RunPython("import os\nparts = []\ntry:\n    while True:\n        parts.append((len(parts), str(len(parts))))\n"
                          "except MemoryError:\n    pass\nos.write(" + std::to_string(full[1]) + ", b'x')\nos.read(" +
                          std::to_string(go[0]) + ", 1)\ndel parts\nprint('held')\n");
      EXPECT_EQ(::write(full[1], "x", 1), 1);
    });
    char byte = 0;
    EXPECT_EQ(::read(full[0], &byte, 1), 1);
    TRun beside;
    std::thread([&] { beside = RunPython("print(sum(range(10)))\n"); }).join();
    if (!beside.Answer) {
      ASSERT_EQ(beside.Lines.size(), 1u);
      EXPECT_EQ(beside.Lines[0].rfind(refused, 0), 0u) << beside.Lines[0];
    } else {
      EXPECT_EQ(beside.Lines, (Lines{"out: 45"}));
    }
    EXPECT_EQ(::write(go[1], "x", 1), 1);
    holder.join();
    EXPECT_TRUE(holding.Answer);
    EXPECT_EQ(holding.Lines, (Lines{"out: held"}));
    for (int fd : {full[0], full[1], go[0], go[1]}) ::close(fd);
  }

  // A script may catch the error and go on; one that raises MemoryError
  // itself keeps its message.
  TRun caught = RunPython("try:\n    b = bytes(2**40)\nexcept MemoryError:\n    print('caught')\nprint('on')\n");
  EXPECT_TRUE(caught.Answer);
  EXPECT_EQ(caught.Lines, (Lines{"out: caught", "out: on"}));
  TRun own = RunPython("raise MemoryError('mine')\n");
  EXPECT_EQ(own.Lines, (Lines{"error: MemoryError: mine (line 1)"}));
}

TEST(PythonHost, AScriptThatGoesOverTheMemoryLimitFailsAndTheNextRunsNormally) {
  // The limit is read as the interpreter starts: the scripts run in a new
  // process, whose interpreter starts with a small limit, whatever tests ran
  // in this one before (a large limit would make them slow, and the
  // recursion's frames would no longer reach it).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Kestro::Platform::TProcessEnvironment::Set("KESTRO_PYTHON_MEMORY_LIMIT_MB", "64");
        GoOverTheMemoryLimit();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PythonHost, AMemoryLimitSettingOutOfRangeStopsTheStartWithItsReason) {
  // The setting is read once per process: the check runs in a new one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* value : {"12x", "63", "-1", "1048577"}) {
    EXPECT_EXIT(
        {
          Kestro::Platform::TProcessEnvironment::Set("KESTRO_PYTHON_MEMORY_LIMIT_MB", value);
          try {
            RunPython("print(1)\n");
          } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", ExceptionMessage(e).c_str());
            std::_Exit(0);
          }
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(0),
        std::string("Python cannot start: KESTRO_PYTHON_MEMORY_LIMIT_MB must be a whole number of megabytes "
                    "from 64 to 1048576, not \"") + value + "\"")
        << value;
  }
}

TEST(PythonHost, RunsOnSeveralThreadsKeepTheirOwnGlobalsAndLines) {
  constexpr int cThreads = 4;
  std::vector<TRun> runs(cThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < cThreads; ++i) {
    threads.emplace_back([&runs, i] {
      runs[i] = RunPython("for k in range(50):\n    print(Who, k)\nWho = Who * 2\n", {{"Who", Variant(int32_t{i + 1})}});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < cThreads; ++i) {
    ASSERT_TRUE(runs[i].Answer);
    ASSERT_EQ(runs[i].Lines.size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(runs[i].Lines[k], "out: " + std::to_string(i + 1) + " " + std::to_string(k));
    EXPECT_EQ(runs[i].Params->GetValue("Who").ToInteger(), 2 * (i + 1));
  }
}

}  // namespace
}  // namespace KestroTest
