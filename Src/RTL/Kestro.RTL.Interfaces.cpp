#include "RTL/Kestro.RTL.Interfaces.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

TGUID TGUID::NewGuid() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError("Could not read the system's random source");
    }
    got += static_cast<size_t>(n);
  }
  TGUID g;
  g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>(((bytes[6] << 8) | bytes[7]) & 0x0FFF) | 0x4000;  // version 4
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string TGUID::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3,
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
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
