// The process's diagnostic logger slot. A host may install a logger of its
// own for its own use and for packages; the library warns there of data it
// had to pass over (a damaged enciphered option value, for one).
#pragma once

#include <initializer_list>
#include <string_view>

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class ILogger : public virtual IInterface {
 public:
  KS_INTERFACE(ILogger, "{5B6C2C2E-8D0A-4B4E-9F54-0C1E3B7A9D21}")
  virtual void Debug(std::string_view text) = 0;
  virtual void Debug(std::string_view fmt, std::initializer_list<TFormatArg> args) = 0;
  virtual void Info(std::string_view text) = 0;
  virtual void Info(std::string_view fmt, std::initializer_list<TFormatArg> args) = 0;
  virtual void Warn(std::string_view text) = 0;
  virtual void Warn(std::string_view fmt, std::initializer_list<TFormatArg> args) = 0;
  virtual void Error(std::string_view text) = 0;
  virtual void Error(std::string_view fmt, std::initializer_list<TFormatArg> args) = 0;
};

// A logger whose methods do nothing.
class TNullLogger : public TInterfacedObject, public ILogger {
 public:
  void Debug(std::string_view) override {}
  void Debug(std::string_view, std::initializer_list<TFormatArg>) override {}
  void Info(std::string_view) override {}
  void Info(std::string_view, std::initializer_list<TFormatArg>) override {}
  void Warn(std::string_view) override {}
  void Warn(std::string_view, std::initializer_list<TFormatArg>) override {}
  void Error(std::string_view) override {}
  void Error(std::string_view, std::initializer_list<TFormatArg>) override {}
};

class TDiagnostics {
 public:
  TDiagnostics() = delete;
  // The current logger (a TNullLogger until a host installs another).
  static TRef<ILogger> _Log();
  // Installs a logger; null puts a new TNullLogger back.
  static void SetLog(TRef<ILogger> logger);
};

}  // namespace Kestro::Core
