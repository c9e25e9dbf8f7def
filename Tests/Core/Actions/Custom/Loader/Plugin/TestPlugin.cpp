// A plug-in package for the loader's tests. The good build registers the
// action "Test Plug-in Action" (category "Test Plug-in"), the native object
// "KestroTest.Greeter" and the system variable "TestPluginLoaded"; each
// fault build lacks an export or throws where its name says.
#include <atomic>

#include "Core/Actions/Custom/Loader/Kestro.Core.Actions.Custom.Loader.NativeFactories.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Actions/Custom/Loader/TestPluginInterface.h"

using namespace Kestro::Core;

// C linkage keeps each exported name unmangled, so it can be looked up by its plain text, and
// default visibility keeps it exported even when the library is built with hidden symbols.
#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Internal linkage keeps the counter private to this library; TestPluginFinalizeCount is the way
// to read it from outside.
std::atomic<int> gFinalized{0};

class TGreeter : public TInterfacedObject, public Testing::IGreeter {
 public:
  std::string Greet(const std::string& name) override { return "Hello, " + name; }
};

}  // namespace

#if defined(TEST_PLUGIN_FAULT_OtherAbi)
// One above the constant this build was compiled with, so the answer cannot equal the version of a
// host built from the same header.
TEST_PLUGIN_EXPORT int QXPackageAbiVersion() { return cPackageAbiVersion + 1; }
#elif !defined(TEST_PLUGIN_FAULT_NoAbi)
// The NoAbi build matches neither branch, so this export is then absent altogether.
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

#if !defined(TEST_PLUGIN_FAULT_NoRegister)
#if defined(TEST_PLUGIN_FAULT_ThrowingRegister)
// Throws before anything is registered, so this build leaves no action, factory or variable
// behind.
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

}  // namespace

// The action and the object factory are registered even when `context` is null; only the variable
// needs it.
TEST_PLUGIN_EXPORT void QXRegister(IPackageLoadContext* context) {
  ActionService()->RegisterAction("Test Plug-in", &TTestPluginAction::StaticClassInfo(), std::string());
  // Each call of the factory makes a new TGreeter. The lambda's code lives in this library, so the
  // library must stay loaded for as long as the factory can be called.
  TNativeObjectFactories::Register("KestroTest.Greeter", [] { return TRef<IInterface>(MakeObject<TGreeter>()); });
  // A variable that is already defined keeps its value, so registering again does not overwrite
  // it.
  if (context && !context->IsSystemVariableDefined("TestPluginLoaded"))
    context->AddSystemVariable("TestPluginLoaded", context->GetIsIDE() ? "designer" : "runner",
                               "Set by the test plug-in");
}
#endif
#endif
