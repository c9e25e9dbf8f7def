// Property-page definitions of package-defined actions and options, with
// their element "propertypage". A page holds its control layout (the
// "controls" element, stored and copied as it is, never looked into), the
// control events of its controls and three page scripts: "ReadData" and
// "WriteData" (procedures) and "Validate" (a function). Four forms:
//
// - `TQXUserActionPropertyPageDef`: a page of one action, whose scripts run
//   in the action's UI script language (parameters Action, Page, Properties);
// - `TQXUserActionPropertyPageWithScriptDef`: a page with its own script
//   language, written as the attribute "language" (option pages; parameters
//   Page, Properties);
// - `TQXUserSharedPropertyPage`: a page with its own language that several
//   actions of a package share (parameters Page, Properties, Action);
// - `TQXUserActionPropertyPageProxyDef`: an action's reference to a shared
//   page by name ("sharedpageproxy"), which the action replaces by the page
//   once the package is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"

namespace Kestro::Core {

class TQXUserActionPropertyPageDef : public TInterfacedObject, public virtual IQXUserActionPropertyPageDef {
 public:
  TQXUserActionPropertyPageDef();

  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  // Raises when the controls text does not parse as XML.
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  std::string GetXML() override;
  void LoadFromXML(const TXmlNode& element) override;
  TXmlDocument GetXMLDocument() override;
  void Validate(TStringList& messages, const std::string& language) override;
  TRef<IQXUserActionControlEventDef> AddControlEvent(const std::string& controlName, const std::string& name,
                                                     const std::string& parameters) override;
  TRef<IQXUserScriptDef> GetReadDataScript() override { return FReadDataScript; }
  TRef<IQXUserScriptDef> GetWriteDataScript() override { return FWriteDataScript; }
  TRef<IQXUserScriptDef> GetValidateScript() override { return FValidateScript; }
  int32_t GetControlEventCount() override;
  void RemoveControlEvent(const TRef<IQXUserActionControlEventDef>& event) override;
  void DeleteControlEvent(int32_t index) override;
  TRef<IQXUserActionControlEventDef> GetControlEvent(int32_t index) override;
  TRef<IQXUserActionControlEventDef> FindControlEvent(const std::string& name) override;
  void RenameControls(const TStringList& renames) override;
  bool IsProxy() override { return false; }
  TXmlNode GetControlsElement(const TXmlDocument& document) override;
  void SetControlsXML(const std::string& value) override { FControlsXMLSource = value; }

  const std::string& ControlsXML() const { return FControlsXMLSource; }

 protected:
  // Adds attributes to the page's element while it is written.
  virtual void WritePageAttributes(TXmlNode& element);
  // New read, write and validate scripts with the given parameters (all in).
  void MakePageScripts(std::initializer_list<const char*> params);
  // Adds an in parameter to each of the three scripts.
  void AddPageScriptParam(const char* name);

 private:
  std::string FName;
  std::optional<std::vector<TRef<IQXUserActionControlEventDef>>> FControlEvents;
  TRef<IQXUserScriptDef> FReadDataScript;
  TRef<IQXUserScriptDef> FWriteDataScript;
  TRef<IQXUserScriptDef> FValidateScript;
  std::string FControlsXMLSource = "<controls/>";
};

class TQXUserActionPropertyPageWithScriptDef : public TQXUserActionPropertyPageDef,
                                               public IQXUserPropPageWithScriptDef {
 public:
  TQXUserActionPropertyPageWithScriptDef();

  void LoadFromXML(const TXmlNode& element) override;
  // Always with the page's own language, whatever `language` says.
  void Validate(TStringList& messages, const std::string& language) override;
  std::string GetScriptLanguage() override { return FScriptLanguage; }
  void SetScriptLanguage(const std::string& value) override { FScriptLanguage = value; }
  void ValidatePage(TStringList& messages) override { Validate(messages, FScriptLanguage); }

 protected:
  void WritePageAttributes(TXmlNode& element) override;

 private:
  std::string FScriptLanguage = "JavaScript";
};

class TQXUserSharedPropertyPage : public TQXUserActionPropertyPageWithScriptDef, public IQXUserSharedPropertyPage {
 public:
  TQXUserSharedPropertyPage();
};

class TQXUserActionPropertyPageProxyDef : public TInterfacedObject,
                                          public IQXUserActionPropertyPageProxyDef,
                                          public IQXUserPropPageWithScriptDef {
 public:
  std::string GetName() override { return FName; }
  void SetName(const std::string& value) override { FName = value; }
  void SaveToXML(TXmlDocument& document, const TXmlNode& parent) override;
  std::string GetXML() override;
  void LoadFromXML(const TXmlNode& element) override;
  TXmlDocument GetXMLDocument() override { return TXmlDocument(); }
  void Validate(TStringList&, const std::string&) override {}
  TRef<IQXUserActionControlEventDef> AddControlEvent(const std::string&, const std::string&,
                                                     const std::string&) override {
    return nullptr;
  }
  TRef<IQXUserScriptDef> GetReadDataScript() override { return nullptr; }
  TRef<IQXUserScriptDef> GetWriteDataScript() override { return nullptr; }
  TRef<IQXUserScriptDef> GetValidateScript() override { return nullptr; }
  int32_t GetControlEventCount() override { return 0; }
  void RemoveControlEvent(const TRef<IQXUserActionControlEventDef>&) override {}
  void DeleteControlEvent(int32_t) override {}
  TRef<IQXUserActionControlEventDef> GetControlEvent(int32_t) override { return nullptr; }
  TRef<IQXUserActionControlEventDef> FindControlEvent(const std::string&) override { return nullptr; }
  void RenameControls(const TStringList&) override {}
  bool IsProxy() override { return true; }
  TXmlNode GetControlsElement(const TXmlDocument&) override { return TXmlNode(); }
  void SetControlsXML(const std::string&) override {}
  std::string GetScriptLanguage() override { return "VBScript"; }
  void SetScriptLanguage(const std::string&) override {}
  void ValidatePage(TStringList&) override {}

 private:
  std::string FName;
};

}  // namespace Kestro::Core
