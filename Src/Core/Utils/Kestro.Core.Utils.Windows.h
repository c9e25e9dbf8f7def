// Identity and session facts: machine and user names, administrator and
// elevation tests (from the effective user: root is the administrator and
// runs elevated), and an elapsed-time helper over the 32-bit tick count.
#pragma once

#include <cstdint>
#include <string>

namespace Kestro::Core {

class TWindowsUtils {
 public:
  TWindowsUtils() = delete;

  // Major version above 5: false on Linux.
  static bool IsVista();
  static bool IsRemoteSession();
  // The host name.
  static std::string MachineName();
  // The effective user's login name.
  static std::string WindowsUserID();
  // The effective user is root.
  static bool IsAdministrator();
  // False: Linux has no "Power Users".
  static bool IsPowerUser();
  static bool IsAdminOrPowerUser();
  // The effective user is root (tested once).
  static bool IsElevated();
  // False: there is no WOW64 layer.
  static bool IsWin64();
  // Milliseconds from `lastTick` to the current tick count, as the unsigned
  // 32-bit difference (right across the counter's wrap).
  static uint32_t GetElapsedTime(uint32_t lastTick);
  static uint32_t GetElapsedTime(uint32_t lastTick, uint32_t nowTick) { return nowTick - lastTick; }
};

}  // namespace Kestro::Core
