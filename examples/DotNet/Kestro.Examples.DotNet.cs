// The managed action classes of the DotNet example: built into the host
// program's folder of package assemblies ("ActionDefs/Assemblies/4.0").
using System;
using QX80CustomActionInterfaces;

namespace Kestro.Examples.DotNet {

// Greets the property "Who" and keeps the greeting in the variable named by
// the property "Into".
public class Greeter : ICustomAction {
  public bool Validate(ICustomActionValidateContext context) {
    if (context.Properties.ItemByName("Who").AsString.Trim() == "") {
      context.AddError("Who", "Nobody to greet");
      return false;
    }
    return true;
  }

  public bool Execute(ICustomActionExecuteContext context) {
    string who = context.ActionInfo.PrivateExpandExpression(context.Properties.ItemByName("Who").AsString, true);
    string greeting = "Hello, " + who;
    context.ActionInfo.PrivateSendLogMessage(greeting + " (from " + GetType().FullName + ")", 0);
    context.ActionInfo.PrivateSetVariable(context.Properties.ItemByName("Into").AsString, greeting);
    return true;
  }

  public bool CanTerminate { get { return false; } }
  public void Terminate(ICustomActionExecuteContext context) { }
}

// One pass per word of the property "Text" (words end at blanks and commas).
public class Words : ICustomIteratorAction {
  public bool Validate(ICustomActionValidateContext context) { return true; }

  public bool InitialiseIterator(ICustomActionExecuteContext context, IStringsObject items) {
    string text = context.ActionInfo.PrivateExpandExpression(context.Properties.ItemByName("Text").AsString, true);
    foreach (string word in text.Split(new[] { ' ', ',' }, StringSplitOptions.RemoveEmptyEntries)) items.Add(word);
    return true;
  }

  public string GetCurrentValue(ICustomActionExecuteContext context, IStringsObject items, int iteration) {
    return items.Item(iteration - 1);
  }

  public bool IsVariableCompulsory(ICustomActionExecuteContext context) { return true; }
}

}
