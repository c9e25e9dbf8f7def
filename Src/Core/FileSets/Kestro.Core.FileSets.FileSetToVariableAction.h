// FileSet to Variable: writes the current file list of a named file set into
// a variable as one text (quoted paths joined by a separator).
#pragma once

#include "Core/FileSets/Kestro.Core.FileSets.FileSetBaseAction.h"

namespace Kestro::Core {

class TQXFileSetToVariableAction : public TFileSetBaseAction {
  KS_REFLECT(TQXFileSetToVariableAction)

 public:
  static std::string GetActionName() { return "FileSet to Variable"; }

  TVariableName QXVariable;
  TFileSetQuoteType QuoteType = TFileSetQuoteType::qtDouble;
  bool UseDefaultQuote = false;
  TFileSetSepType SeparatorType = TFileSetSepType::spCRLF;
  std::string SeparatorChar;
  bool UseDefaultSeparator = false;

 protected:
  bool DoFileSetOperation(const TRef<IQXFileSet>& fileSet) override;
  std::string GetFormattedDescription() override {
    return TFileSetBaseAction::GetFormattedDescription() + " -> [ " + QXVariable + " ]";
  }
};

// FileSet log files: logs the current file list of a named file set.
class TQXFileSetLogFilesAction : public TFileSetBaseAction {
  KS_REFLECT(TQXFileSetLogFilesAction)

 public:
  static std::string GetActionName() { return "FileSet log files"; }

 protected:
  bool DoFileSetOperation(const TRef<IQXFileSet>& fileSet) override;
};

// FileSet Refresh: rebuilds the file list of a named file set.
class TQXFileSetRefreshAction : public TFileSetBaseAction {
  KS_REFLECT(TQXFileSetRefreshAction)

 public:
  static std::string GetActionName() { return "FileSet Refresh"; }

 protected:
  bool DoFileSetOperation(const TRef<IQXFileSet>& fileSet) override;
};

namespace Actions::FileSetToVariable {
void RegisterAction();
}
namespace Actions::FileSetLogFiles {
void RegisterAction();
}
namespace Actions::FileSetRefresh {
void RegisterAction();
}

}  // namespace Kestro::Core
