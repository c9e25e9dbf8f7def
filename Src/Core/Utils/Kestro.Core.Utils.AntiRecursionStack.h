// A stack of texts that refuses a text already on it (compared without
// regard to letter case): a guard against endless recursion, e.g. a variable
// whose value refers back to itself. Not thread-safe; each caller gets its
// own stack from the service container.
#pragma once

#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IQXAntiRecursionStack : public virtual IInterface {
 public:
  KS_INTERFACE(IQXAntiRecursionStack, "{F3CD465B-7A22-443F-8D8A-C1AC47243560}")
  // False (and no change) when the text is already on the stack; else puts
  // it on top and returns true.
  virtual bool Push(const std::string& text) = 0;
  // Removes and returns the top text; the empty string when empty.
  virtual std::string Pop() = 0;
  virtual void Clear() = 0;
};

class TQXAntiRecursionStack : public TInterfacedObject, public IQXAntiRecursionStack {
 public:
  bool Push(const std::string& text) override;
  std::string Pop() override;
  void Clear() override;

 private:
  std::vector<std::string> FStack;  // the top is the last entry
};

class TAntiRecursionStack {
 public:
  // A new stack from the service container.
  static TRef<IQXAntiRecursionStack> CreateStack();
};

namespace AntiRecursionStack {
// Registers IQXAntiRecursionStack (a new object per resolution).
void RegisterTypes();
}  // namespace AntiRecursionStack

}  // namespace Kestro::Core
