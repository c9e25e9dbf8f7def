// What the engine sees of the designer's property pages and editors. There
// is no designer on this platform: pages and editors are registered and
// kept (the action type registry holds page classes per action class), and
// the value logic of the two editors that have one is here; the dialogs of
// the file, save and folder editors are the designer host's.
//
// Pages: a page class (TPropertyPageClass, Kestro.Core.Actions.Service.h)
// makes objects that implement IPropertyPage and may implement the optional
// page interfaces below; the host's page container implements
// IPropertyPageOwner.
#pragma once

#include <functional>
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

// An error of the plug-in API.
KS_DECLARE_EXCEPTION(EQXException, Exception);

class IPropertyPage : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPage, "{DCBF5E68-5E30-4319-8C5B-2DDCD2A6EB49}")
  // Fills the page from the action.
  virtual void ReadActionData(const TRef<IQXAction>& action) = 0;
  // Writes the page back into the action.
  virtual void WriteActionData(const TRef<IQXAction>& action) = 0;
  // The caption of the page's tab.
  virtual std::string PageName() = 0;
};

// Optional page interfaces; the host asks a page for them.
class IPropertyPageActivate : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageActivate, "{FCA0ACF0-71F4-4BE8-96B6-10850184C2BF}")
  virtual void PageActivated() = 0;
  virtual void PageDeactivated() = 0;
};
class IPropertyPageDestroy : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageDestroy, "{D84C4FDA-C1D0-4848-B31C-37D114F5684C}")
  virtual void PageDestroying() = 0;
};
class IPropertyPageValidation : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageValidation, "{23808BED-EB87-47BB-99A4-9414C2F27D19}")
  // False (with the reason) when the page's values cannot be written.
  virtual bool ValidatePage(std::string& message) = 0;
};
class IPropertyPageGetHint : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageGetHint, "{5FFA4F01-2B80-4B4F-AB9F-39D417E5DA7E}")
  virtual std::string GetHint() = 0;
};
// A marker: the page is read at once, not when first shown.
class IPropertyPageNoDelayRead : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageNoDelayRead, "{BB302356-2988-4619-8D56-AD650A2E8C02}")
};
class IPropertyPageVariableChange : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageVariableChange, "{1C2F7B04-8879-4120-9A5F-642E2BC62827}")
  virtual void VariablesChanged() = 0;
};

// The host's container of pages.
class IPropertyPageOwner : public virtual IInterface {
 public:
  KS_INTERFACE(IPropertyPageOwner, "{B33AEEDF-7861-47EC-ABD1-82FB1837C9D2}")
  virtual TRef<IQXAction> GetAction() = 0;
  virtual void SetModified(bool value) = 0;
  virtual bool GetModified() = 0;
  virtual void ShowPage(const std::string& pageName) = 0;
  virtual void Validate() = 0;
};

// Shows one property page of the edited action (set by the host; empty by
// default).
using TQXShowActionPropertiesMethod = std::function<void(const std::string& pageName)>;
void SetQXShowActionPropertiesMethod(TQXShowActionPropertiesMethod method);
TQXShowActionPropertiesMethod QXShowActionPropertiesMethod();

// The string value an editor edits, as the designer runtime hands it over.
struct TEditorValue {
  std::function<std::string()> GetStrValue;
  std::function<void(const std::string&)> SetStrValue;
};

// The value is one of the variable names the edited action can update.
class TVariablesListPropertyEditor {
 public:
  // `component`: the first edited component (an action).
  TVariablesListPropertyEditor(TRef<IInterface> component, TEditorValue value)
      : FComponent(std::move(component)), FValue(std::move(value)) {}
  std::string GetValue() const { return FValue.GetStrValue(); }
  // Each updatable variable name, in list order.
  void GetValues(const std::function<void(const std::string&)>& proc) const;
  // Stores `value` when it names one of them (letter case ignored), else the
  // first of them, else "".
  void SetValue(const std::string& value);

 private:
  TStringList Names() const;
  TRef<IInterface> FComponent;
  TEditorValue FValue;
};

// Asks the host to show the property page named by the value.
class TShowActionPropertiesEditor {
 public:
  explicit TShowActionPropertiesEditor(TEditorValue value) : FValue(std::move(value)) {}
  std::string GetPage() const { return FValue.GetStrValue(); }
  std::string GetValue() const { return FValue.GetStrValue(); }
  // The text cannot be edited in place.
  void SetValue(const std::string&) {}
  // Calls the host's QXShowActionPropertiesMethod, when one is set.
  void Edit();

 private:
  TEditorValue FValue;
};

// The texts of the file editors (their dialogs are the designer host's).
struct TFileNameEdit {
  static std::string GetDefaultExtension() { return "*.*"; }
  static std::string GetFilter() { return "All Files(*.*)"; }
  static std::string GetTitle() { return "Select File"; }
};
struct TSaveAsEdit : TFileNameEdit {};
struct TSelectDirectoryEditor {
  static std::string GetTitle() { return "Select Directory"; }
};

}  // namespace Kestro::Core
