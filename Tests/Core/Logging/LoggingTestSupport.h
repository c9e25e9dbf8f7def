// Shared pieces of the run-history tests: the log classes registered once, a
// scratch folder and a small run written straight to an archive.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "Core/Logging/Kestro.Core.Logging.Archive.h"
#include "Core/Logging/Kestro.Core.Logging.History.h"
#include "Core/Logging/Kestro.Core.Logging.Receiver.h"
#include "Core/Logging/Kestro.Core.Logging.Transformer.h"
#include "RTL/Kestro.RTL.DateTime.h"

namespace LoggingTest {

using namespace Kestro::Core;
namespace fs = std::filesystem;

// Registers the archive, receiver, history and transformer classes (once per
// test program).
inline void EnsureLogServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TQXLogArchive::RegisterTypes();
    TQXLogReceiver::RegisterTypes();
    TQXBuildHistoryCollection::RegisterTypes();
    TQXLogTransformer::RegisterTypes();
  });
}

// A fresh folder per test, removed afterwards.
class TScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("kestro-log-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FDir, ec);
  }
  std::string Path(const std::string& name) const { return (FDir / name).string(); }
  fs::path FDir;
};

inline const std::string ListID = "{11111111-1111-1111-1111-111111111111}";
inline std::string ActionID(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{AAAAAAAA-0000-0000-0000-%012d}", n);
  return buf;
}

// A time of day on 2024-03-04 (a Monday).
inline TDateTime At(int h, int m, int s) { return EncodeDateTime(2024, 3, 4, h, m, s, 0); }

// Writes one run: list "Main" holding the given actions, each with its
// messages; returns the run's id.
struct TTestAction {
  std::string Title;
  TQXActionStatus Status = TQXActionStatus::bsCompleted;
  std::vector<std::string> Messages;
  bool Hidden = false;
  std::string Type = "Copy File";
};

inline std::string WriteRun(IQXLogArchive& a, const std::vector<TTestAction>& actions, bool result = true,
                            const std::string& title = "Nightly") {
  a.Receiver_StartBuild(title, At(10, 0, 0), false, "", false, "tester");
  a.Receiver_StartActionList(ListID, "", "Main", 0, 0, At(10, 0, 0));
  int n = 0;
  std::string failed;
  for (const TTestAction& t : actions) {
    ++n;
    a.Receiver_StartAction(ActionID(n), ActionID(n), "", ListID, t.Type, "TCopyFileAction", t.Title, 0, 0, 0,
                           TQXActionStatus::bsRunning, At(10, 0, n), t.Hidden);
    for (const std::string& m : t.Messages)
      a.Receiver_LogMessage(ActionID(n), 0, m,
                            t.Status == TQXActionStatus::bsError ? TStatusTag::Error : TStatusTag::Information,
                            At(10, 0, n));
    bool ok = t.Status != TQXActionStatus::bsError;
    if (!ok) failed = ActionID(n);
    a.Receiver_EndAction(ActionID(n), ListID, 0, 0, ok, t.Status, At(10, 5, 9 + n), false);
  }
  a.Receiver_EndActionList(ListID, 0, At(10, 6, 0), result);
  TRef<IQXBuildHistoryItem> latest = a.GetLatestBuildHistoryItem();
  std::string id = latest ? latest->GetBuildID() : std::string();
  a.Receiver_EndBuild(result, At(10, 6, 0), false, failed, 0);
  return id;
}

inline TRef<IQXLogArchive> OpenArchive(const std::string& file) {
  TRef<IQXLogArchive> a = MakeInterface<IQXLogArchive, TQXLogArchive>();
  EXPECT_TRUE(a->Open(file, false, nullptr)) << a->GetErrorMessage();
  return a;
}

}  // namespace LoggingTest
