// A descriptor whose members are registered in a dictionary; its value is the
// value of its default member, when it has one.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class TDynamicDescriptor : public TBaseDescriptor, public virtual IDynamicDescriptor {
 public:
  TDynamicDescriptor() = default;
  explicit TDynamicDescriptor(std::string defaultMember) : FDefaultMember(std::move(defaultMember)) {}

  std::string GetObjectTypeName() override { return "object"; }
  // The registered names (first spellings), in registration order.
  TDescriptorNames GetMemberNames() override;
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // The default member's value; Empty without one.
  Variant GetValue() override;
  // The default member's kind; the project's text without one.
  TTextKind GetTextKind() override;
  // Whether a member of that name (A to Z folded) is registered.
  bool HasMember(const std::string& name) override;
  void RegisterMember(const std::string& name, const TRef<IDescriptor>& descriptor) override;

  std::string GetDefaultMember() const { return FDefaultMember; }
  void SetDefaultMember(const std::string& value) { FDefaultMember = value; }

 private:
  struct TMember {
    std::string Name;
    TRef<IDescriptor> Descriptor;
  };
  // Keyed by the name with A to Z folded; the entry keeps the first spelling.
  std::unordered_map<std::string, size_t> FIndex;
  std::vector<TMember> FMembers;
  std::string FDefaultMember;
};

}  // namespace Kestro::Core
