#include "Core/Utils/Kestro.Core.Utils.IoC.Container.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Eight bytes at once with A-Z mapped to a-z (other bytes, non-ASCII ones
// included, unchanged).
inline std::uint64_t LowerAZ8(std::uint64_t x) noexcept {
  const std::uint64_t low7 = x & 0x7f7f7f7f7f7f7f7full;
  const std::uint64_t atLeastA = low7 + 0x3f3f3f3f3f3f3f3full;     // high bit set from 'A' on
  const std::uint64_t aboveZ = low7 + 0x2525252525252525ull;       // high bit set after 'Z'
  const std::uint64_t upper = ~x & (atLeastA ^ aboveZ) & 0x8080808080808080ull;
  return x | (upper >> 2);
}

// Byte `i` on of `s` as a word, zero-filled after the end.
inline std::uint64_t WordAt(std::string_view s, size_t i) noexcept {
  const char* p = s.data() + i;
  const size_t n = s.size() - i;
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p, 8);
  } else if (n >= 4) {
    // Two loads of four that overlap in the middle: the shared bytes are
    // the same in both.
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | (std::uint64_t(hi) << (8 * (n - 4)));
  } else if (n > 0) {
    auto byte = [p](size_t k) { return std::uint64_t(static_cast<unsigned char>(p[k])) << (8 * k); };
    w = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return w;
}

// Keys compare and hash without regard to the case of A-Z, so that a look-up
// needs no lower-cased copy of the name it is given; both work a word at a
// time, as every resolution pays for them.
// Not declared noexcept: the table then keeps each key's hash, so that a
// look-up compares names only where the hashes agree.
struct TKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    for (size_t i = 0; i < s.size(); i += 8) {
      h = (h ^ LowerAZ8(WordAt(s, i))) * 0xff51afd7ed558ccdull;
      h ^= h >> 29;
    }
    return static_cast<size_t>(h);
  }
};

struct TKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i += 8)
      if (LowerAZ8(WordAt(a, i)) != LowerAZ8(WordAt(b, i))) return false;
    return true;
  }
};

using TRegistry = std::unordered_map<std::string, std::shared_ptr<TIoCRegistration>, TKeyHash, TKeyEqual>;

struct TContainerState {
  // Guards `Registry` and every registration's `Instance`; held for map
  // operations and reference copies only. Look-ups share it; changes hold
  // it alone.
  std::shared_mutex StateLock;
  // Held while objects are created (re-entered by constructors that
  // resolve services).
  std::recursive_mutex CreateLock;
  // Built on first use, dropped whole by ReleaseSingletons.
  std::unique_ptr<TRegistry> Registry;
};

TContainerState& State() {
  // Never destroyed: services may be resolved during static destruction.
  static auto* state = new TContainerState();
  return *state;
}

std::shared_ptr<TIoCRegistration> Find(TContainerState& s, std::string_view key) {
  if (!s.Registry) return nullptr;
  auto it = s.Registry->find(key);
  return it == s.Registry->end() ? nullptr : it->second;
}

[[noreturn]] void RaiseNotRegistered(const std::string& interfaceName) {
  throw EIoCResolutionException("No implementation registered for type " + interfaceName);
}

[[noreturn]] void RaiseNotImplemented(const std::string& interfaceName) {
  throw EIoCResolutionException("The Implementation registered for type " + interfaceName +
                                " does not actually implement " + interfaceName);
}

// Makes a new object for `reg` (the creation lock is held by the caller).
TRef<IInterface> CreateObject(const TIoCRegistration& reg) {
  if (reg.ImplClass) {
    TRef<IInterface> obj = TClassActivator::CreateInstance(*reg.ImplClass);
    if (!obj)
      throw EIoCResolutionException("The Implementation registered for type " + reg.InterfaceName +
                                    " has no parameterless constructor");
    return obj;
  }
  if (reg.ActivatorDelegate) {
    TRef<IInterface> obj = reg.ActivatorDelegate();
    if (!obj)
      throw EIoCResolutionException("The Activator Delegate registered for type " + reg.InterfaceName +
                                    " did not instantiate an instance");
    return obj;
  }
  RaiseNotRegistered(reg.InterfaceName);
}

}  // namespace

TRef<IInterface> TClassActivator::CreateInstance(const TClassReference& cls) {
  if (!cls.Create) return nullptr;
  return cls.Create();
}

std::string TIocContainer::MakeKey(std::string_view interfaceName, std::string_view name) {
  std::string key(interfaceName);
  if (!name.empty()) {
    key += '_';
    key += name;
  }
  return LowerCaseAZ(key);
}

void TIocContainer::Register(std::shared_ptr<TIoCRegistration> registration, const std::string& name) {
  std::string key = MakeKey(registration->InterfaceName, name);
  auto& s = State();
  std::lock_guard<std::shared_mutex> g(s.StateLock);
  if (!s.Registry) s.Registry = std::make_unique<TRegistry>();
  if (s.Registry->count(key))
    throw EIoCException("An implementation for type " + registration->InterfaceName + " with name " + name +
                        " is already registered with IoC");
  s.Registry->emplace(std::move(key), std::move(registration));
}

TRef<IInterface> TIocContainer::Resolve(const char* interfaceName, TInterfaceCaster cast, const std::string& name,
                                        void*& iface) {
  auto& s = State();
  // The unnamed key is the interface name itself (matched regardless of
  // case), so the common look-up builds no string.
  std::string namedKey;
  std::string_view key(interfaceName);
  if (!name.empty()) {
    namedKey = MakeKey(interfaceName, name);
    key = namedKey;
  }
  std::shared_ptr<TIoCRegistration> reg;
  TRef<IInterface> obj;
  {
    std::shared_lock<std::shared_mutex> g(s.StateLock);
    if (s.Registry) {
      auto it = s.Registry->find(key);
      if (it != s.Registry->end()) {
        const TIoCRegistration& found = *it->second;
        if (found.IsSingleton && found.Instance) {
          if (found.InstanceCaster == cast) {
            // The shared instance, already cast to this interface: the
            // registration itself need not be copied out.
            iface = found.InstanceInterface;
            return found.Instance;
          }
          obj = found.Instance;
        }
        reg = it->second;
      }
    }
  }
  if (!reg) RaiseNotRegistered(interfaceName);

  if (!obj) {
    std::lock_guard<std::recursive_mutex> create(s.CreateLock);
    if (reg->IsSingleton) {
      // Another thread may have made the instance while this one waited.
      std::shared_lock<std::shared_mutex> g(s.StateLock);
      obj = reg->Instance;
    }
    if (!obj) {
      TRef<IInterface> created = CreateObject(*reg);
      if (reg->IsSingleton) {
        std::lock_guard<std::shared_mutex> g(s.StateLock);
        // A constructor that resolved this same service again has already
        // stored one; keep that one (`created` then dies outside the lock).
        if (!reg->Instance) {
          reg->Instance = created;
          void* cached = cast(created.Get());
          reg->InstanceCaster = cached ? cast : nullptr;
          reg->InstanceInterface = cached;
        }
        obj = reg->Instance;
      } else {
        obj = std::move(created);
      }
    }
  }

  iface = cast(obj.Get());
  if (!iface) RaiseNotImplemented(reg->InterfaceName);
  return obj;
}

void TIocContainer::ReleaseSingleton(const char* interfaceName) {
  auto& s = State();
  TRef<IInterface> dropped;
  {
    std::lock_guard<std::shared_mutex> g(s.StateLock);
    auto reg = Find(s, interfaceName);
    if (!reg) RaiseNotRegistered(interfaceName);
    if (reg->IsSingleton) {
      dropped = std::move(reg->Instance);
      reg->InstanceCaster = nullptr;
      reg->InstanceInterface = nullptr;
    }
  }
  // The instance dies here when nobody else holds it, outside the lock, as
  // its destructor may use the container.
}

bool TIocContainer::IsRegistered(const char* interfaceName, const std::string& name) {
  auto& s = State();
  std::shared_lock<std::shared_mutex> g(s.StateLock);
  return Find(s, MakeKey(interfaceName, name)) != nullptr;
}

void TIocContainer::ReleaseSingletons() {
  auto& s = State();
  std::unique_ptr<TRegistry> dropped;
  {
    std::lock_guard<std::shared_mutex> g(s.StateLock);
    dropped = std::move(s.Registry);
  }
}

}  // namespace Kestro::Core
