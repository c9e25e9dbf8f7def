/*
 * Moves failures of late-bound calls between result codes and C++ exceptions, in both directions.
 * Inside an object, a caught exception becomes a code plus filled error information; on the client
 * side, a failing code becomes an EOleException or EOleSysError again. The calls by name first map
 * the name to an ID, then invoke that ID and put the outcome through the same check. No ID is
 * cached, so each call by name asks the target anew.
 */
#include "Platform/Automation/Kestro.Platform.Automation.h"

#include <cstdio>

namespace Kestro::Platform {

std::string AutomationErrorText(HRESULT code) {
  switch (code) {
    case S_OK:
      return "The operation completed successfully";
    case E_FAIL:
      return "Unspecified error";
    case E_NOTIMPL:
      return "Not implemented";
    case E_INVALIDARG:
      return "The parameter is incorrect";
    case E_NOINTERFACE:
      return "Interface not supported";
    case E_POINTER:
      return "Object required";
    case E_UNEXPECTED:
      return "Catastrophic failure";
    case DISP_E_UNKNOWNINTERFACE:
      return "Unknown interface";
    case DISP_E_MEMBERNOTFOUND:
      return "Member not found";
    case DISP_E_PARAMNOTFOUND:
      return "Parameter not found";
    case DISP_E_TYPEMISMATCH:
      return "Type mismatch";
    case DISP_E_UNKNOWNNAME:
      return "Unknown name";
    case DISP_E_EXCEPTION:
      return "Exception occurred";
    case DISP_E_BADPARAMCOUNT:
      return "Invalid number of parameters";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case CO_E_CLASSSTRING:
      return "Invalid class string";
    case RPC_E_DISCONNECTED:
      return "The object has been released";
    default: {
      char text[32];
      // A code without its own text shows as eight hex digits, so 0x80070005 gives "Error
      // 0x80070005".
      std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(code));
      return text;
    }
  }
}

void CheckAutomationResult(HRESULT code, const TExcepInfo* excepInfo) {
  if (Succeeded(code)) return;
  if (excepInfo && !excepInfo->Description.empty()) {
    HRESULT reported = code;
    // Code 0 means the real failure is in SCode, so that one replaces the general code; an engine
    // error carries 9999 in Code and stays DISP_E_EXCEPTION.
    if (code == DISP_E_EXCEPTION && excepInfo->Code == 0 && Failed(excepInfo->SCode)) reported = excepInfo->SCode;
    throw EOleException(excepInfo->Description, reported, excepInfo->Source, excepInfo->HelpFile,
                        excepInfo->HelpContext);
  }
  throw EOleSysError(AutomationErrorText(code), code);
}

HRESULT ExceptionToDispatchResult(const std::exception& e, const std::string& source, TExcepInfo* excepInfo) {
  HRESULT code = DISP_E_EXCEPTION;
  if (auto* dispatchError = dynamic_cast<const EDispatchError*>(&e))
    code = dispatchError->Code();
  else if (dynamic_cast<const EVariantError*>(&e))
    code = DISP_E_TYPEMISMATCH;
  if (excepInfo) {
    // The record may still hold an earlier failure, so it is cleared first. An empty message gets
    // the text of the code, because CheckAutomationResult ignores a record without a description.
    excepInfo->Clear();
    excepInfo->Code = kEngineErrorCode;
    excepInfo->Description = e.what();
    if (excepInfo->Description.empty()) excepInfo->Description = AutomationErrorText(code);
    auto* engineError = dynamic_cast<const Exception*>(&e);
    excepInfo->Source = engineError ? engineError->ClassName() : source;
  }
  return code;
}

namespace {

std::string ArgCountText(std::string_view member, size_t expected) {
  return std::string(member) + " expects " + std::to_string(expected) + (expected == 1 ? " argument" : " arguments");
}

}  // namespace

const Variant& DispatchArg(const std::vector<Variant>& args, size_t index, std::string_view member,
                           size_t expected) {
  // Extra arguments pass here; CheckArgCount is the one that refuses them. With one argument,
  // index 1 and expected 2 for Foo raise "Foo expects 2 arguments".
  if (index >= args.size()) throw EDispatchError(DISP_E_BADPARAMCOUNT, ArgCountText(member, expected));
  return args[index];
}

void CheckArgCount(const std::vector<Variant>& args, std::string_view member, size_t expected) {
  if (args.size() != expected) throw EDispatchError(DISP_E_BADPARAMCOUNT, ArgCountText(member, expected));
}

namespace Automation {

TDispID DispIDOf(IDispatch& target, const std::string& name) {
  std::vector<TDispID> ids;
  if (Failed(target.GetIDsOfNames({name}, ids)) || ids.empty()) return DISPID_UNKNOWN;
  return ids[0];
}

namespace {

TDispID RequiredDispID(IDispatch& target, const std::string& name) {
  std::vector<TDispID> ids;
  HRESULT code = target.GetIDsOfNames({name}, ids);
  // A success code that leaves the ID missing or -1 counts as an unknown name, so ids[0] below is
  // valid once the checks pass.
  if (Succeeded(code) && (ids.empty() || ids[0] == DISPID_UNKNOWN)) code = DISP_E_UNKNOWNNAME;
  if (code == DISP_E_UNKNOWNNAME) throw EOleSysError(AutomationErrorText(code) + ": " + name, code);
  CheckAutomationResult(code);
  return ids[0];
}

IDispatch& Required(const TRef<IDispatch>& target) {
  if (!target) throw EOleSysError(AutomationErrorText(E_POINTER), E_POINTER);
  return *target;
}

}  // namespace

Variant Invoke(IDispatch& target, const std::string& name, std::vector<Variant>& args, uint16_t flags) {
  TDispID id = RequiredDispID(target, name);
  Variant result;
  TExcepInfo info;
  CheckAutomationResult(target.Invoke(id, flags, args, &result, &info), &info);
  return result;
}

// The arguments are a copy, so output values written by the member do not reach the caller; Invoke
// with the caller's own vector returns them.
Variant Call(const TRef<IDispatch>& target, const std::string& name, std::vector<Variant> args) {
  return Invoke(Required(target), name, args);
}

Variant Get(const TRef<IDispatch>& target, const std::string& name, std::vector<Variant> indexArgs) {
  return Invoke(Required(target), name, indexArgs, DISPATCH_PROPERTYGET);
}

void Put(const TRef<IDispatch>& target, const std::string& name, const Variant& value,
         std::vector<Variant> indexArgs) {
  IDispatch& object = Required(target);
  TDispID id = RequiredDispID(object, name);
  // The new value must come last: an index argument 3 and a value 7 travel as {3, 7}.
  indexArgs.push_back(value);
  TExcepInfo info;
  CheckAutomationResult(object.Invoke(id, DISPATCH_PROPERTYPUT, indexArgs, nullptr, &info), &info);
}

}  // namespace Automation

}  // namespace Kestro::Platform
