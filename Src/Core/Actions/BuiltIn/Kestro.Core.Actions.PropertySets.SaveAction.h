// PropertySet save actions: write every property of a set (its "ObjectID"
// and "Name" left out) to an INI file section (the section is erased first),
// to a key of the registry store, or to the project information file.
//
// The registry is our own file-backed store (Kestro.Core.Utils.MiniReg.h),
// one per root key. A key that cannot be opened or created is reported as an
// error and fails the action (nothing would have been saved).
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

namespace Kestro::Core {

class TQXPropertySetSaveAction : public TPropertySetBaseAction {
  KS_REFLECT(TQXPropertySetSaveAction)
};

class TQXPropertySetSaveToINIBaseAction : public TQXPropertySetSaveAction {
  KS_REFLECT(TQXPropertySetSaveToINIBaseAction)

 public:
  std::string INIFilename;
  std::string Section;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

class TQXPropertySetSaveToINIAction : public TQXPropertySetSaveToINIBaseAction {
  KS_REFLECT(TQXPropertySetSaveToINIAction)

 public:
  static std::string GetActionName() { return "PropertySet save to INI file"; }
  int32_t GetHelpTopicID() override { return 4700; }
  std::string GetFormattedDescription() override;
};

class TQXPropertySetSaveToRegAction : public TQXPropertySetSaveAction {
  KS_REFLECT(TQXPropertySetSaveToRegAction)

 public:
  static std::string GetActionName() { return "PropertySet save to Registry"; }
  int32_t GetHelpTopicID() override { return 4710; }
  std::string GetFormattedDescription() override;
  // The root key's handle value (HKEY_CURRENT_USER 0x80000001 ...); 0: none.
  uint32_t RegRoot = 0;
  std::string RegKey;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

class TQXPropertySetSaveToQXDAction : public TQXPropertySetSaveAction {
  KS_REFLECT(TQXPropertySetSaveToQXDAction)

 public:
  static std::string GetActionName() { return "PropertySet save to proj info"; }
  int32_t GetHelpTopicID() override { return 4720; }
  std::string GetFormattedDescription() override;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

namespace Actions::PropertySetSave {
void RegisterActions();
}  // namespace Actions::PropertySetSave

}  // namespace Kestro::Core
