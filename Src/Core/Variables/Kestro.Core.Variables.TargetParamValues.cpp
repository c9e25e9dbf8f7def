/*
 * Keeps the ordered values handed to a called action list and describes the value and list classes
 * to the serializer. The list holds references: Add, ToList and Apply share value objects, so a
 * change made through one list shows in the others, while AddParamValue makes a new object.
 * Nothing here locks the list.
 */
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Variables/Kestro.Core.Variables.TargetParamValues.h"

#include <algorithm>

namespace Kestro::Core {

TTargetParamValue::TTargetParamValue(std::string name, std::string value, std::string outVariableName)
    : FVariableName(std::move(name)), FValue(std::move(value)), FOutVariableName(std::move(outVariableName)) {}

TTargetParamValueList::~TTargetParamValueList() { FList.clear(); }

void TTargetParamValueList::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // The base class reports its children first; a value that does not offer ISerializable is
  // skipped.
  for (const TRef<ITargetParamValue>& v : FList)
    if (TRef<ISerializable> s = v.As<ISerializable>()) proc(s);
}

void TTargetParamValueList::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<ITargetParamValue> v = child.As<ITargetParamValue>())
    FList.push_back(v);
  else
    TSerializableObject::AddChildObject(child);
}

int32_t TTargetParamValueList::GetCount() { return static_cast<int32_t>(FList.size()); }

TRef<ITargetParamValue> TTargetParamValueList::GetParameterValueItem(int32_t index) {
  // With three values the indices 0 to 2 are valid; -1 and 3 both raise.
  if (index < 0 || static_cast<size_t>(index) >= FList.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FList[static_cast<size_t>(index)];
}

void TTargetParamValueList::AddParamValue(const std::string& name, const std::string& value) {
  FList.push_back(MakeObject<TTargetParamValue>(name, value));
}

void TTargetParamValueList::Add(const TRef<ITargetParamValue>& value) { FList.push_back(value); }

void TTargetParamValueList::Remove(const TRef<ITargetParamValue>& value) {
  // Compares object identity, not names: another object with the same name and value stays. Only
  // the first occurrence goes, and an unknown object is ignored.
  auto it = std::find_if(FList.begin(), FList.end(), [&](const auto& v) { return v.Get() == value.Get(); });
  if (it != FList.end()) FList.erase(it);
}

int32_t TTargetParamValueList::IndexOfName(const std::string& name) {
  // Searches from the front, so among duplicate names the earliest one wins.
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i]->GetVariableName() == name) return static_cast<int32_t>(i);
  return -1;
}

void TTargetParamValueList::Clear() { FList.clear(); }

std::vector<TRef<ITargetParamValue>> TTargetParamValueList::ToList() { return FList; }

void TTargetParamValueList::Apply(const TRef<ITargetParamValueList>& source) {
  // The source is copied out before FList is replaced, so applying a list to itself keeps its
  // contents. A null source empties the list.
  std::vector<TRef<ITargetParamValue>> values = source ? source->ToList() : std::vector<TRef<ITargetParamValue>>();
  FList = std::move(values);
}

KS_BEGIN_CLASS(TTargetParamValue, TSerializableObject)
  c.Attribute(SerializeAs("target.argvalue"));
  c.Interfaces<ITargetParamValue>();
  // The written mark is not among the published properties, so a value read back from a project
  // starts with it false.
  c.Property("VariableName", &TTargetParamValue::GetVariableName, &TTargetParamValue::SetVariableName);
  c.Property("Value", &TTargetParamValue::GetValue, &TTargetParamValue::SetValue);
  c.Property("OutVariableName", &TTargetParamValue::GetOutVariableName, &TTargetParamValue::SetOutVariableName);
KS_END_CLASS

KS_BEGIN_CLASS(TTargetParamValueList, TSerializableObject)
  c.Attribute(SerializeAs("target.argvalues"));
  c.Interfaces<ITargetParamValueList>();
KS_END_CLASS

namespace Variables::TargetParamValues {

void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TTargetParamValue::StaticClassInfo());
  TSerializationRegistry::RegisterClass(TTargetParamValueList::StaticClassInfo());
}

}  // namespace Variables::TargetParamValues

}  // namespace Kestro::Core
