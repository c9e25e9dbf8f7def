// The process environment layer: case-sensitive names, names and values
// Linux cannot hold, absolute-path lookups, the entries in order, and
// accesses from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "TestSupport.h"

using Kestro::Platform::EEnvironmentError;
using Kestro::Platform::TProcessEnvironment;

namespace {

// Removes the test's variables when it ends, whatever it did.
struct TCleanUp {
  std::vector<std::string> Names;
  // Also runs when an assertion ends the test early. Names that were never set do no harm, but an
  // invalid name makes Remove throw, which in a destructor ends the program; list only valid
  // names.
  ~TCleanUp() {
    for (const std::string& name : Names) TProcessEnvironment::Remove(name);
  }
};

TEST(Environment, NamesAreCaseSensitiveAndRoundTrip) {
  TCleanUp cleanUp{{"KESTRO_ENV_Case", "KESTRO_ENV_CASE", "KESTRO_ENV_EMPTY"}};
  TProcessEnvironment::Set("KESTRO_ENV_Case", "mixed");
  std::string value = "old";
  EXPECT_FALSE(TProcessEnvironment::TryGet("KESTRO_ENV_CASE", value));
  // A failed lookup clears the output, so no old value can be mistaken for a result.
  EXPECT_EQ(value, "");
  // Get returns "" for a variable that is not set, so only TryGet can tell that from an empty one.
  EXPECT_EQ(TProcessEnvironment::Get("kestro_env_case"), "");
  // A value may hold "=", blanks and non-ASCII text; only names may not contain "=".
  TProcessEnvironment::Set("KESTRO_ENV_CASE", "upper =ä");
  EXPECT_TRUE(TProcessEnvironment::TryGet("KESTRO_ENV_Case", value));
  EXPECT_EQ(value, "mixed");
  EXPECT_EQ(TProcessEnvironment::Get("KESTRO_ENV_CASE"), "upper =ä");
  // Set but empty is not the same as not set.
  TProcessEnvironment::Set("KESTRO_ENV_EMPTY", "");
  EXPECT_TRUE(TProcessEnvironment::TryGet("KESTRO_ENV_EMPTY", value));
  EXPECT_EQ(value, "");

  // Each entry is "NAME=value", and the name ends at the first "=", as the value "upper =ä" has
  // one too.
  const std::vector<std::string> entries = TProcessEnvironment::Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KESTRO_ENV_Case=mixed"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KESTRO_ENV_CASE=upper =ä"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KESTRO_ENV_EMPTY="), entries.end());

  TProcessEnvironment::Remove("KESTRO_ENV_Case");
  EXPECT_FALSE(TProcessEnvironment::TryGet("KESTRO_ENV_Case", value));
  EXPECT_EQ(TProcessEnvironment::Get("KESTRO_ENV_CASE"), "upper =ä");
  TProcessEnvironment::Remove("KESTRO_ENV_Case");  // absent: nothing happens
}

TEST(Environment, NamesAndValuesLinuxCannotHoldAreRefused) {
  TCleanUp cleanUp{{"KESTRO_ENV_NUL"}};
  // The explicit length keeps the NUL inside the last name; a plain literal would end at "A".
  for (const std::string& name : {std::string(), std::string("A=B"), std::string("=A"), std::string("A\0B", 3)}) {
    EXPECT_FALSE(TProcessEnvironment::IsValidName(name)) << name;
    EXPECT_NE(TProcessEnvironment::InvalidNameReason(name), "") << name;
    std::string value = "old";
    // Looking up an invalid name just finds nothing, while setting or removing it throws.
    EXPECT_FALSE(TProcessEnvironment::TryGet(name, value)) << name;
    EXPECT_EQ(value, "");
    EXPECT_THROW(TProcessEnvironment::Set(name, "x"), EEnvironmentError) << name;
    EXPECT_THROW(TProcessEnvironment::Remove(name), EEnvironmentError) << name;
  }
  // A value with a NUL character would be cut short: refused too.
  EXPECT_TRUE(TProcessEnvironment::IsValidName("KESTRO_ENV_NUL"));
  EXPECT_EQ(TProcessEnvironment::InvalidNameReason("KESTRO_ENV_NUL"), "");
  EXPECT_THROW(TProcessEnvironment::Set("KESTRO_ENV_NUL", std::string("a\0b", 3)), EEnvironmentError);
  std::string value;
  // The refused value must leave the variable unset, not set to the cut "a".
  EXPECT_FALSE(TProcessEnvironment::TryGet("KESTRO_ENV_NUL", value));
}

TEST(Environment, AbsolutePathsOnly) {
  TCleanUp cleanUp{{"KESTRO_ENV_PATH"}};
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/data", "/srv/data"}, {"/", "/"}, {"relative/data", ""}, {"./data", ""}, {"~/data", ""}, {"", ""}};
  // Only a value that starts with "/" is returned. The others give "", with no lookup against the
  // current folder and no expansion of "~".
  for (const auto& [value, expected] : cases) {
    TProcessEnvironment::Set("KESTRO_ENV_PATH", value);
    EXPECT_EQ(TProcessEnvironment::GetAbsolutePath("KESTRO_ENV_PATH"), expected) << value;
  }
  TProcessEnvironment::Remove("KESTRO_ENV_PATH");
  EXPECT_EQ(TProcessEnvironment::GetAbsolutePath("KESTRO_ENV_PATH"), "");
}

// Writers, readers and listings on several threads at once (run under
// ThreadSanitizer, a race shows).
TEST(Environment, ThreadsShareTheEnvironmentSafely) {
  constexpr int cThreads = 4;
  TCleanUp cleanUp;
  // All names are added before a thread starts, because growing the vector later would break the
  // references the threads hold.
  for (int t = 0; t < cThreads; ++t) cleanUp.Names.push_back("KESTRO_ENV_THREAD_" + std::to_string(t));
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock; they are read only after
  // the join.
  std::vector<int> mismatches(cThreads, 0);
  for (int t = 0; t < cThreads; ++t) {
    // The number is captured by value, since the loop goes on changing t while the thread runs.
    threads.emplace_back([t, &cleanUp, &mismatches] {
      const std::string& name = cleanUp.Names[t];
      for (int i = 0; i < 200; ++i) {
        const std::string value = std::to_string(t) + ":" + std::to_string(i);
        TProcessEnvironment::Set(name, value);
        // Holds because each thread writes only its own variable, whatever the others do
        // meanwhile.
        if (TProcessEnvironment::Get(name) != value) ++mismatches[t];
        if (i % 20 == 0) (void)TProcessEnvironment::Entries();
        // Removes at 0, 50, 100 and 150, so the value set at 199 stays and is checked after the
        // join.
        if (i % 50 == 0) TProcessEnvironment::Remove(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < cThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << t;
    EXPECT_EQ(TProcessEnvironment::Get(cleanUp.Names[t]), std::to_string(t) + ":199");
  }
  // Callers that hold the lock make several accesses one step.
  std::lock_guard guard(TProcessEnvironment::Lock());
  // Set and Get have to work while this thread already holds the lock.
  TProcessEnvironment::Set("KESTRO_ENV_THREAD_0", "held");
  EXPECT_EQ(TProcessEnvironment::Get("KESTRO_ENV_THREAD_0"), "held");
}

}  // namespace
