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
// The project model's own lists and services of named objects
// (`IProjectObjectList`, `IProjectObjectService`, the design service and the
// private list interface) are declared here as well; they are implemented in
// this folder (Kestro.Core.ProjectObjects.List / .Service).
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

// A list of strings handed across the contract.
class IStringsObject : public virtual IInterface {
 public:
  KS_INTERFACE(IStringsObject, "{744A67B8-42FD-4D8D-B251-078EA288810A}")
  virtual int32_t Get_Count() = 0;
  // The item at a 0-based index.
  virtual std::string Get_Item(int32_t index) = 0;
  // The index of the first item equal to `value` (letter case ignored); -1
  // when absent.
  virtual int32_t IndexOf(const std::string& value) = 0;
  virtual void Add(const std::string& value) = 0;
  virtual void Clear() = 0;
};

class IQXProject;

// A named object of the project, identified by its category and name (both
// compared ignoring letter case). Categories of this system: "FileSetObject",
// "PropertySetObject", "ListObject" and "XMLObject". A project may hold more
// than one object under one name (two actions that define the same name);
// a look-up by name finds the first registered.
class IProjectObject : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectObject, "{3908EEEB-4859-4FFF-BB1E-0684CCD6B356}")
  virtual std::string Get_Category() = 0;
  virtual std::string Get_Name() = 0;
  virtual void Set_Name(const std::string& Value) = 0;
  // Returns the object to its state before a run.
  virtual void Reset() = 0;
};

// A list of project objects as scripts and custom actions see it.
class IProjectObjectList : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectObjectList, "{1CB84F2C-98F3-4978-A27B-0480176E5B4B}")
  virtual int32_t Get_Count() = 0;
  // The first object with that name, whatever its category; null when none.
  virtual TRef<IProjectObject> FindObjectByName(const std::string& name) = 0;
  // The object at a 0-based index; an index outside the list raises.
  virtual TRef<IProjectObject> ProjectObjects(int32_t index) = 0;
};

// Registration, look-up and exclusive use of a project's named objects.
class IProjectObjectService : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectObjectService, "{F1BA2AB9-6D41-4777-B8C3-4DDB39214158}")
  // Adds the object (also under a name another object has); an object
  // already registered is not added again.
  virtual void RegisterObject(const TRef<IProjectObject>& object) = 0;
  // Removes that object (no other of its name); nothing when absent.
  virtual void UnRegisterObject(const TRef<IProjectObject>& object) = 0;
  // The first object registered under the name.
  virtual TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) = 0;
  virtual bool IsDuplicateObject(const std::string& name, const std::string& category) = 0;
  // Waits until no other thread holds the object, then holds it; null (and
  // nothing held) when there is no such object.
  virtual TRef<IProjectObject> AquireProjectObject(const std::string& name, const std::string& category) = 0;
  virtual void ReleaseObject(const TRef<IProjectObject>& object) = 0;
  // The number of objects registered under the name (where the service
  // falls back to an outer project, the larger of its own and the outer's).
  virtual int32_t CountRegisteredObjects(const std::string& name, const std::string& category) = 0;
  // AquireProjectObject for that very object; null (and nothing held) when
  // it is not registered.
  virtual TRef<IProjectObject> AquireRegisteredObject(const TRef<IProjectObject>& object) = 0;
};

// A designer's read view of the current project's objects.
class IProjectObjectDesignService : public virtual IInterface {
 public:
  KS_INTERFACE(IProjectObjectDesignService, "{780B4FD9-B9F4-4587-941B-4575E74C3CEC}")
  virtual TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) = 0;
  // A snapshot of the objects of one category (letter case ignored).
  virtual TRef<IProjectObjectList> GetObjectList(const std::string& category) = 0;
};

// Binds a design service to a project (or to none).
class IQXProjectObjectServiceImpl : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectObjectServiceImpl, "{C84A6B0C-4804-4E8E-B4C5-439C16C93F98}")
  virtual void SetProject(const TRef<IQXProject>& project) = 0;
};

// The project model's own operations on a project-object list.
class IQXProjectObjectListPrvIntf : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectObjectListPrvIntf, "{E8143366-67E0-425E-8FFE-19E14D4A942E}")
  // Null and an object already in the list are ignored; an object whose
  // category and name another has comes after it.
  virtual void AddObject(const TRef<IProjectObject>& object) = 0;
  // Deletes the first object of that name.
  virtual void DeleteObject(const std::string& name, const std::string& category) = 0;
  // Deletes that object; nothing when absent.
  virtual void RemoveObject(const TRef<IProjectObject>& object) = 0;
  virtual int32_t CountObjects(const std::string& name, const std::string& category) = 0;
  virtual TRef<IProjectObject> GetObjectByName(const std::string& name, const std::string& category) = 0;
  virtual void Clear() = 0;
  // Calls Reset on every object, in order.
  virtual void ResetObjects() = 0;
  // False for an empty name.
  virtual bool IsDuplicateObject(const std::string& name, const std::string& category) = 0;
  virtual TRef<IProjectObject> AquireObject(const std::string& name, const std::string& category) = 0;
  // AquireObject for that very object; null when it is not in the list.
  virtual TRef<IProjectObject> AquireThisObject(const TRef<IProjectObject>& object) = 0;
  virtual void ReleaseObject(const TRef<IProjectObject>& object) = 0;
  virtual int32_t GetCount() = 0;
};

// Gives the project-object list of a project or project proxy.
class IGetProjectObjListPriv : public virtual IInterface {
 public:
  KS_INTERFACE(IGetProjectObjListPriv, "{F4703A02-BFBB-42E2-80DF-F41161A2B066}")
  virtual TRef<IQXProjectObjectListPrvIntf> GetProjectObjList() = 0;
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
  // The set's type name ("Win32 Version Info", a package type's name...).
  virtual std::string TypeName() = 0;
  // Stores the value given as text; a value that does not fit the
  // property's type raises.
  virtual void SetPropertyAsString(const std::string& name, const std::string& value, bool raiseIfMissing) = 0;
  // The set as a script object (the scripting service's wrapper when one is
  // registered, else the set itself).
  virtual Variant GetObject() = 0;
  // The property names joined by ",".
  virtual std::string GetPropertyList() = 0;
  // Whether `value` fits the property; `typeText` names the property's type.
  virtual bool CanAcceptValue(const std::string& name, const std::string& value, std::string& typeText) = 0;
  // The names this set hides and refuses to read; callers edit it in place.
  virtual TRef<IStringsObject> Get_ExcludedProperties() = 0;
  virtual std::string GetPropertyAlias(const std::string& name) = 0;
  // The property list, without the option properties when `excludeOptions`.
  virtual std::string GetPropertyListEx(bool excludeOptions) = 0;
};

class IPropertySetList : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertySetList, "{F22F6469-E48E-4FBD-9651-394799A72EC4}")
  virtual int32_t Count() = 0;
  // The property set at a 0-based index; an index outside the list raises.
  virtual TRef<IPropertySet> PropertySets(int32_t index) = 0;
  // The first set of that name (letter case ignored); null when none.
  virtual TRef<IPropertySet> FindPropertySetByName(const std::string& name) = 0;
};

class IPropertySetService : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertySetService, "{E51CEAE0-5E6A-4E16-A009-EDA22493A232}")
  // In project-object order, every property set whose type name is in the
  // comma-separated `typeNames`; every property set when it is empty.
  virtual TRef<IPropertySetList> GetPropertySetList(const std::string& typeNames) = 0;
  // The property set of that name, looked up in the outer project too; null
  // when none.
  virtual TRef<IPropertySet> GetPropertySetByName(const std::string& name) = 0;
  // The 0-based index of the property set of that name; -1 when none.
  virtual int32_t GetPropertySetIndex(const std::string& name) = 0;
  // The property set at a 0-based index; null out of range.
  virtual TRef<IPropertySet> GetPropertySetByIndex(int32_t index) = 0;
};

// The project's file sets for scripts and package-defined actions: the
// wrapper of one file set. Texts are the set's; the two output types are
// read as numbers and written from the low 8 bits of the given number.
class IFileSet : public virtual IInterface {
 public:
  KS_INTERFACE(IFileSet, "{91F29CAD-A421-49DA-B6E7-CC8A6A6E954C}")
  // Rebuilds the list with the texts of the last preparation (no sort).
  virtual void Refresh() = 0;
  virtual std::string ExpandedBaseDirectory() = 0;
  virtual std::string GetFileListEx(int32_t quoteType, int32_t separatorType) = 0;
  virtual int64_t GetTotalSize() = 0;
  // The list with the set's own quoting and separator.
  virtual std::string GetFileList() = 0;
  virtual int32_t Get_OutputSeparatorType() = 0;
  virtual void Set_OutputSeparatorType(int32_t value) = 0;
  virtual int32_t Get_OutputQuoteType() = 0;
  virtual void Set_OutputQuoteType(int32_t value) = 0;
  virtual std::string Name() = 0;
  virtual int32_t Count() = 0;
  // "" for a position outside the list.
  virtual std::string FileName(int32_t index) = 0;
};

class IFileSetList : public virtual IInterface {
 public:
  KS_INTERFACE(IFileSetList, "{961B5190-8197-4926-8B25-474BDC2BA616}")
  virtual int32_t Count() = 0;
  // The first entry of that name (A-Z case ignored); null when none.
  virtual TRef<IFileSet> FindFileSetByName(const std::string& name) = 0;
  // The entry at a 0-based index; null outside the list.
  virtual TRef<IFileSet> FileSets(int32_t index) = 0;
};

class IFileSetListPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IFileSetListPrivate, "{01800990-DEA0-4384-935E-F3B86231AB15}")
  virtual void Add(const TRef<IFileSet>& fileSet) = 0;
};

class IFileSetService : public virtual IInterface {
 public:
  KS_INTERFACE(IFileSetService, "{87C3892A-2F97-4ABC-B974-79155E313BB3}")
  // The project's own file sets (not the outer project's).
  virtual TRef<IFileSetList> GetFileSetList() = 0;
  // Look-ups over the project's file sets followed by the outer project's:
  // positions count file sets only.
  virtual TRef<IFileSet> GetFileSetByName(const std::string& name) = 0;
  // The file set at a 0-based index; null out of range.
  virtual TRef<IFileSet> GetFileSetByIndex(int32_t index) = 0;
  // The 0-based index of the file set of that name; -1 when none.
  virtual int32_t GetFileSetIndex(const std::string& name) = 0;
  // The set of that name, held for the caller (other callers wait) until
  // ReleaseFileSet; null when none.
  virtual TRef<IFileSet> AquireFileSetByName(const std::string& name) = 0;
  virtual TRef<IFileSet> AquireFileSetByIndex(int32_t index) = 0;
  virtual void ReleaseFileSet(const TRef<IFileSet>& fileSet) = 0;
};

}  // namespace Kestro::Core
