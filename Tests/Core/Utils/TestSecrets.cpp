// Secret texts: every occurrence of a noted secret is masked with the rest
// of its word, the longest where several start at one place, in one pass (a
// mask is never masked again), line by line for a secret of several lines;
// a text made from a secret is one too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

namespace {

using Kestro::Core::TSecretTexts;

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override { TSecretTexts::Clear(); }
  void TearDown() override { TSecretTexts::Clear(); }
};

TEST_F(Secrets, EveryOccurrenceIsMasked) {
  EXPECT_FALSE(TSecretTexts::Any());
  EXPECT_EQ(TSecretTexts::Mask("hunter2"), "hunter2");
  TSecretTexts::Add("");
  EXPECT_FALSE(TSecretTexts::Any()) << "an empty value is no secret";
  TSecretTexts::Add("hunter2");
  TSecretTexts::Add("hunter2-long");
  TSecretTexts::Add("**");
  TSecretTexts::Add("line one\r\nline two");
  EXPECT_TRUE(TSecretTexts::Any());
  struct TCase {
    const char* Text;
    const char* Masked;
  } cases[] = {
      {"", ""},
      {"nothing secret", "nothing secret"},
      {"hunter2", "*****"},
      {"log in as bob/hunter2, then hunter2 again", "log in as bob/*****, then ***** again"},
      {"hunter2-long", "*****"},                 // the longest that starts here
      {"hunter2hunter2", "*****"},                // side by side: one word
      {"xhunter2-long_9 y", "***** y"},           // with the rest of its word
      {"\xC3\xA9hunter2", "*****"},                // letters beyond ASCII too
      {"a ** b", "a ***** b"},                    // a secret of asterisks is masked once
      {"a ***** b", "a ***** b"},                 // a mask is not masked again
      {"line two alone", "***** alone"},          // each line of a secret is one too
      {"line one\r\nline two", "*****"},
      {"Hunter2", "Hunter2"},                     // letter case counts
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TSecretTexts::Mask(c.Text), c.Masked) << c.Text;
    EXPECT_EQ(TSecretTexts::Mask(c.Masked), c.Masked) << "masked twice: " << c.Text;
    std::string inPlace = c.Text;
    TSecretTexts::MaskIn(inPlace);
    EXPECT_EQ(inPlace, c.Masked) << c.Text;
  }
}

// A short secret takes the whole word it stands in: what is left of a
// word would spell it out ("F*****lse"). Find gives the secrets' own places.
TEST_F(Secrets, AShortSecretIsMaskedWithItsWord) {
  TSecretTexts::Add("a");
  EXPECT_EQ(TSecretTexts::Mask("Variable False, a: [a] 1a2 R"), "***** *****, *****: [*****] ***** R");
  EXPECT_EQ(TSecretTexts::Mask("--pw=a --x=b"), "--pw=***** --x=b");
  TSecretTexts::Add("ab cd");
  const std::vector<TSecretTexts::TPlace> places = TSecretTexts::Find("x ab cd, a");
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].At, 2u);
  EXPECT_EQ(places[0].Length, 5u);
  EXPECT_EQ(places[1].At, 9u);
  EXPECT_EQ(places[1].Length, 1u);
}

// A text made from a secret (its letters' case changed, a part of it) is a
// secret where it came from the secret, and nowhere else: the text around
// the secret in the source stays clear. A part of fewer than four
// characters is masked only where it is a word of its own.
TEST_F(Secrets, WhatIsMadeFromASecretIsASecret) {
  TSecretTexts::AddPiecesOf("no secret", 0, "NO SECRET");
  EXPECT_FALSE(TSecretTexts::Any()) << "a text made from no secret notes nothing";
  TSecretTexts::Add("Tango-Pw7x");
  TSecretTexts::AddPiecesOf("pre-Tango-Pw7x!", 0, "PRE-TANGO-PW7X!");  // upper case of the whole
  TSecretTexts::AddPiecesOf("Tango-Pw7x", 6, "Pw7x");                 // a part of four characters
  TSecretTexts::AddPiecesOf("Tango-Pw7x", 1, "an");                   // a short part
  TSecretTexts::AddPiecesOf("pre-Tango-Pw7x", 0, "pre-");             // a part beside the secret
  struct TCase {
    const char* Text;
    const char* Masked;
  } cases[] = {
      {"--up=PRE-TANGO-PW7X!", "--up=PRE-*****!"},
      {"key Pw7x.", "key *****."},
      {"--two=an and", "--two=***** and"},
      {"Tango and Banana", "Tango and Banana"},  // inside words a short part is no secret
      {"pre-built", "pre-built"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TSecretTexts::Mask(c.Text), c.Masked) << c.Text;
  // Noted whole later, a short text is masked wherever it stands.
  TSecretTexts::Add("an");
  EXPECT_EQ(TSecretTexts::Mask("and"), "*****");
}

TEST_F(Secrets, NotedAndMaskedFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        TSecretTexts::Add("secret-" + std::to_string(t) + "-" + std::to_string(i));
        EXPECT_EQ(TSecretTexts::Mask("x secret-" + std::to_string(t) + "-" + std::to_string(i) + " y"), "x ***** y");
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(TSecretTexts::Mask("secret-3-199"), "*****");
}

}  // namespace
