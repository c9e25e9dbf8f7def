// Declared below the layer that reads them. Used by any class that is
// offered to scripts: the attributes with which a class says which of its
// members scripts see. The scripting layer's dispatch bridge applies them
// when it builds the member list of a class.
//
// Put on a class (`c.Attribute(...)` in its description):
//   ExposeMethodsAttribute / ExposePropertiesAttribute: at this class level,
//     which visibilities of methods (properties) scripts see, whether the
//     walk goes on to the ancestors, and an excluded text: a member whose own
//     name occurs anywhere in it (plain, case-sensitive substring) is left
//     out.
// Put on a method or property:
//   MemberAliasAttribute: scripts know the member by the alias.
//   MemberHideAttribute: the method is never exposed.
//   ExposePropertyAttribute: the property is exposed whatever the rules say,
//     under the alias when it is not empty.
//   DotNetAddOverLoadAttribute: the class description of a registered method
//     also lists the method named OverloadName under the name Alias.
#pragma once

#include <string>

#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"

namespace Kestro::Core {

class ExposeBaseAttribute : public TCustomAttribute {
 public:
  ExposeBaseAttribute(bool includeInherited, bool exposePublic, bool exposePublished, std::string excluded)
      : FExposePublic(exposePublic),
        FExposePublished(exposePublished),
        FExcluded(std::move(excluded)),
        FIncludeInherited(includeInherited) {}
  // True when `value` occurs anywhere in the excluded text (so an excluded
  // text naming Free and Destroy also excludes a member named Destr).
  bool IsExcluded(const std::string& value) const {
    return !value.empty() && FExcluded.find(value) != std::string::npos;
  }
  const std::string& Excluded() const noexcept { return FExcluded; }
  bool IncludeInherited() const noexcept { return FIncludeInherited; }
  bool ExposePublic() const noexcept { return FExposePublic; }
  bool ExposePublished() const noexcept { return FExposePublished; }

 private:
  bool FExposePublic;
  bool FExposePublished;
  std::string FExcluded;
  bool FIncludeInherited;
};

class ExposeMethodsAttribute : public ExposeBaseAttribute {
 public:
  using ExposeBaseAttribute::ExposeBaseAttribute;
};

class ExposePropertiesAttribute : public ExposeBaseAttribute {
 public:
  using ExposeBaseAttribute::ExposeBaseAttribute;
};

class MemberAliasAttribute : public TCustomAttribute {
 public:
  explicit MemberAliasAttribute(std::string alias) : FAlias(std::move(alias)) {}
  const std::string& Alias() const noexcept { return FAlias; }

 private:
  std::string FAlias;
};

class MemberHideAttribute : public TCustomAttribute {};

class ExposePropertyAttribute : public TCustomAttribute {
 public:
  explicit ExposePropertyAttribute(std::string alias = {}) : FAlias(std::move(alias)) {}
  const std::string& Alias() const noexcept { return FAlias; }

 private:
  std::string FAlias;
};

class DotNetAddOverLoadAttribute : public TCustomAttribute {
 public:
  DotNetAddOverLoadAttribute(std::string overloadName, std::string alias)
      : FOverloadName(std::move(overloadName)), FAlias(std::move(alias)) {}
  const std::string& OverloadName() const noexcept { return FOverloadName; }
  const std::string& Alias() const noexcept { return FAlias; }

 private:
  std::string FOverloadName;
  std::string FAlias;
};

}  // namespace Kestro::Core
