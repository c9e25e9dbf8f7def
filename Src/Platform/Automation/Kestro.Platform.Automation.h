// The engine's late-binding layer: how scripts, package-defined actions,
// plug-ins and project objects call an engine object by member name.
//
// A caller turns a member name into a dispatch ID (`GetIDsOfNames`, -1 for a
// name the object does not know), then calls `Invoke` with that ID, the kind
// of call (method, property read, property write) and the arguments as
// `Variant`s in call order. The result comes back as a `Variant`. A failure
// is a result code; when the object can say more, `TExcepInfo` carries the
// source (the class of the raised error, or of the failing object) and a
// description. A call never
// lets an exception out: every failure, including an unknown name or ID, a
// wrong number of arguments, an argument of the wrong type or a call on an
// object that has been released, is a failure code with a description.
//
// Arguments travel by reference: a member may write an output value back
// into its argument, and a caller that passed a variable reads the new value
// from the vector after the call. For a property write, the new value is the
// last argument; the arguments before it are the index arguments.
//
// Objects that answer late-bound calls implement `IDispatch`. Hand-numbered
// objects implement the three operations of `IQXDispatchMembers` and get
// `IDispatch` from `TDispatchMembersImpl` (Kestro.Platform.Automation.Members.h).
// Objects with neither are exposed by the wrapper factory that the
// reflection-driven bridge installs (`DispatchOf`).
//
// The client side (`Automation::Call`, `Get`, `Put`) raises `EOleException`
// with the code, source and description of a failure; script engines use
// `IDispatch` directly and turn `TExcepInfo` into their own error objects.
//
// The layer's types live in `Kestro::Core` beside `IInterface` and the
// result codes of the runtime base, which they extend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Platform {

using namespace Kestro::Core;

// Result codes of late-bound calls and object creation.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);

inline constexpr bool Succeeded(HRESULT code) noexcept { return code >= 0; }
inline constexpr bool Failed(HRESULT code) noexcept { return code < 0; }

using TDispID = int32_t;
inline constexpr TDispID DISPID_UNKNOWN = -1;
// The default member (the value of the object itself).
inline constexpr TDispID DISPID_VALUE = 0;

// Kinds of call, combined as flags.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// The error information of a failed call.
struct TExcepInfo {
  // An object-defined error number (9999 for an error raised inside an
  // engine object).
  int32_t Code = 0;
  // The failure code when `Code` is 0.
  HRESULT SCode = S_OK;
  // The class of the object (or exception) that failed.
  std::string Source;
  std::string Description;
  std::string HelpFile;
  int32_t HelpContext = 0;

  void Clear() { *this = TExcepInfo(); }
};

// The error number of an exception raised inside an engine object.
inline constexpr int32_t kEngineErrorCode = 9999;

// An object that answers late-bound calls.
class IDispatch : public virtual IInterface {
 public:
  KS_INTERFACE(IDispatch, "{00020400-0000-0000-C000-000000000046}")
  // The number of type descriptions the object offers (0 or 1); objects of
  // this layer offer none.
  virtual HRESULT GetTypeInfoCount(uint32_t& count) = 0;
  // The dispatch ID of the member `names[0]` (and of its named parameters,
  // `names[1..]`), written to `ids` (resized to the number of names, -1 for
  // each name not known). DISP_E_UNKNOWNNAME when a name is not known.
  virtual HRESULT GetIDsOfNames(const std::vector<std::string>& names, std::vector<TDispID>& ids) = 0;
  // Calls member `dispID`. `flags`: DISPATCH_METHOD and/or
  // DISPATCH_PROPERTYGET for a call or a read, DISPATCH_PROPERTYPUT (or
  // PUTREF) for a write. `args` in call order, written back for output
  // arguments; `result` and `excepInfo` may be null.
  virtual HRESULT Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                         TExcepInfo* excepInfo) = 0;
};

// A failed late-bound call or object creation as seen by a caller: the
// failure code, the source and the description.
class EOleError : public Exception {
 public:
  EOleError(std::string message, HRESULT errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  HRESULT ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EOleError"; }

 private:
  HRESULT FErrorCode;
};

// A failure code without error information from the object ("Class not
// registered", "Unknown name" ...).
class EOleSysError : public EOleError {
 public:
  using EOleError::EOleError;
  const char* ClassName() const noexcept override { return "EOleSysError"; }
};

// A failure reported by the object with its error information.
class EOleException : public EOleError {
 public:
  EOleException(std::string message, HRESULT errorCode, std::string source, std::string helpFile = {},
                int32_t helpContext = 0)
      : EOleError(std::move(message), errorCode),
        FSource(std::move(source)),
        FHelpFile(std::move(helpFile)),
        FHelpContext(helpContext) {}
  const std::string& Source() const noexcept { return FSource; }
  const std::string& HelpFile() const noexcept { return FHelpFile; }
  int32_t HelpContext() const noexcept { return FHelpContext; }
  const char* ClassName() const noexcept override { return "EOleException"; }

 private:
  std::string FSource;
  std::string FHelpFile;
  int32_t FHelpContext;
};

// Raised inside an object's member to fail the call with a specific code
// (DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH ...) instead of the general
// DISP_E_EXCEPTION.
class EDispatchError : public Exception {
 public:
  EDispatchError(HRESULT code, std::string message) : Exception(std::move(message)), FCode(code) {}
  HRESULT Code() const noexcept { return FCode; }
  const char* ClassName() const noexcept override { return "EDispatchError"; }

 private:
  HRESULT FCode;
};

// The text of a failure code ("Unknown name", "Class not registered" ...;
// "Error 0x80004005" style for codes without a text of their own).
std::string AutomationErrorText(HRESULT code);

// Raises for a failure code: EOleException when `excepInfo` holds a
// description, else EOleSysError with the code's text. Does nothing for a
// success code.
void CheckAutomationResult(HRESULT code, const TExcepInfo* excepInfo = nullptr);

// Fills `excepInfo` (when given) for an exception caught inside an object:
// code 9999, the message as description, the exception's class name as
// source (`source`, the object's class, for exceptions without one). Returns the failure code the call answers: the code of an
// EDispatchError, DISP_E_TYPEMISMATCH for a failed Variant conversion,
// DISP_E_EXCEPTION otherwise.
HRESULT ExceptionToDispatchResult(const std::exception& e, const std::string& source, TExcepInfo* excepInfo);

// Argument access for members: the argument at `index`, or DISP_E_BADPARAMCOUNT
// ("<member> expects <n> argument(s)") when the call has too few.
const Variant& DispatchArg(const std::vector<Variant>& args, size_t index, std::string_view member, size_t expected);
// DISP_E_BADPARAMCOUNT unless the call has exactly `expected` arguments.
void CheckArgCount(const std::vector<Variant>& args, std::string_view member, size_t expected);

// The client side: calls by name that raise EOleError on failure.
namespace Automation {
// The dispatch ID of `name` (-1 when the object does not know it).
TDispID DispIDOf(IDispatch& target, const std::string& name);
// A method call or property read (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
// output arguments are written back into `args`.
Variant Invoke(IDispatch& target, const std::string& name, std::vector<Variant>& args,
               uint16_t flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET);
Variant Call(const TRef<IDispatch>& target, const std::string& name, std::vector<Variant> args = {});
Variant Get(const TRef<IDispatch>& target, const std::string& name, std::vector<Variant> indexArgs = {});
void Put(const TRef<IDispatch>& target, const std::string& name, const Variant& value,
         std::vector<Variant> indexArgs = {});
}  // namespace Automation

}  // namespace Kestro::Platform

// The engine uses these names as its own.
namespace Kestro::Core {
using Kestro::Platform::E_NOTIMPL;
using Kestro::Platform::E_INVALIDARG;
using Kestro::Platform::DISP_E_UNKNOWNINTERFACE;
using Kestro::Platform::DISP_E_MEMBERNOTFOUND;
using Kestro::Platform::DISP_E_PARAMNOTFOUND;
using Kestro::Platform::DISP_E_TYPEMISMATCH;
using Kestro::Platform::DISP_E_UNKNOWNNAME;
using Kestro::Platform::DISP_E_EXCEPTION;
using Kestro::Platform::DISP_E_BADPARAMCOUNT;
using Kestro::Platform::REGDB_E_CLASSNOTREG;
using Kestro::Platform::CO_E_CLASSSTRING;
using Kestro::Platform::RPC_E_DISCONNECTED;
using Kestro::Platform::Succeeded;
using Kestro::Platform::Failed;
using Kestro::Platform::TDispID;
using Kestro::Platform::DISPID_UNKNOWN;
using Kestro::Platform::DISPID_VALUE;
using Kestro::Platform::DISPATCH_METHOD;
using Kestro::Platform::DISPATCH_PROPERTYGET;
using Kestro::Platform::DISPATCH_PROPERTYPUT;
using Kestro::Platform::DISPATCH_PROPERTYPUTREF;
using Kestro::Platform::TExcepInfo;
using Kestro::Platform::kEngineErrorCode;
using Kestro::Platform::IDispatch;
using Kestro::Platform::EOleError;
using Kestro::Platform::EOleSysError;
using Kestro::Platform::EOleException;
using Kestro::Platform::EDispatchError;
using Kestro::Platform::AutomationErrorText;
using Kestro::Platform::CheckAutomationResult;
using Kestro::Platform::ExceptionToDispatchResult;
using Kestro::Platform::DispatchArg;
using Kestro::Platform::CheckArgCount;
namespace Automation = Kestro::Platform::Automation;
}  // namespace Kestro::Core
