// The default cancellation token: a flag and a Linux eventfd that is
// readable while the token is cancelled.
#pragma once

#include <atomic>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"

namespace Kestro::HttpClient {

class TCancellationToken : public TCancellationTokenBase, public ICancellationTokenManage {
 public:
  TCancellationToken();
  // Signals the handle (so that a thread still polling it wakes), then
  // closes it.
  ~TCancellationToken() override;

  int GetHandle() override;
  bool IsCancelled() override;
  Core::TWaitResult WaitFor(uint32_t timeout) override;
  // Sets the flag, then signals the handle: a thread woken by the handle
  // always reads the flag as set.
  void Cancel() override;
  // Clears the handle, then the flag.
  void Reset() override;

 private:
  int FEvent;  // the eventfd
  std::atomic<bool> FIsCancelled{false};
};

}  // namespace Kestro::HttpClient
