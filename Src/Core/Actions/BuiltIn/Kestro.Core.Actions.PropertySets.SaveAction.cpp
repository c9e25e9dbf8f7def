/*
 * Stores a property set's values as text in an INI section, a registry store key or the project
 * information. Each action goes over the names from PropertySetActions::PropertyNames and reads
 * each value from the set as a string. An exception raised while the values are written becomes
 * two messages and a false result; success is reported only after the last value has been written.
 * The load actions read the same places back, so names and value form have to stay in step with
 * them.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.SaveAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"
#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Platform/Registry/Kestro.Platform.RegistryStore.h"

namespace Kestro::Core {

// Has no properties of its own: it only gives the save actions a common parent.
KS_BEGIN_CLASS(TQXPropertySetSaveAction, TPropertySetBaseAction)
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetSaveToINIBaseAction, TQXPropertySetSaveAction)
  using A = TQXPropertySetSaveToINIBaseAction;
  c.Property("INIFilename", &A::INIFilename, &A::INIFilename).Attribute(TExpandedTextAttribute());
  c.Property("Section", &A::Section, &A::Section).Attribute(TExpandedTextAttribute());
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetSaveToINIAction, TQXPropertySetSaveToINIBaseAction)
  KS_ACTION_CLASS(TQXPropertySetSaveToINIAction);
  c.Attribute(SerializeAs("action.propertyset.savetoini"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetSaveToRegAction, TQXPropertySetSaveAction)
  using A = TQXPropertySetSaveToRegAction;
  KS_ACTION_CLASS(TQXPropertySetSaveToRegAction);
  c.Attribute(SerializeAs("action.propertyset.savetoregistry"));
  c.Property("RegRoot", &A::RegRoot, &A::RegRoot);
  c.Property("RegKey", &A::RegKey, &A::RegKey).Attribute(TExpandedTextAttribute());
KS_END_CLASS

KS_BEGIN_CLASS(TQXPropertySetSaveToQXDAction, TQXPropertySetSaveAction)
  KS_ACTION_CLASS(TQXPropertySetSaveToQXDAction);
  c.Attribute(SerializeAs("action.propertyset.savetoqxd"));
KS_END_CLASS

std::string TQXPropertySetSaveToINIAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] Save To [ " + INIFilename + " ]";
}
std::string TQXPropertySetSaveToRegAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] Save To [ " + RegKey + " ]";
}
std::string TQXPropertySetSaveToQXDAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] Save to Proj Info";
}

bool TQXPropertySetSaveToINIBaseAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  std::string file, section;
  if (!TryExpandExpression("INI File name", INIFilename, file, false)) return false;
  if (!TryExpandExpression("Section", Section, section, false)) return false;
  try {
    // Opened inside the try, so an exception from resolving or opening the file is reported like
    // one from writing. The object is also destroyed at the end of the block, before the success
    // message is sent.
    TIniFile ini(PropertySetActions::ResolveIniFileName(*this, file));
    // Without this, keys of properties the set no longer has would stay in the section.
    ini.EraseSection(section);
    for (const std::string& name : PropertySetActions::PropertyNames(set))
      ini.WriteString(section, name, set->GetPropertyAsString(name, false));
  } catch (const std::exception& e) {
    SendMessage("An error occured trying to save the property set : ", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  SendMessage("PropertySet saved.", TStatusTag::Success);
  return true;
}

bool TQXPropertySetSaveToRegAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  std::string key;
  if (!TryExpandExpression("Key", RegKey, key, false)) return false;
  try {
    const std::string file = RegStoreFileName(RegRoot);
    Kestro::Platform::TRegistryStore store(file);
    if (file.empty() || !store.CreateKey(key)) {
      SendMessage("Unable to open registry key: " + key, TStatusTag::Error);
      return false;
    }
    // No clearing step comes first, unlike in the other two save actions. Every value is written
    // as REG_SZ, whatever kind of property it comes from, and the first failed write throws to the
    // handler below, which ends the loop and fails the action.
    for (const std::string& name : PropertySetActions::PropertyNames(set))
      if (!store.SetValue(key, name, REG_SZ, set->GetPropertyAsString(name, false)))
        throw Exception("Unable to write the value " + name + " to " + store.FileName());
  } catch (const std::exception& e) {
    SendMessage("An error occurred trying to save to the registry : ", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  SendMessage("PropertySet saved", TStatusTag::Success);
  return true;
}

bool TQXPropertySetSaveToQXDAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  TRef<IQXProject> project = GetProject();
  try {
    // Thrown inside the try, so a missing project is reported and gives false here, where the load
    // action lets the exception out.
    if (!project) throw Exception("The action belongs to no project");
    project->ProjectInfoPropertySetClearValues(RunSetName());
    for (const std::string& name : PropertySetActions::PropertyNames(set))
      project->ProjectInfoPropertySetPersistValue(RunSetName(), name, set->GetPropertyAsString(name, false));
  } catch (const std::exception& e) {
    SendMessage("An error occurred trying to save the property set : ", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
  // Reached only with a project, since a null one has already returned through the handler. It
  // stands outside the try, so an exception from it goes to the caller.
  project->SaveProjectInfo();
  SendMessage("PropertySet saved.", TStatusTag::Success);
  return true;
}

namespace Actions::PropertySetSave {
void RegisterActions() {
  TRef<ICoreActionService> service = TCoreIoC::Resolve<ICoreActionService>();
  service->RegisterAction("Property Sets", &TQXPropertySetSaveToINIAction::StaticClassInfo(), "PROPSETSAVEINI");
  service->RegisterAction("Property Sets", &TQXPropertySetSaveToRegAction::StaticClassInfo(), "PROPSETSAVEREG");
  service->RegisterAction("Property Sets", &TQXPropertySetSaveToQXDAction::StaticClassInfo(), "PROPSETSAVEQXD");
}
}  // namespace Actions::PropertySetSave

}  // namespace Kestro::Core
