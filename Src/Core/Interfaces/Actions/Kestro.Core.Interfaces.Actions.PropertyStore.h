// Declared below the layer that implements it. Used by the options layer
// (custom option pages); implemented above it by the action framework and the
// context server that registers `IPropertyStore`.
//
// Interfaces of the custom-action contract (type library
// QX80CustomActionInterfaces) that the engine calls on objects of the
// outside context server: the property store and its properties. Only the
// operations the engine calls are declared here; the context server that
// implements them is registered in the service container (see
// Kestro.Core.Actions.PropertyStoreBuilder.h).
//
// Type codes of properties, as package definitions map their property
// types: 0 string, 1 string list, 2 integer, 3 Boolean, 4 date-time,
// 5 double. Property sets judge values by their own table: there code 1 is
// an integer like code 2 (integer text, type text "Integer"), so a string
// list has no place in a property set.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Platform/Automation/Kestro.Platform.Automation.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Core {

// The automation interface; an object that answers it can be called by
// scripts directly.
inline constexpr TGUID IID_IDispatch = IDispatch::IID;

class IProperty : public virtual IInterface {
 public:
  KS_INTERFACE(IProperty, "{A8C6129E-923C-4B8D-B9D2-4901C2C86FD4}")
  virtual std::string Get_Name() = 0;
  virtual int32_t Get_PropertyType() = 0;
  virtual std::string Get_AsString() = 0;
  virtual int32_t Get_AsInteger() = 0;
  virtual bool Get_AsBoolean() = 0;
  // Floating-point numbers and date-times (days since 1899-12-30).
  virtual double Get_AsFloat() = 0;
  // What designers show of the property (the engine sets these when it
  // defines a store from an action class). A property that keeps none of
  // this raises "Not implemented".
  virtual void Set_Category(const std::string&) { NotImplemented("Set_Category"); }
  virtual void Set_Alias(const std::string&) { NotImplemented("Set_Alias"); }
  virtual void Set_Hidden(bool) { NotImplemented("Set_Hidden"); }
  virtual void Set_DesignTimeReadOnly(bool) { NotImplemented("Set_DesignTimeReadOnly"); }
  virtual void Set_Description(const std::string&) { NotImplemented("Set_Description"); }
  // 0 plain text, 1 file path, 2 folder path, 3 variable name.
  virtual void Set_StringSubType(int32_t) { NotImplemented("Set_StringSubType"); }
  virtual void Set_FileFilter(const std::string&) { NotImplemented("Set_FileFilter"); }

 private:
  [[noreturn]] static void NotImplemented(const char* operation) {
    throw EDispatchError(E_NOTIMPL, std::string("Not implemented: IProperty.") + operation);
  }
};

class IPropertyStore : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyStore, "{AEF39A7D-3246-4B4B-8C79-7382B24E2067}")
  virtual int32_t Get_Count() = 0;
  // The property at a 0-based index.
  virtual TRef<IProperty> Get_Item(int32_t index) = 0;
  // The property of that name, or null.
  virtual TRef<IProperty> Get_ItemByName(const std::string& name) = 0;
  virtual void SetValue(const std::string& name, const Variant& value) = 0;
  // The index of the property of that name, or -1.
  virtual int32_t IndexOf(const std::string& name) = 0;
};

// The serializer's property kind of each property-store type code (0 string,
// 1 string list, 2 integer, 3 Boolean, 4 date-time, 5 double).
inline constexpr TCustomPropType ConstToXMLPropType[6] = {ptString, ptStrings, ptInteger,
                                                          ptString, ptDateTime, ptDouble};

}  // namespace Kestro::Core
