// A test program for the check of how a whole test program is run
// (whole-program.sh): one test that passes, one that skips itself, and a
// disabled one that would fail if it ran.
#include <gtest/gtest.h>

TEST(WholeProgramSample, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(WholeProgramSample, Skips) { GTEST_SKIP() << "nothing to test here"; }

TEST(WholeProgramSample, DISABLED_FailsWhenRun) { FAIL() << "a disabled test ran"; }
