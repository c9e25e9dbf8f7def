/*
 * Looks members up by folded name in FIndex, which gives a position in FMembers; FMembers keeps
 * the registration order. GetValue and GetTextKind pass the question on to the default member.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Dynamic.h"

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

TDescriptorNames TDynamicDescriptor::GetMemberNames() {
  TDescriptorNames names;
  names.reserve(FMembers.size());
  for (const TMember& m : FMembers) names.push_back(m.Name);
  return names;
}

bool TDynamicDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  auto it = FIndex.find(LowerCaseAZ(name));
  if (it == FIndex.end()) {
    descriptor = nullptr;
    return false;
  }
  descriptor = FMembers[it->second].Descriptor;
  return true;
}

Variant TDynamicDescriptor::GetValue() {
  if (FDefaultMember.empty()) return Variant();
  TRef<IDescriptor> member;
  // A member can be registered with a null descriptor, which TryGetMember reports as found, so
  // both tests are needed.
  if (!TryGetMember(FDefaultMember, member) || !member) return Variant();
  return member->GetValue();
}

TTextKind TDynamicDescriptor::GetTextKind() {
  TRef<IDescriptor> member;
  if (FDefaultMember.empty() || !TryGetMember(FDefaultMember, member) || !member) return FKind;
  return member->GetTextKind();
}

bool TDynamicDescriptor::HasMember(const std::string& name) {
  return FIndex.find(LowerCaseAZ(name)) != FIndex.end();
}

void TDynamicDescriptor::RegisterMember(const std::string& name, const TRef<IDescriptor>& descriptor) {
  std::string key = LowerCaseAZ(name);
  auto it = FIndex.find(key);
  if (it != FIndex.end()) {
    FMembers[it->second].Descriptor = descriptor;
    return;
  }
  // The size before push_back is the new entry's position: the third name gets 2. Positions stay
  // valid because entries are only added or overwritten in place.
  FIndex.emplace(std::move(key), FMembers.size());
  FMembers.push_back({name, descriptor});
}

}  // namespace Kestro::Core
