/*
 * Answers platform questions from the constants in WindowsFacts, the registry store and the
 * running kernel. The platform id gates the rest: Product, ProductType and ServicePack test it
 * through IsWin9x or IsWinNT before looking further, and IsServer builds on ProductType. Nothing
 * is cached here, so registry and kernel answers are fetched anew on each call, in any order.
 */
#include "Core/Utils/Kestro.Core.Utils.OSInfo.h"

#include <sys/utsname.h>

#include <cstdio>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Platform/System/Kestro.Platform.WindowsFacts.h"

namespace Kestro::Core {

namespace Facts = Kestro::Platform::WindowsFacts;

bool TOSInfo::IsWin9x() { return Facts::PlatformId == 1; }
bool TOSInfo::IsWinNT() { return Facts::PlatformId == 2; }

// Version 4.0 belongs to both osWin95 and osWinNT4, so the platform id is tested before the
// numbers; an unlisted pair gives osUnknown.
TOSProduct TOSInfo::Product() {
  const int major = Facts::OSMajorVersion, minor = Facts::OSMinorVersion;
  if (IsWin9x() && major == 4) {
    if (minor == 0) return osWin95;
    if (minor == 10) return osWin98;
    if (minor == 90) return osWinMe;
  }
  if (IsWinNT()) {
    if (major == 4 && minor == 0) return osWinNT4;
    if (major == 5 && minor == 0) return osWin2000;
    if (major == 5 && minor == 1) return osWinXP;
    if (major == 5 && minor == 2) return osWinServer2003;
  }
  return osUnknown;
}

TOSProductType TOSInfo::ProductType() {
  if (!IsWinNT()) return ptNA;
  // No extended version record on Linux.
  return GetNT4ProductType();
}

TOSProductType TOSInfo::GetNT4ProductType() {
  std::string value;
  if (!RegGetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions\\ProductType", value))
    return ptUnknown;
  if (SameTextAZ(value, "WINNT")) return ptNTWorkstation;
  if (SameTextAZ(value, "LANMANNT")) return ptNTServer;
  if (SameTextAZ(value, "SERVERNT")) return ptNTAdvancedServer;
  return ptUnknown;
}

// Off NT, ProductType gives ptNA without reading the registry, so this is false.
bool TOSInfo::IsServer() {
  TOSProductType t = ProductType();
  return t == ptNTServer || t == ptNTDomainController || t == ptNTAdvancedServer;
}

bool TOSInfo::IsMediaCenter() { return Facts::IsMediaCenter; }
bool TOSInfo::IsTablet() { return Facts::IsTablet; }
bool TOSInfo::IsNT4SP6a() {
  // There is no service-pack text on Linux; NT 4 is never the product.
  return Product() == osWinNT4 && SameTextAZ(Facts::ServicePackText, "Service Pack 6") &&
         RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009\\");
}

std::string TOSInfo::ServicePack() {
  if (IsWinNT()) return IsNT4SP6a() ? "Service Pack 6a" : std::string(Facts::ServicePackText);
  return {};
}
int TOSInfo::ServicePackMajor() { return Facts::ServicePackMajor; }
int TOSInfo::ServicePackMinor() { return Facts::ServicePackMinor; }

int TOSInfo::BuildNumber() {
  struct utsname u;
  if (::uname(&u) != 0) return 0;
  int major = 0, minor = 0, patch = 0;
  // Parsing stops at the first mismatch and leaves the remaining parts 0, so a suffix is ignored:
  // "6.8.12-generic" gives 60000 + 800 + 12 = 60812.
  std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
  return major * 10000 + minor * 100 + patch;
}

// One shared bit is enough; a mask of 0 gives false.
bool TOSInfo::CheckSuite(uint32_t mask) { return (Facts::SuiteMask & mask) != 0; }
bool TOSInfo::IsWOW64() { return Facts::IsWow64; }

// Editions exist only for Windows NT products; Linux is none of them.
std::string TOSInfo::Edition() { return {}; }

}  // namespace Kestro::Core
