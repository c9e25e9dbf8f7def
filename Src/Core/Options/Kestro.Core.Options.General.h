// Three option pages of the per-user file: variables, validation and
// scripts. The host calls RegisterGeneralOptions at start-up; the
// accessors fetch the live page objects from the options service.
//
// Values read from a file that lacks them take the "read defaults" below,
// which differ in places from the values of a new page that was never
// loaded (comment position 85 against 0, reset-on-run-from-current true
// against false). Setters mark a page modified only when the value changes.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

// The kinds of names the editors' name completion offers.
KS_ENUM(TQXVariableSenseListType, vsLocal, vsParameters, vsProject, vsSystem, vsEnvironment, vsPropertySet, vsFileSet,
        vsActionListParameters)
KS_SET(TQXVariableSenseListTypes, TQXVariableSenseListType)

class IQXVariableOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IQXVariableOptions, "{86477771-92EF-4BF6-A5CA-F9007946E81C}")
  virtual int32_t GetVariablesEditDlgProjectWidth() = 0;
  virtual void SetVariablesEditDlgProjectWidth(int32_t value) = 0;
  virtual int32_t GetVariablesEditDlgSystemWidth() = 0;
  virtual void SetVariablesEditDlgSystemWidth(int32_t value) = 0;
  virtual int32_t GetVariablesEditDlgCommentPos() = 0;
  virtual void SetVariablesEditDlgCommentPos(int32_t value) = 0;
  virtual void SetResetVarsOnRunSelected(bool value) = 0;
  virtual bool GetResetVarsOnRunSelected() = 0;
  virtual void SetResetVarsOnRunSelectedAndChild(bool value) = 0;
  virtual bool GetResetVarsOnRunSelectedAndChild() = 0;
  virtual void SetResetVarsOnRunFromCurrent(bool value) = 0;
  virtual bool GetResetVarsOnRunFromCurrent() = 0;
  virtual TQXVariableSenseListTypes GetVariableSenseListTypes() = 0;
  virtual void SetVariableSenseListTypes(TQXVariableSenseListTypes value) = 0;
  virtual bool GetEnableVariableSense() = 0;
  virtual void SetEnableVariableSense(bool value) = 0;
  virtual void SetShowCurrentValueInTooltips(bool value) = 0;
  virtual bool GetShowCurrentValueInTooltips() = 0;
};

class IQXValidateOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IQXValidateOptions, "{473070A5-995F-4877-ABA2-919D096D1EA8}")
  virtual bool GetAutoValidation() = 0;
  virtual bool GetValidateOnRun() = 0;
  virtual bool GetValidateOnRunFrom() = 0;
  virtual bool GetValidateOnRunSel() = 0;
  virtual void SetAutoValidation(bool value) = 0;
  virtual void SetValidateOnRun(bool value) = 0;
  virtual void SetValidateOnRunFrom(bool value) = 0;
  virtual void SetValidateOnRunSel(bool value) = 0;
};

class IQXScriptOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IQXScriptOptions, "{EF0A8623-B23B-4828-934C-8BB21C04071F}")
  virtual bool GetOptionExplicit() = 0;
  virtual void SetOptionExplicit(bool value) = 0;
  virtual void SetScriptDebugging(bool value) = 0;
  virtual bool GetScriptDebugging() = 0;
  virtual std::string GetPythonLibraryDir() = 0;
  virtual bool GetAddVariablesToGlobalScope() = 0;
  virtual void SetAddVariablesToGlobalScope(bool value) = 0;
  virtual void SetPythonLibraryDir(const std::string& value) = 0;
};

// Section "Variables".
class TQXVariableOptions : public TQXOptionsObject, public IQXVariableOptions {
  KS_REFLECT(TQXVariableOptions)
 public:
  TQXVariableOptions();
  static std::string GetName() { return "Variables"; }
  static std::string GetCategory() { return "Runvale"; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetOptionsCategory() override { return GetCategory(); }
  std::string GetOptionKey() override { return "Variables"; }
  TQXOptionType GetOptionType() override { return ktUser; }
  // Reads the set of kinds without the retired kind vsUser; a kind the set
  // does not know raises the set parser's error.
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  int32_t GetVariablesEditDlgProjectWidth() override { return GetOption(FProjectWidth); }
  void SetVariablesEditDlgProjectWidth(int32_t value) override { SetOption(FProjectWidth, value); }
  int32_t GetVariablesEditDlgSystemWidth() override { return GetOption(FSystemWidth); }
  void SetVariablesEditDlgSystemWidth(int32_t value) override { SetOption(FSystemWidth, value); }
  int32_t GetVariablesEditDlgCommentPos() override { return GetOption(FCommentPos); }
  void SetVariablesEditDlgCommentPos(int32_t value) override { SetOption(FCommentPos, value); }
  void SetResetVarsOnRunSelected(bool value) override { SetOption(FResetVarsOnRunSelected, value); }
  bool GetResetVarsOnRunSelected() override { return GetOption(FResetVarsOnRunSelected); }
  void SetResetVarsOnRunSelectedAndChild(bool value) override { SetOption(FResetVarsOnRunSelectedAndChild, value); }
  bool GetResetVarsOnRunSelectedAndChild() override { return GetOption(FResetVarsOnRunSelectedAndChild); }
  void SetResetVarsOnRunFromCurrent(bool value) override { SetOption(FResetVarsOnRunFromCurrent, value); }
  bool GetResetVarsOnRunFromCurrent() override { return GetOption(FResetVarsOnRunFromCurrent); }
  TQXVariableSenseListTypes GetVariableSenseListTypes() override { return GetOption(FVariableSenseListTypes); }
  void SetVariableSenseListTypes(TQXVariableSenseListTypes value) override {
    SetOption(FVariableSenseListTypes, value);
  }
  bool GetEnableVariableSense() override { return GetOption(FEnableVariableSense); }
  void SetEnableVariableSense(bool value) override { SetOption(FEnableVariableSense, value); }
  void SetShowCurrentValueInTooltips(bool value) override { SetOption(FShowCurrentValueInTooltips, value); }
  bool GetShowCurrentValueInTooltips() override { return GetOption(FShowCurrentValueInTooltips); }

  // The kinds offered when nothing is stored: all but vsParameters.
  static TQXVariableSenseListTypes DefaultVariableSenseListTypes();

 private:
  int32_t FProjectWidth = 0;
  int32_t FSystemWidth = 0;
  int32_t FCommentPos = 0;
  bool FEnableVariableSense = true;
  bool FResetVarsOnRunSelected = true;
  bool FResetVarsOnRunSelectedAndChild = true;
  bool FResetVarsOnRunFromCurrent = false;
  bool FShowCurrentValueInTooltips = false;
  TQXVariableSenseListTypes FVariableSenseListTypes;
};

// Section "Validation". ValidateOnRunFrom is never stored: it keeps true,
// or the value set in this process.
class TQXValidateOptions : public TQXOptionsObject, public IQXValidateOptions {
  KS_REFLECT(TQXValidateOptions)
 public:
  TQXValidateOptions();
  static std::string GetName() { return "Validation"; }
  static std::string GetCategory() { return "Runvale"; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetOptionsCategory() override { return GetCategory(); }
  std::string GetOptionKey() override { return "Validation"; }
  TQXOptionType GetOptionType() override { return ktUser; }
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  bool GetAutoValidation() override { return GetOption(FAutoValidation); }
  bool GetValidateOnRun() override { return GetOption(FValidateOnRun); }
  bool GetValidateOnRunFrom() override { return GetOption(FValidateOnRunFrom); }
  bool GetValidateOnRunSel() override { return GetOption(FValidateOnRunSel); }
  void SetAutoValidation(bool value) override { SetOption(FAutoValidation, value); }
  void SetValidateOnRun(bool value) override { SetOption(FValidateOnRun, value); }
  void SetValidateOnRunFrom(bool value) override { SetOption(FValidateOnRunFrom, value); }
  void SetValidateOnRunSel(bool value) override { SetOption(FValidateOnRunSel, value); }

 private:
  bool FAutoValidation = true;
  bool FValidateOnRun = true;
  bool FValidateOnRunFrom = true;
  bool FValidateOnRunSel = true;
};

// Section "Scripting" (earlier versions: "Runvale_General").
class TQXScriptDebuggerOptions : public TQXOptionsObject, public IQXScriptOptions {
  KS_REFLECT(TQXScriptDebuggerOptions)
 public:
  TQXScriptDebuggerOptions();
  static std::string GetName() { return "Script Options"; }
  static std::string GetCategory() { return "Runvale"; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetOptionsCategory() override { return GetCategory(); }
  std::string GetOptionKey() override { return "Scripting"; }
  std::string GetOldVersionOptionKey() override { return "Runvale_General"; }
  TQXOptionType GetOptionType() override { return ktUser; }
  // "EnableScriptDebugging" defaults to the stored "DebugDisplayScriptError"
  // (itself true when absent), which is only read, never written.
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  bool GetOptionExplicit() override { return GetOption(FOptionExplicit); }
  void SetOptionExplicit(bool value) override { SetOption(FOptionExplicit, value); }
  void SetScriptDebugging(bool value) override { SetOption(FScriptDebugging, value); }
  bool GetScriptDebugging() override { return GetOption(FScriptDebugging); }
  std::string GetPythonLibraryDir() override { return GetOption(FPythonLibraryDir); }
  bool GetAddVariablesToGlobalScope() override { return GetOption(FAddVariablesToGlobalScope); }
  void SetAddVariablesToGlobalScope(bool value) override { SetOption(FAddVariablesToGlobalScope, value); }
  void SetPythonLibraryDir(const std::string& value) override { SetOption(FPythonLibraryDir, value); }

 private:
  bool FScriptDebugging = false;
  bool FOptionExplicit = false;
  std::string FPythonLibraryDir;
  bool FAddVariablesToGlobalScope = true;
};

// Registers the three pages (images "VARIABLESOPT", "VALIDATEOPTS",
// "SCRIPTDEBUGOPT").
void RegisterGeneralOptions();
// The live pages; null when not registered (or, for the first two, when the
// registered object does not offer the interface).
TRef<IQXVariableOptions> VariableOptions();
TRef<IQXValidateOptions> ValidateOptions();
// Raises EIntfCastError when the registered object does not offer
// IQXScriptOptions.
TRef<IQXScriptOptions> ScriptOptions();

}  // namespace Kestro::Core
