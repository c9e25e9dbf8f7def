// How an output is reached where it is written in place (see
// DecideOutputTarget in Kestro.RTL.Streams.h): the waits for a device,
// named pipe or socket, and the names of descriptors.
//
// Opening a named pipe waits for its reader, a socket for its listener to
// take the connection, and a write to a pipe, socket or device that takes
// nothing waits until it takes more, as any writer's would. The outputs
// TReplacementFile opens in place are held non-blocking, so that each such
// wait is one of WaitForOutput's (WriteFully and WriteAllToHandle wait so
// for a write that would block): it ends, failing with ECANCELED, once the
// output waits of the process have been ended (EndOutputWaitsAfter: a host
// that was told to end) or the waiting thread's work is to end
// (TOutputWaitScope: an action that was terminated). A wait looks at both
// every few hundredths of a second.
#pragma once

#include <atomic>
#include <string>

#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

// Ends every output wait of the process from `afterMs` from now on, also
// those that begin later; the earliest moment set stands. Async-signal-safe.
void EndOutputWaitsAfter(long long afterMs);
// Whether the calling thread's output waits are to end now.
bool OutputWaitEnded();
// Waits until `fd` takes more (POLLOUT), or, for `fd` -1, only for a
// moment (a named pipe's reader, which nothing announces). 0, or ECANCELED
// once the wait is to end. Async-signal-safe.
int WaitForOutput(int fd);

// While it lives, the output waits of the calling thread end as well as
// soon as `ended` is true (the thread's work was terminated).
class TOutputWaitScope {
 public:
  explicit TOutputWaitScope(const std::atomic<bool>& ended);
  ~TOutputWaitScope();
  TOutputWaitScope(const TOutputWaitScope&) = delete;
  TOutputWaitScope& operator=(const TOutputWaitScope&) = delete;

 private:
  const std::atomic<bool>* FPrevious;
};

// The folder a path's last part lies in, as the system reads the path: "."
// for a bare name, "/" for a name at the root.
std::string FolderOfName(const std::string& fileName);
// The name the symbolic link `link` leads to: its text, read relative to
// the link's folder as the system reads it. 0, or the system's error number.
int NextLinkInChain(const std::string& link, std::string& next);

// The number of the descriptor of this process that `fileName` names, by
// its links (`/dev/stdout`, `/dev/fd/N`, `/proc/self/fd/N`,
// `/proc/thread-self/fd/N`, `/proc/<own id>/fd/N`); -1 for any other name.
int DescriptorNamedBy(const std::string& fileName);

// How the output files read such names. By default each names the
// descriptor of that number, whatever opened it. A host that keeps
// descriptors of its own, or holds the streams its user handed it under
// other numbers, sets `map`: it gives for the number named the descriptor
// to write, or -1 where the name is not the user's to write (a descriptor
// the user did not hand in), which DecideOutputTarget then refuses with
// EBADF. nullptr: back to the default.
using TDescriptorNameMap = int (*)(int named);
void SetDescriptorNameMap(TDescriptorNameMap map);
// The descriptor the number `named` stands for by the map set (the number
// itself without one), -1 where it is refused.
int MapDescriptorName(int named);

}  // namespace Kestro::Core
