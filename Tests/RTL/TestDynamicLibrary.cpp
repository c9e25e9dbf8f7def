// A library loaded on demand: entry points found by name, and the error
// texts of a library that is not there and of an entry point it lacks.
#include <gtest/gtest.h>

#include <cmath>

#include "RTL/Kestro.RTL.DynamicLibrary.h"

using Kestro::Core::TDynamicLibrary;

TEST(DynamicLibrary, EntryPointsAndErrors) {
  using TCos = double (*)(double);
  TDynamicLibrary math("libm.so.6");
  TCos cosine = nullptr;
  math.Bind(cosine, "cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));
  EXPECT_EQ(math.Error(), "");

  TCos missing = cosine;
  math.Bind(missing, "kestro_no_such_entry_point");
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(math.Error(), "libm.so.6 lacks kestro_no_such_entry_point");
  // The first error is kept; what binds after it still binds.
  math.Bind(missing, "kestro_another_missing_one");
  math.Bind(cosine, "cos");
  EXPECT_EQ(math.Error(), "libm.so.6 lacks kestro_no_such_entry_point");
  EXPECT_NE(cosine, nullptr);

  TDynamicLibrary absent("libkestro-not-installed.so.0");
  TCos none = cosine;
  absent.Bind(none, "cos");
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(absent.Error().rfind("libkestro-not-installed.so.0 cannot be loaded: ", 0), 0u) << absent.Error();
}
