// XML objects: project objects (category "XMLObject") that hold a parsed XML
// document under a name, so that actions and scripts share one document
// within a run; the registry of XML-object classes by type name; and the
// design-time list of the current project's XML objects.
//
// The engine registers only the base class (type name "BaseXMLObject");
// plug-in packages and hosts add classes and create the objects. Only the
// name of an XML object is stored in project files: a loaded object has no
// document until one is set.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Platform/XML/Kestro.Platform.XML.h"

namespace Kestro::Core {

class IQXXMLObject : public virtual IProjectObject {
 public:
  KS_INTERFACE(IQXXMLObject, "{CFD23B90-9139-46FF-A472-95736F51C2D0}")
  virtual std::string TypeName() = 0;
  virtual std::string GetCategory() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  // The object itself.
  virtual TRef<IInterface> GetObject() = 0;
  // The document (a null document when none is set).
  virtual Platform::TXmlDocument GetXMLObject() = 0;
  virtual void SetXMLObject(const Platform::TXmlDocument& Value) = 0;
  virtual std::string GetSourceFile() = 0;
  virtual void SetSourceFile(const std::string& Value) = 0;
};

class TQXXMLObject : public TSerializableObject, public IQXXMLObject {
  KS_REFLECT(TQXXMLObject)

 public:
  TQXXMLObject() = default;

  // The type name of the class; descendants give their own.
  virtual std::string GetTypeName() const { return "BaseXMLObject"; }

  std::string Get_Category() override { return "XMLObject"; }
  std::string Get_Name() override { return GetName(); }
  void Set_Name(const std::string& Value) override { SetName(Value); }
  void Reset() override {}

  std::string TypeName() override { return GetTypeName(); }
  std::string GetCategory() override { return "XMLObject"; }
  std::string GetName() override;
  void SetName(const std::string& Value) override;
  TRef<IInterface> GetObject() override { return TRef<IInterface>(static_cast<IQXXMLObject*>(this)); }
  Platform::TXmlDocument GetXMLObject() override;
  void SetXMLObject(const Platform::TXmlDocument& Value) override;
  std::string GetSourceFile() override;
  void SetSourceFile(const std::string& Value) override;

 private:
  std::mutex FLock;  // guards the three fields (shared objects are read by several runs)
  std::string FName;
  Platform::TXmlDocument FXMLObject;
  std::string FSourceFile;
};

// A class reference of TQXXMLObject or a descendant.
using TQXXMLObjectClass = const TClassInfo*;
// The type name a class gives (through an instance made by its factory);
// empty when the class is not an XML-object class.
std::string XMLObjectClassTypeName(TQXXMLObjectClass cls);

class IQXXMLObjectList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXXMLObjectList, "{1C5140A6-C5D1-41D9-94F5-9DA4DCD70102}")
  virtual int32_t GetCount() = 0;
  // The object at a 0-based index; an index outside the list raises.
  virtual TRef<IQXXMLObject> GetXMLObject(int32_t index) = 0;
  // The first object of that name (letter case ignored); null when none.
  virtual TRef<IQXXMLObject> FindXMLObjectByName(const std::string& name) = 0;
};

class IQXXMLObjectListPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXXMLObjectListPrivate, "{9CC35888-B1AB-4474-B6FC-6A774F2B6F3B}")
  virtual void AddXMLObject(const TRef<IQXXMLObject>& AXMLObject) = 0;
};

class TQXXMLObjectList : public TInterfacedObject, public IQXXMLObjectList, public IQXXMLObjectListPrivate {
 public:
  int32_t GetCount() override;
  TRef<IQXXMLObject> GetXMLObject(int32_t index) override;
  TRef<IQXXMLObject> FindXMLObjectByName(const std::string& name) override;
  void AddXMLObject(const TRef<IQXXMLObject>& AXMLObject) override;

 private:
  std::vector<TRef<IQXXMLObject>> FXMLObjectList;  // in insertion order
};

class IQXXMLObjectDesignServices : public virtual IInterface {
 public:
  KS_INTERFACE(IQXXMLObjectDesignServices, "{EE5CF784-B281-4046-8909-E9750D0B596F}")
  // The current project's XML objects whose type name is in the
  // comma-separated `ATypes` (every one when empty); empty without a
  // published project-object design service.
  virtual TRef<IQXXMLObjectList> GetXMLObjectList(const std::string& ATypes) = 0;
};

class TQXXMLObjectDesignServices : public TInterfacedObject, public IQXXMLObjectDesignServices {
 public:
  TRef<IQXXMLObjectList> GetXMLObjectList(const std::string& ATypes) override;
};

class IQXXMLObjectTypeRegistry : public virtual IInterface {
 public:
  KS_INTERFACE(IQXXMLObjectTypeRegistry, "{C312EBC7-4FB5-4E32-AB09-AC2061341E16}")
  // The first class registered under a type name (letter case ignored)
  // stays; later ones are ignored.
  virtual void RegisterXMLObjectClass(TQXXMLObjectClass AClass) = 0;
  // The type names with their classes, in registration order.
  virtual void GetClassList(std::vector<std::pair<std::string, TQXXMLObjectClass>>& AList) = 0;
  // Null when no class is registered under the name.
  virtual TQXXMLObjectClass GetClass(const std::string& AName) = 0;
};

class TQXXMLObjectTypeRegistry : public TInterfacedObject, public IQXXMLObjectTypeRegistry {
 public:
  void RegisterXMLObjectClass(TQXXMLObjectClass AClass) override;
  void GetClassList(std::vector<std::pair<std::string, TQXXMLObjectClass>>& AList) override;
  TQXXMLObjectClass GetClass(const std::string& AName) override;

 private:
  std::mutex FLock;  // guards FClasses
  std::vector<std::pair<std::string, TQXXMLObjectClass>> FClasses;
};

// Facades over the shared instances of the service container.
class TXMLObjectTypeRegistry {
 public:
  static void RegisterXMLObjectClass(TQXXMLObjectClass AClass);
  static void GetClassList(std::vector<std::pair<std::string, TQXXMLObjectClass>>& AList);
  static TQXXMLObjectClass GetClass(const std::string& AName);
};

class TXMLObjectDesignService {
 public:
  static TRef<IQXXMLObjectList> GetXMLObjectList(const std::string& ATypes);
};

namespace XMLObject {
// At library load: the two registries in the service container (shared
// instances) and TQXXMLObject ("xmldoc") with the serialization registry.
void RegisterTypes();
// Called once by InitCore: the base class with the type registry.
void RegisterXMLObjectTypes();
}  // namespace XMLObject

}  // namespace Kestro::Core
