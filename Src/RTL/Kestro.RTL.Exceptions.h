// The exception base of the engine. Every error the engine raises is an
// `Exception` (or a class derived from it) that carries its message text and
// the name of its class, as hosts and log messages show both.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace Kestro::Core {

class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }

  // The class name as the engine spells it ("EIoCException" ...).
  virtual const char* ClassName() const noexcept { return "Exception"; }

  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Declares a named exception class deriving from `Base` that reports `Name`
// as its class name.
#define KS_DECLARE_EXCEPTION(Name, Base)                                  \
  class Name : public Base {                                              \
   public:                                                                \
    using Base::Base;                                                     \
    const char* ClassName() const noexcept override { return #Name; }     \
  }

// Errors of the runtime base itself.
KS_DECLARE_EXCEPTION(EConvertError, Exception);
KS_DECLARE_EXCEPTION(EVariantError, Exception);
KS_DECLARE_EXCEPTION(EInvalidPointer, Exception);
KS_DECLARE_EXCEPTION(EInvalidOperation, Exception);
KS_DECLARE_EXCEPTION(EArgumentException, Exception);
KS_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
KS_DECLARE_EXCEPTION(EOSError, Exception);
KS_DECLARE_EXCEPTION(EAbort, Exception);
KS_DECLARE_EXCEPTION(ERangeError, Exception);
// A floating-point operation without a result, such as rounding a value no
// integer holds ("Invalid floating point operation").
KS_DECLARE_EXCEPTION(EInvalidOp, Exception);
// An object does not offer the interface a caller needs ("Interface not
// supported").
KS_DECLARE_EXCEPTION(EIntfCastError, Exception);

// A failed assertion marks a caller's programming error; it travels up like
// any other exception and carries the assertion's own text.
KS_DECLARE_EXCEPTION(EAssertionFailed, Exception);

inline void Assert(bool condition, std::string_view message) {
  if (!condition) throw EAssertionFailed(std::string(message));
}

// Text of a caught exception of any kind, for places that must turn an
// arbitrary failure into a message.
std::string ExceptionMessage(const std::exception& e);

}  // namespace Kestro::Core
