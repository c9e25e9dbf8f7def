// The object model of the engine: GUIDs, the counted base interface
// `IInterface`, the intrusive smart pointer `TRef<T>` and the counted base
// class `TInterfacedObject`.
//
// How to declare an interface:
//
//   class IFoo : public virtual IInterface {
//    public:
//     KS_INTERFACE(IFoo, "{01234567-89AB-CDEF-0123-456789ABCDEF}")
//     virtual void Bar() = 0;
//   };
//
// How to declare and create an implementing class:
//
//   class TFoo : public TInterfacedObject, public IFoo { ... };
//   TRef<IFoo> foo = MakeObject<TFoo>(args...);
//
// Objects must be created with `MakeObject`: it runs the construction guard
// (the count starts at 1 so that references taken inside constructors and
// `AfterConstruction` cannot destroy the object), then the virtual
// `AfterConstruction` step, where a class may call virtual methods safely,
// and hands the guard's count to the reference it returns. An object lives
// while a `TRef` holds it; nobody deletes it by hand.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Kestro::Core {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

// A 128-bit GUID: one 32-bit, two 16-bit and eight 8-bit fields.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required).
  // Usable at compile time for interface IDs; an invalid text fails to
  // compile there and throws EConvertError at run time.
  static constexpr TGUID FromString(std::string_view text);
  static bool TryFromString(std::string_view text, TGUID& out) noexcept;
  // A new random (version 4) GUID from the kernel's random source.
  static TGUID NewGuid();
  // A new random (version 4) GUID naming an object: from a generator of this
  // thread seeded once from the kernel (and again in a forked child), so
  // making many objects costs no system call each. Unique like NewGuid, but
  // its values can be guessed from earlier ones: never use it for a secret,
  // a token or the name of a file another user could make first.
  static TGUID NewIdentity();
  static constexpr TGUID Empty() { return TGUID{}; }

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
  std::string ToString() const;
  constexpr bool IsEmpty() const {
    if (D1 != 0 || D2 != 0 || D3 != 0) return false;
    for (uint8_t b : D4)
      if (b != 0) return false;
    return true;
  }

  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1) return a.D1 < b.D1;
    if (a.D2 != b.D2) return a.D2 < b.D2;
    if (a.D3 != b.D3) return a.D3 < b.D3;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return a.D4[i] < b.D4[i];
    return false;
  }
};

struct TGUIDHash {
  size_t operator()(const TGUID& g) const noexcept;
};

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Returns false on malformed text.
constexpr bool ParseGuid(std::string_view s, TGUID& g) {
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
      s[19] != '-' || s[24] != '-')
    return false;
  auto hex = [&](size_t pos, size_t len, uint64_t& v) {
    v = 0;
    for (size_t i = 0; i < len; ++i) {
      int d = HexDigit(s[pos + i]);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t v = 0;
  if (!hex(1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!hex(10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!hex(15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  if (!hex(20, 2, v)) return false;
  g.D4[0] = static_cast<uint8_t>(v);
  if (!hex(22, 2, v)) return false;
  g.D4[1] = static_cast<uint8_t>(v);
  for (int i = 0; i < 6; ++i) {
    if (!hex(25 + static_cast<size_t>(i) * 2, 2, v)) return false;
    g.D4[2 + i] = static_cast<uint8_t>(v);
  }
  return true;
}
[[noreturn]] void ThrowBadGuid(std::string_view text);
}  // namespace detail

constexpr TGUID TGUID::FromString(std::string_view text) {
  TGUID g;
  if (!detail::ParseGuid(text, g)) detail::ThrowBadGuid(text);
  return g;
}

// The base interface of every engine interface. Interfaces derive from it
// virtually, so that one object implementing several interfaces holds one
// reference count.
class IInterface {
 public:
  static constexpr TGUID IID = TGUID::FromString("{00000000-0000-0000-C000-000000000046}");
  static constexpr const char* InterfaceName = "IInterface";

  virtual int32_t AddRef() noexcept = 0;
  virtual int32_t Release() noexcept = 0;
  // Looks `iid` up among the interfaces the object implements; on success
  // stores the interface pointer in `*obj`, counts one reference and returns
  // S_OK, else returns E_NOINTERFACE.
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept = 0;

 protected:
  virtual ~IInterface() = default;
};

// Interface registry: maps an interface ID to the cast that yields it from
// any object, so that `QueryInterface` by GUID works for every declared
// interface without a hand-written table per class.
using TInterfaceCaster = void* (*)(IInterface*);
bool RegisterInterfaceCaster(const TGUID& iid, const char* name, TInterfaceCaster caster);
TInterfaceCaster FindInterfaceCaster(const TGUID& iid);
// The name of a registered interface ("" when unknown).
std::string InterfaceNameOf(const TGUID& iid);

template <class I>
void* CastToInterface(IInterface* p) {
  return static_cast<void*>(dynamic_cast<I*>(p));
}

// Declares the interface ID and name inside an interface class and registers
// the interface for GUID look-ups.
#define KS_INTERFACE(Name, GuidText)                                                        \
  static constexpr ::Kestro::Core::TGUID IID = ::Kestro::Core::TGUID::FromString(GuidText); \
  [[maybe_unused]] static constexpr const char* InterfaceName = #Name;                      \
  static inline const bool InterfaceRegistered_ = ::Kestro::Core::RegisterInterfaceCaster(  \
      IID, #Name, &::Kestro::Core::CastToInterface<Name>);

// An interface without its own GUID (generic interfaces): it has a name but
// cannot be found by GUID.
#define KS_INTERFACE_NOGUID(NameText)                                  \
  static constexpr ::Kestro::Core::TGUID IID = ::Kestro::Core::TGUID{}; \
  [[maybe_unused]] static constexpr const char* InterfaceName = NameText;

// Intrusive smart pointer over anything with AddRef/Release.
template <class T>
class TRef {
 public:
  using element_type = T;

  TRef() noexcept = default;
  TRef(std::nullptr_t) noexcept {}
  TRef(T* p) noexcept : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  TRef(const TRef& other) noexcept : FPtr(other.FPtr) {
    if (FPtr) FPtr->AddRef();
  }
  TRef(TRef&& other) noexcept : FPtr(other.FPtr) { other.FPtr = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRef(const TRef<U>& other) noexcept : FPtr(other.Get()) {
    if (FPtr) FPtr->AddRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRef(TRef<U>&& other) noexcept : FPtr(other.Detach()) {}
  ~TRef() {
    if (FPtr) FPtr->Release();
  }

  TRef& operator=(const TRef& other) noexcept {
    Reset(other.FPtr);
    return *this;
  }
  TRef& operator=(TRef&& other) noexcept {
    if (this != &other) {
      T* old = FPtr;
      FPtr = other.FPtr;
      other.FPtr = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  TRef& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  void Reset(T* p = nullptr) noexcept {
    if (p) p->AddRef();
    T* old = FPtr;
    FPtr = p;
    if (old) old->Release();
  }
  // Takes over a pointer whose reference was already counted.
  static TRef Adopt(T* p) noexcept {
    TRef r;
    r.FPtr = p;
    return r;
  }
  // Gives up the pointer without releasing it.
  T* Detach() noexcept {
    T* p = FPtr;
    FPtr = nullptr;
    return p;
  }

  T* Get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }

  // The same object seen through another interface or class; null when the
  // object does not implement it.
  template <class U>
  TRef<U> As() const noexcept {
    return TRef<U>(FPtr ? dynamic_cast<U*>(FPtr) : nullptr);
  }

  friend bool operator==(const TRef& a, const TRef& b) noexcept { return a.FPtr == b.FPtr; }
  friend bool operator==(const TRef& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }
  friend bool operator==(const TRef& a, const T* b) noexcept { return a.FPtr == b; }

 private:
  T* FPtr = nullptr;
};

// True when both references denote the same object, whatever interface each
// is seen through.
template <class A, class B>
bool SameObject(const TRef<A>& a, const TRef<B>& b) noexcept {
  if (!a || !b) return !a && !b;
  return dynamic_cast<const void*>(a.Get()) == dynamic_cast<const void*>(b.Get());
}

// `Supports(obj, out)`: the object seen as interface I.
template <class I, class T>
bool Supports(const TRef<T>& obj, TRef<I>& out) noexcept {
  out = obj.template As<I>();
  return static_cast<bool>(out);
}
template <class I, class T>
bool Supports(const TRef<T>& obj) noexcept {
  return obj && dynamic_cast<I*>(obj.Get()) != nullptr;
}
template <class I, class T>
bool Supports(T* obj) noexcept {
  return obj && dynamic_cast<I*>(obj) != nullptr;
}

// The counted base class. Bits 0-30 of the count hold the references; bit 31
// is set once when the count first reaches 0 so that references taken and
// dropped while the object is being destroyed never start a second
// destruction.
class TInterfacedObject : public virtual IInterface {
 public:
  static constexpr int32_t DestroyingFlag = static_cast<int32_t>(0x80000000u);

  int32_t AddRef() noexcept override;
  int32_t Release() noexcept override;
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;

  // The reference count without the destruction flag.
  int32_t GetRefCount() const noexcept { return FRefCount.load() & 0x7FFFFFFF; }
  bool IsDestroying() const noexcept { return (FRefCount.load() & DestroyingFlag) != 0; }

  // Runs after the most-derived constructor (through MakeObject), under the
  // construction guard. Overrides must call the inherited step.
  virtual void AfterConstruction();
  // Runs just before the destructor, while the object is still whole.
  virtual void BeforeDestruction();

  // Name of the most-derived class (demangled C++ name unless a class
  // overrides it with the engine's spelling).
  virtual std::string ClassName() const;

 protected:
  TInterfacedObject() noexcept = default;
  ~TInterfacedObject() override = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  // Attempts to take a reference only while the object is alive (count above
  // 0 and no destruction flag). Used by weak references to upgrade safely.
  bool TryAddRefIfAlive() noexcept;

  std::atomic<int32_t> FRefCount{1};

  template <class T, class... A>
  friend TRef<T> MakeObject(A&&... args);
};

// Creates an object, runs its second construction step, and hands it out.
template <class T, class... A>
TRef<T> MakeObject(A&&... args) {
  T* p = new T(std::forward<A>(args)...);
  try {
    p->AfterConstruction();
  } catch (...) {
    delete p;
    throw;
  }
  // The construction guard's count becomes the returned reference's.
  return TRef<T>::Adopt(p);
}

// Makes an object and returns it through one of its interfaces.
template <class I, class T, class... A>
TRef<I> MakeInterface(A&&... args) {
  return TRef<I>(MakeObject<T>(std::forward<A>(args)...));
}

}  // namespace Kestro::Core

template <>
struct std::hash<Kestro::Core::TGUID> : Kestro::Core::TGUIDHash {};
