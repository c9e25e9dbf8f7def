// The managed half of the engine's bridge into the CLR. The engine calls the
// static members of `Bridge` to load assemblies, make instances and call
// members by name; engine objects reach managed code as `EngineObject`s (a
// late-bound handle on the engine's automation face) or, where a member
// declares an interface parameter, as a transparent proxy of that interface
// over such a handle. The wrapper factory turns an engine object and its
// class description into a dynamic object that scripts can call.
using System;
using System.Collections.Generic;
using System.Dynamic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.Remoting;
using System.Runtime.Remoting.Messaging;
using System.Runtime.Remoting.Proxies;

namespace Kestro.Managed {

// Kinds of call, as the engine's late-binding layer numbers them.
public static class CallKind {
  public const int Method = 1;
  public const int Get = 2;
  public const int Put = 4;
}

// An engine object: calls go back into the engine by member name, also
// through `dynamic`.
public sealed class EngineObject : DynamicObject, IDisposable {
  IntPtr handle;

  EngineObject(IntPtr handle) { this.handle = handle; }
  ~EngineObject() { Dispose(); }

  public void Dispose() {
    IntPtr h = System.Threading.Interlocked.Exchange(ref handle, IntPtr.Zero);
    if (h != IntPtr.Zero) NativeRelease(h);
    GC.SuppressFinalize(this);
  }

  internal IntPtr Handle { get { return handle; } }

  // A method call (or a property read, when the member is one).
  public object Invoke(string name, params object[] args) { return Call(name, CallKind.Method | CallKind.Get, args); }
  public object Get(string name, params object[] index) { return Call(name, CallKind.Get, index); }
  public void Set(string name, object value) { Call(name, CallKind.Put, new object[] { value }); }

  public object Call(string name, int kind, object[] args) {
    if (handle == IntPtr.Zero) throw new ObjectDisposedException("EngineObject");
    object[] result = new object[1];
    string error = NativeInvoke(handle, name, kind, args ?? new object[0], result);
    if (error != null) throw new EngineException(error);
    return result[0];
  }

  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern string NativeInvoke(IntPtr handle, string name, int kind, object[] args, object[] result);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern void NativeRelease(IntPtr handle);

  public override bool TryGetMember(GetMemberBinder binder, out object result) {
    result = Get(binder.Name);
    return true;
  }
  public override bool TrySetMember(SetMemberBinder binder, object value) {
    Set(binder.Name, value);
    return true;
  }
  public override bool TryInvokeMember(InvokeMemberBinder binder, object[] args, out object result) {
    result = Invoke(binder.Name, args);
    return true;
  }

  // Called by the engine: takes over one reference of the handle.
  public static object FromHandle(long handle) { return new EngineObject(new IntPtr(handle)); }
}

// A failed call into the engine, with the engine's error text. Serializable:
// a typed face (a remoting proxy) carries it back to its caller that way.
[Serializable]
public sealed class EngineException : Exception {
  public EngineException(string message) : base(message) { Source = "Kestro"; }
  EngineException(System.Runtime.Serialization.SerializationInfo info,
                  System.Runtime.Serialization.StreamingContext context) : base(info, context) { }
}

// A typed face of an engine object: calls of the interface go to the engine
// by name (a property's getter and setter by the property's name).
sealed class InterfaceProxy : RealProxy {
  readonly EngineObject target;

  InterfaceProxy(Type type, EngineObject target) : base(type) { this.target = target; }

  public static object Make(Type type, EngineObject target) {
    return new InterfaceProxy(type, target).GetTransparentProxy();
  }

  public static EngineObject TargetOf(object o) {
    if (o == null || !RemotingServices.IsTransparentProxy(o)) return null;
    InterfaceProxy p = RemotingServices.GetRealProxy(o) as InterfaceProxy;
    return p == null ? null : p.target;
  }

  public override IMessage Invoke(IMessage msg) {
    IMethodCallMessage call = (IMethodCallMessage)msg;
    MethodInfo method = (MethodInfo)call.MethodBase;
    try {
      object result;
      string name = method.Name;
      if (method.DeclaringType == typeof(object)) {
        result = method.Name == "GetType" ? (object)GetProxiedType() : method.Invoke(target, call.Args);
      } else if (method.IsSpecialName && name.StartsWith("get_", StringComparison.Ordinal)) {
        result = target.Call(name.Substring(4), CallKind.Get, call.Args);
      } else if (method.IsSpecialName && name.StartsWith("set_", StringComparison.Ordinal)) {
        target.Call(name.Substring(4), CallKind.Put, call.Args);
        result = null;
      } else {
        result = target.Call(name, CallKind.Method | CallKind.Get, call.Args);
      }
      return new ReturnMessage(Bridge.ConvertTo(result, method.ReturnType), null, 0, call.LogicalCallContext, call);
    } catch (Exception e) {
      return new ReturnMessage(e, call);
    }
  }
}

// What the engine calls.
public static class Bridge {
  // Assemblies of other folders (package actions) find the engine's own
  // managed assemblies (the custom-action contract) beside this one.
  static Bridge() {
    AppDomain.CurrentDomain.AssemblyResolve += delegate(object sender, ResolveEventArgs args) {
      string folder = System.IO.Path.GetDirectoryName(typeof(Bridge).Assembly.Location);
      string path = System.IO.Path.Combine(folder, new AssemblyName(args.Name).Name + ".dll");
      return System.IO.File.Exists(path) ? Assembly.LoadFrom(path) : null;
    };
  }

  // The assembly of a name (a display name, a simple name or a file path),
  // loaded into the current domain.
  public static Assembly Load(string name) {
    if (name.IndexOf('/') >= 0 || name.EndsWith(".dll", StringComparison.OrdinalIgnoreCase))
      return Assembly.LoadFrom(name);
    return AppDomain.CurrentDomain.Load(name);
  }

  [Obsolete]
  public static void AppendPrivatePath(string path) { AppDomain.CurrentDomain.AppendPrivatePath(path); }

  public static string FriendlyName() { return AppDomain.CurrentDomain.FriendlyName; }

  // A new domain whose assemblies resolve from `applicationBase`.
  // AppDomain.CreateDomain also hands back a remoting proxy of the new
  // domain, whose making (the domain's marshalled reference, built inside
  // the new domain) costs more than all the rest of a first managed call;
  // the engine keeps only the domain itself, so the runtime's own domain
  // constructor is called with the set-up CreateDomain would give it (the
  // application base, and the configuration file named as this domain's).
  // A runtime without that constructor takes the public road.
  public static AppDomain CreateDomain(string name, string applicationBase) {
    AppDomainSetup setup = new AppDomainSetup();
    setup.ApplicationBase = applicationBase;
    MethodInfo create = typeof(AppDomain).GetMethod("createDomain", BindingFlags.NonPublic | BindingFlags.Static);
    if (create == null) return AppDomain.CreateDomain(name, null, setup);
    setup.ConfigurationFile = System.IO.Path.GetFileName(AppDomain.CurrentDomain.SetupInformation.ConfigurationFile);
    return (AppDomain)create.Invoke(null, new object[] { name, setup });
  }

  // A new instance of a type of the assembly (type name matched ignoring
  // case); null when the assembly lacks the type.
  public static object CreateInstance(Assembly assembly, string typeName) {
    Type t = assembly.GetType(typeName, false, true);
    if (t == null) return null;
    return Activator.CreateInstance(t);
  }

  public static Type GetType(Assembly assembly, string typeName) { return assembly.GetType(typeName, false, true); }

  public static string TypeName(object o) { return o == null ? "" : o.GetType().FullName; }

  // True when the object's class implements the interface of that full name.
  public static bool Implements(object o, string interfaceName) {
    return o != null && o.GetType().GetInterface(interfaceName) != null;
  }

  // Calls a member of `target` by name: a method (with as many parameters as
  // there are arguments), or a property read or write. `interfaceName`, when
  // given, looks the member up on that interface of the object's class, so
  // explicit implementations are found. Errors of the member itself come back
  // wrapped in TargetInvocationException, which `Describe` sees through.
  public static object InvokeMember(object target, string interfaceName, string name, int kind, object[] args) {
    Type type = target.GetType();
    if (!string.IsNullOrEmpty(interfaceName)) {
      Type intf = type.GetInterface(interfaceName);
      if (intf == null) throw new InvalidCastException(type.FullName + " does not implement " + interfaceName);
      type = intf;
    }
    args = args ?? new object[0];
    {
      if ((kind & CallKind.Put) != 0) {
        PropertyInfo p = FindProperty(type, name);
        if (p == null) throw new MissingMemberException(type.FullName, name);
        object[] index = new object[args.Length - 1];
        Array.Copy(args, index, index.Length);
        p.SetValue(target, ConvertTo(args[args.Length - 1], p.PropertyType), index.Length == 0 ? null : index);
        return null;
      }
      if ((kind & CallKind.Method) != 0) {
        MethodInfo m = FindMethod(type, name, args.Length);
        if (m != null) {
          ParameterInfo[] ps = m.GetParameters();
          object[] converted = new object[args.Length];
          for (int i = 0; i < args.Length; i++) {
            Type pt = ps[i].ParameterType;
            converted[i] = ConvertTo(args[i], pt.IsByRef ? pt.GetElementType() : pt);
          }
          object r = m.Invoke(target, converted);
          for (int i = 0; i < args.Length; i++)
            if (ps[i].ParameterType.IsByRef) args[i] = converted[i];
          return r;
        }
      }
      if ((kind & CallKind.Get) != 0) {
        PropertyInfo p = FindProperty(type, name);
        if (p != null) return p.GetValue(target, args.Length == 0 ? null : args);
      }
      // The reflection call the engine's own types use, for what the
      // searches above do not find (fields, defaults, binder conversions).
      BindingFlags flags = BindingFlags.Public | BindingFlags.Instance;
      if ((kind & CallKind.Method) != 0) flags |= BindingFlags.InvokeMethod;
      else if ((kind & CallKind.Get) != 0) flags |= BindingFlags.GetProperty;
      return type.InvokeMember(name, flags, null, target, args);
    }
  }

  // The member call of the engine's .NET action script method: invoke
  // method, public, instance (276), on the given type.
  public static object InvokeTypeMember(Type type, object target, string name, object[] args) {
    return type.InvokeMember(name, (BindingFlags)276, null, target, args);
  }

  static MethodInfo FindMethod(Type type, string name, int count) {
    foreach (Type t in Hierarchy(type))
      foreach (MethodInfo m in t.GetMethods(BindingFlags.Public | BindingFlags.Instance))
        if (m.Name == name && m.GetParameters().Length == count) return m;
    return null;
  }

  static PropertyInfo FindProperty(Type type, string name) {
    foreach (Type t in Hierarchy(type)) {
      PropertyInfo p = t.GetProperty(name, BindingFlags.Public | BindingFlags.Instance);
      if (p != null) return p;
    }
    return null;
  }

  static IEnumerable<Type> Hierarchy(Type type) {
    yield return type;
    if (type.IsInterface)
      foreach (Type i in type.GetInterfaces()) yield return i;
  }

  // A value as a parameter of `type` expects it: engine objects become typed
  // proxies of interface types, numbers and texts are converted.
  public static object ConvertTo(object value, Type type) {
    if (type == typeof(void)) return null;
    if (value == null) return type.IsValueType ? Activator.CreateInstance(type) : null;
    if (type.IsInstanceOfType(value)) return value;
    EngineObject engine = value as EngineObject;
    if (engine != null && type.IsInterface) return InterfaceProxy.Make(type, engine);
    if (value is IConvertible && typeof(IConvertible).IsAssignableFrom(type))
      return Convert.ChangeType(value, type, System.Globalization.CultureInfo.InvariantCulture);
    return value;
  }

  // The engine handle behind a value (an engine object or a typed proxy of
  // one), 0 for any other value.
  public static object FromHandle(long handle) { return EngineObject.FromHandle(handle); }

  public static long EngineHandle(object o) {
    EngineObject e = o as EngineObject ?? InterfaceProxy.TargetOf(o);
    return e == null ? 0 : e.Handle.ToInt64();
  }

  // What the engine reports of a managed exception: its text (ToString),
  // source, stack trace and message, and the text and stack trace of its
  // inner exception (empty without one). The wrapper that reflection puts
  // around an error of the called member is left out.
  public static string[] Describe(Exception e) {
    while (e is TargetInvocationException && e.InnerException != null) e = e.InnerException;
    Exception inner = e.InnerException;
    return new string[] {
      e.ToString(), e.Source ?? "", e.StackTrace ?? "", e.Message ?? "",
      inner == null ? "" : inner.ToString(), inner == null ? "" : (inner.StackTrace ?? ""),
      e.GetType().FullName
    };
  }
}

}  // namespace Kestro.Managed

namespace Kestro.ManagedScriptHost.CorvelBridge {

using Kestro.Managed;

public interface IWrapperFactory {
  // The managed wrapper of an engine object (its automation face) of a class
  // (0: members are not checked).
  object CreateWrapper(object dispatch, long classAddr);
  // The engine object that describes classes ("GetClassInfo").
  void SetClassInfoFactory(object factory);
}

// What the engine registered for scripts of one class.
sealed class ClassDescription {
  public string Name = "";
  public readonly Dictionary<string, long> Methods = new Dictionary<string, long>(StringComparer.OrdinalIgnoreCase);
  public readonly Dictionary<string, bool[]> Properties = new Dictionary<string, bool[]>(StringComparer.OrdinalIgnoreCase);
  public readonly Dictionary<string, long> PropertyClasses = new Dictionary<string, long>(StringComparer.OrdinalIgnoreCase);
}

public sealed class WrapperFactory : IWrapperFactory {
  EngineObject classInfoFactory;
  readonly Dictionary<long, ClassDescription> classes = new Dictionary<long, ClassDescription>();

  public void SetClassInfoFactory(object factory) { classInfoFactory = (EngineObject)factory; }

  public object CreateWrapper(object dispatch, long classAddr) {
    EngineObject target = dispatch as EngineObject;
    if (target == null) throw new ArgumentException("CreateWrapper needs an engine object");
    return new ScriptObject(this, target, Describe(classAddr));
  }

  internal ClassDescription Describe(long classAddr) {
    if (classAddr == 0 || classInfoFactory == null) return null;
    lock (classes) {
      ClassDescription d;
      if (classes.TryGetValue(classAddr, out d)) return d;
      d = new ClassDescription();
      EngineObject info = (EngineObject)classInfoFactory.Invoke("GetClassInfo", classAddr);
      d.Name = (string)info.Invoke("Get_ClassName");
      EngineObject methods = (EngineObject)info.Invoke("Get_Methods");
      int count = Convert.ToInt32(methods.Invoke("Get_Count"));
      for (int i = 0; i < count; i++) {
        EngineObject m = (EngineObject)methods.Invoke("GetItem", i);
        d.Methods[(string)m.Invoke("Get_Name")] = Convert.ToInt64(m.Invoke("Get_ResultClassAddr"));
      }
      EngineObject properties = (EngineObject)info.Invoke("Get_Properties");
      count = Convert.ToInt32(properties.Invoke("Get_Count"));
      for (int i = 0; i < count; i++) {
        EngineObject p = (EngineObject)properties.Invoke("GetItem", i);
        string name = (string)p.Invoke("Get_Name");
        d.Properties[name] = new bool[] { (bool)p.Invoke("Get_CanGet"), (bool)p.Invoke("Get_CanSet") };
        d.PropertyClasses[name] = Convert.ToInt64(p.Invoke("Get_ClassAddr"));
      }
      classes[classAddr] = d;
      return d;
    }
  }

  internal object Wrap(object value, long classAddr) {
    EngineObject e = value as EngineObject;
    return e != null && classAddr != 0 ? CreateWrapper(e, classAddr) : value;
  }
}

// An engine object with the members registered for its class (letter case
// ignored), for `dynamic` callers.
public sealed class ScriptObject : DynamicObject {
  readonly WrapperFactory factory;
  readonly EngineObject target;
  readonly ClassDescription description;

  internal ScriptObject(WrapperFactory factory, EngineObject target, ClassDescription description) {
    this.factory = factory;
    this.target = target;
    this.description = description;
  }

  public string ClassName { get { return description == null ? "" : description.Name; } }
  public EngineObject Target { get { return target; } }

  public override IEnumerable<string> GetDynamicMemberNames() {
    if (description == null) return new string[0];
    List<string> names = new List<string>(description.Methods.Keys);
    names.AddRange(description.Properties.Keys);
    return names;
  }

  public override bool TryInvokeMember(InvokeMemberBinder binder, object[] args, out object result) {
    result = null;
    long resultClass = 0;
    if (description != null && !description.Methods.TryGetValue(binder.Name, out resultClass)) return false;
    object[] plain = new object[args.Length];
    for (int i = 0; i < args.Length; i++) {
      ScriptObject wrapped = args[i] as ScriptObject;
      plain[i] = wrapped != null ? wrapped.Target : args[i];
    }
    result = factory.Wrap(target.Invoke(binder.Name, plain), resultClass);
    return true;
  }

  public override bool TryGetMember(GetMemberBinder binder, out object result) {
    result = null;
    bool[] access = null;
    if (description != null && (!description.Properties.TryGetValue(binder.Name, out access) || !access[0])) return false;
    long cls = description == null ? 0 : description.PropertyClasses[binder.Name];
    result = factory.Wrap(target.Get(binder.Name), cls);
    return true;
  }

  public override bool TrySetMember(SetMemberBinder binder, object value) {
    bool[] access = null;
    if (description != null && (!description.Properties.TryGetValue(binder.Name, out access) || !access[1])) return false;
    ScriptObject wrapped = value as ScriptObject;
    target.Set(binder.Name, wrapped != null ? wrapped.Target : value);
    return true;
  }
}

}  // namespace Kestro.ManagedScriptHost.CorvelBridge
