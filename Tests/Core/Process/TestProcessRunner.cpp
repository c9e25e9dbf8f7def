// The process runner with real child processes (small shell programs):
// output, exit codes, time-outs, terminate from another thread, the process
// group kill, standard input, environment, start failures, no leaked
// descriptors and no process left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/Process/Kestro.Core.Process.ErrorDialogMonitor.h"
#include "Core/Process/Kestro.Core.Process.Impl.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "Platform/Process/Kestro.Platform.Process.h"
#include "TestSupport.h"

using namespace Kestro::Core;

namespace {

// Records what the runner hands over, and can act on a line.
class TRecorder : public TInterfacedObject, public IStdIOCallback {
 public:
  // Answering false leaves open which thread makes the calls, so Take and the three getters share
  // one lock.
  bool RequiresSync() override { return false; }
  void OnStdOutData(const TRef<IProcess>& process, const std::string& data) override { Take(process, data, false); }
  void OnStdErrData(const TRef<IProcess>& process, const std::string& data) override { Take(process, data, true); }

  // Returns a copy made under the lock, so a caller can walk the batches while the runner may
  // still be adding more.
  std::vector<std::string> Out() {
    std::lock_guard g(FLock);
    return FOut;
  }
  std::vector<std::string> Err() {
    std::lock_guard g(FLock);
    return FErr;
  }
  size_t Bytes() {
    std::lock_guard g(FLock);
    return FBytes;
  }
  // Called (outside the recorder's lock) with every batch of standard output.
  std::function<void(const TRef<IProcess>&, const std::string&)> OnOut;
  // Counts bytes only (a flood keeps no text).
  bool CountOnly = false;

 private:
  // Stores the batch under the lock and calls OnOut after releasing it. The mutex is not
  // recursive, so a callback that asked for Out() or Bytes() with the lock still held would hang,
  // and a slow callback would block readers. Standard error never triggers OnOut.
  void Take(const TRef<IProcess>& process, const std::string& data, bool err) {
    {
      std::lock_guard g(FLock);
      FBytes += data.size();
      // Sizes are added in both modes; with CountOnly set the text itself is dropped, so megabytes
      // of output cost no memory here.
      if (!CountOnly) (err ? FErr : FOut).push_back(data);
    }
    if (!err && OnOut) OnOut(process, data);
  }
  std::mutex FLock;
  std::vector<std::string> FOut;
  std::vector<std::string> FErr;
  size_t FBytes = 0;
};

// The script is one element of the argument list, so its blanks and quotes reach the shell as
// written and need no second layer of quoting.
TRef<IProcess> Shell(const std::string& script) {
  TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
  p->SetExecutable("/bin/sh");
  p->SetArguments({"-c", script});
  return p;
}

// True once no process of group `group` runs any more (looking for at most
// 10 seconds): a killed process ends a moment after the signal, and one
// that outlived its parent is reaped by the system's first process, not by
// us.
bool GroupGone(pid_t group) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool running = false;
    // Entries without a readable stat file, among them processes that ended since the folder was
    // listed, fail at getline and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      // The second field is the program name in parentheses and may itself hold blanks or a
      // closing parenthesis. Cutting after the last one keeps the fields aligned: "12 (a) b) S 1
      // 12" gives state S, parent 1 and group 12.
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 1));
      char state = 0;
      int parent = 0;
      int pgrp = 0;
      fields >> state >> parent >> pgrp;
      // A zombie has already ended and merely waits to be reaped, so it does not count as running.
      running = running || (pgrp == group && state != 'Z');
    }
    if (!running) return true;
    // The deadline is checked after a full scan, so the group is looked at once at least, however
    // slow the machine is.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True once `pid` no longer exists (not even as a zombie), looking for at
// most `seconds`.
bool ProcessGone(pid_t pid, int seconds = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // Signal 0 delivers nothing and just tests whether the process exists. It still succeeds for a
    // zombie, and a refusal for lack of rights gives EPERM, so ESRCH alone proves that the ID is
    // gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST(ProcessRunner, CollectsLinesAndReturnsTheExitCode) {
  // The last printf writes no line end, so "tail" checks that an unfinished line is still handed
  // over when the output closes.
  TRef<IProcess> p = Shell("printf 'one\\ntwo\\n'; printf 'err\\n' >&2; printf tail; exit 3");
  TStringList out;
  EXPECT_EQ(p->Execute(out), 3);
  EXPECT_EQ(p->GetLastReturn(), 3);
  // Standard error is redirected too (the default); its order relative to
  // standard output is not kept.
  std::vector<std::string> lines;
  for (int i = 0; i < out.Count(); ++i) lines.push_back(out[i]);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"err", "one", "tail", "two"}));
  // The program leads its own process group, so its process ID is also the group's ID.
  EXPECT_TRUE(GroupGone(p->GetProcessID()));
}

// Twenty lines need three batches or more, but where they are cut depends on timing. The test
// therefore checks the size limit of each batch and the joined text, not the exact batches.
TEST(ProcessRunner, DeliversBatchesOfAtMostEightLinesInOrder) {
  TRef<TRecorder> rec = MakeObject<TRecorder>();
  TRef<IProcess> p = Shell("i=1; while [ $i -le 20 ]; do echo line$i; i=$((i+1)); done; echo oops >&2");
  p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
  EXPECT_EQ(p->Execute(), 0);
  std::string all;
  for (const auto& batch : rec->Out()) {
    size_t lines = 1;
    // A CR LF occurs between two lines of a batch and not at its end, so the number of lines is
    // the number of pairs plus one, which is why the count starts at 1.
    for (size_t i = 0; i + 1 < batch.size(); ++i) lines += batch[i] == '\r' && batch[i + 1] == '\n';
    EXPECT_LE(lines, 8u) << batch;
    // The line end between two batches is not delivered, so it is put back here before comparing.
    all += (all.empty() ? "" : "\r\n") + batch;
  }
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += (i > 1 ? "\r\n" : "") + std::string("line") + std::to_string(i);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(rec->Err(), std::vector<std::string>{"oops"});
}

TEST(ProcessRunner, TimeOutEndsTheProgramAndEverythingItStarted) {
  // The first sleep runs in the background as a child of the shell. Ending the shell alone would
  // leave it alive for a minute, and the group check below would fail.
  TRef<IProcess> p = Shell("sleep 60 & sleep 60");
  TStringList out;
  p->SetTimeout(100);
  EXPECT_EQ(p->Execute(out), cProcessTerminated);
  EXPECT_TRUE(p->GetTimedOut());
  EXPECT_TRUE(GroupGone(p->GetProcessID()));
}

TEST(ProcessRunner, TimeOutWithoutTerminateLeavesTheProgramRunning) {
  TRef<IProcess> p = Shell("sleep 60");
  p->SetTimeout(50);
  p->SetTerminateOnTimeout(false);
  EXPECT_EQ(p->Execute(), cProcessStillActive);
  EXPECT_TRUE(p->GetTimedOut());
  pid_t pid = p->GetProcessID();
  // The program must have survived the time-out: the signal test succeeds while it exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  // It is reaped once it ends, by whom nobody waits for.
  ::kill(-pid, SIGKILL);
  // Execute returned long ago, yet the program is a child of this process and stays a zombie until
  // someone reaps it. ProcessGone does not accept a zombie, so this passes only if the runner's
  // side still collects it.
  EXPECT_TRUE(ProcessGone(pid));
}

TEST(ProcessRunner, TerminateEventAndTerminateEndAProgramThatIgnoresSIGTERM) {
  // The first pass stops the run through the event, the second through Terminate; both must give
  // the same result.
  for (bool byEvent : {true, false}) {
    TRef<TRecorder> rec = MakeObject<TRecorder>();
    auto event = std::make_shared<TEvent>(/*manualReset=*/false);
    // An ignored signal stays ignored in the programs a shell starts, so neither the shell nor the
    // sleep ends on SIGTERM and stronger means are needed. "ready" is printed after the trap is
    // set, so the stop cannot arrive before SIGTERM is ignored.
    TRef<IProcess> p = Shell("trap '' TERM; sleep 60 & echo ready; wait");
    p->SetTerminateEvent(event);
    p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
    std::thread stopper;
    rec->OnOut = [&](const TRef<IProcess>& process, const std::string&) {
      // Another thread ends the run as soon as the program is up.
      if (stopper.joinable()) return;
      // The thread outlives this callback, so it holds its own reference to the process rather
      // than the callback's parameter.
      TRef<IProcess> target = process;
      stopper = std::thread([event, target, byEvent] {
        if (byEvent)
          event->SetEvent();
        else
          target->Terminate();
      });
    };
    EXPECT_EQ(p->Execute(), cProcessTerminated) << byEvent;
    stopper.join();
    EXPECT_EQ(p->GetTerminateReturnCode(), cProcessTerminated);
    // A stopped run returns the same code as one that timed out; this flag tells the two apart.
    EXPECT_FALSE(p->GetTimedOut());
    EXPECT_TRUE(GroupGone(p->GetProcessID())) << byEvent;
  }
}

TEST(ProcessRunner, AProgramThatLeavesABackgroundJobDoesNotHoldTheRun) {
  // The background sleep inherits the shell's standard output and keeps that pipe open after the
  // shell exits. Waiting for end of file would take a minute, so the run has to end with the
  // program itself, and what is left of the group is ended too.
  TRef<IProcess> p = Shell("sleep 60 & echo $!");
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_TRUE(GroupGone(p->GetProcessID()));
}

TEST(ProcessRunner, NotWaitingReturnsAtOnceAndLeavesNoZombie) {
  TRef<IProcess> p = Shell("exit 0");
  p->SetWaitForCompletion(false);
  // Without waiting there is no exit code to report, so the result is "still active" even if the
  // shell has already ended.
  EXPECT_EQ(p->Execute(), cProcessStillActive);
  EXPECT_TRUE(ProcessGone(p->GetProcessID()));
}

TEST(ProcessRunner, StandardInputFromTheRunnerAndFromAFile) {
  TRef<TRecorder> rec = MakeObject<TRecorder>();
  TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
  // A bare name, unlike the full path in Shell, so the program has to be looked up.
  p->SetExecutable("head");
  p->SetParams("-n 1");
  p->SetRedirectStdIn(true);
  p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
  EXPECT_FALSE(p->WriteLn("too early"));
  // Ends the writer's loop if the program finishes before any line was accepted; otherwise join
  // would wait forever.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The runner takes input once the program runs.
    while (!done && !p->WriteLn("héllo")) std::this_thread::yield();
  });
  EXPECT_EQ(p->Execute(), 0);
  done = true;
  writer.join();
  EXPECT_EQ(rec->Out(), std::vector<std::string>{"héllo"});

  std::string file = ::testing::TempDir() + "kestro-process-input.txt";
  std::ofstream(file) << "from\nfile\n";
  TRef<IProcess> c = MakeInterface<IProcess, TQXProcess>();
  c->SetExecutable("cat");
  c->SetInputFile(file);
  TStringList out;
  EXPECT_EQ(c->Execute(out), 0);
  // The program copies plain LF line ends; the runner cuts them off, and the list's Text joins the
  // lines again with CR LF.
  EXPECT_EQ(out.Text(), "from\r\nfile\r\n");
  // The setter accepts a missing file; the check comes when the program is started, so the error
  // is expected from Execute.
  c->SetInputFile(file + ".missing");
  EXPECT_EQ(KestroTest::MessageOf([&] { c->Execute(out); }), "Exception: IProcess - InputFile not found!");
}

// The shell prints one line and exits without reading. The callback then writes 4 << 20, that is
// 4194304 bytes, so a write that insisted on delivering everything would never return, and Execute
// with it.
TEST(ProcessRunner, AProgramThatNeverReadsItsInputDoesNotHang) {
  TRef<IProcess> p = Shell("echo done");
  p->SetRedirectStdIn(true);
  TRef<TRecorder> rec = MakeObject<TRecorder>();
  rec->OnOut = [](const TRef<IProcess>& process, const std::string&) {
    process->WriteString(std::string(4 << 20, 'x'));  // far more than a pipe holds
  };
  p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
  EXPECT_EQ(p->Execute(), 0);
}

TEST(ProcessRunner, FloodOnBothStreamsAndBadOutput) {
  TRef<TRecorder> rec = MakeObject<TRecorder>();
  rec->CountOnly = true;
  // Both streams are flooded at the same time. A runner that read one to its end before the other
  // would let the second pipe fill up, and its writer would stall. The final wait keeps the shell
  // alive until the background half is written.
  TRef<IProcess> p = Shell("yes 0123456789 | head -c 3000000 & yes 0123456789 | head -c 3000000 >&2; wait");
  p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
  EXPECT_EQ(p->Execute(), 0);
  // 2 x 272728 lines of 10 characters (the last one cut), joined by CR LF
  // inside a batch; line ends between batches are not counted.
  EXPECT_GT(rec->Bytes(), 2u * 2700000u);

  TStringList out;
  // Octal 377 is the byte FF, which is never valid in UTF-8 and comes back as U+FFFD, the bytes EF
  // BF BD. The shell then closes its standard output before exiting, so the end of the output and
  // the end of the program are separate events.
  EXPECT_EQ(Shell("printf 'bad \\377\\n'; exec 1>&-; exit 0")->Execute(out), 0);
  EXPECT_EQ(out.Text(), "bad \xEF\xBF\xBD\r\n");
}

TEST(ProcessRunner, EnvironmentFolderAndQuotedExecutable) {
  TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
  p->SetExecutable("\"/bin/sh\"");
  EXPECT_EQ(p->GetExecutable(), "/bin/sh");
  // The single quotes are resolved when the parameters are split, so the shell gets its script as
  // one word; the double quotes inside are left for the shell and keep the blank in "a b".
  p->SetParams("-c 'echo \"$KESTRO_RUN_VALUE\"; pwd'");
  p->GetEnvironmentVariables().Add("KESTRO_RUN_VALUE=a b");
  p->SetStartDir("/tmp");
  TStringList out;
  EXPECT_EQ(p->Execute(out), 0);
  EXPECT_EQ(out.Text(), "a b\r\n/tmp\r\n");
  // The explicit length of 5 keeps the NUL; built from the literal alone, the string would end at
  // "BAD=".
  p->GetEnvironmentVariables().Add(std::string("BAD=\0", 5));
  EXPECT_EQ(KestroTest::MessageOf([&] { p->Execute(out); }),
            "EEnvironmentError: The value of the environment variable \"BAD\" holds a NUL character");
}

std::string NotExecutable() {
  std::string file = ::testing::TempDir() + "kestro-not-executable";
  // A file created this way has no execute permission, so starting it fails with EACCES although
  // it exists.
  std::ofstream(file) << "echo never\n";
  return file;
}

TEST(ProcessRunner, StartFailuresAreClearAndLeaveNothingBehind) {
  // LastReturn is the system's error number for a failed start. The empty name is rejected before
  // a start is tried, so there it stays 0.
  struct Case {
    std::string Executable;
    std::string Params;
    std::string Message;
    int32_t LastReturn;
  } cases[] = {
      {"", "", "Exception: IProcess - Executable property not set", 0},
      {"/no/such/program", "", "EOSError: Failed to execute program. Error : No such file or directory", ENOENT},
      {NotExecutable(), "", "EOSError: Failed to execute program. Error : Permission denied", EACCES},
      {"echo", "'unbalanced", "EOSError: Failed to execute program. Error : Unterminated single quote in command line",
       EINVAL},
  };
  for (const auto& c : cases) {
    TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
    p->SetExecutable(c.Executable);
    p->SetParams(c.Params);
    TStringList out;
    EXPECT_EQ(KestroTest::MessageOf([&] { p->Execute(out); }), c.Message) << c.Executable;
    EXPECT_EQ(p->GetLastReturn(), c.LastReturn) << c.Executable;
  }
  TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
  p->SetExecutable("true");
  // This mask has bit 31 alone set, meaning the 32nd processor. With 32 or more the mask could be
  // valid, hence the condition below.
  p->SetProcessorAffinity(0x80000000u);
  if (std::thread::hardware_concurrency() < 32) {
    EXPECT_EQ(KestroTest::MessageOf([&] { p->Execute(); }),
              "Exception: Process affinity mask 2147483648 is not valid on this system.");
  }
}

TEST(ProcessRunner, PriorityAndAffinityReachTheProgram) {
  TRef<TRecorder> rec = MakeObject<TRecorder>();
  // The program reads a line first, so that it looks after the runner has
  // set both.
  TRef<IProcess> p = Shell("read x; cut -d' ' -f19 /proc/$$/stat; grep Cpus_allowed_list /proc/$$/status");
  p->SetRedirectStdIn(true);
  p->SetThreadPriority(TQXExecuteThreadPriority::tpBelowNormal);
  // Bit 0 stands for processor 0, which the status file lists as "0". The script's other value,
  // field 19 of the stat line, is the nice value; cutting at blanks works because the name "sh"
  // contains none.
  p->SetProcessorAffinity(1);
  p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done && !p->WriteLn("go")) std::this_thread::yield();
  });
  EXPECT_EQ(p->Execute(), 0);
  done = true;
  writer.join();
  std::string text;
  for (const auto& b : rec->Out()) text += b + "\r\n";
  // Below normal is nice 10; a runner already nicer than that, and not
  // root, cannot raise its program's priority, which stays its own.
  const int own = ::getpriority(PRIO_PROCESS, 0);
  // A runner at nice 0 expects 10; one at 15 expects 15, or 10 when it is root.
  const int expected = own > 10 && ::geteuid() != 0 ? own : 10;
  EXPECT_EQ(text, std::to_string(expected) + "\r\nCpus_allowed_list:\t0\r\n");
}

TEST(ProcessRunner, NoDescriptorOfTheEngineReachesTheProgram) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  TStringList out;
  // The shell prints the number of each descriptor from 3 to 255 that it finds open in itself, so
  // an inherited one would appear before "end". The test's own descriptor is closed after the run,
  // as it has to be open while the program starts.
  EXPECT_EQ(Shell("n=3; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done; echo end")
                ->Execute(out),
            0);
  ::close(leaky);
  EXPECT_EQ(out.Text(), "end\r\n");
}

TEST(ProcessRunner, RunAsAnotherUserChecksThePassword) {
  TRef<IProcess> p = MakeInterface<IProcess, TQXProcess>();
  p->SetExecutable("true");
  p->SetImpersonateUser(true);
  p->SetImpersonateUserName("CORP\\bob");
  EXPECT_EQ(p->GetImpersonateUserName(), "bob@CORP");
  p->SetImpersonateUserName("nobody");
  p->SetImpersonateUserPassword("not the password");
  std::string message = KestroTest::MessageOf([&] { p->Execute(); });
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reason after it is left open.
  EXPECT_EQ(message.rfind("EOSError: Failed to execute program true as user nobody. Error : ", 0), 0u) << message;
  EXPECT_NE(p->GetLastReturn(), 0);
  EXPECT_EQ(p->GetProcessID(), 0);
  p->SetImpersonateUserNetCredsOnly(true);
  EXPECT_EQ(KestroTest::MessageOf([&] { p->Execute(); }),
            "EOSError: Failed to execute program true as user nobody. Error : Logging on for network access only is "
            "not supported on this platform");
}

TEST(ErrorDialogMonitor, ReportsLivenessAndNeverADialog) {
  // The program lives until it gets a line, which gives the writer thread a sure moment to look at
  // the monitor while it runs.
  TRef<IProcess> p = Shell("read x");
  p->SetRedirectStdIn(true);
  p->SetUseDialogMonitor(true);
  TRef<TRecorder> rec = MakeObject<TRecorder>();
  p->SetCallBack(TRef<IStdIOCallback>(rec.Get()));
  TRef<IQXDialogMonitor> seen;
  bool activeWhileRunning = false;
  std::thread writer([&] {
    // An empty text is taken once the program runs; the program then waits
    // for its line.
    while (!p->WriteString("")) std::this_thread::yield();
    // Both results are written in this thread and read after join, so they need no lock.
    seen = p->GetErrorDialogMonitor();
    activeWhileRunning = seen && seen->GetIsActive() && seen->GetDialogState() == TQXDialogState::dsNoDialog;
    p->WriteLn("go");
  });
  EXPECT_EQ(p->Execute(), 0);
  writer.join();
  EXPECT_TRUE(activeWhileRunning);
  TRef<IQXDialogMonitor> monitor = p->GetErrorDialogMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor.Get(), seen.Get());
  EXPECT_EQ(monitor->GetDialogState(), TQXDialogState::dsNoDialog);
  EXPECT_EQ(monitor->GetDialogText(), "");
  // The monitor may notice the end slightly after Execute returns, so it gets up to ten seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (monitor->GetIsActive() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(monitor->GetIsActive());

  EXPECT_FALSE(CreateDialogMonitor(0)->GetIsActive());
  // This number is far above the highest process ID Linux hands out, so no process can have it.
  EXPECT_FALSE(CreateDialogMonitor(0x3FFFFFF0)->GetIsActive());
}
