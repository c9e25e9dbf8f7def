// What a host decided about projects that load only in part, for the
// projects its runs include (see IQXApplicationLoadRules). The application
// instance implements it; the Include Project action reads it, and a host
// sets it (kestro-run's --run-what-loaded, Host::CheckBeforeRun).
#pragma once

#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// An included instance answers for the instance that includes it: the
// decision and the record are the outermost instance's.
class IQXApplicationLoadRules : public virtual IInterface {
 public:
  KS_INTERFACE(IQXApplicationLoadRules, "{5C2A9E71-3B84-4D06-A1F5-8E7B0C4D92A3}")
  // Whether the Include Project action runs an included project that loaded
  // in part (what the load could not read left out); it refuses such a
  // project otherwise, naming each part. False until a host says so.
  virtual bool GetRunWhatLoaded() = 0;
  virtual void SetRunWhatLoaded(bool value) = 0;
  // What the included projects refused for that reason could not load, one
  // line each ("file:line: text"), since the instance loaded its project.
  virtual void NoteRefusedInclude(const std::vector<std::string>& leftOut) = 0;
  virtual std::vector<std::string> GetRefusedIncludes() = 0;
};

}  // namespace Kestro::Core
