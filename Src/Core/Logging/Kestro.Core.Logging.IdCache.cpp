/*
 * Maps an action's text to a slot by hashing and linear probing, then stores or reads the instance
 * and log id there. Add grows the table before it probes and TestCache leaves early when nothing
 * is stored, so Find has a table with an empty slot to stop at. Entries go only all together, in
 * Clear, so no probe chain is broken by a hole.
 */
#include "Core/Logging/Kestro.Core.Logging.IdCache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>

namespace Kestro::Core {

namespace {

uint32_t HashOf(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>{}(key)); }

constexpr size_t kFirstSize = 4096;

}  // namespace

void TLogIdCache::TFree::operator()(TSlot* slots) const noexcept { std::free(slots); }

size_t TLogIdCache::Find(std::string_view key, uint32_t hash) const {
  const size_t mask = FSize - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const TSlot& s = FSlots[i];
    if (!s.Used) return i;
    if (s.Hash == hash && s.KeyLength == key.size() &&
        std::memcmp(FKeys.data() + s.KeyAt, key.data(), key.size()) == 0)
      return i;
  }
}

// Doesn't look at Used: a zeroed slot would match an empty key, so remembered indexes must be
// dropped whenever slots are cleared or moved.
bool TLogIdCache::Holds(size_t index, std::string_view key) const {
  if (index == kNone) return false;
  const TSlot& s = FSlots[index];
  return s.KeyLength == key.size() && std::memcmp(FKeys.data() + s.KeyAt, key.data(), key.size()) == 0;
}

void TLogIdCache::Rehash(size_t size) {
  FLastAdded = FLastFound = kNone;  // the slots move
  std::unique_ptr<TSlot[], TFree> slots(static_cast<TSlot*>(std::calloc(size, sizeof(TSlot))));
  if (!slots) throw std::bad_alloc();
  const size_t mask = size - 1;
  for (size_t n = 0; n < FSize; ++n) {
    const TSlot& s = FSlots[n];
    if (!s.Used) continue;
    // Stored keys are distinct, so the first free slot will do and no text is compared.
    size_t i = s.Hash & mask;
    while (slots[i].Used) i = (i + 1) & mask;
    slots[i] = s;
  }
  FSlots = std::move(slots);
  FSize = size;
}

void TLogIdCache::Reserve(size_t keys) {
  // For 5000 keys, 4096 doubles to 16384, the first size not below 10000.
  size_t size = FSize ? FSize : kFirstSize;
  while (keys * 2 > size) size *= 2;
  if (size > FSize) Rehash(size);
  FKeys.reserve(keys * 38);  // the length of an ID in braces
}

void TLogIdCache::Add(std::string_view key, int32_t instanceID, int64_t logID) {
  // With 4096 slots, the call that finds 2048 keys stored doubles the table, even if its key is
  // already there.
  if ((FCount + 1) * 2 > FSize) Rehash(FSize ? FSize * 2 : kFirstSize);
  const uint32_t hash = HashOf(key);
  const size_t index = Find(key, hash);
  FLastAdded = index;
  TSlot& s = FSlots[index];
  if (!s.Used) {
    s.Used = true;
    s.Hash = hash;
    // An offset, not a pointer, since appending may move the buffer.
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
  if (FCount > 0) std::memset(static_cast<void*>(FSlots.get()), 0, FSize * sizeof(TSlot));
  FKeys.clear();
  FCount = 0;
  FLastAdded = FLastFound = kNone;
}

}  // namespace Kestro::Core
