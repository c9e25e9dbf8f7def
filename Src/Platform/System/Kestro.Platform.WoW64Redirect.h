// File-system redirection of 32-bit processes on 64-bit Windows. Linux has
// no such layer: `Is64Bit` is false and both switches do nothing.
#pragma once

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

class IWow64Redirect : public virtual IInterface {
 public:
  KS_INTERFACE(IWow64Redirect, "{3E0C8F4A-61B2-4D7B-9C55-0B7A2D9E1F30}")
  virtual bool Is64Bit() = 0;
  virtual void DisableRedirection() = 0;
  virtual void RestoreRedirection() = 0;
};

class TWow64Redirect : public TInterfacedObject, public IWow64Redirect {
 public:
  TWow64Redirect();
  ~TWow64Redirect() override;

  bool Is64Bit() override { return FIs64Bit; }
  void DisableRedirection() override;
  void RestoreRedirection() override;
  // True while this object has switched redirection off.
  bool IsRedirected() const { return FIsRedirected; }

 private:
  bool FIs64Bit = false;
  bool FIsRedirected = false;
};

TRef<IWow64Redirect> NewWow64Redirect();

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::IWow64Redirect;
using Kestro::Platform::TWow64Redirect;
using Kestro::Platform::NewWow64Redirect;
}  // namespace Kestro::Core
