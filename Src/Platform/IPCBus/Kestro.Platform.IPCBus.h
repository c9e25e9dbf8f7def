// A message bus between the engine's host processes of one user, our stand-in
// for window messages broadcast to every top-level window of the desktop.
//
// Each listening host binds a Unix-domain stream socket (SOCK_SEQPACKET) in a
// per-user folder of mode 0700. A broadcast connects to every socket there in
// turn, sends the message and waits for the listener's acknowledgement, which
// the listener sends once its handler has returned, so that a broadcast
// returns after every receiver handled the message or its time-out ran out.
// Both ends check the other's user (SO_PEERCRED): a message from, or a
// listener of, another user is dropped.
//
// Listeners of the broadcasting process itself are called directly on the
// broadcasting thread, as a window of the sending thread would be.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Kestro::Platform {

struct TBusMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  uint32_t LParam = 0;
};

// The bus folder: $KESTRO_IPC_DIR, else the first private folder of
// $XDG_RUNTIME_DIR/kestro-ipc, <cache>/kestro/ipc and <$TMPDIR or
// /tmp>/kestro-ipc-<uid> (see Kestro.Platform.PrivateFolders.h: a name that
// another user took first in the temporary folder is passed over). Created
// with mode 0700 when missing.
// Raises Kestro::Core::EOSError when it is not a folder of the current user
// that only that user can enter.
std::string IPCBusFolder();

class TIPCBusListener {
 public:
  using THandler = std::function<void(const TBusMessage&)>;

  // Binds a socket in the bus folder and starts a thread that calls
  // `handler` for every message from the same user. Raises EOSError when the
  // socket cannot be made.
  explicit TIPCBusListener(THandler handler);
  // Stops the thread and removes the socket.
  ~TIPCBusListener();
  TIPCBusListener(const TIPCBusListener&) = delete;
  TIPCBusListener& operator=(const TIPCBusListener&) = delete;

  const std::string& SocketPath() const;

  struct TState;

 private:
  std::shared_ptr<TState> FState;
};

// Sends `message` to every listener of the current user, waiting at most
// `timeoutMs` milliseconds for each. Sockets nobody listens on any more are
// removed. Returns the number of listeners that acknowledged the message.
int BroadcastBusMessage(const TBusMessage& message, uint32_t timeoutMs);

}  // namespace Kestro::Platform
