// PropertySet load actions: read a set's properties back from an INI file
// section, a key of the registry store or the project information file.
// Each loader carries default values (ValuesToSet / SetValuesTo, as the
// assign action reads them) that it applies when the source is missing and
// it is told not to fail; the INI loader applies them before reading, so
// properties without a key keep them.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

namespace Kestro::Core {

class TQXPropertySetLoadAction : public TPropertySetBaseAction {
  KS_REFLECT(TQXPropertySetLoadAction)

 public:
  TStringList GetValuesToSet() const { return FValuesToSet; }
  void SetValuesToSet(const TStringList& value) { FValuesToSet.Assign(value); }
  TStringList GetSetValuesTo() const { return FSetValuesTo; }
  void SetSetValuesTo(const TStringList& value) { FSetValuesTo.Assign(value); }

 protected:
  // Applies the default values; true when every chosen line was set.
  bool ApplyDefaultValues(const TRef<IPropertySet>& set);
  // The default value of one property ("" when it has none).
  std::string DefaultValueOf(const std::string& name);
  // "Loading default values" and the defaults' result.
  bool LoadDefaults(const TRef<IPropertySet>& set);

 private:
  TStringList FValuesToSet;
  TStringList FSetValuesTo;
};

class TQXPropertySetLoadFromINIBaseAction : public TQXPropertySetLoadAction {
  KS_REFLECT(TQXPropertySetLoadFromINIBaseAction)

 public:
  bool FailIfFileMissing = true;
};

class TQXPropertySetLoadFromINIAction : public TQXPropertySetLoadFromINIBaseAction {
  KS_REFLECT(TQXPropertySetLoadFromINIAction)

 public:
  static std::string GetActionName() { return "PropertySet load from INI file"; }
  int32_t GetHelpTopicID() override { return 4730; }
  std::string GetFormattedDescription() override;
  std::string INIFilename;
  std::string Section;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

class TQXPropertySetLoadFromRegAction : public TQXPropertySetLoadAction {
  KS_REFLECT(TQXPropertySetLoadFromRegAction)

 public:
  static std::string GetActionName() { return "PropertySet load from registry"; }
  int32_t GetHelpTopicID() override { return 4740; }
  std::string GetFormattedDescription() override;
  uint32_t RegRoot = 0;
  std::string RegKey;
  bool FailIfRegKeyMissing = true;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

class TQXPropertySetLoadFromQXDAction : public TQXPropertySetLoadAction {
  KS_REFLECT(TQXPropertySetLoadFromQXDAction)

 public:
  static std::string GetActionName() { return "PropertySet load from proj info"; }
  int32_t GetHelpTopicID() override { return 4750; }
  std::string GetFormattedDescription() override;
  bool FailIfFileMissing = false;

 protected:
  bool DoPropertySetOperation(const TRef<IPropertySet>& set) override;
};

namespace Actions::PropertySetLoad {
void RegisterActions();
}  // namespace Actions::PropertySetLoad

}  // namespace Kestro::Core
