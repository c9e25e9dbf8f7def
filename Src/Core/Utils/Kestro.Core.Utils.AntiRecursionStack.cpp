/*
 * Keeps the texts in a vector that Push scans in full before adding, and ties the class to its
 * interface in RegisterTypes, which CreateStack relies on.
 */
#include "Core/Utils/Kestro.Core.Utils.AntiRecursionStack.h"


#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

bool TQXAntiRecursionStack::Push(const std::string& text) {
  std::string folded = UnicodeLowerCase(text);
  // Folding serves the comparison only: after "Abc", pushing "ABC" returns false, and Pop still
  // gives "Abc" as it was stored.
  for (const auto& entry : FStack)
    if (UnicodeLowerCase(entry) == folded) return false;
  FStack.push_back(text);
  return true;
}

std::string TQXAntiRecursionStack::Pop() {
  if (FStack.empty()) return std::string();
  std::string top = std::move(FStack.back());
  FStack.pop_back();
  return top;
}

void TQXAntiRecursionStack::Clear() { FStack.clear(); }

TRef<IQXAntiRecursionStack> TAntiRecursionStack::CreateStack() {
  return TCoreIoC::Resolve<IQXAntiRecursionStack>();
}

namespace AntiRecursionStack {
void RegisterTypes() { TCoreIoCRegister::RegisterType<IQXAntiRecursionStack, TQXAntiRecursionStack>(false); }
}  // namespace AntiRecursionStack

}  // namespace Kestro::Core
