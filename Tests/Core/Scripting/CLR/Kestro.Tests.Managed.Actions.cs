// Managed action classes for the tests: one per kind of package-defined
// action, and the faults a package author can make.
using System;
using QX80CustomActionInterfaces;

namespace Kestro.Tests.Actions {

// Greets the property "Who"; fails when it is empty.
public class GreetAction : ICustomAction, ICustomActionDesignTime {
  int runs;
  public static int Instances;
  public GreetAction() { Instances++; }

  public bool Validate(ICustomActionValidateContext context) {
    if (context.Properties.ItemByName("Who").AsString == "") {
      context.AddError("Who", "Nobody to greet");
      return false;
    }
    return true;
  }
  public bool Execute(ICustomActionExecuteContext context) {
    runs++;
    string who = context.Properties.ItemByName("Who").AsString;
    context.ActionInfo.PrivateSendLogMessage("Hello " + who + " (run " + runs + ")", 0);
    context.ActionInfo.PrivateSetVariable("Greeted", who);
    return who != "fail";
  }
  bool ICustomAction.CanTerminate { get { return true; } }
  public void Terminate(ICustomActionExecuteContext context) { }
  public void OnLoaded(ICustomActionDesignTimeContext context) { }
  public void OnPropertiesChanged(ICustomActionDesignTimeContext context) { }

  // Called by scripts through InvokeAssemblyMethod.
  public string Shout(string text) { return text.ToUpperInvariant() + "!"; }
}

// A decision: true when the property "Who" is "yes".
public class DecideAction : ICustomAction {
  public bool Validate(ICustomActionValidateContext context) { return true; }
  public bool Execute(ICustomActionExecuteContext context) { return context.Properties.ItemByName("Who").AsString == "yes"; }
  public bool CanTerminate { get { return false; } }
  public void Terminate(ICustomActionExecuteContext context) { }
}

// Lists "a", "b", "c".
public class ListAction : ICustomIteratorAction {
  public bool Validate(ICustomActionValidateContext context) { return true; }
  public bool InitialiseIterator(ICustomActionExecuteContext context, IStringsObject items) {
    foreach (string s in new[] { "a", "b", "c" }) items.Add(s);
    return true;
  }
  public string GetCurrentValue(ICustomActionExecuteContext context, IStringsObject items, int iteration) {
    return items.Item(iteration - 1).ToUpperInvariant();
  }
  public bool IsVariableCompulsory(ICustomActionExecuteContext context) { return false; }
}

// Runs "echo" with the property "Who" and checks its exit code.
public class EchoAction : ICustomExecuteAction {
  public string Output = "";
  public string GetExecutablePath(ICustomActionExecuteContext context) { return "/bin/echo"; }
  public bool BuildCommandLine(ICustomActionExecuteContext context, object commandLine) {
    ((dynamic)commandLine).AddArgument("", context.Properties.ItemByName("Who").AsString, 0);
    return true;
  }
  public bool GetProcessOptions(ICustomActionExecuteContext context, object commandLine, ref bool captureStdOut,
                                ref bool captureStdErr, ref bool liveCapture, ref bool hideWindow,
                                ref bool waitForCompletion) {
    return true;
  }
  public bool Validate(ICustomActionValidateContext context) { return true; }
  public bool InterpretResult(ICustomActionExecuteContext context, int exitCode) { return exitCode == 0; }
  public bool OnSuccess(ICustomActionExecuteContext context, int exitCode) {
    context.ActionInfo.PrivateSendLogMessage("echo said: " + Output.Trim(), 0);
    return true;
  }
  public bool OnFailure(ICustomActionExecuteContext context, int exitCode) { return false; }
  public void OnStdOut(ICustomActionExecuteContext context, string text) { Output += text; }
  public void OnStdErr(ICustomActionExecuteContext context, string text) { }
  public string GetStartDirectory(ICustomActionExecuteContext context) { return ""; }
}

public class ThrowingConstructor : ICustomAction {
  public ThrowingConstructor() { throw new InvalidOperationException("cannot make this action"); }
  public bool Validate(ICustomActionValidateContext context) { return true; }
  public bool Execute(ICustomActionExecuteContext context) { return true; }
  public bool CanTerminate { get { return false; } }
  public void Terminate(ICustomActionExecuteContext context) { }
}

public class ThrowingExecute : ICustomAction {
  public bool Validate(ICustomActionValidateContext context) { return true; }
  public bool Execute(ICustomActionExecuteContext context) { throw new ApplicationException("the action broke"); }
  public bool CanTerminate { get { return false; } }
  public void Terminate(ICustomActionExecuteContext context) { }
}

// Loops until told to stop.
public class LoopingAction : ICustomAction {
  volatile bool stop;
  public bool Validate(ICustomActionValidateContext context) { return true; }
  public bool Execute(ICustomActionExecuteContext context) {
    context.ActionInfo.PrivateSendLogMessage("looping", 0);
    while (!stop) System.Threading.Thread.Sleep(1);
    return false;
  }
  public bool CanTerminate { get { return true; } }
  public void Terminate(ICustomActionExecuteContext context) { stop = true; }
}

public class NotAnAction {
}

}

namespace Kestro.Tests.Bridge {

// Uses an engine object's managed wrapper the way script code does.
public class WrapperUser {
  public string Use(object wrapper) {
    dynamic w = wrapper;
    w.Name = "changed";
    dynamic child = w.MakeChild();
    return w.Name + "/" + w.twice(21) + "/" + child.Name + "/" + ((Kestro.ManagedScriptHost.CorvelBridge.ScriptObject)wrapper).ClassName;
  }
  public string Refused(object wrapper) {
    dynamic w = wrapper;
    try {
      w.NoSuchMethod();
      return "called";
    } catch (Microsoft.CSharp.RuntimeBinder.RuntimeBinderException) {
      return "refused";
    }
  }
}

}
