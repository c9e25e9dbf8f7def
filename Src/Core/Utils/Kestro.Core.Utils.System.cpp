/*
 * Wraps small system queries and conversions as static routines that share no state. The processor
 * and address queries report failure by value, as 0 or a fixed text. Interface references taken
 * here as raw pointers must be released here too, one release for each.
 */
#include "Core/Utils/Kestro.Core.Utils.System.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cfenv>
#include <cstring>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"

namespace Kestro::Core {

namespace {

// The fixed system colours the engine reports (COLORREF, 0x00BBGGRR), indexed
// by the system colour number (COLOR_SCROLLBAR 0 ... COLOR_MENUBAR 30).
constexpr uint32_t SystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

}  // namespace

std::string TSystemUtils::NewGUIDString() { return TGUID::NewGuid().ToString(); }

void TSystemUtils::TurnOffFloatingPointExceptions() {
#if defined(__GLIBC__)
  // Changes only the calling thread's floating-point environment; threads already running keep
  // theirs.
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

void* TSystemUtils::ReferenceIUnknown(IInterface* intf) {
  if (intf) intf->AddRef();
  return intf;
}

void TSystemUtils::ReleaseIUnknown(void* p) {
  // The cast needs the exact pointer ReferenceIUnknown returned: a void pointer made from a
  // derived class may hold another address.
  if (p) static_cast<IInterface*>(p)->Release();
}

uint32_t TSystemUtils::GetRGBColor(TColor colour) {
  if (colour == clNone) return 0xFFFFFFFFu;
  if (colour == clDefault) return 0xFF000000u;
  auto value = static_cast<uint32_t>(colour);
  // Only the low byte picks the entry: 0x8000000D gives entry 13, 0xD77800, while 0x8000001F is
  // past the 31 entries and gives 0.
  if ((value & 0xFF000000u) == 0x80000000u) {
    uint32_t index = value & 0xFF;
    return index < std::size(SystemColors) ? SystemColors[index] : 0;
  }
  return value;
}

uint32_t TSystemUtils::GetSystemProcessorAffinity() {
  long n = ::sysconf(_SC_NPROCESSORS_CONF);
  if (n <= 0) return 0;
  // Shifting a 32-bit value by 32 or more is undefined, so large counts saturate; 4 processors
  // give 0xF.
  if (n >= 32) return 0xFFFFFFFFu;
  return (uint32_t{1} << n) - 1;
}

std::string TSystemUtils::GetComputerName() { return Utf16Copy(TWindowsUtils::MachineName(), 1, 15); }

std::string TSystemUtils::GetIPAddress() {
  char host[256] = {};
  // The last byte stays out of reach, so a truncated name still ends in zero.
  if (::gethostname(host, sizeof host - 1) != 0) return "Unable to detect.";
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  struct addrinfo* list = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return "Unable to detect.";
  char text[INET_ADDRSTRLEN] = {};
  std::string result = "Unable to detect.";
  auto* addr = reinterpret_cast<struct sockaddr_in*>(list->ai_addr);
  if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text)) result = text;
  ::freeaddrinfo(list);
  return result;
}

}  // namespace Kestro::Core
