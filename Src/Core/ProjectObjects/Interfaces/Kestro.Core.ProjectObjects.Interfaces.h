// Declared below the layer that implements it. Used by the variables layer
// (property-set descriptors) and the file-set interfaces; implemented above
// them by the project model.
//
// The project's named objects as the custom-action contract exposes them:
// property sets and file sets with their lists and services, and the string
// list object they hand out. The project model implements them; the layers
// below it (the expression language, actions) use them only through these
// declarations. Operations that fail raise; the names of the operations are
// those of the contract.
//
// Only the operations that the lower layers call are declared so far; the
// project model completes the interfaces with the rest of the contract.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"

namespace Kestro::Core {

// A list of strings handed across the contract.
class IStringsObject : public virtual IInterface {
 public:
  KS_INTERFACE(IStringsObject, "{744A67B8-42FD-4D8D-B251-078EA288810A}")
  virtual int32_t Get_Count() = 0;
  // The item at a 0-based index.
  virtual std::string Get_Item(int32_t index) = 0;
};

// A named object of the project, identified by its category and name.
class IProjectObject : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectObject, "{3908EEEB-4859-4FFF-BB1E-0684CCD6B356}")
  virtual std::string Get_Category() = 0;
  virtual std::string Get_Name() = 0;
};

class IPropertySet : public virtual IProjectObject {
 public:
  KS_INTERFACE(IPropertySet, "{D836BDF4-78EE-43C9-8F98-D83FD7A81961}")
  // The named property's value as text. A property the set excludes fails
  // with "Property <name> is excluded from this property set."; one that
  // does not exist fails with "Object does not have a property named : "
  // <name> when `raiseIfMissing`, and gives "" otherwise.
  virtual std::string GetPropertyAsString(const std::string& name, bool raiseIfMissing) = 0;
  virtual bool HasProperty(const std::string& name) = 0;
  // The set's text form.
  virtual std::string ToString() = 0;
  // The names of the set's members.
  virtual TRef<IStringsObject> Get_GetMemberNames() = 0;
};

class IPropertySetList : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertySetList, "{F22F6469-E48E-4FBD-9651-394799A72EC4}")
  virtual int32_t Count() = 0;
  // The property set at a 0-based index.
  virtual TRef<IPropertySet> PropertySets(int32_t index) = 0;
};

class IPropertySetService : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertySetService, "{E51CEAE0-5E6A-4E16-A009-EDA22493A232}")
  // In project-object order, every property set whose type name is in the
  // comma-separated `typeNames`; every property set when it is empty.
  virtual TRef<IPropertySetList> GetPropertySetList(const std::string& typeNames) = 0;
};

}  // namespace Kestro::Core
