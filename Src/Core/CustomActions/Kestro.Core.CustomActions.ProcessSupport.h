// What the runtime classes of package-defined actions share when they run
// a program or read an answer: a variant's truth (a value that is not a
// Boolean counts as false), the output encoding of a definition's code
// page, the command line handed to a process, and the lines of one output
// delivery (the runner hands over a few lines at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

bool VariantIsTrue(const Variant& value);
// The encoding of a Windows code page number the runner can decode (UTF-8,
// UTF-16, ASCII, Windows-1252); null for any other.
const TEncoding* EncodingOfCodePage(int32_t codePage);
// The builder's line as the process's parameters (what the log shows) and
// its words as the program's arguments, so that no value built by a package
// can move the border between two arguments.
void SetProcessCommandLine(const TRef<IProcess>& process, const TRef<ICommandLineBuilder>& commandLine);
// Calls `line` for each line of `data` (CR LF, LF or CR ends a line; a last
// empty line is not one).
void ForEachOutputLine(const std::string& data, const std::function<void(const std::string&)>& line);

}  // namespace Kestro::Core
