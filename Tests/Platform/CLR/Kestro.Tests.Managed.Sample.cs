// A small assembly for the tests of the managed runtime.
using System;

namespace Kestro.Tests.Sample {

public interface IGreeter {
  string Greet(string who);
}

public class Greeter : IGreeter {
  int calls;
  public string Name { get; set; }

  public Greeter() { Name = "nobody"; }

  public string Hello(string who) { calls++; return "Hello " + who + " #" + calls; }
  public int Add(int a, int b) { return a + b; }
  public double Half(double x) { return x / 2; }
  public bool Not(bool b) { return !b; }
  public long Big() { return 1L << 40; }
  public object Nothing() { return null; }
  public string Domain() { return AppDomain.CurrentDomain.FriendlyName; }
  public void Boom() { throw new InvalidOperationException("boom", new ArgumentException("inner cause")); }
  public void Twice(ref int x) { x = x * 2; }
  string IGreeter.Greet(string who) { return "Greetings, " + who; }

  // Calls back into the engine object: reads its property and calls a method.
  public string CallBack(object engine) {
    Kestro.Managed.EngineObject e = (Kestro.Managed.EngineObject)engine;
    return (string)e.Get("Text") + "/" + e.Invoke("Twice", 21);
  }
  public object Keep(object value) { return value; }
  public Greeter Other() { Greeter g = new Greeter(); g.Name = "other"; return g; }

}

public class Throwing {
  public Throwing() { throw new NotSupportedException("no instances"); }
}

}
