// The environment of a child process, prepared before it starts: an ordered
// list of variables (names case-sensitive, as Linux has them) that starts
// empty or from a list of name=value lines, can be filled from the current
// process environment, changed and read back as text.
//
// A name the environment cannot hold (empty, or holding "=" or NUL) or a
// value holding NUL raises EEnvironmentError with the reason; so does a line
// of `ApplyValues` without "=". Removing a variable that is not there
// changes nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class IEnvironmentBlock : public virtual IInterface {
 public:
  KS_INTERFACE(IEnvironmentBlock, "{5B8E0C2D-7A41-4F36-9E15-2D6C8B4A7F03}")
  virtual void Clear() = 0;
  // Replaces the variables by those of the current process.
  virtual void LoadCurrentEnvironmentBlock() = 0;
  virtual void AddOrSet(const std::string& name, const std::string& value) = 0;
  // Each name=value line sets its variable; blank lines are skipped.
  virtual void ApplyValues(const TStringList& values) = 0;
  virtual void RemoveVariable(const std::string& name) = 0;
  // One name=value line per variable, each ended by CR LF.
  virtual std::string GetEnvironmentBlockText() = 0;
  // The variables as "name=value" entries, for starting a process.
  virtual std::vector<std::string> GetEntries() = 0;
};

class TEnvironmentBlockFactory {
 public:
  // A new block holding `values` (name=value lines), or empty.
  static TRef<IEnvironmentBlock> Create(const TStringList* values = nullptr);
};

}  // namespace Kestro::Core
