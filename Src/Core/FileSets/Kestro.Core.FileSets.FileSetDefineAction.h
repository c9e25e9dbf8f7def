// FileSet define: owns a file set (its child object in the project file),
// registers it in the project's object list under its name, and when it
// runs makes the name mean its set from then on, builds its file list and
// logs it.
#pragma once

#include <string>

#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

class TQXFileSetDefineAction : public TQXAction {
  KS_REFLECT(TQXFileSetDefineAction)

 public:
  TQXFileSetDefineAction();
  ~TQXFileSetDefineAction() override;

  static std::string GetActionName() { return "FileSet define"; }
  std::string GetQuickHelpFilename() override { return "FileSets.html"; }
  void GetHiddenProperties(TStringList& props) override;
  bool ShowInCodeCompleteEx(const std::string& typeName, const std::string& propertyName) override;
  void BeforeDeletion() override;
  void TerminateAction() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;
  void Loaded() override;

  std::string GetFileSetName() const { return FFileSetName; }
  // Empty names are ignored. Set on edit, a name another file set of the
  // project has already gets "Copy_of_" in front until it is unique; read
  // from a file, a name is taken as it stands (see
  // Kestro.Core.Variables.ObjectScope.h for what a name shared by two sets
  // means).
  void SetFileSetName(const std::string& value);
  TRef<IQXFileSet> GetFileSetObject() const { return FFileSet; }
  // Only stores the reference.
  void SetFileSetObject(const TRef<IQXFileSet>& value) { FFileSet = value; }
  std::string GetBaseDirectory();
  void SetBaseDirectory(const std::string& value);
  Variant GetFileSetDispatch();

  bool FailIfNoFiles = false;
  bool IncludeDateSizeInLog = true;

  // Lines per logged message.
  static constexpr size_t LogBatchLines = 250001;

 protected:
  bool Execute() override;
  std::string GetFormattedDescription() override { return GetActionName() + " [ " + FFileSetName + " ]"; }

 private:
  void RegisterFileSet();
  void UnRegisterFileSet();
  void LogFileList(TQXFileSetObject& set);

  std::string FFileSetName;
  TRef<IQXFileSet> FFileSet;
  TRef<IProjectObjectService> FRegisteredWith;
};

namespace Actions::FileSetDefine {
void RegisterAction();
}

}  // namespace Kestro::Core
