/*
 * Fills a property set from an INI section, a registry store key or the project information. Each
 * loader checks that its source is there before reading; if it is not, an error message is sent
 * and the loader's flag decides between failing and falling back on the default values. Otherwise
 * the values found are written through StoreLoaded, which turns a refused value into a warning so
 * that the rest still load. The defaults are two lists paired by line, held in the shared base
 * class and read by the PropertySetActions helpers when the action runs.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.LoadAction.h"

#include <filesystem>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.KestroIniFile.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Platform/Registry/Kestro.Platform.RegistryStore.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetLoadAction, TPropertySetBaseAction)
  using A = TQXPropertySetLoadAction;
  c.Property("ValuesToSet", &A::GetValuesToSet, &A::SetValuesToSet);
  c.Property("SetValuesTo", &A::GetSetValuesTo, &A::SetSetValuesTo);
  c.PropertyHelp({"ValuesToSet=The set's properties given a value before the load, one `Name=True` (given "
                  "one) or `Name=False` line each; a value the load finds replaces it",
                  "SetValuesTo=The value of each property, on the line of the same number as its line in "
                  "ValuesToSet: the project's text, read when the action runs (`%Name%` and `$(Name)` give the "
                  "variable's value; `%%` is a literal `%`). What the load reads (an INI file's value, the "
                  "registry's) is a value from outside the project wherever it is used: never read again and "
                  "never command-line syntax"});
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetLoadFromINIBaseAction, TQXPropertySetLoadAction)
  using A = TQXPropertySetLoadFromINIBaseAction;
  // Covers a missing section as well as a missing file.
  c.Property("FailIfFileMissing", &A::FailIfFileMissing, &A::FailIfFileMissing).Default(true);
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetLoadFromINIAction, TQXPropertySetLoadFromINIBaseAction)
  using A = TQXPropertySetLoadFromINIAction;
  KS_ACTION_CLASS(TQXPropertySetLoadFromINIAction);
  c.Attribute(SerializeAs("action.propertyset.loadfromini"));
  c.Property("INIFilename", &A::INIFilename, &A::INIFilename).Attribute(TExpandedTextAttribute());
  c.Property("Section", &A::Section, &A::Section).Attribute(TExpandedTextAttribute());
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetLoadFromRegAction, TQXPropertySetLoadAction)
  using A = TQXPropertySetLoadFromRegAction;
  KS_ACTION_CLASS(TQXPropertySetLoadFromRegAction);
  c.Attribute(SerializeAs("action.propertyset.loadfromreg"));
  c.Property("RegRoot", &A::RegRoot, &A::RegRoot);
  c.Property("RegKey", &A::RegKey, &A::RegKey).Attribute(TExpandedTextAttribute());
  c.Property("FailIfRegKeyMissing", &A::FailIfRegKeyMissing, &A::FailIfRegKeyMissing).Default(true);
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetLoadFromQXDAction, TQXPropertySetLoadAction)
  using A = TQXPropertySetLoadFromQXDAction;
  KS_ACTION_CLASS(TQXPropertySetLoadFromQXDAction);
  c.Attribute(SerializeAs("action.propertyset.loadfromqxd"));
  c.Property("FailIfFileMissing", &A::FailIfFileMissing, &A::FailIfFileMissing).Default(false);
KS_END_CLASS

std::string TQXPropertySetLoadFromINIAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] Load From [ " + INIFilename + " ]";
}
std::string TQXPropertySetLoadFromRegAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] Load From [ " + RegKey + " ]";
}
std::string TQXPropertySetLoadFromQXDAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] Load From Proj Info";
}

bool TQXPropertySetLoadAction::ApplyDefaultValues(const TRef<IPropertySet>& set) {
  return PropertySetActions::ApplyValueLines(*this, set, FValuesToSet, FSetValuesTo);
}

std::string TQXPropertySetLoadAction::DefaultValueOf(const std::string& name) {
  return PropertySetActions::ChosenValueOf(*this, FValuesToSet, FSetValuesTo, name);
}

// The result is that of the defaults themselves, so a loader whose source is missing still fails
// when a chosen default cannot be set.
bool TQXPropertySetLoadAction::LoadDefaults(const TRef<IPropertySet>& set) {
  SendMessage("Loading default values", TStatusTag::Information);
  return ApplyDefaultValues(set);
}

namespace {

// Writes a loaded value; a value the property cannot take keeps the current
// one and says so.
void StoreLoaded(TQXAction& action, const TRef<IPropertySet>& set, const std::string& name,
                 const std::string& value) {
  try {
    // Caught for each value, so one refused value neither ends the caller's loop nor changes its
    // result.
    set->SetPropertyAsString(name, value, false);
  } catch (const std::exception& e) {
    action.SendMessage("Error setting " + name + " to " + value + " : " + e.what(), TStatusTag::Warning);
  }
}

}  // namespace

bool TQXPropertySetLoadFromINIAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  std::string file, section;
  if (!TryExpandExpression("INI File name", INIFilename, file, false)) return false;
  if (!TryExpandExpression("Section", Section, section, false)) return false;
  file = PropertySetActions::ResolveIniFileName(*this, file);
  std::error_code ec;
  // The error_code form does not throw; a folder, or a path that cannot be examined, also ends up
  // here as not found.
  if (!std::filesystem::is_regular_file(file, ec)) {
    // Sent as an error even when the defaults are then used and the action goes on to succeed.
    SendMessage("INI file not found: " + file, TStatusTag::Error);
    return FailIfFileMissing ? false : LoadDefaults(set);
  }
  TKestroIniFile ini(file);
  if (!ini.SectionExists(section)) {
    SendMessage("Section not found: " + section, TStatusTag::Error);
    return FailIfFileMissing ? false : LoadDefaults(set);
  }
  // Must come before the loop, or the defaults would overwrite what was read. The result is not
  // used: a default that cannot be set does not stop the load.
  LoadDefaults(set);
  TStringList keys;
  ini.ReadSection(section, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string& key = keys[i];
    // The loop follows the file's keys, so a key that is no property of the set is ignored and a
    // property with no key is not touched.
    if (PropertySetActions::IsSkipped(key) || !set->HasProperty(key)) continue;
    StoreLoaded(*this, set, key, ini.ReadString(section, key, DefaultValueOf(key)));
    SendMessage("[" + key + "]", TStatusTag::Information);
  }
  SendMessage("PropertySet loaded", TStatusTag::Success);
  return true;
}

bool TQXPropertySetLoadFromRegAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  std::string key;
  if (!TryExpandExpression("Key", RegKey, key, false)) return false;
  const std::string file = RegStoreFileName(RegRoot);
  Kestro::Platform::TRegistryStore store(file);
  // A RegRoot that gives no store file name is handled in the same way as a missing key.
  if (file.empty() || !store.KeyExists(key)) {
    SendMessage("Registry key not found: " + key, TStatusTag::Error);
    return FailIfRegKeyMissing ? false : LoadDefaults(set);
  }
  // This loop follows the set's properties, not the stored values. Defaults are not applied once
  // the key exists, so a property with no stored value keeps the one it had before the action ran.
  for (const std::string& name : PropertySetActions::PropertyNames(set)) {
    uint32_t type = 0;
    std::string data;
    if (!store.GetValue(key, name, type, data)) continue;
    // Registry strings may carry a terminating NUL, so the text ends at the first one: "abc"
    // followed by a NUL gives "abc". Data with no NUL is taken whole.
    const size_t nul = data.find('\0');
    StoreLoaded(*this, set, name, nul == std::string::npos ? data : data.substr(0, nul));
  }
  SendMessage("PropertySet loaded", TStatusTag::Success);
  return true;
}

bool TQXPropertySetLoadFromQXDAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  TRef<IQXProject> project = GetProject();
  // Goes to the caller as an exception, not as a message and false like a missing section.
  if (!project) throw Exception("The action belongs to no project");
  // RunSetName() is also the name the save action stores under; both must use the same one for a
  // saved set to be found.
  if (!project->ProjectInfoPropertySetSectionExists(RunSetName())) {
    SendMessage("Section not found: " + set->Get_Name(), TStatusTag::Error);
    return FailIfFileMissing ? false : LoadDefaults(set);
  }
  TStringList names;
  // As in the registry loader, a property not named in the section keeps its current value and
  // gets no default.
  project->ProjectInfoPropertySetGetNames(RunSetName(), names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names[i];
    if (PropertySetActions::IsSkipped(name) || !set->HasProperty(name)) continue;
    StoreLoaded(*this, set, name, project->ProjectInfoPropertySetRetrieveValue(RunSetName(), name));
  }
  SendMessage("PropertySet loaded", TStatusTag::Success);
  return true;
}

namespace Actions::PropertySetLoad {
void RegisterActions() {
  // Only the three concrete loaders are registered. The two base classes have no KS_ACTION_CLASS
  // line and serve to share properties and defaults.
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Property Sets", &TQXPropertySetLoadFromINIAction::StaticClassInfo(), "PROPSETLOADINI");
  service->RegisterAction("Property Sets", &TQXPropertySetLoadFromRegAction::StaticClassInfo(), "PROPSETLOADREG");
  service->RegisterAction("Property Sets", &TQXPropertySetLoadFromQXDAction::StaticClassInfo(), "PROPSETLOADQXD");
}
}  // namespace Actions::PropertySetLoad

}  // namespace Kestro::Core
