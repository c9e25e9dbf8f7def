// Operating-system facts. The engine asks them in Windows terms; on Linux
// they get the fixed answers of Kestro.Platform.WindowsFacts.h (no Windows
// product, edition or service pack), except the build number, which is the
// running kernel's.
#pragma once

#include <cstdint>
#include <string>

namespace Kestro::Core {

enum TOSProduct { osUnknown, osWin95, osWin98, osWinMe, osWinNT4, osWin2000, osWinXP, osWinServer2003 };
enum TOSProductType { ptNA, ptUnknown, ptNTWorkstation, ptNTServer, ptNTDomainController, ptNTAdvancedServer };

class TOSInfo {
 public:
  TOSInfo() = delete;

  static bool IsWin9x();
  static bool IsWinNT();
  static TOSProduct Product();
  static TOSProductType ProductType();
  // "ProductType" under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\ProductOptions
  // in the registry store: "WINNT", "LANMANNT", "SERVERNT" (any case).
  static TOSProductType GetNT4ProductType();
  static bool IsServer();
  static bool IsMediaCenter();
  static bool IsTablet();
  static bool IsNT4SP6a();
  static std::string ServicePack();
  static int ServicePackMajor();
  static int ServicePackMinor();
  // The kernel release as major * 10000 + minor * 100 + patch.
  static int BuildNumber();
  static bool CheckSuite(uint32_t mask);
  static bool IsWOW64();
  static std::string Edition();
};

}  // namespace Kestro::Core
