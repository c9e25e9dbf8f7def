// Declared below the layer that implements it. Used by the options layer
// (option pages of package-defined actions); implemented above it by the
// package layer.
//
// Interfaces and enumerations of the action-definition packages: the
// definition model of a package file (package, action definitions with their
// properties, events, scripts and pages, options and property-set types),
// implemented by the package layer (Src/Core/CustomActions/Definitions), and
// the services of package-defined actions, which find a package's options
// definition for the core's option pages and are registered as a shared
// service by the layer that loads packages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Variant.h"

namespace Kestro::Core {

// --- enumerations ------------------------------------------------------------

// How a package-defined action is carried out: script events run by the
// engine's script engines, a native object named by its ProgID, a .NET class,
// or a runtime script (written "PowerShell" in files).
enum class TQXUserActionImplType : uint8_t { atScript, atComObject, atDotNet, atRuntimeScript };
// Which standard action a package-defined action behaves like.
enum class TQXUserActionBaseType : uint8_t { StandardAction, ExecuteProgramAction, IteratorAction, DecisionAction };
// Type codes of package-defined properties (as the property store numbers
// them): 0 string, 1 string list, 2 integer, 3 Boolean, 4 date-time, 5 double.
enum class TQXUserActionPropertyType : uint8_t { ptString, ptStrings, ptInteger, ptBoolean, ptDateTime, ptDouble };
enum class TQXUserActionPropertySubType : uint8_t { stNormal, stOption };
// The editor of a string property: plain text, file path, folder path or a
// variable name.
enum class TQXStringPropertySubtype : uint8_t { stDefault, stFilePath, stFolderPath, stQXVariable };
// A script parameter passed in, or passed in and handed back.
enum class TQXEventParamType : uint8_t { ptIn, ptInOut };
// A script framed as a function, as a procedure, or used without a frame.
enum class TQXScriptType : uint8_t { stFunction, stProcedure, stStandalone };
// Where a package's options live: the machine-wide or the per-user file.
enum class TQXOptionsSaveLocation : uint8_t { olMachine = 0, olUser = 1 };

// Text forms written into package files, indexed by the ordinal. Every text
// reads back to its value (Kestro.Core.Actions.Custom.Packages.Utils).
inline constexpr std::array<std::string_view, 4> QXUserActionTypeToString = {"Script", "ComObject", "DotNet",
                                                                             "PowerShell"};
inline constexpr std::array<std::string_view, 4> QXUserActionBaseTypeToString = {
    "Standard Action", "Execute Program Action", "Iterator Action", "Decision Action"};
inline constexpr std::array<std::string_view, 6> QXUserActionPropertyTypeToString = {
    "string", "strings", "integer", "boolean", "datetime", "double"};
inline constexpr std::array<std::string_view, 2> QXEventParamTypeToString = {"in", "inout"};

// --- the definition model -------------------------------------------------------
//
// Every definition reads and writes its own element of the package XML
// (`SaveToXML` appends it to `parent`, or makes it the document element when
// `parent` is null; `LoadFromXML` reads one element into the object as it
// stands, appending to its lists). `Validate` never raises: it appends one
// message line per problem to `messages`. Getters at an index answer null
// outside the list unless a method says otherwise. Names are looked up with
// A-Z case ignored; duplicate checks compare exactly.

class IQXUserScriptDef;
class IQXUserActionPropertyPageDef;
class IQXUserPropPageWithScriptDef;

class IQXUserActionPropertyDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionPropertyDef, "{BEA92246-A2FA-42A7-86B8-15D8F89B8D42}")
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  virtual std::string GetDefaultValue() = 0;
  virtual void SetDefaultValue(const std::string& value) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual TQXUserActionPropertyType GetPropertyType() = 0;
  virtual void SetPropertyType(TQXUserActionPropertyType value) = 0;
  virtual TQXUserActionPropertySubType GetSubType() = 0;
  virtual void SetSubType(TQXUserActionPropertySubType value) = 0;
  virtual TQXStringPropertySubtype GetStringSubtype() = 0;
  virtual void SetStringSubtype(TQXStringPropertySubtype value) = 0;
  virtual bool GetIsHidden() = 0;
  virtual void SetIsHidden(bool value) = 0;
  virtual bool GetIsDesignTimeReadOnly() = 0;
  virtual void SetIsDesignTimeReadOnly(bool value) = 0;
  virtual std::string GetAlias() = 0;
  virtual void SetAlias(const std::string& value) = 0;
  virtual std::string GetCategory() = 0;
  virtual void SetCategory(const std::string& value) = 0;
  virtual bool GetRequired() = 0;
  virtual void SetRequired(bool value) = 0;
  virtual bool GetEncrypted() = 0;
  virtual void SetEncrypted(bool value) = 0;
  virtual std::string GetFileFilter() = 0;
  virtual void SetFileFilter(const std::string& value) = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  virtual std::string GetXML() = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual void Validate(TStringList& messages) = 0;
};

class IQXUserActionScriptParamDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionScriptParamDef, "{1DD3A9FC-FEF9-40F6-9834-1E8AE43A8CAA}")
  virtual TRef<IQXUserActionScriptParamDef> Clone() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual Variant GetValue() = 0;
  virtual void SetValue(const Variant& value) = 0;
  virtual TQXEventParamType GetParamType() = 0;
  virtual void SetParamType(TQXEventParamType value) = 0;
  // Writes a "parameter" element into `parent` (the event's element).
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  // Parameters are read by their event; this does nothing.
  virtual void LoadFromXML(const TXmlNode& element) = 0;
};

class IQXUserActionScriptParamsDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionScriptParamsDef, "{224729D1-0D63-4EB6-A3EB-65D5DE414203}")
  virtual TRef<IQXUserActionScriptParamsDef> Clone() = 0;
  virtual int32_t GetCount() = 0;
  virtual TRef<IQXUserActionScriptParamDef> GetParam(int32_t index) = 0;
  virtual TRef<IQXUserActionScriptParamDef> FindParam(const std::string& name) = 0;
  // An existing parameter of that name takes the type and is returned.
  virtual TRef<IQXUserActionScriptParamDef> AddParam(const std::string& name, TQXEventParamType paramType) = 0;
  virtual void RemoveParam(const TRef<IQXUserActionScriptParamDef>& param) = 0;
  virtual void RemoveParamByName(const std::string& name) = 0;
};

class IQXUserScriptDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserScriptDef, "{27B29D09-AD29-4F19-9EA8-48744064116E}")
  virtual TRef<IQXUserScriptDef> Clone() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetScriptCode() = 0;
  // A changed text clears the cached syntax check.
  virtual void SetScriptCode(const std::string& value) = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual void Validate(TStringList& messages, const std::string& language) = 0;
  virtual TRef<IQXUserActionScriptParamsDef> GetParams() = 0;
  virtual TQXScriptType GetScriptType() = 0;
  virtual void SetScriptType(TQXScriptType value) = 0;
  // The frame that the language's engine class writes around the code; ""
  // for a standalone script or a language without an engine.
  virtual std::string GetHeader(const std::string& language, const std::string& methodPrefix) = 0;
  virtual std::string GetFooter(const std::string& language) = 0;
};

class IQXUserActionEventDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionEventDef, "{09055884-D20D-4119-A063-A47AC1BCFD48}")
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  virtual int32_t GetParamCount() = 0;
  virtual TRef<IQXUserActionScriptParamDef> GetParam(int32_t index) = 0;
  virtual TRef<IQXUserActionScriptParamDef> FindParam(const std::string& name) = 0;
  // A name that exists raises "Parameter : <name> - already exists!".
  virtual TRef<IQXUserActionScriptParamDef> AddParam(const std::string& name, TQXEventParamType paramType) = 0;
  virtual TRef<IQXUserActionScriptParamDef> InsertParam(const TRef<IQXUserActionScriptParamDef>& before,
                                                        const std::string& name, TQXEventParamType paramType) = 0;
  virtual void MoveParam(const TRef<IQXUserActionScriptParamDef>& param, int32_t newIndex) = 0;
  virtual void DeleteParam(int32_t index) = 0;
  virtual void RemoveParam(const TRef<IQXUserActionScriptParamDef>& param) = 0;
  virtual int32_t IndexOfParam(const TRef<IQXUserActionScriptParamDef>& param) = 0;
  virtual void ClearParams() = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  virtual std::string GetXML() = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual void Validate(TStringList& messages) = 0;
};

class IQXUserActionControlEventDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionControlEventDef, "{8B07FE4A-0F0B-4C6C-BFE2-ADCBA69EE2D4}")
  virtual std::string GetControlName() = 0;
  virtual std::string GetName() = 0;
  virtual void SetControlName(const std::string& value) = 0;
  virtual void SetName(const std::string& value) = 0;
  // The object's own list of parameter names (callers change it in place).
  virtual TStringList& GetParameters() = 0;
  virtual std::string GetScriptCode() = 0;
  virtual void SetScriptCode(const std::string& value) = 0;
  virtual std::string GetHeader(const std::string& language, const std::string& methodPrefix) = 0;
  virtual std::string GetFooter(const std::string& language) = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual void Validate(TStringList& messages, const std::string& scriptLanguage) = 0;
};

class IQXUserActionPropertyPageDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionPropertyPageDef, "{D2280747-1958-4127-A028-7FC0729A146E}")
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  // The text of a new document (with the declaration) holding only the page.
  virtual std::string GetXML() = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  // A new document (with the declaration) whose document element is the page.
  virtual TXmlDocument GetXMLDocument() = 0;
  virtual void Validate(TStringList& messages, const std::string& language) = 0;
  // `parameters` is a comma text of parameter names.
  virtual TRef<IQXUserActionControlEventDef> AddControlEvent(const std::string& controlName, const std::string& name,
                                                             const std::string& parameters) = 0;
  virtual TRef<IQXUserScriptDef> GetReadDataScript() = 0;
  virtual TRef<IQXUserScriptDef> GetWriteDataScript() = 0;
  virtual TRef<IQXUserScriptDef> GetValidateScript() = 0;
  virtual int32_t GetControlEventCount() = 0;
  virtual void RemoveControlEvent(const TRef<IQXUserActionControlEventDef>& event) = 0;
  // An invalid index raises the list's range error.
  virtual void DeleteControlEvent(int32_t index) = 0;
  virtual TRef<IQXUserActionControlEventDef> GetControlEvent(int32_t index) = 0;
  virtual TRef<IQXUserActionControlEventDef> FindControlEvent(const std::string& name) = 0;
  // Lines "old=new": control events of control "old" (exact) move to "new".
  virtual void RenameControls(const TStringList& renames) = 0;
  virtual bool IsProxy() = 0;
  // The first "controls" child of the document element of `document`.
  virtual TXmlNode GetControlsElement(const TXmlDocument& document) = 0;
  // Stored as it is; parsed only when the page is written.
  virtual void SetControlsXML(const std::string& value) = 0;
};

class IQXUserPropPageWithScriptDef : public virtual IQXUserActionPropertyPageDef {
 public:
  KS_INTERFACE(IQXUserPropPageWithScriptDef, "{40240200-2E00-41D8-8A38-636BD68B95D7}")
  virtual std::string GetScriptLanguage() = 0;
  virtual void SetScriptLanguage(const std::string& value) = 0;
  virtual void ValidatePage(TStringList& messages) = 0;
};

// Marks a shared page of a package.
class IQXUserSharedPropertyPage : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserSharedPropertyPage, "{F58C6D65-E430-47F6-8693-4CCD7FD9024A}")
};

// Marks an action's reference to a shared page by name.
class IQXUserActionPropertyPageProxyDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionPropertyPageProxyDef, "{B4AA967D-892E-4C37-9744-77ED35076AA1}")
};

class IQXUserActionPackageDef;

class IQXUserActionDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionDef, "{7A4E9C3E-4BF3-4107-85AC-C43DDE23BE57}")
  virtual std::string GetFileName() = 0;
  virtual std::string GetActionName() = 0;
  virtual void SetActionName(const std::string& value) = 0;
  virtual std::string GetProgID() = 0;
  virtual void SetProgID(const std::string& value) = 0;
  virtual std::string GetAssembly() = 0;
  virtual void SetAssembly(const std::string& value) = 0;
  virtual std::string GetCategory() = 0;
  virtual void SetCategory(const std::string& value) = 0;
  virtual std::string GetSerializeAs() = 0;
  virtual void SetSerializeAs(const std::string& value) = 0;
  virtual int32_t GetCodePage() = 0;
  virtual void SetCodePage(int32_t value) = 0;
  virtual std::string GetIconString() = 0;
  virtual void SetIconString(const std::string& value) = 0;
  virtual std::string GetQuickHelpFilename() = 0;
  virtual void SetQuickHelpFilename(const std::string& value) = 0;
  virtual int32_t GetHelpTopicID() = 0;
  virtual void SetHelpTopicID(int32_t value) = 0;
  virtual std::string GetSearchKeywords() = 0;
  virtual void SetSearchKeywords(const std::string& value) = 0;
  virtual std::string GetActionDescription() = 0;
  virtual void SetActionDescription(const std::string& value) = 0;
  virtual std::string GetActionID() = 0;
  virtual void SetActionID(const std::string& value) = 0;
  virtual TQXUserActionImplType GetActionImplType() = 0;
  // A change to the native-object or .NET kind removes every script.
  virtual void SetActionImplType(TQXUserActionImplType value) = 0;
  virtual TQXUserActionBaseType GetBaseType() = 0;
  // Rebuilds the standard scripts (unless nothing changes and scripts exist).
  virtual void SetBaseType(TQXUserActionBaseType value) = 0;
  virtual int32_t GetActionVersion() = 0;
  virtual void SetActionVersion(int32_t value) = 0;
  virtual int32_t GetPropertyCount() = 0;
  virtual void RemoveProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual void DeleteProperty(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyDef> GetProperty(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyDef> FindProperty(const std::string& name) = 0;
  // The name is made unique (name, name1, name2 ...).
  virtual TRef<IQXUserActionPropertyDef> AddProperty(const std::string& name, TQXUserActionPropertyType propertyType,
                                                     bool required) = 0;
  virtual int32_t AddExistingProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  // A name that exists raises "Property : <name> - already exists!".
  virtual TRef<IQXUserActionPropertyDef> InsertProperty(const TRef<IQXUserActionPropertyDef>& before,
                                                        const std::string& name,
                                                        TQXUserActionPropertyType propertyType, bool required) = 0;
  virtual int32_t IndexOfProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual std::string GetDescriptionFormat() = 0;
  virtual void SetDescriptionFormat(const std::string& value) = 0;
  virtual std::string GetFormattedDescription() = 0;
  virtual int32_t GetEventCount() = 0;
  virtual void RemoveEvent(const TRef<IQXUserActionEventDef>& event) = 0;
  virtual void DeleteEvent(int32_t index) = 0;
  virtual TRef<IQXUserActionEventDef> GetEvent(int32_t index) = 0;
  virtual TRef<IQXUserActionEventDef> FindEvent(const std::string& name) = 0;
  virtual TRef<IQXUserActionEventDef> AddEvent(const std::string& name) = 0;
  virtual int32_t AddExistingEvent(const TRef<IQXUserActionEventDef>& event) = 0;
  // A name that exists raises "Event : <name> - already exists!".
  virtual TRef<IQXUserActionEventDef> InsertEvent(const TRef<IQXUserActionEventDef>& before,
                                                  const std::string& name) = 0;
  virtual int32_t IndexOfEvent(const TRef<IQXUserActionEventDef>& event) = 0;
  virtual int32_t GetPropertyPageCount() = 0;
  virtual void RemovePropertyPage(const TRef<IQXUserActionPropertyPageDef>& page) = 0;
  virtual void DeletePropertyPage(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyPageDef> GetPropertyPage(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyPageDef> FindPropertyPage(const std::string& name) = 0;
  virtual std::string GetPropertyPageFactory() = 0;
  virtual void SetPropertyPageFactory(const std::string& value) = 0;
  virtual TRef<IQXUserActionPropertyPageDef> AddPropertyPage(const std::string& name) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> AddSharedPageProxy(const std::string& name) = 0;
  // Replaces each shared-page reference by the package's page of its name.
  virtual void ResolveSharedPageProxies(const TRef<IQXUserActionPackageDef>& package) = 0;
  virtual int32_t AddExistingPropertyPage(const TRef<IQXUserActionPropertyPageDef>& page) = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual std::string GetXML() = 0;
  virtual void Validate(TStringList& messages) = 0;
  virtual TRef<IQXUserScriptDef> GetScript(int32_t index) = 0;
  // With `copy`, a copy of the script found.
  virtual TRef<IQXUserScriptDef> FindScript(const std::string& name, bool copy) = 0;
  virtual int32_t GetScriptCount() = 0;
  // The code of every standalone script, in list order, without separator.
  virtual std::string GetCommonScriptText() = 0;
  virtual void ResetDefaultScripts() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetCopyright() = 0;
  virtual void SetAuthor(const std::string& value) = 0;
  virtual void SetCopyright(const std::string& value) = 0;
  virtual std::string GetScriptLanguage() = 0;
  virtual void SetScriptLanguage(const std::string& value) = 0;
  virtual std::string GetUIScriptLanguage() = 0;
  virtual void SetUIScriptLanguage(const std::string& value) = 0;
  virtual void SetAutoIncVer(bool value) = 0;
  virtual bool GetAutoIncVer() = 0;
  virtual void NewActionID() = 0;
  virtual void SwapProperties(const TRef<IQXUserActionPropertyDef>& a, const TRef<IQXUserActionPropertyDef>& b) = 0;
  virtual void SwapEvents(const TRef<IQXUserActionEventDef>& a, const TRef<IQXUserActionEventDef>& b) = 0;
  virtual void SwapPropertyPages(const TRef<IQXUserActionPropertyPageDef>& a,
                                 const TRef<IQXUserActionPropertyPageDef>& b) = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
};

class IQXUserOptionsDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserOptionsDef, "{F547345A-A2A4-4FB0-854C-8381553F125F}")
  virtual int32_t GetPropertyCount() = 0;
  virtual void RemoveProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual void DeleteProperty(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyDef> GetProperty(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyDef> FindProperty(const std::string& name) = 0;
  virtual TRef<IQXUserActionPropertyDef> AddProperty(const std::string& name, TQXUserActionPropertyType propertyType,
                                                     bool required) = 0;
  virtual int32_t AddExistingProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual TRef<IQXUserActionPropertyDef> InsertProperty(const TRef<IQXUserActionPropertyDef>& before,
                                                        const std::string& name,
                                                        TQXUserActionPropertyType propertyType, bool required) = 0;
  virtual int32_t IndexOfProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual std::string GetSearchKeywords() = 0;
  virtual void SetSearchKeywords(const std::string& value) = 0;
  virtual int32_t GetOptionPageCount() = 0;
  virtual void RemoveOptionPage(const TRef<IQXUserPropPageWithScriptDef>& page) = 0;
  virtual void DeleteOptionPage(int32_t index) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> GetOptionPage(int32_t index) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> FindOptionPage(const std::string& name) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> AddOptionPage(const std::string& name) = 0;
  virtual int32_t AddExistingOptionPage(const TRef<IQXUserPropPageWithScriptDef>& page) = 0;
  // Writes the "options" element into `parent` (the package root).
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  // A null element leaves the options as they are.
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual void Validate(TStringList& messages) = 0;
  virtual void SwapProperties(const TRef<IQXUserActionPropertyDef>& a, const TRef<IQXUserActionPropertyDef>& b) = 0;
  virtual void SwapOptionPages(const TRef<IQXUserPropPageWithScriptDef>& a,
                               const TRef<IQXUserPropPageWithScriptDef>& b) = 0;
  virtual std::string GetOptionGUID() = 0;
  // The page's title, which is also its name and its INI section.
  virtual std::string GetOptionTitle() = 0;
  virtual void SetOptionGUID(const std::string& value) = 0;
  virtual void SetOptionTitle(const std::string& value) = 0;
  virtual std::string GetCategory() = 0;
  virtual void SetCategory(const std::string& value) = 0;
  virtual std::string GetOptionsKeyName() = 0;
  virtual void SetOptionsKeyName(const std::string& value) = 0;
  virtual TQXOptionsSaveLocation GetOptionsLocation() = 0;
  virtual void SetOptionsLocation(TQXOptionsSaveLocation value) = 0;
  virtual std::string GetIconString() = 0;
  virtual void SetIconString(const std::string& value) = 0;
  virtual int32_t GetOptionsFrameHelpTopic() = 0;
  virtual void SetOptionsFrameHelpTopic(int32_t value) = 0;
  virtual void NewOptionGUID() = 0;
};

class IQXUserPropertySetDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserPropertySetDef, "{C9628ACF-08FA-4C83-A59F-346D5A8A86A9}")
  virtual int32_t GetPropertyCount() = 0;
  virtual void RemoveProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual void DeleteProperty(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyDef> GetProperty(int32_t index) = 0;
  virtual TRef<IQXUserActionPropertyDef> FindProperty(const std::string& name) = 0;
  virtual TRef<IQXUserActionPropertyDef> AddProperty(const std::string& name, TQXUserActionPropertyType propertyType,
                                                     bool required) = 0;
  virtual int32_t AddExistingProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual TRef<IQXUserActionPropertyDef> InsertProperty(const TRef<IQXUserActionPropertyDef>& before,
                                                        const std::string& name,
                                                        TQXUserActionPropertyType propertyType, bool required) = 0;
  virtual int32_t IndexOfProperty(const TRef<IQXUserActionPropertyDef>& prop) = 0;
  virtual std::string GetID() = 0;
  virtual void SetID(const std::string& value) = 0;
  virtual void NewID() = 0;
  virtual std::string GetTypeName() = 0;
  virtual void SetTypeName(const std::string& value) = 0;
  virtual std::string GetFileName() = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  // "propertyset." and the type name lower-cased without spaces and periods.
  virtual std::string GetQualifiedTypeName() = 0;
  virtual void SaveToXML(TXmlDocument& document, const TXmlNode& parent) = 0;
  virtual void LoadFromXML(const TXmlNode& element) = 0;
  virtual std::string GetXML() = 0;
  virtual void Validate(TStringList& messages) = 0;
  virtual void ClearProperties() = 0;
};

class IQXUserActionPackageDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXUserActionPackageDef, "{09D29D20-AC25-4EA7-A9AF-FC7CE28391CE}")
  virtual int32_t GetActionCount() = 0;
  // An index outside the list raises the list's range error.
  virtual TRef<IQXUserActionDef> GetAction(int32_t index) = 0;
  virtual TRef<IQXUserActionDef> FindAction(const std::string& name) = 0;
  virtual TRef<IQXUserActionDef> FindActionByID(const std::string& id) = 0;
  virtual TRef<IQXUserActionDef> AddAction(const std::string& name) = 0;
  // An action that is not in the package raises the list's range error.
  virtual void RemoveAction(const TRef<IQXUserActionDef>& action) = 0;
  virtual void DeleteAction(int32_t index) = 0;
  virtual int32_t GetPropertySetCount() = 0;
  virtual TRef<IQXUserPropertySetDef> GetPropertySet(int32_t index) = 0;
  virtual TRef<IQXUserPropertySetDef> FindPropertySet(const std::string& typeName) = 0;
  virtual TRef<IQXUserPropertySetDef> FindPropertySetByID(const std::string& id) = 0;
  virtual TRef<IQXUserPropertySetDef> AddPropertySet(const std::string& typeName) = 0;
  virtual void RemovePropertySet(const TRef<IQXUserPropertySetDef>& propertySet) = 0;
  virtual void DeletePropertySet(int32_t index) = 0;
  virtual int32_t GetSharedPageCount() = 0;
  // A page that is not in the package raises "Unable to delete shared
  // property page".
  virtual void RemoveSharedPage(const TRef<IQXUserPropPageWithScriptDef>& page) = 0;
  virtual void DeleteSharedPage(int32_t index) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> GetSharedPage(int32_t index) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> FindSharedPage(const std::string& name) = 0;
  virtual TRef<IQXUserPropPageWithScriptDef> AddSharedPage(const std::string& name) = 0;
  virtual int32_t AddExistingSharedPage(const TRef<IQXUserPropPageWithScriptDef>& page) = 0;
  virtual TRef<IQXUserOptionsDef> GetOptions() = 0;
  virtual int32_t GetPackageVersion() = 0;
  virtual void SetPackageVersion(int32_t value) = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetName() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string GetFileName() = 0;
  virtual void SetFileName(const std::string& value) = 0;
  virtual bool GetModified() = 0;
  virtual void SetModified(bool value) = 0;
  virtual void Validate(TStringList& messages) = 0;
  virtual bool IsValid() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetCopyright() = 0;
  virtual void SetAuthor(const std::string& value) = 0;
  virtual void SetCopyright(const std::string& value) = 0;
  virtual void SwapActions(const TRef<IQXUserActionDef>& a, const TRef<IQXUserActionDef>& b) = 0;
  virtual std::string GetCommonScript(const std::string& language) = 0;
  // An empty script removes the language's entry.
  virtual void SetCommonScript(const std::string& language, const std::string& script) = 0;
  virtual TDateTime GetLastLoaded() = 0;
  virtual bool SaveToFile(const std::string& fileName, bool newIDs) = 0;
  // With a password the stream's root carries its salted hash
  // ("PasswordHash"), never the password itself.
  virtual bool SaveToStream(TStream& stream, const std::string& password) = 0;
  virtual bool LoadFromXMLFile(const std::string& fileName, std::string& errorMessage, bool includeDisabled,
                               bool checkVersion) = 0;
  // A ".pkgx" file is deciphered first.
  virtual bool LoadFromFile(const std::string& fileName, std::string& errorMessage) = 0;
  virtual bool LoadFromStream(TStream& stream, const std::string& password, std::string& errorMessage) = 0;
  virtual bool LoadFromStream(const std::string& fileName, TStream& stream, const std::string& password,
                              std::string& errorMessage) = 0;
  // True without a file name or for a ".pkgx" file (any letter case).
  virtual bool GetIsEncrypted() = 0;
  virtual int32_t GetCommonScriptCount() = 0;
  virtual std::string GetAssociatedBPL() = 0;
  virtual void SetAssociatedBPL(const std::string& value) = 0;
};

// Why a package load reports: an error, a package that is loaded already, or
// a warning (whose text begins with "WARNING : ").
enum class TPackageErrorReason : uint8_t { erLoadingError = 0, erAlreadyLoaded = 1, erCustomErrorMessage = 2 };
// Receives (reason, package name, message); callers ignore its result.
using TPackageLoadErrorCallback =
    std::function<bool(TPackageErrorReason reason, const std::string& packageName, const std::string& errorStr)>;
// Receives one progress text.
using TPackageLoadFeedbackProc = std::function<void(const std::string& text)>;

// The process-wide keeper of the loaded action-definition packages.
class IQXCustomActionServices : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomActionServices, "{518C6F9A-1A2E-4EBB-BCE0-E6826B454574}")
  // True once LoadPackages ran.
  virtual bool GetLoaded() = 0;
  // The number of load errors reported so far.
  virtual uint32_t GetLoadErrorCount() = 0;
  virtual int32_t GetActionCount() = 0;
  // Loads the known (or the exclusive, ";"-separated) packages and those
  // found in `folder`; true when no load error was reported.
  virtual bool LoadPackages(const std::string& folder, bool isIDE, bool verbose, const std::string& exclusive) = 0;
  virtual bool ReloadPackage(const std::string& fileName) = 0;
  virtual bool UnloadPackage(const std::string& fileName) = 0;
  virtual void ReloadAllPackages() = 0;
  virtual void LoadPackageFromStream(TStream& stream, const std::string& fileName, bool isIDE,
                                     TRef<IQXUserActionPackageDef>& package) = 0;
  virtual void LoadEncryptedPackageFromStream(TStream& stream, const std::string& fileName, bool isIDE,
                                              TRef<IQXUserActionPackageDef>& package) = 0;
  // The definition of an action type (old IDs of the alias table resolved),
  // or null.
  virtual TRef<IQXUserActionDef> GetActionDef(const std::string& actionTypeID) = 0;
  // The options definition of a loaded package by its ID (lower-cased for
  // the look-up), or null when no loaded package defines it.
  virtual TRef<IQXUserOptionsDef> GetOptionsDef(const std::string& optionTypeID) = 0;
  virtual TRef<IQXUserActionPackageDef> GetActionPackage(const std::string& actionTypeID) = 0;
  virtual TRef<IQXUserActionPackageDef> GetOptionsPackage(const std::string& optionTypeID) = 0;
  virtual std::string ResolveActionTypeID(const std::string& actionTypeID) = 0;
  virtual void Clear() = 0;
  virtual void SetPackageErrorCallback(TPackageLoadErrorCallback callback) = 0;
  virtual void SetPackageFeedbackCallback(TPackageLoadFeedbackProc callback) = 0;
};

// Implemented by every package-defined action (the package layer's action
// base class). The run engine reports such an action by its action type ID
// (`IQXAction::GetActionTypeID`) instead of its class name, and the
// application instance drops one whose definition was not found.
class IQXBaseUserAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXBaseUserAction, "{1FDAF642-FE3B-4D97-AF30-E236DB035FF3}")
  // The type ID the action was last given, also when no definition was
  // found for it (its action type ID is then empty); "" when unknown.
  virtual std::string GetGivenActionTypeID() { return {}; }
};

// Implemented by package-defined actions whose work is a script. The run
// engine hands each one its own script-debugger switch before stepping it,
// and does not interrupt such an action's script engine on its own when the
// action is terminated (the action stops its script itself).
class IQXScriptBasedAction : public virtual IInterface {
 public:
  KS_INTERFACE(IQXScriptBasedAction, "{AA0F242C-5300-44D6-94E9-D8BF775705F9}")
  virtual void SetScriptDebuggerEnable(bool value) = 0;
};

class TCoreCustomActions {
 public:
  // The shared services of package-defined actions.
  static TRef<IQXCustomActionServices> Services() { return TCoreIoC::Resolve<IQXCustomActionServices>(); }
};

}  // namespace Kestro::Core
