// Small system routines: GUID text, floating-point exception masking, raw
// interface references, colours, processor affinity, host name and address.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// A colour value: 0x00BBGGRR, or 0x800000nn for system colour nn, or one of
// the two special values below.
using TColor = int32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

class TSystemUtils {
 public:
  TSystemUtils() = delete;

  static std::string NewGUIDString();
  // Masks every floating-point exception.
  static void TurnOffFloatingPointExceptions();
  // Adds one reference and hands the interface out as a raw pointer.
  static void* ReferenceIUnknown(IInterface* intf);
  // Drops one reference of a raw interface pointer (null is ignored).
  static void ReleaseIUnknown(void* p);
  // The colour as RGB (system colours looked up in the default table);
  // clNone gives 0xFFFFFFFF and clDefault 0xFF000000.
  static uint32_t GetRGBColor(TColor colour);
  // Stores the invalid marker 1 in the variable, then frees the object.
  template <class T>
  static void FreeAndInvalidate(T*& obj) {
    T* p = obj;
    obj = reinterpret_cast<T*>(uintptr_t{1});
    delete p;
  }
  // A 32-bit mask with one bit for each of the system's processors (0 on
  // failure).
  static uint32_t GetSystemProcessorAffinity();
  // The host name, at most 15 characters (the NetBIOS limit).
  static std::string GetComputerName();
  // The first IPv4 address of the host name, dotted; "Unable to detect." on
  // any failure.
  static std::string GetIPAddress();
};

}  // namespace Kestro::Core
