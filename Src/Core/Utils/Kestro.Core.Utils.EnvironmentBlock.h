// The environment of a child process, prepared before it starts: an ordered
// list of variables (names case-sensitive, as Linux has them: "http_proxy"
// and "HTTP_PROXY" are two variables) that starts empty or from the current
// process environment with a list of name=value lines applied, can be
// changed, read back as text and handed to a new process.
//
// A name the environment cannot hold (empty, or holding "=" or NUL) or a
// value holding NUL raises EEnvironmentError with the reason. Lines without
// "=" given to `ApplyValues` are skipped. Removing a variable that is not
// there changes nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

class IEnvironmentBlock : public virtual IInterface {
 public:
  KS_INTERFACE(IEnvironmentBlock, "{38F128A2-AA63-4D65-A182-DC4BDB80F554}")
  virtual void Clear() = 0;
  // Replaces the variables by those of the current process.
  virtual void LoadCurrentEnvironmentBlock() = 0;
  virtual void AddOrSet(const std::string& name, const std::string& value) = 0;
  // Each line holding "=" sets the variable named before its first "=";
  // other lines are skipped.
  virtual void ApplyValues(const TStringList& values) = 0;
  virtual void RemoveVariable(const std::string& name) = 0;
  // One name=value line per variable, each ended by CR LF.
  virtual std::string GetEnvironmentBlockText() = 0;
  // The variables as "name=value" entries, for starting a process.
  virtual std::vector<std::string> GetEntries() = 0;
  // The same as a null-terminated array of "name=value" texts (an envp),
  // owned by the block and valid until its next change.
  virtual char* const* GetEnvironmentBlock() = 0;
};

class TEnvironmentBlockFactory {
 public:
  // With `values`: a new block holding the current process environment with
  // `values` (name=value lines) applied. Without: a new, empty block.
  static TRef<IEnvironmentBlock> Create(const TStringList* values = nullptr);
};

}  // namespace Kestro::Core
