// A process object for tests of code that asks for processes: it records
// what it is given and runs nothing. Register it as the process runner's
// product with
//   TCoreIoCRegister::RegisterType<IProcess>([] { return TRef<IProcess>(MakeObject<TFakeProcess>()); }, false);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"

namespace Kestro::Core::Testing {

// Stands in for a real process by keeping settings in public fields and answering from them. A
// test fills in LastReturn, hands the object to the code under test, then reads Executable,
// Params, Arguments and the other fields to see what was asked for. Both Execute overloads return
// straight away with LastReturn. Settings without a field behind them answer a fixed value, and
// their setters drop the argument.
class TFakeProcess : public TInterfacedObject, public IProcess {
 public:
  std::string GetExecutable() override { return Executable; }
  int32_t GetLastReturn() override { return LastReturn; }
  std::string GetLastErrorMessage() override { return {}; }
  void SetExecutable(const std::string& value) override { Executable = value; }
  std::string GetStartDir() override { return StartDir; }
  void SetStartDir(const std::string& value) override { StartDir = value; }
  std::string GetParams() override { return Params; }
  void SetParams(const std::string& value) override { Params = value; }
  // The redirect flags are fixed: after SetRedirectStdOut(false) this still answers true, so a
  // test cannot learn here what the caller chose.
  bool GetRedirectStdOut() override { return true; }
  void SetRedirectStdOut(bool) override {}
  bool GetRedirectStdIn() override { return false; }
  void SetRedirectStdIn(bool) override {}
  bool GetRedirectStdErr() override { return true; }
  void SetRedirectStdErr(bool) override {}
  // The qualified call matters: an unqualified GetRefCount() would call this override again and
  // recurse without end.
  int32_t GetRefCount() override { return TInterfacedObject::GetRefCount(); }
  bool GetHideWindow() override { return true; }
  void SetHideWindow(bool) override {}
  uint32_t GetTimeout() override { return Timeout; }
  void SetTimeout(uint32_t value) override { Timeout = value; }
  int32_t GetTerminateReturnCode() override { return 999; }
  void SetTerminateReturnCode(int32_t) override {}
  // Stays false even with a Timeout set and TerminateOnTimeout on, so the caller's time-out branch
  // cannot be reached through this fake.
  bool GetTimedOut() override { return false; }
  bool GetWaitForCompletion() override { return true; }
  void SetWaitForCompletion(bool) override {}
  bool GetTerminateOnTimeout() override { return TerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) override { TerminateOnTimeout = value; }
  TRef<IStdIOCallback> GetCallBack() override { return nullptr; }
  void SetCallBack(const TRef<IStdIOCallback>&) override {}
  // Shares ownership, so the event lives at least until another is set or the fake is destroyed.
  // The fake itself neither signals it nor waits on it.
  void SetTerminateEvent(const std::shared_ptr<TEvent>& value) override { Event = value; }
  std::shared_ptr<TEvent> GetTerminateEvent() override { return Event; }
  int32_t Execute() override { return LastReturn; }
  // Leaves the caller's list as it was passed in; no output lines are added. With LastReturn = 3,
  // both overloads and GetLastReturn answer 3.
  int32_t Execute(TStringList&) override { return LastReturn; }
  bool WriteString(const std::string&) override { return false; }
  bool WriteLn(const std::string&) override { return false; }
  void Terminate() override {}
  std::string GetInputFile() override { return {}; }
  void SetInputFile(const std::string&) override {}
  int32_t GetProcessID() override { return 0; }
  const TEncoding* GetEncoding() override { return nullptr; }
  void SetEncoding(const TEncoding*) override {}
  TQXExecuteThreadPriority GetThreadPriority() override { return TQXExecuteThreadPriority::tpNormal; }
  void SetThreadPriority(TQXExecuteThreadPriority) override {}
  uint32_t GetProcessorAffinity() override { return 0; }
  void SetProcessorAffinity(uint32_t) override {}
  // Hands out the member itself, which is why there is no setter: what the caller adds lands in
  // Environment. The reference is valid only while the fake lives.
  TStringList& GetEnvironmentVariables() override { return Environment; }
  bool GetImpersonateUser() override { return false; }
  std::string GetImpersonateUserName() override { return {}; }
  std::string GetImpersonateUserPassword() override { return {}; }
  bool GetImpersonateUserNetCredsOnly() override { return false; }
  void SetImpersonateUser(bool) override {}
  void SetImpersonateUserName(const std::string&) override {}
  void SetImpersonateUserPassword(const std::string&) override {}
  void SetImpersonateUserNetCredsOnly(bool) override {}
  bool GetUseDialogMonitor() override { return false; }
  void SetUseDialogMonitor(bool) override {}
  TRef<IQXDialogMonitor> GetErrorDialogMonitor() override { return nullptr; }
  // Arguments and Params are kept apart; setting one neither builds nor clears the other.
  std::vector<std::string> GetArguments() override { return Arguments; }
  void SetArguments(const std::vector<std::string>& value) override { Arguments = value; }

  std::string Executable;
  std::string StartDir;
  std::string Params;
  std::vector<std::string> Arguments;
  TStringList Environment;
  int32_t LastReturn = 0;
  uint32_t Timeout = 0;
  bool TerminateOnTimeout = false;
  std::shared_ptr<TEvent> Event;
};

}  // namespace Kestro::Core::Testing
