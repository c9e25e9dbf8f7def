// The secret texts of this process: every value that came from a password
// variable, a Password force type or an enciphered property, and every text
// a function of the expression language made from one, noted by the code
// that reads or makes it in clear (the expression language, the variables,
// the actions that decipher their properties).
//
// Text that leaves for people or files (a message, a title, a log line, an
// exception message, a variable-change record) passes through `Mask`, which
// puts "*****" in place of every part that is a secret, so it is the same
// wherever the text came from: typed in a project, expanded from a variable,
// copied into another variable, or quoted in an error. Only the value handed
// to the action that uses it stays clear. The mask takes the whole word a
// secret stands in (the letters and digits joined to it), so that what is
// left of the word does not spell the secret out; a short secret still shows
// in which words were masked.
//
// Thread-safe. Secrets are kept for the life of the process (a run's
// messages may be written after the variable that held one is gone).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Kestro::Core {

class TSecretTexts {
 public:
  TSecretTexts() = delete;

  // The text that stands for a secret.
  static constexpr std::string_view MaskText = "*****";

  // Notes a secret value; each of its lines is noted too (messages are
  // often split into lines). Empty values are not secrets.
  static void Add(std::string_view value);
  // What a function made of `source` (a letter case changed, a part taken):
  // `made` holds the bytes of `source` from `from` on, each as it is or in
  // another letter case. A value made from a secret is a secret: the part of
  // `made` that stands where a noted secret stands in `source` is noted. A
  // whole secret is noted as any is; a part of one shorter than
  // MinPieceLength characters is masked only where it is a word of its own
  // (not joined to a letter or digit), since masking every word that holds
  // one or two characters would mask text that tells nothing of the secret.
  static void AddPiecesOf(std::string_view source, size_t from, std::string_view made);
  static constexpr size_t MinPieceLength = 4;
  // Whether any secret has been noted.
  static bool Any() noexcept;
  // `text` with every occurrence of a noted secret, and the rest of the
  // word it stands in, replaced by "*****" (the longest secret first where
  // several start at one place). A "*****" already in the text is kept as it
  // is, so masking twice changes nothing.
  static std::string Mask(std::string_view text);
  // The same in place; leaves `text` alone (and costs a load) while no
  // secret is known.
  static void MaskIn(std::string& text);
  // Where the noted secrets stand in `text` (byte offset and length), as
  // `Mask` finds them.
  struct TPlace {
    size_t At;
    size_t Length;
  };
  static std::vector<TPlace> Find(std::string_view text);
  // Forgets every secret (for tests).
  static void Clear();
};

}  // namespace Kestro::Core
