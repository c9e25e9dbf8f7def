// The parameters an Include Project action hands to the project it
// includes: a name, a value (may hold expressions) and an optional variable
// of the host that receives the value back after the run.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IProjectParameter : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectParameter, "{3E3F1B59-7A0C-4B6F-9D52-1C8E0A4F6B21}")
  // Copies name, value and out-variable name.
  virtual void Assign(const TRef<IProjectParameter>& source) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& value) = 0;
  virtual std::string GetOutVariableName() = 0;
  virtual void SetOutVariableName(const std::string& value) = 0;
};

class IProjectParameterCollection : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectParameterCollection, "{7B0D5C2E-41A8-4E93-B6F7-2D9C8E15A3F4}")
  // Null for an index out of range.
  virtual TRef<IProjectParameter> GetParamByIndex(int32_t index) = 0;
  virtual void SetParamByIndex(int32_t index, const TRef<IProjectParameter>& parameter) = 0;
  virtual void Add(const TRef<IProjectParameter>& parameter) = 0;
  virtual TRef<IProjectParameter> Add(const std::string& name, const std::string& value,
                                      const std::string& outVariableName) = 0;
  virtual void Clear() = 0;
  virtual IInterface* AsObject() = 0;
  virtual int32_t Count() = 0;
  // Clears, then adds a copy of each parameter of `source`.
  virtual void Assign(const TRef<IProjectParameterCollection>& source) = 0;
};

}  // namespace Kestro::Core
