#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ResetVariableAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXResetVariableAction, TQXAction)
  KS_ACTION_CLASS(TQXResetVariableAction);
  c.Attribute(SerializeAs("action.variable.reset"));
  c.Property("QXVariable", &TQXResetVariableAction::QXVariable, &TQXResetVariableAction::QXVariable)
      .Attribute(TVariableToWriteAttribute());
KS_END_CLASS

bool TQXResetVariableAction::Execute() {
  try {
    // Resetting a name that resolves to nothing must not pass as done.
    if (!IsVariableDefined(QXVariable)) throw Exception("Variable " + QXVariable + " is not defined.");
    // The default is the project's text: read once, here, as a reset of the
    // run reads it, and what it reads to is stored (data from then on).
    bool fromOutside = false;
    const std::string text = ExpandTextToStore(GetVariableDefaultValue(QXVariable), fromOutside);
    StoreVariable(QXVariable, Variant(text), fromOutside);
    return true;
  } catch (const std::exception& e) {
    SendMessage("An error occured. The variable could not reset : ", TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

namespace Actions::ResetVariable {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Variables", &TQXResetVariableAction::StaticClassInfo(),
                                                          "RESETVARIABLE");
}
}  // namespace Actions::ResetVariable

}  // namespace Kestro::Core
