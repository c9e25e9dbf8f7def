#include "Core/Logging/Kestro.Core.Logging.IdCache.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Kestro::Core {

namespace {

uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

size_t TLogIdCache::Find(std::string_view key, uint64_t hash) const {
  const size_t mask = FSlots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSlot& s = FSlots[i];
    if (!s.Used) return i;
    if (s.Hash == hash && s.KeyLength == key.size() &&
        std::memcmp(FKeys.data() + s.KeyAt, key.data(), key.size()) == 0)
      return i;
  }
}

bool TLogIdCache::Holds(size_t index, std::string_view key) const {
  if (index == kNone) return false;
  const TSlot& s = FSlots[index];
  return s.KeyLength == key.size() && std::memcmp(FKeys.data() + s.KeyAt, key.data(), key.size()) == 0;
}

void TLogIdCache::Grow() {
  FLastAdded = FLastFound = kNone;  // the slots move
  std::vector<TSlot> old = std::move(FSlots);
  FSlots.assign(old.empty() ? 4096 : old.size() * 2, TSlot{});
  const size_t mask = FSlots.size() - 1;
  for (const TSlot& s : old) {
    if (!s.Used) continue;
    size_t i = s.Hash & mask;
    while (FSlots[i].Used) i = (i + 1) & mask;
    FSlots[i] = s;
  }
}

void TLogIdCache::Add(std::string_view key, int32_t instanceID, int64_t logID) {
  if ((FCount + 1) * 2 > FSlots.size()) Grow();
  const uint64_t hash = HashOf(key);
  const size_t index = Find(key, hash);
  FLastAdded = index;
  TSlot& s = FSlots[index];
  if (!s.Used) {
    s.Used = true;
    s.Hash = hash;
    s.KeyAt = static_cast<uint32_t>(FKeys.size());
    s.KeyLength = static_cast<uint32_t>(key.size());
    FKeys.append(key);
    ++FCount;
  }
  s.InstanceID = instanceID;
  s.LogID = logID;
}

int64_t TLogIdCache::TestCache(std::string_view actionID, int32_t instanceID) const {
  if (FCount == 0) return -1;
  size_t index;
  if (Holds(FLastAdded, actionID)) {
    index = FLastAdded;
  } else if (Holds(FLastFound, actionID)) {
    index = FLastFound;
  } else {
    index = Find(actionID, HashOf(actionID));
    if (!FSlots[index].Used) return -1;
    FLastFound = index;
  }
  const TSlot& s = FSlots[index];
  if (s.InstanceID != instanceID) return -1;
  return s.LogID;
}

void TLogIdCache::Clear() {
  std::fill(FSlots.begin(), FSlots.end(), TSlot{});
  FKeys.clear();
  FCount = 0;
  FLastAdded = FLastFound = kNone;
}

}  // namespace Kestro::Core
