// What a line shows of a variable's new value: a value up to the limit
// whole, a longer one as the whole characters that fit, and never a piece
// of a password, since a channel masks a record before a line cuts it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Messaging/Kestro.Core.Messaging.Secrets.h"
#include "Core/Messaging/Kestro.Core.Messaging.ShownValue.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

using namespace Kestro::Core;

namespace {

constexpr size_t Limit = ShownValueLimit;

TEST(ShownValue, AValueUpToTheLimitIsWholeALongerOneShowsItsStart) {
  const std::string full(Limit, 'a');
  EXPECT_EQ(ShownValueStart(""), "");
  EXPECT_EQ(ShownValueStart(full), full);
  EXPECT_EQ(ShownValueStart(full + "b"), full);
  // A start costs the same however long the value is, and is the value's
  // own bytes.
  const std::string huge(20 * 1000 * 1000, 'c');
  const std::string_view start = ShownValueStart(huge);
  EXPECT_EQ(start.size(), Limit);
  EXPECT_EQ(start.data(), huge.data());
}

TEST(ShownValue, TheStartEndsBetweenCharacters) {
  // A character of two, three and four bytes at each place across the
  // limit: where it does not fit whole, the start ends before it.
  for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    for (size_t at = Limit - 4; at <= Limit; ++at) {
      const std::string text = std::string(at, 'a') + ch + std::string(10, 'z');
      const bool fits = at + ch.size() <= Limit;
      EXPECT_EQ(ShownValueStart(text), std::string_view(text).substr(0, fits ? Limit : at))
          << ch.size() << "-byte character at byte " << at;
    }
  // Bytes that are no part of a valid sequence are characters of their
  // own: the start still takes all it may.
  const std::string invalid = std::string(Limit - 1, 'a') + "\x80\x80zz";
  EXPECT_EQ(ShownValueStart(invalid), std::string_view(invalid).substr(0, Limit));
}

TEST(ShownValue, NoPieceOfAPasswordAcrossTheLimitShows) {
  TSecretTexts::Clear();
  TSecretTexts::Add("Sesame9Open");
  // The password stands across the limit, as a record carries it once a
  // channel masked it (MaskSecretTexts, for every record posted).
  TCoreVariableChangeMessage record("L", Variant(std::string(Limit - 4, 'a') + " Sesame9Open and more"),
                                    TVariableScope::vtProject, false, "");
  MaskSecretTexts(record);
  const std::string_view start = ShownValueStart(record.Value.RawString());
  EXPECT_EQ(start.find("Ses"), std::string_view::npos) << start.substr(Limit - 10);
  EXPECT_LT(start.size(), record.Value.RawString().size());
  TSecretTexts::Clear();
}

}  // namespace
