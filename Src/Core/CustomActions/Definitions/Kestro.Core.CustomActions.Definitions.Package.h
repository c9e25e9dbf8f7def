// The action-definition package: one file that defines action types (with
// their properties, script events, scripts and pages), property pages shared
// by several actions, property-set types and one set of options. Stored as
// UTF-8 XML (".pkg"), root "qxactionpackage":
//
//   <qxactionpackage name= author= copyright= qxversion="80">
//     <description/> <CommonScript><Script Language=/>...</CommonScript>
//     <AssociatedBPL/> <propertypages/> <action/>... <propertyset/>...
//     <options/>
//
// or as the same bytes enciphered (".pkgx", see Packages.Utils). A save
// pretty-formats the document (CR LF, two spaces per level), so that loading
// a saved package and saving it again gives the same bytes (actions with
// automatic version increase excepted: every save raises their version).
//
// Loading is safe for files from anywhere: the XML layer parses without
// network, entities or a document type, within its size and depth limits; a
// damaged file gives an error that names the file and the place, and a load
// that fails changes nothing in the package. A load into a package that
// already holds definitions adds to them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Core {

// A package element that cannot be read: the text names the file (when there
// is one), the element and the reason.
KS_DECLARE_EXCEPTION(EQXActionPackageError, Exception);

class TQXUserActionPackageDef : public TInterfacedObject, public IQXUserActionPackageDef {
 public:
  // The format version written and the newest version read.
  static constexpr int32_t CurrentVersion = 80;

  TQXUserActionPackageDef();

  int32_t GetActionCount() override { return static_cast<int32_t>(FActions.size()); }
  TRef<IQXUserActionDef> GetAction(int32_t index) override;
  TRef<IQXUserActionDef> FindAction(const std::string& name) override;
  TRef<IQXUserActionDef> FindActionByID(const std::string& id) override;
  TRef<IQXUserActionDef> AddAction(const std::string& name) override;
  void RemoveAction(const TRef<IQXUserActionDef>& action) override;
  void DeleteAction(int32_t index) override;
  int32_t GetPropertySetCount() override { return static_cast<int32_t>(FPropertySets.size()); }
  TRef<IQXUserPropertySetDef> GetPropertySet(int32_t index) override;
  TRef<IQXUserPropertySetDef> FindPropertySet(const std::string& typeName) override;
  TRef<IQXUserPropertySetDef> FindPropertySetByID(const std::string& id) override;
  TRef<IQXUserPropertySetDef> AddPropertySet(const std::string& typeName) override;
  void RemovePropertySet(const TRef<IQXUserPropertySetDef>& propertySet) override;
  void DeletePropertySet(int32_t index) override;
  int32_t GetSharedPageCount() override { return static_cast<int32_t>(FPropertyPages.size()); }
  void RemoveSharedPage(const TRef<IQXUserPropPageWithScriptDef>& page) override;
  void DeleteSharedPage(int32_t index) override;
  TRef<IQXUserPropPageWithScriptDef> GetSharedPage(int32_t index) override;
  TRef<IQXUserPropPageWithScriptDef> FindSharedPage(const std::string& name) override;
  TRef<IQXUserPropPageWithScriptDef> AddSharedPage(const std::string& name) override;
  int32_t AddExistingSharedPage(const TRef<IQXUserPropPageWithScriptDef>& page) override;
  TRef<IQXUserOptionsDef> GetOptions() override { return FOptions; }
  int32_t GetPackageVersion() override { return FPackageVersion; }
  void SetPackageVersion(int32_t value) override { FPackageVersion = value; }
  std::string GetDescription() override { return FDescription; }
  std::string GetName() override { return FName; }
  void SetDescription(const std::string& value) override { FDescription = value; }
  void SetName(const std::string& value) override { FName = value; }
  std::string GetFileName() override { return FFileName; }
  void SetFileName(const std::string& value) override { FFileName = value; }
  bool GetModified() override { return FModified; }
  void SetModified(bool value) override { FModified = value; }
  void Validate(TStringList& messages) override;
  bool IsValid() override;
  std::string GetAuthor() override { return FAuthor; }
  std::string GetCopyright() override { return FCopyright; }
  void SetAuthor(const std::string& value) override { FAuthor = value; }
  void SetCopyright(const std::string& value) override { FCopyright = value; }
  void SwapActions(const TRef<IQXUserActionDef>& a, const TRef<IQXUserActionDef>& b) override;
  std::string GetCommonScript(const std::string& language) override;
  void SetCommonScript(const std::string& language, const std::string& script) override;
  TDateTime GetLastLoaded() override { return FLastLoaded; }
  bool SaveToFile(const std::string& fileName, bool newIDs) override;
  bool SaveToStream(TStream& stream, const std::string& password) override;
  // A missing file answers true and reads nothing.
  bool LoadFromXMLFile(const std::string& fileName, std::string& errorMessage, bool includeDisabled,
                       bool checkVersion) override;
  // Drops disabled actions and checks the version. A missing ".pkgx" raises.
  bool LoadFromFile(const std::string& fileName, std::string& errorMessage) override;
  bool LoadFromStream(TStream& stream, const std::string& password, std::string& errorMessage) override;
  // A stream written with a password loads only with the same password
  // (compared exactly); a wrong one answers "Incorrect password" and reads
  // nothing.
  bool LoadFromStream(const std::string& fileName, TStream& stream, const std::string& password,
                      std::string& errorMessage) override;
  bool GetIsEncrypted() override;
  int32_t GetCommonScriptCount() override { return static_cast<int32_t>(FCommonScripts.size()); }
  std::string GetAssociatedBPL() override { return FAssociatedBPL; }
  void SetAssociatedBPL(const std::string& value) override { FAssociatedBPL = value; }

  // Reads enciphered package bytes from the stream's position (the form of
  // a ".pkgx" file), as `LoadFromFile` does for such a file; `fileName`
  // names the source in errors and becomes the package's file name.
  bool LoadFromEncipheredStream(const std::string& fileName, TStream& stream, std::string& errorMessage);

  // Reads a parsed package document (see the header). False with
  // `errorMessage` for a root without "name" or, with `checkVersion`, a newer
  // version; an element that cannot be read raises EQXActionPackageError.
  bool LoadFromXML(const TXmlDocument& document, std::string& errorMessage, bool includeDisabled, bool checkVersion);
  // Writes the package into an empty document.
  bool SaveToXML(TXmlDocument& document, bool newIDs);

 private:
  bool LoadParsed(const std::string& fileName, TXmlDocument& document, std::string& errorMessage);

  std::map<std::string, std::string> FCommonScripts;  // lower-cased language -> script
  std::vector<TRef<IQXUserActionDef>> FActions;
  std::vector<TRef<IQXUserPropPageWithScriptDef>> FPropertyPages;
  std::vector<TRef<IQXUserPropertySetDef>> FPropertySets;
  TRef<IQXUserOptionsDef> FOptions;
  std::string FName;
  std::string FDescription;
  std::string FFileName;
  bool FModified = false;
  std::string FAuthor;
  std::string FCopyright;
  TDateTime FLastLoaded = 0;
  std::string FAssociatedBPL;
  int32_t FPackageVersion = CurrentVersion;
};

namespace Actions::Custom::Types {
// Registers the fourteen definition interfaces with their classes in the
// service container (a new object per resolve). A second call raises the
// container's duplicate-registration error.
void RegisterTypes();
}  // namespace Actions::Custom::Types

}  // namespace Kestro::Core
