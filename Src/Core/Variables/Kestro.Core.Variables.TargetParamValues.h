// Values passed to a called action list: name/value pairs, each with an
// optional output variable. Dependency entries, Run Action List, Include
// Project and every run target pass such a list; the called list's
// parameters receive the values before it runs and output variables of the
// caller receive parameter values after it (see the action-list
// parameters). Names are matched to parameters exactly (letter case counts).
//
// Inside a passed value the token `CRLFToken` ("@@-^-@@") stands for a line
// break.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

// Stands for a line break inside a passed parameter value.
inline constexpr const char* CRLFToken = "@@-^-@@";

// An error while passing values into or out of a called action list.
KS_DECLARE_EXCEPTION(ETargetParameterException, Exception);

class ITargetParamValue : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetParamValue, "{B4808350-4612-40A5-AC81-4CCB87AF8222}")
  // The called list's parameter name.
  virtual std::string GetVariableName() = 0;
  virtual void SetVariableName(const std::string& value) = 0;
  // The value text (may hold expressions and the line-break token).
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& value) = 0;
  // A variable of the caller that receives the parameter's value after the
  // run; empty for none.
  virtual std::string GetOutVariableName() = 0;
  virtual void SetOutVariableName(const std::string& value) = 0;
  // The value is a text already expanded with a value from outside the
  // project in it (see TOutsideValueWatch): the parameter takes it as
  // written, never expanding it again. Not stored in a project.
  virtual bool GetValueIsWritten() = 0;
  virtual void SetValueIsWritten(bool value) = 0;
};

class ITargetParamValueList : public virtual IInterface {
 public:
  KS_INTERFACE(ITargetParamValueList, "{D0785748-5FC9-45FF-84BA-B3A8099866D7}")
  virtual int32_t GetCount() = 0;
  // The value at a 0-based index; an index outside the list raises.
  virtual TRef<ITargetParamValue> GetParameterValueItem(int32_t index) = 0;
  // Appends a new value (no output variable).
  virtual void AddParamValue(const std::string& name, const std::string& value) = 0;
  virtual void Add(const TRef<ITargetParamValue>& value) = 0;
  virtual void Remove(const TRef<ITargetParamValue>& value) = 0;
  // The first value whose name equals `name` exactly; -1 when none.
  virtual int32_t IndexOfName(const std::string& name) = 0;
  virtual void Clear() = 0;
  // The same value objects, in order.
  virtual std::vector<TRef<ITargetParamValue>> ToList() = 0;
  // Clears the list, then holds the value objects of `source` (shared, not
  // copied).
  virtual void Apply(const TRef<ITargetParamValueList>& source) = 0;
};

class TTargetParamValue : public TSerializableObject, public ITargetParamValue {
  KS_REFLECT(TTargetParamValue)

 public:
  TTargetParamValue() = default;
  TTargetParamValue(std::string name, std::string value, std::string outVariableName = {});

  std::string GetVariableName() override { return FVariableName; }
  void SetVariableName(const std::string& value) override { FVariableName = value; }
  std::string GetValue() override { return FValue; }
  void SetValue(const std::string& value) override { FValue = value; }
  std::string GetOutVariableName() override { return FOutVariableName; }
  void SetOutVariableName(const std::string& value) override { FOutVariableName = value; }
  bool GetValueIsWritten() override { return FValueIsWritten; }
  void SetValueIsWritten(bool value) override { FValueIsWritten = value; }

 private:
  std::string FVariableName;
  std::string FValue;
  std::string FOutVariableName;
  bool FValueIsWritten = false;
};

class TTargetParamValueList : public TSerializableObject, public ITargetParamValueList {
  KS_REFLECT(TTargetParamValueList)

 public:
  TTargetParamValueList() = default;
  ~TTargetParamValueList() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  int32_t GetCount() override;
  TRef<ITargetParamValue> GetParameterValueItem(int32_t index) override;
  void AddParamValue(const std::string& name, const std::string& value) override;
  void Add(const TRef<ITargetParamValue>& value) override;
  void Remove(const TRef<ITargetParamValue>& value) override;
  int32_t IndexOfName(const std::string& name) override;
  void Clear() override;
  std::vector<TRef<ITargetParamValue>> ToList() override;
  void Apply(const TRef<ITargetParamValueList>& source) override;

 private:
  std::vector<TRef<ITargetParamValue>> FList;
};

namespace Variables::TargetParamValues {
// Registers the storable classes TTargetParamValue ("target.argvalue") and
// TTargetParamValueList ("target.argvalues").
void RegisterTypes();
}  // namespace Variables::TargetParamValues

}  // namespace Kestro::Core
