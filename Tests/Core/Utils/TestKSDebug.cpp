// The hosts' timing facility.
#include <gtest/gtest.h>

#include "Core/Utils/Kestro.Core.Utils.KSDebug.h"

using namespace Kestro::Core;

TEST(KSDebug, HandsOutOneDoNothingTimerWhateverTheName) {
  TAccumilativeStopWatch& a = KSDebug().GetAccumilativeTimer("load");
  TAccumilativeStopWatch& b = KSDebug().GetAccumilativeTimer("save");
  // Comparing addresses shows that both names share one timer; Start and Stop on it must then
  // leave time and count at 0.
  EXPECT_EQ(&a, &b);
  a.Start();
  a.Stop();
  EXPECT_EQ(a.GetAccumilativeElapsedMilliseconds(), 0);
  EXPECT_EQ(a.GetSectionCount(), 0);
  EXPECT_EQ(KSDebug().AccumilativeResult(), "");
  EXPECT_EQ(&KSDebug(), &KSDebug());
}

TEST(KSDebug, WorkingStopWatchCountsSectionsAndSubtractsItsOwnCost) {
  TAccumilativeStopWatch w(3);
  EXPECT_EQ(w.GetIndex(), 3);
  w.Stop();  // a stop without a start adds nothing
  EXPECT_EQ(w.GetSectionCount(), 0);
  for (int i = 0; i < 3; ++i) {
    w.Start();
    w.Stop();
  }
  EXPECT_EQ(w.GetSectionCount(), 3);
  // Only a lower bound holds here, as three empty sections can take less than a millisecond and
  // give 0.
  EXPECT_GE(w.GetAccumilativeElapsedMilliseconds(), 0);
  // More self-induced time than measured time gives 0, never a negative.
  w.SetSelfInducedTicks(INT64_C(1) << 60);
  EXPECT_EQ(w.GetAccumilativeElapsedMilliseconds(), 0);
  // The section count is still 3 at this point, so the next check shows that Reset clears it.
  w.Reset();
  EXPECT_EQ(w.GetSectionCount(), 0);
  EXPECT_EQ(w.GetAccumilativeElapsedMilliseconds(), 0);
}
