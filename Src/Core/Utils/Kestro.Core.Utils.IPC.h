// Notices between the engine's host processes: a request that the process
// which has a given project open close it quietly, the same request as a
// forced close, and a request that every process reload its action packages.
// They travel over the user's message bus (Kestro.Platform.IPCBus.h) to every
// listening host of the same user; a host receives them through a
// `TQXMessageListener` and asks the functions below whether a received
// message concerns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/IPCBus/Kestro.Platform.IPCBus.h"

namespace Kestro::Core {

// A received message: its number and two parameters.
struct TQXWindowMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  uint32_t LParam = 0;
};

// The number of a message named by `text`: the same text (A-Z in any case)
// gives the same number in every process, in the range of registered
// messages (0xC000-0xFFFF), from an FNV-1a hash of the text.
constexpr uint32_t RegisterWindowMessage(std::string_view text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<unsigned char>(LowerAZ(c));
    h *= 16777619u;
  }
  return 0xC000u + (h % 0x4000u);
}
inline constexpr uint32_t WM_QXCLOSENICELY = RegisterWindowMessage("Runvale5 Quiet Close Message");
inline constexpr uint32_t WM_QXFORCECLOSE = RegisterWindowMessage("Runvale5 Force Close Message");
inline constexpr uint32_t WM_QXRELOADPACKAGES = RegisterWindowMessage("Runvale5 Reload Packages Message");
static_assert(WM_QXCLOSENICELY != WM_QXFORCECLOSE && WM_QXCLOSENICELY != WM_QXRELOADPACKAGES &&
              WM_QXFORCECLOSE != WM_QXRELOADPACKAGES);

enum TQXCloseMessageType { qxNotCloseMessage = 0, qxCloseNiceMessage = 1, qxForceCloseMessage = 2 };

// The time each receiver gets to answer.
inline constexpr uint32_t cCloseRequestTimeoutMs = 5000;
inline constexpr uint32_t cReloadPackagesTimeoutMs = 1500;

// The ELF hash over the UTF-16 code units of `text` ("abc" hashes to 0x6783,
// "" to 0).
uint32_t HashTextForIPC(std::string_view text);
// The hash of the full path of `fileName` (expanded against the current
// folder), lower-cased (A-Z only). An empty name hashes to 0.
uint32_t HashFileNameForIPC(const std::string& fileName);

// Broadcasts a close request (forced or quiet) for `fileName` with the
// sender's own ID; returns when every receiver answered or timed out.
void QXSendBroadcastCloseRequest(const std::string& fileName, bool force, uint32_t senderID);
// Whether `message` asks this host (which has `fileName` open and the ID
// `ownID`) to close.
TQXCloseMessageType QXCheckForCloseCarrowmarkRequest(const TQXWindowMessage& message, const std::string& fileName,
                                                     uint32_t ownID);
void QXSendReloadPackagesMessage();
bool QXMessageIsPackageReloadRequest(const TQXWindowMessage& message);

// A host's receiving end: calls `handler` for every notice of the user's
// hosts (on a thread of its own, or on the broadcasting thread for notices
// of the same process) until destroyed. A broadcast waits for the handler to
// return, so a host may hand the message to its main thread and wait.
class TQXMessageListener {
 public:
  explicit TQXMessageListener(std::function<void(const TQXWindowMessage&)> handler);
  ~TQXMessageListener();
  TQXMessageListener(const TQXMessageListener&) = delete;
  TQXMessageListener& operator=(const TQXMessageListener&) = delete;

 private:
  std::unique_ptr<Kestro::Platform::TIPCBusListener> FListener;
};

}  // namespace Kestro::Core
