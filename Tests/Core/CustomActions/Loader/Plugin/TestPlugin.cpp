// A plug-in package for the loader's tests. The good build registers the
// action "Test Plug-in Action" (category "Test Plug-in"), the native object
// "KestroTest.Greeter", three native actions that packages name by ProgID
// ("KestroTest.NativeAction", "KestroTest.NativeProgram",
// "KestroTest.NativeItems") and the system variable "TestPluginLoaded"; each
// fault build lacks an export or throws where its name says.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <typeinfo>

#include "Core/CustomActions/Loader/Kestro.Core.CustomActions.Loader.NativeFactories.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/CustomActions/Loader/TestPluginInterface.h"

using namespace Kestro::Core;

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> gFinalized{0};

// Leaves a mark when the file's code runs at all: a constructor runs as soon
// as the file is loaded, before the loader calls any export.
__attribute__((constructor)) void MarkCodeRan() {
  if (const char* marker = std::getenv("KESTRO_TEST_PLUGIN_MARKER"))
    if (std::FILE* f = std::fopen(marker, "a")) std::fclose(f);
}

class TGreeter : public TInterfacedObject, public Testing::IGreeter {
 public:
  std::string Greet(const std::string& name) override { return "Hello, " + name; }
};

}  // namespace

#if defined(TEST_PLUGIN_FAULT_OtherAbi)
TEST_PLUGIN_EXPORT int QXPackageAbiVersion() { return cPackageAbiVersion + 1; }
#elif !defined(TEST_PLUGIN_FAULT_NoAbi)
KESTRO_PACKAGE_ABI_EXPORT()
#endif

#if !defined(TEST_PLUGIN_FAULT_NoInitialize)
TEST_PLUGIN_EXPORT void Initialize() {
#if defined(TEST_PLUGIN_FAULT_ThrowingInitialize)
  throw Exception("the test plug-in refuses to start");
#endif
}
#endif

TEST_PLUGIN_EXPORT void Finalize() { ++gFinalized; }

// How often Finalize ran (for the tests).
TEST_PLUGIN_EXPORT int TestPluginFinalizeCount() { return gFinalized.load(); }

// Across the boundary between the plug-in and what loaded it (the library
// and the program): a library exception thrown here, what `thrower` throws
// caught here by the library's base class (its type information, as the
// thrown object gives it; none when nothing of that class came), the type
// information this plug-in sees of the library's types (by number, as the
// tests list them), and an object made here.
TEST_PLUGIN_EXPORT void TestPluginThrow() { throw EArgumentException("thrown by the test plug-in"); }
TEST_PLUGIN_EXPORT const std::type_info* TestPluginCatch(void (*thrower)()) {
  try {
    thrower();
  } catch (const Exception& e) {
    return &typeid(e);
  }
  return nullptr;
}
TEST_PLUGIN_EXPORT const std::type_info* TestPluginTypeOf(int which) {
  const std::type_info* const types[] = {&typeid(Exception), &typeid(EArgumentException), &typeid(EVariantTypeCastError),
                                         &typeid(IInterface), &typeid(TInterfacedObject), &typeid(TQXAction),
                                         &typeid(ICustomAction)};
  return which >= 0 && which < static_cast<int>(std::size(types)) ? types[which] : nullptr;
}
TEST_PLUGIN_EXPORT IInterface* TestPluginObject() {
  TRef<Testing::IGreeter> greeter = MakeInterface<Testing::IGreeter, TGreeter>();
  greeter->AddRef();  // the caller's reference
  return greeter.Get();
}

#if !defined(TEST_PLUGIN_FAULT_NoRegister)
#if defined(TEST_PLUGIN_FAULT_ThrowingRegister)
TEST_PLUGIN_EXPORT void QXRegister(IPackageLoadContext*) { throw Exception("the test plug-in cannot register"); }
#else
namespace {

class TTestPluginAction : public TQXAction {
  KS_REFLECT(TTestPluginAction)

 public:
  static std::string GetActionName() { return "Test Plug-in Action"; }
  static std::string GetActionKeywords() { return "test plug-in"; }

 protected:
  bool Execute() override {
    SendMessage("The test plug-in's action ran", TStatusTag::Information);
    return true;
  }
};

KS_BEGIN_CLASS(TTestPluginAction, TQXAction)
  KS_ACTION_CLASS(TTestPluginAction);
  c.Attribute(SerializeAs("action.test.plugin"));
KS_END_CLASS

// The native actions a package can name by ProgID. Each reads its
// properties from the context and reports through the action information
// object, as a package author's object does.
std::string Property(const TRef<ICustomActionContext>& context, const std::string& name) {
  TRef<IProperty> property = context->Get_Properties()->Get_ItemByName(name);
  return property ? property->Get_AsString() : std::string();
}

void Log(const TRef<ICustomActionContext>& context, const std::string& text) {
  if (auto info = context->Get_ActionInfo().As<IActionInfoPrivate>()) info->PrivateSendLogMessage(text, 0);
}

// "KestroTest.NativeAction": says its Message; a message "fail" fails.
class TNativeAction : public TInterfacedObject, public ICustomAction {
 public:
  bool Validate(const TRef<ICustomActionValidateContext>& context) override {
    if (!Property(context, "Message").empty()) return true;
    context->AddError("Message", "The message is empty");
    return false;
  }
  bool Execute(const TRef<ICustomActionExecuteContext>& context) override {
    const std::string message = Property(context, "Message");
    Log(context, "The native action says " + message);
    return message != "fail";
  }
  bool GetCanTerminate() override { return true; }
  void Terminate(const TRef<ICustomActionExecuteContext>&) override {}
};

// "KestroTest.NativeProgram": runs Program with Argument, reports its
// output and succeeds on exit code 0.
class TNativeProgram : public TInterfacedObject, public ICustomExecuteAction {
 public:
  std::string GetExecutablePath(const TRef<ICustomActionExecuteContext>& context) override {
    return Property(context, "Program");
  }
  bool BuildCommandLine(const TRef<ICustomActionExecuteContext>& context,
                        const TRef<ICommandLineBuilder>& commandLine) override {
    const std::string argument = Property(context, "Argument");
    if (!argument.empty()) commandLine->AddArgument(std::string(), argument, TQuoted::qtNone);
    return true;
  }
  bool GetProcessOptions(const TRef<ICustomActionExecuteContext>& context, const TRef<ICommandLineBuilder>&, bool&,
                         bool&, bool& liveCapture, bool& hideWindow, bool&) override {
    liveCapture = Property(context, "Live") == "True";
    Log(context, std::string("hide window: ") + (hideWindow ? "yes" : "no"));
    return true;
  }
  bool Validate(const TRef<ICustomActionValidateContext>&) override { return true; }
  bool InterpretResult(const TRef<ICustomActionExecuteContext>&, int32_t exitCode) override { return exitCode == 0; }
  bool OnSuccess(const TRef<ICustomActionExecuteContext>& context, int32_t) override {
    Log(context, "The program succeeded");
    return true;
  }
  bool OnFailure(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) override {
    Log(context, "The program failed with " + std::to_string(exitCode));
    return false;
  }
  void OnStdOut(const TRef<ICustomActionExecuteContext>& context, const std::string& text) override {
    Log(context, "Output: " + text);
  }
  void OnStdErr(const TRef<ICustomActionExecuteContext>& context, const std::string& text) override {
    Log(context, "Error output: " + text);
  }
  std::string GetStartDirectory(const TRef<ICustomActionExecuteContext>&) override { return {}; }
};

// "KestroTest.NativeItems": loops over the comma-separated Items.
class TNativeItems : public TInterfacedObject, public ICustomIteratorAction {
 public:
  bool Validate(const TRef<ICustomActionValidateContext>&) override { return true; }
  bool InitialiseIterator(const TRef<ICustomActionExecuteContext>& context,
                          const TRef<IStringsObject>& items) override {
    const std::string text = Property(context, "Items");
    for (size_t start = 0; !text.empty();) {
      const size_t comma = text.find(',', start);
      items->Add(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return true;
  }
  std::string GetCurrentValue(const TRef<ICustomActionExecuteContext>&, const TRef<IStringsObject>& items,
                              int32_t iteration) override {
    return items->Get_Item(iteration - 1);
  }
  bool IsVariableCompulsory(const TRef<ICustomActionExecuteContext>&) override { return false; }
};

}  // namespace

TEST_PLUGIN_EXPORT void QXRegister(IPackageLoadContext* context) {
  ActionService()->RegisterAction("Test Plug-in", &TTestPluginAction::StaticClassInfo(), std::string());
  TNativeObjectFactories::Register("KestroTest.Greeter", [] { return TRef<IInterface>(MakeObject<TGreeter>()); });
  TNativeObjectFactories::Register("KestroTest.NativeAction",
                                   [] { return TRef<IInterface>(MakeInterface<ICustomAction, TNativeAction>()); });
  TNativeObjectFactories::Register("KestroTest.NativeProgram",
                                   [] { return TRef<IInterface>(MakeInterface<ICustomExecuteAction, TNativeProgram>()); });
  TNativeObjectFactories::Register("KestroTest.NativeItems",
                                   [] { return TRef<IInterface>(MakeInterface<ICustomIteratorAction, TNativeItems>()); });
  if (context && !context->IsSystemVariableDefined("TestPluginLoaded"))
    context->AddSystemVariable("TestPluginLoaded", context->GetIsIDE() ? "designer" : "runner",
                               "Set by the test plug-in");
}
#endif
#endif
