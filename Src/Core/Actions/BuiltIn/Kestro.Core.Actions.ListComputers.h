// The list of computers visible on the network, for designer lists.
//
// This platform has no browse list of the local network's servers (the
// Windows network neighbourhood), so the list stays empty after Refresh; see
// the README. Hosts get it through CreateComputerList.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IQXComputerList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXComputerList, "{1EB3E749-D1B9-4EE5-94BD-690105F693FF}")
  virtual int32_t GetCount() = 0;
  // The name of the computer at a 0-based index; an index outside the list
  // raises.
  virtual std::string GetItem(int32_t index) = 0;
  // Reads the list again (nothing is read before the first call).
  virtual void Refresh() = 0;
};

class TQXListComputers : public TInterfacedObject, public IQXComputerList {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(FNames.size()); }
  std::string GetItem(int32_t index) override;
  void Refresh() override;

 private:
  std::vector<std::string> FNames;
};

TRef<IQXComputerList> CreateComputerList();

}  // namespace Kestro::Core
