// A package property-set type as an action package would define it, and the
// start-up registration of property sets for test programs.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/DefinitionFakes.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace KestroTest {

class FakePropertyDef : public TNullPropertyDef {
 public:
  FakePropertyDef(std::string name, int32_t type, std::string value)
      : Name(std::move(name)), Type(type), Value(std::move(value)) {}
  std::string GetName() override { return Name; }
  // The type's ordinal is the property store's type code.
  Kestro::Core::TQXUserActionPropertyType GetPropertyType() override {
    return static_cast<Kestro::Core::TQXUserActionPropertyType>(Type);
  }
  std::string GetDefaultValue() override { return Value; }
  std::string Name;
  int32_t Type;
  std::string Value;
};

class FakeSetDef : public TNullPropertySetDef {
 public:
  explicit FakeSetDef(std::string name) : Name(std::move(name)) {}
  std::string GetTypeName() override { return Name; }
  std::string GetQualifiedTypeName() override { return Kestro::Core::CustomPropertySetSerializeName(Name); }
  int32_t GetPropertyCount() override { return static_cast<int32_t>(Props.size()); }
  Kestro::Core::TRef<Kestro::Core::IQXUserActionPropertyDef> GetProperty(int32_t index) override {
    return Props.at(static_cast<size_t>(index));
  }
  FakeSetDef& Add(std::string name, int32_t type, std::string value) {
    Props.push_back(Kestro::Core::MakeObject<FakePropertyDef>(std::move(name), type, std::move(value)));
    return *this;
  }
  std::string Name;
  std::vector<Kestro::Core::TRef<Kestro::Core::IQXUserActionPropertyDef>> Props;
};

// "My Build.Info": Count (integer, 3), Label (string, x), Ok (Boolean, True).
inline Kestro::Core::TRef<FakeSetDef> BuildInfoDef() {
  auto def = Kestro::Core::MakeObject<FakeSetDef>("My Build.Info");
  def->Add("Count", 2, "3").Add("Label", 0, "x").Add("Ok", 3, "True");
  return def;
}

// The registries live in the process-wide container: register once.
inline void EnsurePropertySetsRegistered() {
  using namespace Kestro::Core;
  if (TCoreIoC::IsRegistered<IQXPropertySetTypeRegistry>()) return;
  PropertySets::RegisterTypes();
  PropertySets::RegisterPropertySetTypes();
}

}  // namespace KestroTest
