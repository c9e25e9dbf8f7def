// The custom-action contract as managed code sees it: the interfaces a
// managed action class implements, and the engine objects it is handed
// (contexts, the action information object, the property store), whose
// members are the engine's own by name.
using System;

namespace QX80CustomActionInterfaces {

public interface IProperty {
  object Value { get; }
  string Name { get; }
  int PropertyType { get; }
  string AsString { get; }
  int AsInteger { get; }
  bool AsBoolean { get; }
  double AsFloat { get; }
}

public interface IPropertyStore {
  int Count { get; }
  IProperty Item(int index);
  IProperty ItemByName(string name);
  void SetValue(string name, object value);
  int IndexOf(string name);
}

public interface IStringsObject {
  int Count { get; }
  string Item(int index);
  void Add(string text);
  void Clear();
  string Text { get; }
}

public interface IActionInfo {
  bool Get_Enabled();
  string Get_Description();
  string Get_Comment();
  bool Get_CanTimeout();
  bool Get_EnableTimeout();
  int Get_TimeoutLength();
  // Status tags as the engine numbers them (0 Information, 1 Warning, 2 Error ...).
  void PrivateSendLogMessage(string text, int statusTag);
  void PrivateSendProgressMessage(string text, int progress);
  bool PrivateExecuteScriptEvent(string name);
  string PrivateExpandExpression(string value, bool raiseExceptions);
  void PrivateSendValidationErrorMessage(string propertyName, string message);
  void PrivateSetVariable(string name, object value);
  object PrivateGetVariable(string name);
  bool Get_IsStopSignalled();
  void PrivateStartMessageGroup(string name);
  void PrivateEndMessageGroup();
  void PrivateSetLogTitle(string title);
}

public interface ICustomActionContext {
  IActionInfo ActionInfo { get; }
  IPropertyStore Properties { get; }
  object PropertySets { get; }
  object ProjectObjects { get; }
  object FileSets { get; }
}

public interface ICustomActionExecuteContext : ICustomActionContext {
}

public interface ICustomActionValidateContext : ICustomActionContext {
  void AddError(string text, string detail);
  int ErrorCount { get; }
  string Error(int index);
}

public interface ICustomActionDesignTimeContext : ICustomActionContext {
}

// A standard or decision action.
public interface ICustomAction {
  bool Validate(ICustomActionValidateContext context);
  bool Execute(ICustomActionExecuteContext context);
  bool CanTerminate { get; }
  void Terminate(ICustomActionExecuteContext context);
}

// An execute-program action: the engine runs the program through its
// process runner, the object names it, builds its command line (the
// engine's command-line builder, called by member name or through
// `dynamic`), reads its output and judges its exit code.
public interface ICustomExecuteAction {
  string GetExecutablePath(ICustomActionExecuteContext context);
  bool BuildCommandLine(ICustomActionExecuteContext context, object commandLine);
  bool GetProcessOptions(ICustomActionExecuteContext context, object commandLine, ref bool captureStdOut,
                         ref bool captureStdErr, ref bool liveCapture, ref bool hideWindow, ref bool waitForCompletion);
  bool Validate(ICustomActionValidateContext context);
  bool InterpretResult(ICustomActionExecuteContext context, int exitCode);
  bool OnSuccess(ICustomActionExecuteContext context, int exitCode);
  bool OnFailure(ICustomActionExecuteContext context, int exitCode);
  void OnStdOut(ICustomActionExecuteContext context, string text);
  void OnStdErr(ICustomActionExecuteContext context, string text);
  string GetStartDirectory(ICustomActionExecuteContext context);
}

// An iterator: the object fills the item list and gives the value of each
// pass (from 1); the engine runs the loop.
public interface ICustomIteratorAction {
  bool Validate(ICustomActionValidateContext context);
  bool InitialiseIterator(ICustomActionExecuteContext context, IStringsObject items);
  string GetCurrentValue(ICustomActionExecuteContext context, IStringsObject items, int iteration);
  bool IsVariableCompulsory(ICustomActionExecuteContext context);
}

public interface ICustomActionDesignTime {
  void OnLoaded(ICustomActionDesignTimeContext context);
  void OnPropertiesChanged(ICustomActionDesignTimeContext context);
}

public interface ICustomActionDesignTimeCleanup {
  void CleanUp(ICustomActionDesignTimeContext context);
}

public interface ICustomActionRenameVariables {
  void RenameVariables(ICustomActionDesignTimeContext context, IStringsObject renames);
}

}
