/*
 * Packs close and reload notices into bus messages and recognises them on receipt. Sender and
 * receiver each hash the file name, so both must expand it to the same path for a close request to
 * match. The listener merely forwards messages; its handler calls the checks.
 */
#include "Core/Utils/Kestro.Core.Utils.IPC.h"

#include "Platform/IPCBus/Kestro.Platform.IPCBus.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

namespace Kestro::Core {

using Kestro::Platform::TBusMessage;

uint32_t HashFileNameForIPC(const std::string& fileName) {
  return HashTextForIPC(LowerCaseAZ(TPathUtils::ExpandFileName(fileName)));
}

uint32_t HashTextForIPC(std::string_view text) {
  uint32_t h = 0;
  for (char16_t c : Utf8ToUtf16(text)) {
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    // Folds the top four bits back in before they are cleared: 0x12345678 becomes 0x02345668. The
    // hash thus stays below 2^28 and the next shift loses no bits.
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

void QXSendBroadcastCloseRequest(const std::string& fileName, bool force, uint32_t senderID) {
  TBusMessage m{force ? WM_QXFORCECLOSE : WM_QXCLOSENICELY, senderID, HashFileNameForIPC(fileName)};
  Kestro::Platform::BroadcastBusMessage(m, cCloseRequestTimeoutMs);
}

TQXCloseMessageType QXCheckForCloseCarrowmarkRequest(const TQXWindowMessage& message, const std::string& fileName,
                                                     uint32_t ownID) {
  if (message.Msg != WM_QXCLOSENICELY && message.Msg != WM_QXFORCECLOSE) return qxNotCloseMessage;
  // A broadcast also reaches listeners in the sending process, so a host skips its own request.
  if (message.WParam == ownID) return qxNotCloseMessage;
  if (message.LParam != HashFileNameForIPC(fileName)) return qxNotCloseMessage;
  return message.Msg == WM_QXFORCECLOSE ? qxForceCloseMessage : qxCloseNiceMessage;
}

void QXSendReloadPackagesMessage() {
  // The receiving check reads only the message number, so both parameters stay 0.
  Kestro::Platform::BroadcastBusMessage({WM_QXRELOADPACKAGES, 0, 0}, cReloadPackagesTimeoutMs);
}

bool QXMessageIsPackageReloadRequest(const TQXWindowMessage& message) {
  return message.Msg == WM_QXRELOADPACKAGES;
}

TQXMessageListener::TQXMessageListener(std::function<void(const TQXWindowMessage&)> handler)
    : FListener(std::make_unique<Kestro::Platform::TIPCBusListener>(
          [h = std::move(handler)](const TBusMessage& m) { h({m.Msg, m.WParam, m.LParam}); })) {}

TQXMessageListener::~TQXMessageListener() = default;

}  // namespace Kestro::Core
