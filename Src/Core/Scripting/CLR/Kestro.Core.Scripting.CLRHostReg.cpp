#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHostReg.h"

#include "Core/CustomActions/Kestro.Core.CustomActions.DotNetAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.ManagedAdapters.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHost.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.DotNetFrameWork.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonEngine.h"

namespace Kestro::Core {

namespace {

const char* const cRequires = " requires at least version 2.0 of the .NET framework.";

}  // namespace

void QXRegister() {
  CLROptions::Register();
  const std::string version = "v4.0";
  TRef<IQXDotNetFrameWork> frameWork;
  DotNetFrameWorkInfoService()->GetFrameWorkByVersion(version, frameWork);
  if (!frameWork)
    throw Exception("Unable to load the CLR for .NET Framework version " + version + " - " + "Runvale" + cRequires);
  const std::string clrVersion = frameWork->GetCLRVersion();
  RegisterManagedActionAdapters();
  RegisterAssemblyCache();
  TheAssemblyCache()->SetStartUp([clrVersion] {
    if (!CLRHost()->Start(clrVersion, TCLRRuntimeType::rtServer, 1)) {
      std::string why = TManagedRuntime::Instance().LoadError();
      throw Exception(std::string("Unable to start the .NET CLR - Runvale") + cRequires + (why.empty() ? "" : "\r\n" + why));
    }
    if (!TheAssemblyCache()->GetAppDomain())
      throw Exception(std::string("Unable to initialise the .NET CLR - Runvale") + cRequires);
  });
  Actions::Custom::DotNetAction::Register();
  // The managed script languages: "PowerShell" has no carrier on this
  // platform and stays unregistered (a script in it fails with the
  // provider's "No script engine registered" text); then "Python".
  PythonEngine::RegisterScriptEngine();
}

}  // namespace Kestro::Core
