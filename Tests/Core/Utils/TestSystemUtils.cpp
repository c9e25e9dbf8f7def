/*
 * Checks the system helpers on Linux, in places against what the system itself reports through
 * calls such as geteuid and gethostname. Tests that touch the disk work in a TTempFolder of their
 * own and pass nothing on to one another. Those that use the registry store first point
 * XDG_CONFIG_HOME elsewhere, which has to happen before the first registry call, because the
 * store's files live below that folder. Values are then written through one function and read back
 * through others, so a test covers both directions.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <regex>
#include <thread>

#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Utils/Kestro.Core.Utils.Bitmap.h"
#include "Core/Utils/Kestro.Core.Utils.FileDate.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Core/Utils/Kestro.Core.Utils.OSInfo.h"
#include "Core/Utils/Kestro.Core.Utils.System.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "Platform/System/Kestro.Platform.WoW64Redirect.h"

using namespace Kestro::Core;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

TEST(TWindowsUtils, ElapsedTimeWrapsAtThirtyTwoBits) {
  // The tick count wraps to 0 after 0xFFFFFFFF. From 0xFFFFFFF0 it takes 16 ticks to reach 0 and
  // 16 more to reach 0x10, so the unsigned difference is 32.
  EXPECT_EQ(TWindowsUtils::GetElapsedTime(0xFFFFFFF0u, 0x10u), 32u);
  EXPECT_EQ(TWindowsUtils::GetElapsedTime(100u, 250u), 150u);
  EXPECT_LT(TWindowsUtils::GetElapsedTime(GetTickCount()), 1000u);
}

TEST(TWindowsUtils, IdentityComesFromTheEffectiveUser) {
  // Comparing with geteuid rather than a fixed answer lets the test pass both for root and for an
  // ordinary user.
  EXPECT_EQ(TWindowsUtils::IsAdministrator(), ::geteuid() == 0);
  EXPECT_EQ(TWindowsUtils::IsElevated(), ::geteuid() == 0);
  EXPECT_FALSE(TWindowsUtils::IsPowerUser());
  EXPECT_EQ(TWindowsUtils::IsAdminOrPowerUser(), ::geteuid() == 0);
  EXPECT_FALSE(TWindowsUtils::WindowsUserID().empty());
  if (::geteuid() == 0) {
    EXPECT_EQ(TWindowsUtils::WindowsUserID(), "root");
  }
  // The zeroed buffer and the length of one byte less than its size keep the last byte zero, so a
  // host name that was cut is still terminated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(TWindowsUtils::MachineName(), host);
  // This name is limited to 15 characters: a host name of 20 loses its last 5, while a shorter one
  // stays whole because substr stops at the end.
  EXPECT_EQ(TSystemUtils::GetComputerName(), std::string(host).substr(0, 15));
  EXPECT_FALSE(TWindowsUtils::IsWin64());
  EXPECT_FALSE(TWindowsUtils::IsVista());
}

TEST(TOSInfo, LinuxIsNoWindowsProduct) {
  EXPECT_FALSE(TOSInfo::IsWin9x());
  EXPECT_FALSE(TOSInfo::IsWinNT());
  EXPECT_EQ(TOSInfo::Product(), osUnknown);
  EXPECT_EQ(TOSInfo::ProductType(), ptNA);
  EXPECT_FALSE(TOSInfo::IsServer());
  EXPECT_EQ(TOSInfo::ServicePack(), "");
  EXPECT_EQ(TOSInfo::Edition(), "");
  EXPECT_FALSE(TOSInfo::IsWOW64());
  // All 32 bits are asked for at once, so false shows that no suite bit is reported.
  EXPECT_FALSE(TOSInfo::CheckSuite(0xFFFFFFFFu));
  EXPECT_GT(TOSInfo::BuildNumber(), 10000);  // kernel 1.0 or later
}

TEST(TOSInfo, NT4ProductTypeReadsTheRegistryStore) {
  TTempFolder tmp;
  TScopedEnv config("XDG_CONFIG_HOME", tmp.Path());
  // The folder is still empty here, so a missing value gives ptUnknown, the same answer as an
  // unrecognised text such as "other" below.
  EXPECT_EQ(TOSInfo::GetNT4ProductType(), ptUnknown);
  const std::string value = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions\\ProductType";
  const std::pair<const char*, TOSProductType> table[] = {
      {"WinNT", ptNTWorkstation}, {"LANMANNT", ptNTServer}, {"servernt", ptNTAdvancedServer}, {"other", ptUnknown}};
  for (const auto& [text, type] : table) {
    // Each pass overwrites the same value, so the read that follows must see the new text and not
    // an answer kept from the pass before.
    ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, value, text));
    EXPECT_EQ(TOSInfo::GetNT4ProductType(), type) << text;
  }
}

TEST(TSystemUtils, ColoursAndReferences) {
  EXPECT_EQ(TSystemUtils::GetRGBColor(clNone), 0xFFFFFFFFu);
  EXPECT_EQ(TSystemUtils::GetRGBColor(clDefault), 0xFF000000u);
  // With a zero top byte the number is already a colour and passes through unchanged. With 0x80 on
  // top, as below, the low byte is an index into the system colours.
  EXPECT_EQ(TSystemUtils::GetRGBColor(0x00123456), 0x00123456u);
  EXPECT_EQ(TSystemUtils::GetRGBColor(static_cast<TColor>(0x80000005u)), 0xFFFFFFu);  // clWindow
  EXPECT_EQ(TSystemUtils::GetRGBColor(static_cast<TColor>(0x8000000Du)), 0xD77800u);  // clHighlight
  // Index 0xFF has no system colour behind it and gives 0 instead of an error.
  EXPECT_EQ(TSystemUtils::GetRGBColor(static_cast<TColor>(0x800000FFu)), 0u);

  auto obj = MakeObject<TWow64Redirect>();
  EXPECT_EQ(obj->GetRefCount(), 1);
  // The untyped pointer carries a reference of its own, which raises the count from 1 to 2. It
  // must go to ReleaseIUnknown once, or the object would never be freed.
  void* raw = TSystemUtils::ReferenceIUnknown(static_cast<IWow64Redirect*>(obj.Get()));
  EXPECT_EQ(obj->GetRefCount(), 2);
  TSystemUtils::ReleaseIUnknown(raw);
  EXPECT_EQ(obj->GetRefCount(), 1);

  struct TPlain {};
  TPlain* p = new TPlain;
  // The call changes the caller's variable, leaving the address 1 and not null, so a later null
  // check does not show that the object is gone.
  TSystemUtils::FreeAndInvalidate(p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 1u);

  EXPECT_NE(TSystemUtils::GetSystemProcessorAffinity(), 0u);
  std::string ip = TSystemUtils::GetIPAddress();
  // A machine without a usable network gives the fixed text. The pattern checks only the shape of
  // four dotted numbers, not that each is at most 255.
  EXPECT_TRUE(ip == "Unable to detect." || std::regex_match(ip, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << ip;
  TSystemUtils::TurnOffFloatingPointExceptions();
  // Being volatile, the divisor is read at run time, so the compiler cannot work out the division
  // beforehand. With the exceptions off, it yields infinity instead of a signal.
  volatile double zero = 0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
}

TEST(TBitmapUtils, HexTextRoundTrip) {
  // The length of 15 is needed because the data holds zero bytes: without it the string would end
  // after the first three.
  TBitmap bmp{std::string("BM\x10\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\xFF", 15)};
  std::string text = TBitmapUtils::GetBitmapAsString(bmp);
  EXPECT_EQ(text, "424D100000000000000036000000FF");
  TBitmap back;
  TBitmapUtils::SetBitmapFromString(text + "7", back);  // an odd last digit is ignored
  EXPECT_EQ(back.Data, bmp.Data);
  EXPECT_THROW(TBitmapUtils::SetBitmapFromString("424DZZ", back), EConvertError);
  // These digits are valid hex, but the bytes do not start with "BM" (42 4D), so the failure is
  // about the graphic and not the conversion.
  EXPECT_THROW(TBitmapUtils::SetBitmapFromString("0000", back), EInvalidGraphic);
}

TEST(MiniReg, TypedValuesKeysAndEnumeration) {
  TTempFolder tmp;
  TScopedEnv config("XDG_CONFIG_HOME", tmp.Path());
  const HKEY root = HKEY_CURRENT_USER;
  // Two-byte and four-byte UTF-8 characters and the signs =, [, ] and % must all survive the trip
  // through the store's file.
  ASSERT_TRUE(RegSetString(root, "Software\\Maker\\Name", "é😀=[x]%"));
  ASSERT_TRUE(RegSetExpandString(root, "Software\\Maker\\Path", "$HOME/x"));
  // The explicit length keeps the zero byte between the two items in the string.
  ASSERT_TRUE(RegSetMultiString(root, "Software\\Maker\\List", std::string("a\0b", 3)));
  ASSERT_TRUE(RegSetDWORD(root, "Software\\Maker\\Count", 4294967295u));
  // The last part of the path names the value and the parts before it name the key, so this one
  // write also creates Sub and Deep.
  ASSERT_TRUE(RegSetString(root, "Software\\Maker\\Sub\\Deep\\V", "line1\r\nline2"));
  EXPECT_TRUE(std::filesystem::exists(tmp.File("Kestro/Registry/HKEY_CURRENT_USER.reg")));

  std::string s;
  uint32_t d = 0;
  EXPECT_TRUE(RegGetString(root, "software\\MAKER\\name", s));  // names without regard to case
  EXPECT_EQ(s, "é😀=[x]%");
  EXPECT_FALSE(RegGetExpandString(root, "Software\\Maker\\Name", s));  // type must match
  EXPECT_TRUE(RegGetExpandString(root, "Software\\Maker\\Path", s));
  EXPECT_EQ(s, "$HOME/x");
  EXPECT_TRUE(RegGetMultiString(root, "Software\\Maker\\List", s));
  EXPECT_EQ(s, std::string("a\0b", 3));
  EXPECT_TRUE(RegGetDWORD(root, "Software\\Maker\\Count", d));
  EXPECT_EQ(d, 4294967295u);
  EXPECT_FALSE(RegGetDWORD(root, "Software\\Maker\\Name", d));
  EXPECT_TRUE(RegGetString(root, "Software\\Maker\\Sub\\Deep\\V", s));
  EXPECT_EQ(s, "line1\r\nline2");

  EXPECT_EQ(RegGetValueType(root, "Software\\Maker\\Count"), REG_DWORD);
  // A missing value has type 0, so the caller needs no separate existence check.
  EXPECT_EQ(RegGetValueType(root, "Software\\Maker\\None"), 0u);
  EXPECT_TRUE(RegValueExists(root, "Software\\Maker\\List"));
  // Whatever follows the last backslash is taken as a value name and ignored. "Sub\" therefore
  // asks about Sub, and "Deep\anything" is true although Deep has no such value.
  EXPECT_TRUE(RegKeyExists(root, "Software\\Maker\\Sub\\"));
  EXPECT_TRUE(RegKeyExists(root, "Software\\Maker\\Sub\\Deep\\anything"));
  EXPECT_FALSE(RegKeyExists(root, "Software\\Other\\x"));

  std::string list;
  EXPECT_TRUE(RegEnumValues(root, "Software\\Maker", list));
  // Names come in the order they were written, joined by CR LF with none at the end. V is absent
  // because it belongs to a deeper key.
  EXPECT_EQ(list, "Name\r\nPath\r\nList\r\nCount");
  EXPECT_TRUE(RegEnumKeys(root, "Software\\Maker", list));
  EXPECT_EQ(list, "Sub");
  EXPECT_FALSE(RegEnumKeys(root, "Software\\Nothing", list));

  // Keys must be removed from the inside out: Sub is refused while it contains Deep, and succeeds
  // once Deep is gone.
  EXPECT_FALSE(RegDelKey(root, "Software\\Maker\\Sub"));  // it has a sub-key
  EXPECT_TRUE(RegDelValue(root, "Software\\Maker\\Sub\\Deep\\V"));
  EXPECT_FALSE(RegDelValue(root, "Software\\Maker\\Sub\\Deep\\V"));
  EXPECT_TRUE(RegDelKey(root, "Software\\Maker\\Sub\\Deep"));
  EXPECT_TRUE(RegDelKey(root, "Software\\Maker\\Sub"));
  EXPECT_FALSE(RegKeyExists(root, "Software\\Maker\\Sub\\"));
  EXPECT_TRUE(RegGetString(root, "Software\\Maker\\Name", s));  // the rest is untouched

  // Roots are separate stores.
  EXPECT_FALSE(RegValueExists(HKEY_LOCAL_MACHINE, "Software\\Maker\\Name"));
  EXPECT_FALSE(RegSetString(0x12345678u, "a\\b", "x"));
}

TEST(MiniReg, AStoreThatCannotBeWrittenGivesFalse) {
  // Nobody can create a folder under /proc, not even root, so the write fails whoever runs the
  // test.
  TScopedEnv config("XDG_CONFIG_HOME", std::string("/proc/no-such-dir"));
  EXPECT_FALSE(RegSetString(HKEY_CURRENT_USER, "a\\b", "x"));
  std::string s;
  EXPECT_FALSE(RegGetString(HKEY_CURRENT_USER, "a\\b", s));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "a\\b"));
}

TEST(FileDate, ModifiedOnlyChangesTheLastWriteTime) {
  TTempFolder tmp;
  const std::string file = tmp.File("f.txt");
  WriteBytes(file, "x");
  TDateTime created, modified, accessed;
  ASSERT_TRUE(GetFileTimes(file, created, modified, accessed));
  // A TDateTime counts days, so this tolerance is five seconds.
  EXPECT_NEAR(modified, Now(), 5.0 / SecsPerDay);

  const TDateTime stamp = EncodeDateTime(2016, 3, 5, 14, 7, 9, 45);
  ASSERT_TRUE(SetFileTimes(file, stamp, ftModified));
  TDateTime m2, a2, c2;
  ASSERT_TRUE(GetFileTimes(file, c2, m2, a2));
  // The stamp has 45 milliseconds, so a file time kept only to the second would miss this
  // half-millisecond tolerance.
  EXPECT_NEAR(m2, stamp, 0.5 / MSecsPerDay);
  EXPECT_DOUBLE_EQ(a2, accessed);
  TDateTime one;
  ASSERT_TRUE(GetFileTimes(file, one, ftModified));
  EXPECT_DOUBLE_EQ(one, m2);

  const TDateTime access = EncodeDateTime(2017, 1, 2, 3, 4, 5, 0);
  // A creation time of 0 means "leave it alone", which is why this call succeeds while the one
  // below with a real creation time fails.
  ASSERT_TRUE(SetFileTimes(file, 0, stamp, access));
  ASSERT_TRUE(GetFileTimes(file, one, ftAccessed));
  EXPECT_NEAR(one, access, 0.5 / MSecsPerDay);

  // Linux cannot set a creation time.
  EXPECT_FALSE(SetFileTimes(file, stamp, ftCreated));
  EXPECT_FALSE(SetFileTimes(file, stamp, stamp, stamp));

  EXPECT_FALSE(GetFileTimes(tmp.File("none"), created, modified, accessed));
  // Both variables held real times from the first call, so the zeros show that a failed read
  // resets its outputs.
  EXPECT_EQ(created, 0);
  EXPECT_EQ(modified, 0);
  EXPECT_FALSE(SetFileTimes(tmp.File("none"), stamp, ftModified));
}

// Reading or setting the times of a named pipe must not wait for a process at
// its other end. Should the call wait anyway, a helper opens the other end
// after a while, so that the test fails instead of hanging.
TEST(FileDate, ANamedPipeNeverBlocks) {
  TTempFolder tmp;
  const std::string fifo = tmp.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs the call on this thread while a helper waits up to 500 times 10 ms, about five seconds.
  // The result is true when the call came back without the helper stepping in.
  auto withRescue = [&](int otherEnd, const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      rescued = true;
      // O_NONBLOCK keeps the helper from getting stuck itself. Opening for writing then fails if
      // no reader is there, hence the check of fd.
      int fd = ::open(fifo.c_str(), otherEnd | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
    call();
    // This must be set before the join, or the helper would sit out its full wait and count as a
    // rescue.
    done = true;
    rescue.join();
    return !rescued.load();
  };
  TDateTime created, modified, accessed;
  // Opening a pipe for reading waits for a writer and opening it for writing waits for a reader,
  // so each rescue uses the opposite end.
  EXPECT_TRUE(withRescue(O_WRONLY, [&] { GetFileTimes(fifo, created, modified, accessed); }));
  EXPECT_TRUE(withRescue(O_RDONLY, [&] { SetFileTimes(fifo, Now(), ftModified); }));
}

}  // namespace
