// The last log row written for each action: action id (exact text) ->
// (instance, log id). One entry per action, so only the newest instance is
// remembered.
//
// Every row a run writes asks it once or twice, so it is one flat table with
// open addressing and the key texts side by side in one buffer: an entry
// costs no allocation of its own, and a look-up no more than one hash and
// one comparison in the common case. Most questions are about the action
// just started or its list, so the last two slots used are tried first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Kestro::Core {

class TLogIdCache {
 public:
  TLogIdCache() = default;
  TLogIdCache(const TLogIdCache&) = delete;
  TLogIdCache& operator=(const TLogIdCache&) = delete;

  void Add(std::string_view key, int32_t instanceID, int64_t logID);
  // Makes room for `keys` keys in all without growing again.
  void Reserve(size_t keys);
  // The cached log id when the entry's instance equals `instanceID`, else -1.
  int64_t TestCache(std::string_view actionID, int32_t instanceID) const;
  void Clear();
  size_t Count() const { return FCount; }

 private:
  // All zero: unused. A used slot has Used set (a key may be empty).
  struct TSlot {
    int64_t LogID;
    uint32_t Hash;  // the low half of the key's hash
    uint32_t KeyAt;
    uint32_t KeyLength : 31;
    uint32_t Used : 1;
    int32_t InstanceID;
  };
  static_assert(sizeof(TSlot) == 24);
  struct TFree {
    void operator()(TSlot* slots) const noexcept;
  };
  // The slot of `key`, or the empty slot where it would go.
  size_t Find(std::string_view key, uint32_t hash) const;
  // The used slot `index` when it holds `key`.
  bool Holds(size_t index, std::string_view key) const;
  // Moves the used slots into a zeroed table of `size` slots.
  void Rehash(size_t size);

  std::unique_ptr<TSlot[], TFree> FSlots;  // FSize slots
  size_t FSize = 0;                        // 0 or a power of two; the table is at most half full
  std::string FKeys;                       // the key texts, one after the other
  size_t FCount = 0;
  static constexpr size_t kNone = ~size_t{0};
  mutable size_t FLastAdded = kNone, FLastFound = kNone;  // slots; kNone when unknown
};

}  // namespace Kestro::Core
