// The one page class of every options page an action-definition package
// defines. The options service creates a page per registered definition,
// configures it with the definition's ID and file, and loads and saves it
// like any other page. Its values live in a property store of the
// custom-action contract, through which package-defined actions and scripts
// read them; a script that receives the page works on the store directly.
//
// Stored forms by the property's type code (only the low seven bits
// count): 0 and 1 text, 2 integer, 3 Boolean, 4 date-time, 5 float; other
// codes are neither read nor written. Text keeps its line breaks as
// "##_1310_##"; text the definition marks encrypted is stored enciphered
// (the escape is applied before enciphering).
#pragma once

#include <string>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

class TQXUserOptionsObject : public TQXOptionsObject,
                             public IQXCustomOptionsObject,
                             public ICustomOptionsObjectConfigure {
  KS_REFLECT(TQXUserOptionsObject)
 public:
  // Creates the page's property store (raises when no store can be made).
  TQXUserOptionsObject();

  // Answers the automation interface with the property store's own.
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;

  // IQXCustomOptionsObject
  TRef<IPropertyStore> GetPropertyStore() override { return FPropertyStore; }
  std::string GetOptionTypeID() override { return FOptionTypeID; }

  // ICustomOptionsObjectConfigure. A definition that the package services
  // no longer know leaves the page without name and properties.
  void SetOptionTypeID(const std::string& value) override;
  void SetOptionType(TQXOptionType value) override { FCustomOptionType = value; }

  std::string GetOptionsName() override { return FName; }
  std::string GetOptionsCategory() override { return FCategory; }
  // The INI section is the page's title.
  std::string GetOptionKey() override { return FName; }
  TQXOptionType GetOptionType() override { return FCustomOptionType; }
  // Modified as soon as one property differs from what the options file
  // holds (a property without a stored value counts as different).
  bool IsModified() override;
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  // The newline escape of stored text.
  static std::string EscapeNewLines(const std::string& value);
  static std::string UnescapeNewLines(const std::string& value);

 private:
  TRef<IPropertyStore> FPropertyStore;
  std::string FOptionTypeID;
  TRef<IQXUserOptionsDef> FOptionDef;
  std::string FName;
  std::string FCategory;
  TQXOptionType FCustomOptionType = ktMachine;

  bool IsEncrypted(const std::string& propertyName);
  // Reads the stored value of a property of `typeCode` as the store expects it.
  Variant ReadValue(IQXOptionsReader& reader, const std::string& name, int32_t typeCode, bool encrypted);
};

}  // namespace Kestro::Core
