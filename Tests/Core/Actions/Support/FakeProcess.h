// A process object for tests of code that asks for processes: it only
// records the timeout settings and the terminate event it is given. Register
// it as the process runner's product with
//   TCoreIoCRegister::RegisterType<IProcess>([] { return TRef<IProcess>(MakeObject<TFakeProcess>()); }, false);
#pragma once

#include <cstdint>
#include <memory>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"

namespace Kestro::Core::Testing {

class TFakeProcess : public TInterfacedObject, public IProcess {
 public:
  uint32_t GetTimeout() override { return Timeout; }
  void SetTimeout(uint32_t value) override { Timeout = value; }
  bool GetTerminateOnTimeout() override { return TerminateOnTimeout; }
  void SetTerminateOnTimeout(bool value) override { TerminateOnTimeout = value; }
  void SetTerminateEvent(const std::shared_ptr<TEvent>& value) override { Event = value; }
  std::shared_ptr<TEvent> GetTerminateEvent() override { return Event; }
  uint32_t Timeout = 0;
  bool TerminateOnTimeout = false;
  std::shared_ptr<TEvent> Event;
};

}  // namespace Kestro::Core::Testing
