#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

namespace Kestro::Core {

namespace {

struct TSecretStore {
  std::shared_mutex Lock;
  std::vector<std::string> Values;  // longest first, no duplicates
  // The values masked only where they are a word of their own.
  std::unordered_set<std::string> WordsOnly;
  std::array<bool, 256> Starts{};     // the first bytes of the values
  std::atomic<bool> Any{false};
};

TSecretStore& Store() {
  static TSecretStore* store = new TSecretStore;  // used until the process ends
  return *store;
}

// Letters, digits, "_" and every byte of a character beyond ASCII.
bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// Notes `value`; with `wordOnly` it is masked only where it is a word of its
// own, unless it is (or becomes) a secret masked wherever it stands.
void AddOne(TSecretStore& s, std::string_view value, bool wordOnly = false) {
  if (value.empty()) return;
  auto at = std::lower_bound(s.Values.begin(), s.Values.end(), value, [](const std::string& a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : std::string_view(a) < b;
  });
  if (at != s.Values.end() && *at == value) {
    if (!wordOnly && !s.WordsOnly.empty()) s.WordsOnly.erase(std::string(value));
    return;
  }
  s.Values.insert(at, std::string(value));
  if (wordOnly) s.WordsOnly.emplace(value);
  s.Starts[static_cast<unsigned char>(value.front())] = true;
}

// Whether `length` bytes of `text` at `at` are not joined to a letter or
// digit on either side.
bool StandsAlone(std::string_view text, size_t at, size_t length) {
  const bool before = at > 0 && IsWordByte(text[at - 1]) && IsWordByte(text[at]);
  const size_t end = at + length;
  const bool after = end < text.size() && IsWordByte(text[end]) && IsWordByte(text[end - 1]);
  return !before && !after;
}

// Calls `found`(at, length) for each secret in `text`, from left to right:
// the longest that starts at a place, never one inside a mask already there
// or inside what `found` took (it answers where the search goes on, at or
// after the secret's end). `s` is held by the caller.
template <class TFound>
void ForEachSecret(const TSecretStore& s, std::string_view text, TFound&& found) {
  size_t i = 0;
  while (i < text.size()) {
    if (!s.Starts[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    // A mask already there stays as it is, so that masking a text twice
    // changes nothing (a record may pass a second channel).
    if (text.compare(i, TSecretTexts::MaskText.size(), TSecretTexts::MaskText) == 0) {
      i += TSecretTexts::MaskText.size();
      continue;
    }
    size_t matched = 0;
    for (const std::string& secret : s.Values) {
      if (secret.size() <= text.size() - i && text.compare(i, secret.size(), secret) == 0 &&
          (s.WordsOnly.empty() || StandsAlone(text, i, secret.size()) || !s.WordsOnly.contains(secret))) {
        matched = secret.size();
        break;  // the longest that starts here
      }
    }
    if (matched == 0) {
      ++i;
      continue;
    }
    i = found(i, matched);
  }
}

// The characters of UTF-8 `text` (bytes that start one).
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

void TSecretTexts::Add(std::string_view value) {
  if (value.empty()) return;
  TSecretStore& s = Store();
  std::unique_lock g(s.Lock);
  AddOne(s, value);
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = value.size();
      AddOne(s, value.substr(start, end - start));
      start = end + 1;
    }
  }
  s.Any.store(true, std::memory_order_release);
}

void TSecretTexts::AddPiecesOf(std::string_view source, size_t from, std::string_view made) {
  for (const TPlace& place : Find(source)) {
    const size_t start = std::max(place.At, from);
    const size_t end = std::min(place.At + place.Length, from + made.size());
    if (start >= end) continue;
    const std::string_view piece = made.substr(start - from, end - start);
    if (end - start == place.Length || CharacterCount(piece) >= MinPieceLength) {
      Add(piece);
      continue;
    }
    TSecretStore& s = Store();
    std::unique_lock g(s.Lock);
    AddOne(s, piece, true);
  }
}

bool TSecretTexts::Any() noexcept { return Store().Any.load(std::memory_order_acquire); }

std::string TSecretTexts::Mask(std::string_view text) {
  std::string out(text);
  MaskIn(out);
  return out;
}

void TSecretTexts::MaskIn(std::string& text) {
  TSecretStore& s = Store();
  if (!s.Any.load(std::memory_order_acquire) || text.empty()) return;
  std::shared_lock g(s.Lock);
  // One pass from left to right, so that a mask put in is never searched
  // again and overlapping secrets are masked as one. The mask takes the
  // whole word a secret stands in: the letters left around it would spell
  // out a short secret ("F*****lse" is "False" without its "a").
  std::string out;
  size_t copied = 0;
  ForEachSecret(s, text, [&](size_t at, size_t length) {
    size_t from = at, to = at + length;
    while (from > copied && IsWordByte(text[from - 1])) --from;
    while (to < text.size() && IsWordByte(text[to])) ++to;
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, from - copied);
    out += MaskText;
    copied = to;
    return to;
  });
  if (copied == 0) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

std::vector<TSecretTexts::TPlace> TSecretTexts::Find(std::string_view text) {
  std::vector<TPlace> places;
  TSecretStore& s = Store();
  if (!s.Any.load(std::memory_order_acquire) || text.empty()) return places;
  std::shared_lock g(s.Lock);
  ForEachSecret(s, text, [&](size_t at, size_t length) {
    places.push_back({at, length});
    return at + length;
  });
  return places;
}

void TSecretTexts::Clear() {
  TSecretStore& s = Store();
  std::unique_lock g(s.Lock);
  s.Values.clear();
  s.WordsOnly.clear();
  s.Starts.fill(false);
  s.Any.store(false, std::memory_order_release);
}

}  // namespace Kestro::Core
