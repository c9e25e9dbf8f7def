#include "RTL/Kestro.RTL.Interfaces.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

namespace detail {
void ThrowBadGuid(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
}
}  // namespace detail

bool TGUID::TryFromString(std::string_view text, TGUID& out) noexcept {
  TGUID g;
  if (!detail::ParseGuid(text, g)) return false;
  out = g;
  return true;
}

namespace {

void ReadKernelRandom(uint8_t* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError("Could not read the system's random source");
    }
    got += static_cast<size_t>(n);
  }
}

TGUID GuidFromBytes(const uint8_t* bytes) {
  TGUID g;
  g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>(((bytes[6] << 8) | bytes[7]) & 0x0FFF) | 0x4000;  // version 4
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

// Counts forks: a child process must not repeat the identities its parent
// draws after the fork, so every thread's generator is seeded again there.
std::atomic<uint64_t> ForkGeneration{0};
void CountFork() { ForkGeneration.fetch_add(1, std::memory_order_relaxed); }

// xoshiro256**: 256 bits of state, a period of 2^256 - 1; seeded from the
// kernel, so two threads or processes start at unrelated points.
struct TIdentityGenerator {
  uint64_t S[4] = {0, 0, 0, 0};
  uint64_t Generation = ~uint64_t{0};

  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t Next() {
    const uint64_t result = Rotl(S[1] * 5, 7) * 9;
    const uint64_t t = S[1] << 17;
    S[2] ^= S[0];
    S[3] ^= S[1];
    S[1] ^= S[2];
    S[0] ^= S[3];
    S[2] ^= t;
    S[3] = Rotl(S[3], 45);
    return result;
  }
  void SeedIfNeeded() {
    static const bool registered = (pthread_atfork(nullptr, nullptr, CountFork), true);
    (void)registered;
    uint64_t generation = ForkGeneration.load(std::memory_order_relaxed);
    if (generation == Generation) return;
    do ReadKernelRandom(reinterpret_cast<uint8_t*>(S), sizeof S);
    while ((S[0] | S[1] | S[2] | S[3]) == 0);
    Generation = generation;
  }
};

}  // namespace

TGUID TGUID::NewGuid() {
  uint8_t bytes[16];
  ReadKernelRandom(bytes, sizeof bytes);
  return GuidFromBytes(bytes);
}

TGUID TGUID::NewIdentity() {
  thread_local TIdentityGenerator generator;
  generator.SeedIfNeeded();
  uint64_t words[2] = {generator.Next(), generator.Next()};
  uint8_t bytes[16];
  std::memcpy(bytes, words, sizeof bytes);
  return GuidFromBytes(bytes);
}

std::string TGUID::ToString() const {
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", written digit by digit: this
  // names every object made, so it is kept off the formatted-print path.
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out(38, '-');
  size_t at = 0;
  auto put = [&](uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out[at++] = Hex[(value >> shift) & 0xF];
  };
  out[at++] = '{';
  put(D1, 8);
  ++at;
  put(D2, 4);
  ++at;
  put(D3, 4);
  ++at;
  put(D4[0], 2);
  put(D4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i) put(D4[i], 2);
  out[at] = '}';
  return out;
}

size_t TGUIDHash::operator()(const TGUID& g) const noexcept {
  size_t h = g.D1;
  h = h * 1000003u ^ g.D2;
  h = h * 1000003u ^ g.D3;
  for (uint8_t b : g.D4) h = h * 1000003u ^ b;
  return h;
}

namespace {
struct InterfaceEntry {
  const char* Name;
  TInterfaceCaster Caster;
};
struct InterfaceRegistry {
  std::mutex Lock;  // guards Entries
  std::unordered_map<TGUID, InterfaceEntry, TGUIDHash> Entries;
};
InterfaceRegistry& Registry() {
  // Never destroyed: interfaces may be queried during static destruction.
  static InterfaceRegistry* registry = new InterfaceRegistry();
  return *registry;
}
}  // namespace

bool RegisterInterfaceCaster(const TGUID& iid, const char* name, TInterfaceCaster caster) {
  if (iid.IsEmpty()) return false;
  auto& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Entries.try_emplace(iid, InterfaceEntry{name, caster});
  return true;
}

TInterfaceCaster FindInterfaceCaster(const TGUID& iid) {
  auto& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Entries.find(iid);
  return it == r.Entries.end() ? nullptr : it->second.Caster;
}

std::string InterfaceNameOf(const TGUID& iid) {
  auto& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Entries.find(iid);
  return it == r.Entries.end() ? std::string() : std::string(it->second.Name);
}

int32_t TInterfacedObject::AddRef() noexcept { return ++FRefCount; }

int32_t TInterfacedObject::Release() noexcept {
  int32_t now = --FRefCount;
  if (now != 0) return now;
  // At zero no other thread can change the count: strong references are
  // gone and weak ones refuse to upgrade a count of zero. So a plain store
  // marks the destruction, after which references taken and dropped by the
  // destructor's code never reach zero again.
  FRefCount.store(DestroyingFlag, std::memory_order_relaxed);
  BeforeDestruction();
  delete this;
  return 0;
}

bool TInterfacedObject::TryAddRefIfAlive() noexcept {
  int32_t v = FRefCount.load();
  for (;;) {
    if ((v & DestroyingFlag) != 0 || v <= 0) return false;
    if (FRefCount.compare_exchange_weak(v, v + 1)) return true;
  }
}

HRESULT TInterfacedObject::QueryInterface(const TGUID& iid, void** obj) noexcept {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  IInterface* self = this;
  void* result = nullptr;
  if (iid == IInterface::IID) {
    result = self;
  } else if (TInterfaceCaster caster = FindInterfaceCaster(iid)) {
    result = caster(self);
  }
  if (!result) return E_NOINTERFACE;
  AddRef();
  *obj = result;
  return S_OK;
}

void TInterfacedObject::AfterConstruction() {}

void TInterfacedObject::BeforeDestruction() {}

std::string TInterfacedObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                  std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  auto pos = name.rfind("::");
  if (pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

}  // namespace Kestro::Core
