#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Kestro::Core {

namespace {

struct TSecretStore {
  std::shared_mutex Lock;
  std::vector<std::string> Values;  // longest first, no duplicates
  std::array<bool, 256> Starts{};     // the first bytes of the values
  std::atomic<bool> Any{false};
};

TSecretStore& Store() {
  static TSecretStore* store = new TSecretStore;  // used until the process ends
  return *store;
}

void AddOne(TSecretStore& s, std::string_view value) {
  if (value.empty()) return;
  auto at = std::lower_bound(s.Values.begin(), s.Values.end(), value, [](const std::string& a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : std::string_view(a) < b;
  });
  if (at != s.Values.end() && *at == value) return;
  s.Values.insert(at, std::string(value));
  s.Starts[static_cast<unsigned char>(value.front())] = true;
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
  // again and overlapping secrets are masked as one.
  std::string out;
  size_t copied = 0, i = 0;
  bool changed = false;
  while (i < text.size()) {
    size_t matched = 0;
    if (!s.Starts[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    // A mask already there stays as it is, so that masking a text twice
    // changes nothing (a record may pass a second channel).
    if (text.compare(i, MaskText.size(), MaskText) == 0) {
      i += MaskText.size();
      continue;
    }
    for (const std::string& secret : s.Values) {
      if (secret.size() <= text.size() - i && text.compare(i, secret.size(), secret) == 0) {
        matched = secret.size();
        break;  // the longest that starts here
      }
    }
    if (matched == 0) {
      ++i;
      continue;
    }
    if (!changed) {
      out.reserve(text.size());
      changed = true;
    }
    out.append(text, copied, i - copied);
    out += MaskText;
    i += matched;
    copied = i;
  }
  if (!changed) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

void TSecretTexts::Clear() {
  TSecretStore& s = Store();
  std::unique_lock g(s.Lock);
  s.Values.clear();
  s.Starts.fill(false);
  s.Any.store(false, std::memory_order_release);
}

}  // namespace Kestro::Core
