#include "Core/Actions/BuiltIn/Kestro.Core.Actions.ResetVariableAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"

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
    // The variable's own reset, as before a run: a value handed to the run
    // stands in for the default, a password's default stays the project's
    // text read where it is used, and another default is read once, here.
    const TRef<IVariableNameSpace> variables = GetVariableNameSpace();
    auto* ns = dynamic_cast<TVariableNamespace*>(variables.Get());
    if (!ns) throw Exception("The variables of this action cannot be reset.");
    ns->ResetVariable(QXVariable, [this](bool useDefault, const TRef<IVariableNameSpace>& chain,
                                         const TRef<IVariableAntiRecursion>& guard, const std::string& value,
                                         bool raise) {
      return ExpandExpressionFunc(useDefault, chain, guard, value, raise);
    });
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
