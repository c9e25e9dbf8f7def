/*
 * Keeps XML documents as named project objects, finds them for the designer and maps type names to
 * their classes. Each object guards its own fields, and the class registry has its own mutex. The
 * design-time look-up takes the published project-object service, filters its objects by type name
 * and returns a fresh list. The static facades resolve the shared instances from the service
 * container on each call, so RegisterTypes has to run before any of them, including the call that
 * registers the base class.
 */
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.XMLObject.Interfaces.h"

#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Service.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// --- the object -------------------------------------------------------------

std::string TQXXMLObject::GetName() { return GuardedGet(FLock, FName); }

void TQXXMLObject::SetName(const std::string& Value) { GuardedSet(FLock, FName, Value); }

Platform::TXmlDocument TQXXMLObject::GetXMLObject() { return GuardedGet(FLock, FXMLObject); }

// The lock covers one field for one call. Setting the document and then the source file are two
// steps, and another thread can see the new document with the old file name between them.
void TQXXMLObject::SetXMLObject(const Platform::TXmlDocument& Value) { GuardedSet(FLock, FXMLObject, Value); }

std::string TQXXMLObject::GetSourceFile() { return GuardedGet(FLock, FSourceFile); }

void TQXXMLObject::SetSourceFile(const std::string& Value) { GuardedSet(FLock, FSourceFile, Value); }

KS_BEGIN_CLASS(TQXXMLObject, TSerializableObject)
  c.Attribute(SerializeAs("xmldoc"));
  c.Interfaces<IQXXMLObject, IProjectObject>();
  c.Property("Name", &TQXXMLObject::GetName, &TQXXMLObject::SetName);
KS_END_CLASS

std::string XMLObjectClassTypeName(TQXXMLObjectClass cls) {
  if (!cls || !cls->InheritsFrom(TQXXMLObject::StaticClassInfo())) return std::string();
  // The name can only be asked of an instance, so a class that cannot be created gives an empty
  // name, which the registry then refuses.
  if (!cls->CanCreate()) return std::string();
  TRef<IInterface> instance = cls->Create();
  // `object` is a plain pointer into `instance`, which must stay in scope until the name has been
  // read.
  auto* object = dynamic_cast<TQXXMLObject*>(instance.Get());
  return object ? object->GetTypeName() : std::string();
}

// --- the list -----------------------------------------------------------------

int32_t TQXXMLObjectList::GetCount() { return static_cast<int32_t>(FXMLObjectList.size()); }

TRef<IQXXMLObject> TQXXMLObjectList::GetXMLObject(int32_t index) {
  // The negative test comes first because the cast would turn -1 into a huge unsigned number. With
  // three objects, 0 to 2 pass and 3 raises.
  if (index < 0 || static_cast<size_t>(index) >= FXMLObjectList.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FXMLObjectList[static_cast<size_t>(index)];
}

TRef<IQXXMLObject> TQXXMLObjectList::FindXMLObjectByName(const std::string& name) {
  for (const TRef<IQXXMLObject>& object : FXMLObjectList)
    if (SameTextAZ(object->GetName(), name)) return object;
  return nullptr;
}

// There is no lock and no null test: GetXMLObjectList fills the list before handing it out and
// adds no null, which FindXMLObjectByName relies on when it calls each entry.
void TQXXMLObjectList::AddXMLObject(const TRef<IQXXMLObject>& AXMLObject) { FXMLObjectList.push_back(AXMLObject); }

// --- design service ---------------------------------------------------------

TRef<IQXXMLObjectList> TQXXMLObjectDesignServices::GetXMLObjectList(const std::string& ATypes) {
  // Made first so that the early exits return an empty list instead of null.
  TRef<TQXXMLObjectList> result = MakeObject<TQXXMLObjectList>();
  TRef<IProjectObjectDesignService> design = QXProjectObjectDesignServices();
  if (!design) return result;
  TRef<IProjectObjectList> objects = design->GetObjectList("XMLObject");
  if (!objects || objects->Get_Count() == 0) return result;
  TStringList types;
  types.SetCommaText(ATypes);
  int32_t count = objects->Get_Count();
  for (int32_t i = 0; i < count; ++i) {
    // The category is only text, so an object may carry it without being an XML object; such a one
    // is skipped.
    TRef<IQXXMLObject> object = objects->ProjectObjects(i).As<IQXXMLObject>();
    if (!object) continue;
    // An empty filter accepts the object at once and skips the loop. With "A,BaseXMLObject" a base
    // object fails on the first entry, matches the second and ends the loop.
    bool wanted = ATypes.empty();
    for (int t = 0; !wanted && t < types.Count(); ++t) wanted = SameTextAZ(types[t], object->TypeName());
    if (wanted) result->AddXMLObject(object);
  }
  return result;
}

// --- type registry ------------------------------------------------------------

void TQXXMLObjectTypeRegistry::RegisterXMLObjectClass(TQXXMLObjectClass AClass) {
  // Worked out before the lock is taken, because it creates an instance and so runs code of the
  // class being registered, which might call the registry itself.
  std::string key = XMLObjectClassTypeName(AClass);
  if (key.empty()) return;
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& entry : FClasses)
    if (SameTextAZ(entry.first, key)) return;
  FClasses.emplace_back(std::move(key), AClass);
}

void TQXXMLObjectTypeRegistry::GetClassList(std::vector<std::pair<std::string, TQXXMLObjectClass>>& AList) {
  std::lock_guard<std::mutex> g(FLock);
  // Replaces what the caller's list held. The copy can be walked without the lock and does not see
  // later registrations.
  AList = FClasses;
}

TQXXMLObjectClass TQXXMLObjectTypeRegistry::GetClass(const std::string& AName) {
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& entry : FClasses)
    if (SameTextAZ(entry.first, AName)) return entry.second;
  return nullptr;
}

void TXMLObjectTypeRegistry::RegisterXMLObjectClass(TQXXMLObjectClass AClass) {
  TCoreIoC::Resolve<IQXXMLObjectTypeRegistry>()->RegisterXMLObjectClass(AClass);
}

void TXMLObjectTypeRegistry::GetClassList(std::vector<std::pair<std::string, TQXXMLObjectClass>>& AList) {
  TCoreIoC::Resolve<IQXXMLObjectTypeRegistry>()->GetClassList(AList);
}

TQXXMLObjectClass TXMLObjectTypeRegistry::GetClass(const std::string& AName) {
  return TCoreIoC::Resolve<IQXXMLObjectTypeRegistry>()->GetClass(AName);
}

TRef<IQXXMLObjectList> TXMLObjectDesignService::GetXMLObjectList(const std::string& ATypes) {
  return TCoreIoC::Resolve<IQXXMLObjectDesignServices>()->GetXMLObjectList(ATypes);
}

namespace XMLObject {

void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXXMLObjectTypeRegistry, TQXXMLObjectTypeRegistry>(true);
  TCoreIoCRegister::RegisterType<IQXXMLObjectDesignServices, TQXXMLObjectDesignServices>(true);
  TSerializationRegistry::RegisterClass(TQXXMLObject::StaticClassInfo());
}

// Goes through the container, unlike the serialization entry made in RegisterTypes. Calling it
// again changes nothing, as the name is then already taken.
void RegisterXMLObjectTypes() { TXMLObjectTypeRegistry::RegisterXMLObjectClass(&TQXXMLObject::StaticClassInfo()); }

}  // namespace XMLObject

}  // namespace Kestro::Core
