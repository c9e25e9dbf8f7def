// A weak-referenced object whose script-callable methods report failures as
// an HRESULT plus the thread's error information (description, interface ID,
// source, help file), which the script bridge reads back.
//
//   HRESULT TMyObject::DoIt() {
//     return SafeCall([&] { ... may throw ... });
//   }
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "Core/Utils/Kestro.Core.Utils.WeakReference.h"
#include "RTL/Kestro.RTL.ErrorInfo.h"

namespace Kestro::Core {

class ISupportErrorInfo : public virtual IInterface {
 public:
  KS_INTERFACE(ISupportErrorInfo, "{DF0B3D60-548F-101B-8E65-08002B2BD119}")
  // S_OK when `iid` may carry error information, else S_FALSE.
  virtual HRESULT InterfaceSupportsErrorInfo(const TGUID& iid) = 0;
};

class TInterfacedErrorObject : public TWeakReferencedObject, public virtual ISupportErrorInfo {
 public:
  TInterfacedErrorObject();

  HRESULT InterfaceSupportsErrorInfo(const TGUID& iid) override;

  // The object's own random ID, under which it reports errors.
  const TGUID& MyID() const noexcept { return FMyID; }

  // Turns an exception escaping a script-callable method into its HRESULT
  // (E_UNEXPECTED) and sets the thread's error information: the message as
  // description, MyID() as interface ID, empty source and help file.
  virtual HRESULT SafeCallException(const std::exception& e);

  // Runs `body`; S_OK when it returns, else the result of SafeCallException.
  template <class F>
  HRESULT SafeCall(F&& body) {
    try {
      std::forward<F>(body)();
      return S_OK;
    } catch (const std::exception& e) {
      return SafeCallException(e);
    } catch (...) {
      return SafeCallException(Exception("Unknown exception"));
    }
  }

 private:
  TGUID FMyID;
};

}  // namespace Kestro::Core
