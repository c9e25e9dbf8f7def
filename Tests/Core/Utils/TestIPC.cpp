// The notices between host processes: the hash of a project's file name,
// what a received message asks, and the notices reaching this process's
// listeners (the bus itself is tested with the platform layer).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.IPC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

using namespace Kestro::Core;
using KestroTest::TScopedEnv;
using KestroTest::TTempFolder;

namespace {

TEST(IPC, FileHashIsTheElfHashOfUtf16CodeUnits) {
  EXPECT_EQ(HashTextForIPC("abc"), 0x6783u);
  EXPECT_EQ(HashTextForIPC(""), 0u);
  EXPECT_EQ(HashTextForIPC("😀"), 0xE61D0u);  // units D83D DE00, not the UTF-8 bytes
  EXPECT_EQ(HashFileNameForIPC(""), 0u);
  EXPECT_EQ(HashFileNameForIPC("C:\\Proj\\A.rvp5"), HashFileNameForIPC("c:\\proj\\a.rvp5"));
  EXPECT_EQ(HashFileNameForIPC("C:\\Proj\\A.rvp5"), HashTextForIPC("c:\\proj\\a.rvp5"));
  EXPECT_EQ(HashFileNameForIPC("a.rvp5"), HashFileNameForIPC(TPathUtils::GetCurrentDir() + "/x/../a.rvp5"));
  EXPECT_NE(HashFileNameForIPC("/p/É.rvp5"), HashFileNameForIPC("/p/é.rvp5"));  // A-Z folding only
  // A long path makes the top nibble fold back in.
  EXPECT_EQ(HashTextForIPC("abcdefgh") & 0xF0000000u, 0u);
}

TEST(IPC, CheckingACloseRequest) {
  const std::string file = "/projects/Build.rvp5";
  const uint32_t hash = HashFileNameForIPC(file);
  struct TCase {
    TQXWindowMessage Message;
    TQXCloseMessageType Expected;
  };
  const TCase cases[] = {
      {{WM_QXCLOSENICELY, 8, hash}, qxCloseNiceMessage},
      {{WM_QXFORCECLOSE, 8, hash}, qxForceCloseMessage},
      {{WM_QXCLOSENICELY, 7, hash}, qxNotCloseMessage},        // our own broadcast
      {{WM_QXFORCECLOSE, 8, hash + 1}, qxNotCloseMessage},     // another file
      {{WM_QXRELOADPACKAGES, 8, hash}, qxNotCloseMessage},
      {{0x0010, 8, hash}, qxNotCloseMessage},
  };
  for (const auto& c : cases) EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(c.Message, file, 7), c.Expected);
  EXPECT_TRUE(QXMessageIsPackageReloadRequest({WM_QXRELOADPACKAGES, 0, 0}));
  EXPECT_FALSE(QXMessageIsPackageReloadRequest({WM_QXCLOSENICELY, 0, 0}));
  EXPECT_EQ(RegisterWindowMessage("runvale5 quiet close message"), WM_QXCLOSENICELY);
  EXPECT_GE(WM_QXCLOSENICELY, 0xC000u);
}

TEST(IPC, BroadcastReachesTheListenersOfThisProcess) {
  TTempFolder tmp;
  TScopedEnv dir("KESTRO_IPC_DIR", tmp.File("bus"));
  std::vector<TQXWindowMessage> got;
  {
    TQXMessageListener listener([&](const TQXWindowMessage& m) { got.push_back(m); });
    QXSendBroadcastCloseRequest("proj.rvp5", false, 7);
    QXSendBroadcastCloseRequest("proj.rvp5", true, 9);
    QXSendReloadPackagesMessage();
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(got[0], "proj.rvp5", 7), qxNotCloseMessage);
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(got[0], "proj.rvp5", 8), qxCloseNiceMessage);
  EXPECT_EQ(QXCheckForCloseCarrowmarkRequest(got[1], "proj.rvp5", 8), qxForceCloseMessage);
  EXPECT_TRUE(QXMessageIsPackageReloadRequest(got[2]));
  struct stat st;
  ASSERT_EQ(::stat(tmp.File("bus").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The listener's socket is gone with it.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.File("bus")));
}

}  // namespace
