// Host commands at random moments during runs: no deadlock, no crash, and
// every run ends with notification 20.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "Core/Stepping/RunSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

TEST(RunStress, PauseStopTerminateAndSkipAtRandomMomentsAlwaysEndTheRun) {
  TTestProject p;
  for (int i = 0; i < 30; ++i) {
    auto a = p.Add("step " + std::to_string(i));
    a->SetCanTerminate(true);
    a->Work = [](TProbeAction& self) {
      for (int k = 0; k < 20 && !self.GetStopSignalled(); ++k) std::this_thread::yield();
      return true;
    };
  }
  TTestHost host(p);
  std::mt19937 rng(20261212);
  int commands = 0;
  const int runs = 30;
  for (int run = 0; run < runs; ++run) {
    const int before = host.Completed;
    host.Runner.ResetForRun();
    host.Runner.Run();
    for (int k = 0; k < 40 && host.Completed == before; ++k) {
      switch (rng() % 4) {
        case 0: host.Runner.Pause(); break;
        case 1: host.Runner.TerminateAction(); break;
        case 2: host.Runner.SkipPauseInterval(); break;
        default: host.Runner.Stop(); break;
      }
      ++commands;
      for (unsigned y = rng() % 8; y > 0; --y) std::this_thread::yield();
      EXPECT_NO_THROW(host.Runner.Pump());
    }
    // A run left paused or still going is stopped; then it must end.
    if (host.Completed == before) host.Runner.Stop();
    while (host.Completed == before) EXPECT_NO_THROW(host.Runner.WaitAndPump(20));
  }
  EXPECT_EQ(host.Completed, runs);
  EXPECT_GE(commands, runs);
  RecordProperty("commands", commands);
  std::printf("commands sent: %d\n", commands);
}
