#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHostReg.h"

#include "Core/CustomActions/Kestro.Core.CustomActions.DotNetAction.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.ManagedAdapters.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHost.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.DotNetFrameWork.h"
#include "Core/Scripting/Python/Kestro.Core.Scripting.PythonEngine.h"

namespace Kestro::Core {

namespace {

const char* const cRequires = " requires at least version 2.0 of the .NET framework.";

// The steps that need the managed runtime.
void RegisterManagedCode(IDotNetFrameWorkInfoService& frameWorks) {
  const std::string version = "v4.0";
  TRef<IQXDotNetFrameWork> frameWork;
  frameWorks.GetFrameWorkByVersion(version, frameWork);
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
}

}  // namespace

// The system's framework service is read inside the managed steps: it fails
// when the managed folder has no readable configuration, which Python does
// not need.
void QXRegister() { QXRegister([] { return DotNetFrameWorkInfoService(); }); }

void QXRegister(const TRef<IDotNetFrameWorkInfoService>& frameWorks) {
  QXRegister([&frameWorks] { return frameWorks; });
}

void QXRegister(const std::function<TRef<IDotNetFrameWorkInfoService>()>& frameWorks) {
  // The managed script languages: "PowerShell" has no carrier on this
  // platform and stays unregistered (a script in it fails with the
  // provider's "No script engine registered" text); "Python" runs on
  // CPython and needs none of the managed steps, so their failure (the
  // framework service's among them) does not take it away.
  try {
    CLROptions::Register();
    RegisterManagedCode(*frameWorks());
  } catch (...) {
    PythonEngine::RegisterScriptEngine();
    throw;
  }
  PythonEngine::RegisterScriptEngine();
}

}  // namespace Kestro::Core
