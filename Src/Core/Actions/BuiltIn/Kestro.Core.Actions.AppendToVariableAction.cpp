/*
 * Appends text to a variable that already exists, and describes the action's settings to the
 * serializer. Loading folds two older separator flags into the one Separator setting, so a run
 * looks at Separator alone. Validate reports missing settings, but Execute does not rely on it and
 * checks the name again before it expands the text. The write then takes one of two paths, for a
 * password or for any other type. A std::exception on the way becomes two error messages and a
 * false result.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.AppendToVariableAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TAppendToVariableAction, TQXAction)
  using A = TAppendToVariableAction;
  KS_ACTION_CLASS(TAppendToVariableAction);
  c.Attribute(SerializeAs("action.variable.append"));
  c.Property("VariableName", &A::VariableName, &A::VariableName).Attribute(TVariableToWriteAttribute());
  c.Property("NewValue", &A::NewValue, &A::NewValue).Attribute(TExpandedTextAttribute("ExpandVariables"));
  // The defaults given here and below equal the member initialisers in the header; change both
  // together.
  c.Property("Separator", &A::Separator, &A::Separator).Default(TAppendSeparator::sepNone);
  c.Property("ExpandVariables", &A::ExpandVariables, &A::ExpandVariables).Default(true);
  c.Property("TheVariable", &A::GetTheVariable, &A::SetTheVariable).Stored(false);
  c.Property("SeparateWithCRLF", &A::SeparateWithCRLF, &A::SeparateWithCRLF).Stored(false);
  c.Property("SeparateWithTAB", &A::SeparateWithTAB, &A::SeparateWithTAB).Stored(false);
KS_END_CLASS

void TAppendToVariableAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("TheVariable");
  props.Add("SeparateWithCRLF");
  props.Add("SeparateWithTAB");
}

void TAppendToVariableAction::Loaded() {
  TQXAction::Loaded();
  // CRLF wins when an older file has both flags set. With neither set, Separator stays as it was
  // read.
  if (SeparateWithCRLF)
    Separator = TAppendSeparator::sepCRLF;
  else if (SeparateWithTAB)
    Separator = TAppendSeparator::sepTab;
  // Cleared once converted, because a later call of Loaded would otherwise overwrite a Separator
  // chosen since.
  SeparateWithCRLF = SeparateWithTAB = false;
}

bool TAppendToVariableAction::Validate(const TRef<IQXActionValidationError>& error) {
  bool ok = TQXAction::Validate(error);
  if (VariableName.empty()) {
    if (error) error->AddError("VariableName", "No variable Selected", nullptr);
    ok = false;
  }
  if (NewValue.empty()) {
    if (error) error->AddError("Text to Append", "No text provided.", nullptr);
    ok = false;
  }
  return ok;
}

bool TAppendToVariableAction::Execute() {
  const std::string name = VariableName;
  try {
    if (name.empty()) throw Exception("No Variable specified");
    if (!IsVariableDefined(name)) throw Exception("Variable " + name + " is not defined or in scope.");
    // Comes before the expansion, so a macro, on which this action fails, is turned down before
    // NewValue is read.
    RefuseSetOfMacro(name);
    // Passed by the plain path along with the text; without ExpandVariables it stays Made.
    TTextKind kind = TTextKind::Made;
    const std::string text = ExpandVariables ? ExpandTextToStore(NewValue, kind) : NewValue;
    TRef<IVariableNameSpace> ns = GetVariableNameSpace();
    if (!ns) throw Exception("Variable " + name + " is not defined or in scope.");
    const char* separator = Separator == TAppendSeparator::sepCRLF ? "\r\n"
                            : Separator == TAppendSeparator::sepTab ? "\t"
                                                                     : "";
    if (GetVariableType(name) == TVariableType::btPassword) {
      // A password may hold its default as the project wrote it, read where
      // it is used: the text goes after the password as read.
      TTextKind held = TTextKind::Secret;
      const std::string current = ExpandTextToStore("%" + name + "%", held);
      // The separator goes in only between two texts: with a tab, "a" and "b" give "a", tab, "b",
      // while an empty password becomes just "b". The result is stored as Secret whatever kind the
      // appended text had.
      StoreVariable(name, Variant(current.empty() ? text : current + separator + text), TTextKind::Secret);
    } else {
      ns->AppendToVariableOfKind(name, separator, Variant(text), kind);
    }
    SendMessage("Value appended to variable : " + name, TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    // Shows NewValue as configured, not its expanded form.
    SendMessage("Unable to Append to Variable : " + name + " to : " + NewValue, TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

namespace Actions::AppendToVariable {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Variables", &TAppendToVariableAction::StaticClassInfo(),
                                                          "HSETVARIABLE");
}
}  // namespace Actions::AppendToVariable

}  // namespace Kestro::Core
