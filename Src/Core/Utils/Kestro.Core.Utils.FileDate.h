// Reading and setting file times as local date-times. Linux cannot set a
// file's creation (birth) time, and not every file system records it: a
// creation time that is not recorded reads as 0, and a request to change it
// fails (false).
#pragma once

#include <string>

#include "RTL/Kestro.RTL.DateTime.h"

namespace Kestro::Core {

enum TFileTimes { ftCreated, ftModified, ftAccessed };

// All three times; false (and all three 0) when the file cannot be opened or
// read.
bool GetFileTimes(const std::string& fileName, TDateTime& created, TDateTime& modified, TDateTime& accessed);
// One of them; false when the file cannot be read or the time is not recorded.
bool GetFileTimes(const std::string& fileName, TDateTime& dateTime, TFileTimes which);
// Sets the last-access and last-write times; the creation time cannot be
// changed, so the result is false unless `created` is 0 or already the
// file's creation time (to the second).
bool SetFileTimes(const std::string& fileName, TDateTime created, TDateTime modified, TDateTime accessed);
// Sets only the chosen time (ftCreated always fails).
bool SetFileTimes(const std::string& fileName, TDateTime dateTime, TFileTimes which);

}  // namespace Kestro::Core
