// Lock files that go when their last holder lets go.
//
// A lock file is a regular file whose flock() stands for a lock between
// processes. Left behind, such files pile up (one per lock ever taken), so
// the holder that lets go last removes the file. Removal and locking follow
// one rule that keeps two holders from ever holding "the same" lock:
//   - a file is removed only by a process that holds its lock, and only
//     while it is still the file at its path;
//   - whoever takes a lock checks, once it holds it, that its file is still
//     the one at the path (SameFileAtPath); a file removed or replaced
//     meanwhile is let go, and the file now at the path is opened and
//     locked instead.
// A holder killed with its lock leaves the file; the kernel drops the lock,
// and the next holder takes the file and removes it when it is done.
#pragma once

#include <string>

namespace Kestro::Core {

// Whether the open file `fd` is still the one at `path` (not removed or
// replaced by another since it was opened). `path` is not followed when it
// is a link.
bool SameFileAtPath(int fd, const std::string& path) noexcept;

// Closes the lock file `fd`, opened from `path`, after removing the file
// when nobody else holds a lock on it: the lock is taken exclusively without
// waiting (a no-op when this descriptor holds it already; a shared lock of
// this descriptor is given up to try) and the file is removed while it is
// still the one at `path`. A file that another holder keeps locked stays,
// for that holder to remove. A file the user may not remove (another user's
// in a shared folder) stays too. Errors are ignored: closing the descriptor
// lets go of its lock in any case.
void CloseLockFile(int fd, const std::string& path) noexcept;

}  // namespace Kestro::Core
