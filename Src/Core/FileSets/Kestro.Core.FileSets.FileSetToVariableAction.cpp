/*
 * Three actions over an existing file set, each doing its work in DoFileSetOperation: one joins
 * the list into text and stores it in a variable, one writes the list to the log, one has the set
 * build its list again. The first two take the list as the set hands it out and request no refresh
 * themselves. A false result means the operation failed. The class descriptions give the
 * serialized names and properties, and the RegisterAction functions enter the actions under "File
 * Sets".
 */
#include "Core/FileSets/Kestro.Core.FileSets.FileSetToVariableAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXFileSetToVariableAction, TFileSetBaseAction)
  using A = TQXFileSetToVariableAction;
  KS_ACTION_CLASS(TQXFileSetToVariableAction);
  // The name the action is serialized under: project files that hold it depend on it staying the
  // same.
  c.Attribute(SerializeAs("action.fileset.tovariable"));
  c.Property("QXVariable", &A::QXVariable, &A::QXVariable).Attribute(TVariableToWriteAttribute());
  c.Property("QuoteType", &A::QuoteType, &A::QuoteType);
  c.Property("UseDefaultQuote", &A::UseDefaultQuote, &A::UseDefaultQuote);
  c.Property("SeparatorType", &A::SeparatorType, &A::SeparatorType);
  c.Property("SeparatorChar", &A::SeparatorChar, &A::SeparatorChar).Attribute(TExpandedTextAttribute());
  c.Property("UseDefaultSeparator", &A::UseDefaultSeparator, &A::UseDefaultSeparator);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetLogFilesAction, TFileSetBaseAction)
  KS_ACTION_CLASS(TQXFileSetLogFilesAction);
  c.Attribute(SerializeAs("action.fileset.logfiles"));
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetRefreshAction, TFileSetBaseAction)
  KS_ACTION_CLASS(TQXFileSetRefreshAction);
  c.Attribute(SerializeAs("action.fileset.refresh"));
KS_END_CLASS

bool TQXFileSetToVariableAction::DoFileSetOperation(const TRef<IQXFileSet>& fileSet) {
  // SeparatorChar counts only with spOther and UseDefaultSeparator off. Otherwise it is not even
  // expanded, so a text left in it that cannot be expanded does not fail the action.
  const bool other = !UseDefaultSeparator && SeparatorType == TFileSetSepType::spOther;
  std::string separator;
  if (other && !TryExpandExpression("Separator", SeparatorChar, separator, true)) return false;
  if (QXVariable.empty()) {
    SendMessage("Error: Variable not set", TStatusTag::Error);
    return false;
  }
  SendMessage("Setting variable: " + QXVariable, TStatusTag::Information);
  // With UseDefaultQuote the set's own quoting wins and QuoteType is ignored, whatever it holds.
  // The result also decides the text kind passed to StoreVariable below.
  const TFileSetQuoteType quote = UseDefaultQuote ? fileSet->GetOutputQuoting() : QuoteType;
  // One overload takes the expanded separator text, the other a separator type, which comes from
  // the set or from this action.
  const std::string text = other ? fileSet->GetFileListAsString(quote, separator)
                                 : fileSet->GetFileListAsString(quote, UseDefaultSeparator
                                                                           ? fileSet->GetOutputSeparator()
                                                                           : SeparatorType);
  // The names came from the disk: a list the engine quoted for a command
  // line is the project's (one argument per name); an unquoted one is from
  // outside, never command-line syntax.
  StoreVariable(QXVariable, Variant(text),
                quote == TFileSetQuoteType::qtNone ? TTextKind::Outside : TTextKind::Made);
  SendMessage("Success", TStatusTag::Success);
  return true;
}

bool TQXFileSetLogFilesAction::DoFileSetOperation(const TRef<IQXFileSet>& fileSet) {
  // The whole list goes out as a single message, not one per file.
  SendMessage(fileSet->GetFileList()->GetText(), TStatusTag::Information);
  SendMessage("Logged " + std::to_string(fileSet->GetCount()) + " files", TStatusTag::Success);
  return true;
}

bool TQXFileSetRefreshAction::DoFileSetOperation(const TRef<IQXFileSet>& fileSet) {
  try {
    // The action passes itself to the refresh. A std::exception thrown there becomes an error
    // message and a false result, so the count below is read only after a refresh that returned
    // normally.
    fileSet->RefreshFileSet(TRef<IQXActionInternal>(static_cast<IQXActionInternal*>(this)));
  } catch (const std::exception& e) {
    SendMessage(std::string("Failed to refresh FileSet: ") + e.what(), TStatusTag::Error);
    return false;
  }
  SendMessage("Files found: " + std::to_string(fileSet->GetCount()), TStatusTag::Information);
  SendMessage("FileSet " + FileSetName + " refreshed", TStatusTag::Success);
  return true;
}

namespace Actions::FileSetToVariable {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("File Sets", &TQXFileSetToVariableAction::StaticClassInfo(),
                                                          "FILESETTOVAR");
}
}  // namespace Actions::FileSetToVariable

namespace Actions::FileSetLogFiles {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("File Sets", &TQXFileSetLogFilesAction::StaticClassInfo(),
                                                          "FILESETLOG");
}
}  // namespace Actions::FileSetLogFiles

namespace Actions::FileSetRefresh {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("File Sets", &TQXFileSetRefreshAction::StaticClassInfo(),
                                                          "FILESETREFRESH");
}
}  // namespace Actions::FileSetRefresh

}  // namespace Kestro::Core
