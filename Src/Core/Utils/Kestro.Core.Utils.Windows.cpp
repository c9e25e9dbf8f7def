/*
 * Answers questions about the host, the effective user and the session, partly from POSIX calls
 * and partly from the constants in WindowsFacts.
 */
#include "Core/Utils/Kestro.Core.Utils.Windows.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "RTL/Kestro.RTL.Sync.h"
#include "Platform/System/Kestro.Platform.WindowsFacts.h"

namespace Kestro::Core {

namespace Facts = Kestro::Platform::WindowsFacts;

bool TWindowsUtils::IsVista() { return Facts::OSMajorVersion > 5; }
bool TWindowsUtils::IsRemoteSession() { return Facts::IsRemoteSession; }

std::string TWindowsUtils::MachineName() {
  char buf[256] = {};
  // One byte is held back from the zeroed buffer, so even a cut name ends in a null. Failure gives
  // an empty name.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string TWindowsUtils::WindowsUserID() {
  struct passwd pw;
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  // The call returns 0 with a null result for a user without an entry; such a user gets the
  // numeric id as text.
  if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
    return result->pw_name;
  return std::to_string(::geteuid());
}

bool TWindowsUtils::IsAdministrator() { return ::geteuid() == 0; }
bool TWindowsUtils::IsPowerUser() { return Facts::IsPowerUser; }
bool TWindowsUtils::IsAdminOrPowerUser() { return IsAdministrator() || IsPowerUser(); }

bool TWindowsUtils::IsElevated() {
  // Unlike IsAdministrator, this keeps its first answer if the effective user changes later.
  static const bool elevated = ::geteuid() == 0;
  return elevated;
}

bool TWindowsUtils::IsWin64() { return Facts::IsWow64; }

uint32_t TWindowsUtils::GetElapsedTime(uint32_t lastTick) { return GetElapsedTime(lastTick, GetTickCount()); }

}  // namespace Kestro::Core
