// A plug-in package: one action class, "Greet From Plug-in" (stored as
// action.example.plugin.greet), that writes a greeting naming the library
// it runs in. It includes the API headers only (Kestro.Core.h lists them).
#include <string>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageLoadContext.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Version.h"

using namespace Kestro::Core;

#define EXAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class TGreetFromPluginAction : public TQXAction {
  KS_REFLECT(TGreetFromPluginAction)

 public:
  static std::string GetActionName() { return "Greet From Plug-in"; }
  static std::string GetActionKeywords() { return "example plug-in greeting"; }

 protected:
  bool Execute() override {
    SendMessage(std::string("Hello from a plug-in, in Kestro Core ") + KestroCoreVersion() + " (built against " +
                    KESTRO_VERSION + ")",
                TStatusTag::Information);
    return true;
  }
};

KS_BEGIN_CLASS(TGreetFromPluginAction, TQXAction)
  KS_ACTION_CLASS(TGreetFromPluginAction);
  c.Attribute(SerializeAs("action.example.plugin.greet"));
KS_END_CLASS

}  // namespace

// The exports the package loader calls: the interface version first, then
// Initialize and QXRegister when the plug-in is loaded, Finalize when it goes.
KESTRO_PACKAGE_ABI_EXPORT()
EXAMPLE_EXPORT void Initialize() {}
EXAMPLE_EXPORT void Finalize() {}
EXAMPLE_EXPORT void QXRegister(IPackageLoadContext*) {
  ActionService()->RegisterAction("Example", &TGreetFromPluginAction::StaticClassInfo(), std::string());
}
