/*
 * Adds a variable to the project when the action runs, or adjusts one that is already there.
 * ExpandExpressionBeforeSetting steers the whole path: on, the default is expanded once and
 * travels on as data with a note of whether outside values went into it; off, it travels as
 * written. The name is then checked against the project's objects and variables, which decides
 * between updating and adding. A new variable that cannot take its default is removed again, and
 * one defined in an included project is also passed on as a clone.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.DefineVariableAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Variables/Kestro.Core.Variables.ExpressionEngine.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXDefineVariableAction, TQXAction)
  using A = TQXDefineVariableAction;
  KS_ACTION_CLASS(TQXDefineVariableAction);
  c.Attribute(SerializeAs("action.variable.define"));
  c.Property("QXVariable", &A::QXVariable, &A::QXVariable).Attribute(TExpandedTextAttribute())
      .Attribute(TVariableToWriteAttribute("ExpandExpressionBeforeSetting"));
  c.Property("DefaultValue", &A::DefaultValue, &A::DefaultValue).Attribute(TExpandedTextAttribute());
  c.Property("EnvironmentVariable", &A::EnvironmentVariable, &A::EnvironmentVariable).Default(false);
  c.Property("Macro", &A::Macro, &A::Macro).Default(false);
  c.Property("Persistent", &A::Persistent, &A::Persistent).Default(false);
  c.Property("FailIfAlreadyDefined", &A::FailIfAlreadyDefined, &A::FailIfAlreadyDefined).Default(false);
  // Takes effect only when the variable already exists, as does SetOptionsIfDefined. A new
  // variable gets the default and the options whatever these two say.
  c.Property("SetDefaultIfUndefined", &A::SetDefaultIfUndefined, &A::SetDefaultIfUndefined).Default(true);
  c.Property("SetOptionsIfDefined", &A::SetOptionsIfDefined, &A::SetOptionsIfDefined).Default(false);
  c.Property("ExpandExpressionBeforeSetting", &A::ExpandExpressionBeforeSetting, &A::ExpandExpressionBeforeSetting)
      .Default(false);
  c.Property("BasicType", &A::BasicType, &A::BasicType).Default(TVariableType::btVariant);
  c.Property("FormatString", &A::FormatString, &A::FormatString);
  c.PropertyAliases({"[Define Variable]", "QXVariable=New Variable Name", "VariableType=Variable Type",
                     "DefaultValue=Default Value", "EnvironmentVariable=Environment Variable", "Macro=Is Macro",
                     "Persistent=Is Persistent", "FailIfAlreadyDefined=Fail if already defined",
                     "SetDefaultIfUndefined=Set default if defined",
                     "ExpandExpressionBeforeSetting=Expand expression before setting"});
  c.PropertyHelp({"QXVariable=The name of the new variable to define",
                  "DefaultValue=The default value to assign to the variable",
                  "EnvironmentVariable=Make available as an Windows Environment Variable",
                  "Macro=Macro variables are fully re-evaluated ever time they are used (a Set Variable or Append To "
                  "Variable on one fails)",
                  "Persistent=The value of a persistent variable is automatically saved and loaded when the project is "
                  "closed and opened",
                  "FailIfAlreadyDefined=Fail the action if the variable is already defined",
                  "SetDefaultIfUndefined=If the variable is already defined, then set it's value to the default value "
                  "specified",
                  "ExpandExpressionBeforeSetting=Off: the variable's value is the default as written, the project's text, "
                  "read where the variable is used (a reset reads it once, as it reads a project variable's default). "
                  "On: the default is read once, when the action runs, and what it read is the value: data, never "
                  "read again, also after a reset and in the project that includes this one"});
KS_END_CLASS

bool VariableValueEqualsDefault(const Variant& value, const std::string& defaultText) {
  // Tells the caller whether the value may be replaced by a new default. The comparison follows
  // the type the value holds, and true also stands for "cannot be compared", so such a value is
  // replaced as well.
  const TVarType type = value.VarType();
  if ((type & varArray) != 0) return true;
  switch (type & varTypeMask) {
    case varEmpty:
    case varNull:
    case varDispatch:
    case varUnknown:
      return true;
    case varString:
    case varUString:
    case varOleStr:
      return VarToStr(value) == defaultText;
    case varBoolean: {
      bool b = false;
      // Default text that does not read as a boolean counts as equal; the date and number cases
      // below treat unreadable text the same way.
      return !TryStrToBool(defaultText, b) || b == value.ToBoolean();
    }
    case varDate: {
      TDateTime d{};
      return !TryStrToDateTime(defaultText, d) || d == value.ToDateTime();
    }
    // The remaining types compare as numbers, so a value of 5 equals the default "5.0" although
    // the texts differ.
    default: {
      double d = 0;
      return !TryStrToFloat(defaultText, d) || d == value.ToDouble();
    }
  }
}

namespace {

// Gives `variable` the action's default: the project's text as written
// (read where the variable is used), or, read once already, data.
void SetDefaultText(const TRef<IVariable>& variable, const std::string& text, bool isData, bool fromOutside) {
  // Marking a default as data needs IVariableInternals. A variable without that interface gets the
  // text as an ordinary default, and fromOutside is not passed on.
  auto internals = variable.As<IVariableInternals>();
  if (isData && internals)
    internals->SetDefaultAsData(text, fromOutside);
  else
    variable->SetDefaultValue(text);
}

}  // namespace

bool TQXDefineVariableAction::Execute() {
  TRef<IQXActionContext> context = GetActionContext();
  TRef<IQXProject> project = context ? context->GetProject() : nullptr;
  if (!project) {
    SendMessage("No project available to define the variable in.", TStatusTag::Error);
    return false;
  }
  TRef<IVariableNameSpace> ns = project->GetVariables();
  std::string name, value;
  if (!TryExpandExpression("Variable Name", QXVariable, name, true)) return false;
  // Read once, here, the default is data from then on: a reset, and the
  // project that includes this one, take it as it stands. Taken as
  // written, it is the project's text, read where the variable is used.
  const bool readOnce = ExpandExpressionBeforeSetting;
  bool fromOutside = false;
  if (readOnce) {
    // Must exist before the expansion starts, since Seen is asked afterwards what that expansion
    // read.
    TOutsideValueWatch watch;
    if (!TryExpandExpression("Default Value", DefaultValue, value, false)) return false;
    fromOutside = watch.Seen();
  } else {
    value = DefaultValue;
  }
  // Variables and project objects may not share a name, so a clash ends the action before any
  // variable is touched.
  if (TRef<IProjectObjectList> objects = project->GetProjectObjectList(); objects && objects->FindObjectByName(name)) {
    SendMessage("A project object named " + name + " is already defined in this project.", TStatusTag::Error);
    return false;
  }
  try {
    // An existing variable is a success with a warning unless FailIfAlreadyDefined is set. It
    // keeps its type and format, because BasicType and FormatString are used only when a variable
    // is added.
    if (ns->IsVariableDefined(name)) {
      if (FailIfAlreadyDefined) {
        SendMessage("Error: Variable " + name + " is already defined.", TStatusTag::Error);
        return false;
      }
      SendMessage("Warning: Variable " + name + " is already defined.", TStatusTag::Warning);
      TRef<IVariable> variable = ns->ResolveVariable(name);
      if (SetDefaultIfUndefined && variable) {
        SendMessage("Setting default to " + value, TStatusTag::Information);
        // Compares with the old default, so it has to run before SetDefaultText below replaces
        // that default. With old default "1" and new default "2", a variable still holding "1"
        // changes to "2", while one set to "7" keeps "7" and only its default becomes "2".
        if (VariableValueEqualsDefault(variable->GetAsVariant(), variable->GetDefaultValue())) {
          auto internals = variable.As<IVariableInternals>();
          // A default read once is stored as a value together with its outside mark. One taken as
          // written goes in as project text where the variable supports that, and as a plain value
          // otherwise.
          if (readOnce)
            SetVariableValueOrText(*ns, name, Variant(value), fromOutside);
          else if (internals)
            internals->SetAsProjectText(value);
          else
            variable->SetAsVariant(Variant(value));
        }
        SetDefaultText(variable, value, readOnce, fromOutside);
      }
      // Independent of the default step above: the options can change while the value stays, and
      // the other way round.
      if (SetOptionsIfDefined && variable) {
        auto flag = [](bool b) { return std::string(BooleanText(b)); };
        SendMessage("Setting variable options...", TStatusTag::Information);
        SendMessage("Setting Macro to " + flag(Macro), TStatusTag::Information);
        variable->SetIsMacro(Macro);
        SendMessage("Setting Persistent to " + flag(Persistent), TStatusTag::Information);
        variable->SetIsPersistent(Persistent);
        SendMessage("Setting \"Make Available as Environment\" to " + flag(EnvironmentVariable),
                    TStatusTag::Information);
        variable->SetMakeEnv(EnvironmentVariable);
      }
      return true;
    }
    // The variable holds the default as the project wrote it (a macro reads
    // it at each use); a type that cannot hold that text fails here, adding
    // nothing.
    TRef<IVariable> variable = ns->AddVariable(name, "Runtime Defined", BasicType, FormatString, value,
                                               EnvironmentVariable, Macro, Persistent, "", "");
    auto internals = variable.As<IVariableInternals>();
    try {
      // AddVariable took the default as plain text. It is marked as data here, before the Reset
      // below derives the value from it; in the other order Reset would still work from the
      // unmarked text.
      if (readOnce) SetDefaultText(variable, value, true, fromOutside);
      // A default read once is taken as it stands; the environment holds a
      // text, never a reference, so a variable it shows is read once too.
      if (internals && (readOnce || EnvironmentVariable))
        variable->Reset(internals->GetExpander(), nullptr, /*raiseExceptions=*/true);
    } catch (...) {
      ns->RemoveVariable(name);  // a variable that failed its default is not left behind
      // Goes on to the outer handler, which reports the error and returns false.
      throw;
    }
    SendMessage("New project variable " + name + " defined.", TStatusTag::Success);
    if (!value.empty()) SendMessage("Default value : " + value, TStatusTag::Success);
    // The project that includes this one gets the variable as defined here,
    // its default's kind with it.
    if (project->GetIsIncluded()) project->AddRuntimeDefinedVariable(variable->Clone());
    return true;
  } catch (const std::exception& e) {
    SendMessage("Unable to Define Variable : " + name, TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    // Variant, string and password are left out because they can hold a reference such as
    // "%Count%" as text; the hint below is meant for the other types.
    const bool typed = BasicType != TVariableType::btVariant && BasicType != TVariableType::btString &&
                       BasicType != TVariableType::btPassword;
    // Looks for either character, not for a complete reference. A typed variable that is not a
    // macro, with the default "%Count%" taken as written, gets the hint after the error itself;
    // with the default "abc" it gets the error alone.
    if (!readOnce && !Macro && typed && value.find_first_of("%$") != std::string::npos)
      SendMessage("A default that reads other variables is read once with \"Expand expression before setting\", "
                  "or at each use by a macro.",
                  TStatusTag::Error);
    return false;
  }
}

namespace Actions::DefineVariable {
void RegisterAction() {
  // The action service must already be in the container, as the result is used without a check.
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Variables", &TQXDefineVariableAction::StaticClassInfo(),
                                                          "DEFINEVARIABLE");
}
}  // namespace Actions::DefineVariable

}  // namespace Kestro::Core
