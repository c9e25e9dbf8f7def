/*
 * Keeps three settings pages in fields, each with a table of named properties for reflection and a
 * load and save pair that maps fields to keys in the page's section. Both hold the page lock and
 * rely on the caller having selected the section. Loading calls the base class first and saving
 * calls it last. Loads assign the fields directly instead of using the setters, so these
 * assignments do not mark a page as modified. The accessors at the end look the page up on every
 * call and keep no pointer.
 */
#include "Core/Options/Kestro.Core.Options.General.h"

#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.SetText.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXVariableOptions, TQXOptionsObject)
  c.Interfaces<IQXVariableOptions>();
  c.Property("VariablesEditDlgProjectWidth", &TQXVariableOptions::GetVariablesEditDlgProjectWidth,
             &TQXVariableOptions::SetVariablesEditDlgProjectWidth);
  c.Property("VariablesEditDlgSystemWidth", &TQXVariableOptions::GetVariablesEditDlgSystemWidth,
             &TQXVariableOptions::SetVariablesEditDlgSystemWidth);
  c.Property("VariablesEditDlgCommentPos", &TQXVariableOptions::GetVariablesEditDlgCommentPos,
             &TQXVariableOptions::SetVariablesEditDlgCommentPos);
  c.Property("ResetVarsOnRunSelected", &TQXVariableOptions::GetResetVarsOnRunSelected,
             &TQXVariableOptions::SetResetVarsOnRunSelected);
  c.Property("ResetVarsOnRunSelectedAndChild", &TQXVariableOptions::GetResetVarsOnRunSelectedAndChild,
             &TQXVariableOptions::SetResetVarsOnRunSelectedAndChild);
  c.Property("ResetVarsOnRunFromCurrent", &TQXVariableOptions::GetResetVarsOnRunFromCurrent,
             &TQXVariableOptions::SetResetVarsOnRunFromCurrent);
  c.Property("VariableSenseListTypes", &TQXVariableOptions::GetVariableSenseListTypes,
             &TQXVariableOptions::SetVariableSenseListTypes);
  c.Property("EnableVariableSense", &TQXVariableOptions::GetEnableVariableSense,
             &TQXVariableOptions::SetEnableVariableSense);
  // Reflected with "Tooltips", while LoadOptions and SaveOptions use the key
  // "ShowCurrentValueInToolTips"; the two spellings are independent.
  c.Property("ShowCurrentValueInTooltips", &TQXVariableOptions::GetShowCurrentValueInTooltips,
             &TQXVariableOptions::SetShowCurrentValueInTooltips);
KS_END_CLASS

KS_BEGIN_CLASS(TQXValidateOptions, TQXOptionsObject)
  c.Interfaces<IQXValidateOptions>();
  c.Property("AutoValidation", &TQXValidateOptions::GetAutoValidation, &TQXValidateOptions::SetAutoValidation);
  c.Property("ValidateOnRun", &TQXValidateOptions::GetValidateOnRun, &TQXValidateOptions::SetValidateOnRun);
  // Reflected like the others, although LoadOptions and SaveOptions pass this value over.
  c.Property("ValidateOnRunFrom", &TQXValidateOptions::GetValidateOnRunFrom,
             &TQXValidateOptions::SetValidateOnRunFrom);
  c.Property("ValidateOnRunSel", &TQXValidateOptions::GetValidateOnRunSel, &TQXValidateOptions::SetValidateOnRunSel);
KS_END_CLASS

KS_BEGIN_CLASS(TQXScriptDebuggerOptions, TQXOptionsObject)
  c.Interfaces<IQXScriptOptions>();
  // The stored key for this property is "EnableScriptDebugging".
  c.Property("ScriptDebugging", &TQXScriptDebuggerOptions::GetScriptDebugging,
             &TQXScriptDebuggerOptions::SetScriptDebugging);
  c.Property("OptionExplicit", &TQXScriptDebuggerOptions::GetOptionExplicit,
             &TQXScriptDebuggerOptions::SetOptionExplicit);
  c.Property("PythonLibraryDir", &TQXScriptDebuggerOptions::GetPythonLibraryDir,
             &TQXScriptDebuggerOptions::SetPythonLibraryDir);
  c.Property("AddVariablesToGlobalScope", &TQXScriptDebuggerOptions::GetAddVariablesToGlobalScope,
             &TQXScriptDebuggerOptions::SetAddVariablesToGlobalScope);
KS_END_CLASS

// --- variables ------------------------------------------------------------------------

TQXVariableSenseListTypes TQXVariableOptions::DefaultVariableSenseListTypes() {
  return TQXVariableSenseListTypes{vsLocal, vsProject, vsSystem, vsEnvironment, vsPropertySet, vsFileSet,
                                   vsActionListParameters};
}

TQXVariableOptions::TQXVariableOptions() : FVariableSenseListTypes(DefaultVariableSenseListTypes()) {
  FOptionType = ktUser;
}

void TQXVariableOptions::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  const TTypeInfo& setType = KsTypeInfo<TQXVariableSenseListTypes>();
  // A missing key takes the fallback given here and not the field's present value, so a reload
  // also replaces unsaved changes.
  FProjectWidth = reader->ReadInteger("VariablesEditDlgProjectWidth", 0);
  FSystemWidth = reader->ReadInteger("VariablesEditDlgSystemWidth", 0);
  FCommentPos = reader->ReadInteger("VariablesEditDlgCommentPos", 85);
  FEnableVariableSense = reader->ReadBool("EnableVariableSense", true);
  FResetVarsOnRunSelected = reader->ReadBool("ResetVarsOnRunSelected", true);
  FResetVarsOnRunSelectedAndChild = reader->ReadBool("ResetVarsOnRunSelectedAndChild", true);
  FResetVarsOnRunFromCurrent = reader->ReadBool("ResetVarsOnRunFromCurrent", true);
  FShowCurrentValueInTooltips = reader->ReadBool("ShowCurrentValueInToolTips", false);
  // The default set goes through text as well, so a missing value and a stored one take the same
  // route through the parser.
  std::string kinds = reader->ReadString(
      "VariableSenseListTypes", TSetUtils::SetToStringQX(&setType, DefaultVariableSenseListTypes().Bits()));
  // vsUser no longer exists.
  kinds = FastReplace(kinds, "vsUser,", "");
  // The previous replacement removes the name together with a following comma, this one a name
  // with no comma after it. "vsLocal,vsUser,vsProject" becomes "vsLocal,vsProject", and "vsUser"
  // alone becomes empty. In the opposite order the first example would be left with two commas in
  // a row.
  kinds = FastReplace(kinds, "vsUser", "");
  // Parsing comes last, so if an unknown kind raises an error, the other fields already hold their
  // loaded values and this one keeps its former set.
  FVariableSenseListTypes = TQXVariableSenseListTypes::FromBits(TSetUtils::StringToSetQX(&setType, kinds));
}

void TQXVariableOptions::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  // TQXOptionsList erases an unshared section before this runs, so a field without a write call
  // here would lose its stored value on the next save.
  writer->WriteBool("ResetVarsOnRunSelected", FResetVarsOnRunSelected);
  writer->WriteBool("ResetVarsOnRunSelectedAndChild", FResetVarsOnRunSelectedAndChild);
  writer->WriteBool("ResetVarsOnRunFromCurrent", FResetVarsOnRunFromCurrent);
  writer->WriteBool("ShowCurrentValueInToolTips", FShowCurrentValueInTooltips);
  writer->WriteInteger("VariablesEditDlgProjectWidth", FProjectWidth);
  writer->WriteInteger("VariablesEditDlgSystemWidth", FSystemWidth);
  writer->WriteInteger("VariablesEditDlgCommentPos", FCommentPos);
  writer->WriteBool("EnableVariableSense", FEnableVariableSense);
  writer->WriteString("VariableSenseListTypes", TSetUtils::SetToStringQX(&KsTypeInfo<TQXVariableSenseListTypes>(),
                                                                         FVariableSenseListTypes.Bits()));
  TQXOptionsObject::SaveOptions(writer);
}

// --- validation ------------------------------------------------------------------------

TQXValidateOptions::TQXValidateOptions() { FOptionType = ktUser; }

void TQXValidateOptions::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  // The fallbacks match the field initialisers, so an empty section gives the same three values as
  // a page that was never loaded.
  FAutoValidation = reader->ReadBool("AutoValidation", true);
  FValidateOnRun = reader->ReadBool("ValidateOnRun", true);
  FValidateOnRunSel = reader->ReadBool("ValidateOnRunSel", true);
}

void TQXValidateOptions::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  // These keys have to stay in step with the reads in LoadOptions: a key spelled differently on
  // one side would be written but not read back.
  writer->WriteBool("AutoValidation", FAutoValidation);
  writer->WriteBool("ValidateOnRun", FValidateOnRun);
  writer->WriteBool("ValidateOnRunSel", FValidateOnRunSel);
  TQXOptionsObject::SaveOptions(writer);
}

// --- scripts ---------------------------------------------------------------------------

TQXScriptDebuggerOptions::TQXScriptDebuggerOptions() { FOptionType = ktUser; }

void TQXScriptDebuggerOptions::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  // Read first because its result is the fallback for the next line. With
  // "DebugDisplayScriptError" stored as false and no "EnableScriptDebugging", debugging is off;
  // with neither stored it is on, whereas a page never loaded starts with it off.
  bool displayError = reader->ReadBool("DebugDisplayScriptError", true);
  FScriptDebugging = reader->ReadBool("EnableScriptDebugging", displayError);
  FOptionExplicit = reader->ReadBool("OptionExplicit", false);
  FPythonLibraryDir = reader->ReadString("PythonLibraryDir", "");
  FAddVariablesToGlobalScope = reader->ReadBool("AddVariablesToGlobalScope", true);
}

void TQXScriptDebuggerOptions::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  // Once this key is written, it decides at the next load and "DebugDisplayScriptError" no longer
  // has an effect.
  writer->WriteBool("EnableScriptDebugging", FScriptDebugging);
  writer->WriteBool("OptionExplicit", FOptionExplicit);
  writer->WriteString("PythonLibraryDir", FPythonLibraryDir);
  writer->WriteBool("AddVariablesToGlobalScope", FAddVariablesToGlobalScope);
  TQXOptionsObject::SaveOptions(writer);
}

// --- registration and accessors -------------------------------------------------------------

void RegisterGeneralOptions() {
  // TQXOptionsList::Build walks the registry when it is called, so a page registered after that is
  // not in the list it built. The order of these calls is also the order of the pages.
  TRef<IOptionsService> service = OptionsService();
  service->RegisterOptions(TQXOptionsObjectClass::Of<TQXVariableOptions>(), "VARIABLESOPT");
  service->RegisterOptions(TQXOptionsObjectClass::Of<TQXValidateOptions>(), "VALIDATEOPTS");
  service->RegisterOptions(TQXOptionsObjectClass::Of<TQXScriptDebuggerOptions>(), "SCRIPTDEBUGOPT");
}

// The lookup uses the class's own static names, the same ones the page reports as its name and
// category.
TRef<IQXVariableOptions> VariableOptions() {
  return OptionsService()
      ->GetOptions(TQXVariableOptions::GetCategory(), TQXVariableOptions::GetName())
      .As<IQXVariableOptions>();
}

TRef<IQXValidateOptions> ValidateOptions() {
  return OptionsService()
      ->GetOptions(TQXValidateOptions::GetCategory(), TQXValidateOptions::GetName())
      .As<IQXValidateOptions>();
}

TRef<IQXScriptOptions> ScriptOptions() {
  TRef<IQXOptionsObject> page =
      OptionsService()->GetOptions(TQXScriptDebuggerOptions::GetCategory(), TQXScriptDebuggerOptions::GetName());
  // Tested before the cast so that an unregistered page gives null while a registered object of
  // the wrong kind raises; a single null test after the cast would merge the two cases.
  if (!page) return nullptr;
  auto options = page.As<IQXScriptOptions>();
  if (!options) throw EIntfCastError("Interface not supported");
  return options;
}

}  // namespace Kestro::Core
