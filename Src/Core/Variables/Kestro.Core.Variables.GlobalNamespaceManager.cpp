/*
 * Builds and keeps the process's two outermost variable namespaces: Environment from captured
 * "NAME=value" entries, Application from built-in values. Environment is filled first because some
 * Application values are read from it. The captured entries are kept, so a later reload starts
 * from them and not from the process environment of that moment. The two namespaces are not linked
 * here; whoever clones them sets the parent. The registrations of the namespace and variable types
 * must be in place before the manager is first resolved, since its constructor resolves both.
 */
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"

#include <sys/utsname.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.Windows.h"
#include "Core/Utils/Kestro.Core.Utils.OSInfo.h"

#ifndef KESTRO_VERSION_TEXT
#error "KESTRO_VERSION_TEXT (major.minor.release.build) is set by the build"
#endif

namespace Kestro::Core {

namespace {

using Platform::TProcessEnvironment;

// The size must match the list: with too few names the array would be filled up with empty ones,
// and an empty name would then count as protected.
constexpr std::array<std::string_view, 11> ProtectedVariables = {
    "RUNTYPE",       "RUNVALEDIR",  "PROJECTDIR", "RVPROJECT",   "PROJECTFILE",       "PROJECTFILENAME",
    "IGNOREDERRORS", "ERRORCOUNT", "PROJECTEXT", "RVRUNERRORS", "RVIGNOREDRUNERRORS"};
// In a reference such as "Environment.PATH" the part before the dot is tried as a variable before
// it is tried as a namespace, so a variable with one of these names would hide the namespace.
constexpr std::array<std::string_view, 4> ReservedWords = {"Environment", "Application", "Project", "Local"};

// Whether the operating system is a 64-bit one (the kernel's machine name).
bool IsSixtyFourBitOS() {
  struct utsname info {};
  // Without a machine name the pointer size of this process decides. Otherwise "x86_64" and
  // "aarch64" match by their "64", "i686" does not, and "s390x" is a 64-bit name without those
  // digits.
  if (::uname(&info) != 0) return sizeof(void*) == 8;
  std::string_view machine(info.machine);
  return machine.find("64") != std::string_view::npos || machine == "s390x";
}

// The text of an Environment variable ("" when the namespace has none).
std::string EnvironmentValue(const TRef<IVariableNameSpace>& env, const std::string& name) {
  TRef<IVariable> v = env->ResolveVariable(name);
  return v ? v->GetAsString() : std::string();
}

}  // namespace

bool IsProtectedVariable(const std::string& name) {
  for (std::string_view p : ProtectedVariables)
    if (SameTextAZ(name, p)) return true;
  return false;
}

bool IsReservedWord(const std::string& name) {
  for (std::string_view r : ReservedWords)
    if (SameTextAZ(name, r)) return true;
  return false;
}

TGlobalVariablesNamespaceManager::TGlobalVariablesNamespaceManager()
    : TGlobalVariablesNamespaceManager(TProcessEnvironment::Entries()) {}

TGlobalVariablesNamespaceManager::TGlobalVariablesNamespaceManager(std::vector<std::string> environmentEntries) {
  // The namespace type is registered as not shared, so this call and the one for the Application
  // namespace give two separate objects.
  FEnvironmentVariables = TCoreIoC::Resolve<IVariableNameSpace>();
  // Scope and name come before any variable: AddVariable stamps both on what it adds, and only a
  // namespace of environment scope keeps names that differ in case apart.
  FEnvironmentVariables->SetNameSpaceScope(TVariableScope::vtEnvironment);
  FEnvironmentVariables->SetName("Environment");
  CaptureEnvironment(std::move(environmentEntries));
  BuildEnvironmentNamespace();
  FSystemVariables = TCoreIoC::Resolve<IVariableNameSpace>();
  // With this scope AddSystemVariable adds to the namespace itself; with another it would search
  // the parents for one of system scope and throw when there is none.
  FSystemVariables->SetNameSpaceScope(TVariableScope::vtSystem);
  FSystemVariables->SetName("Application");
  ReloadEnvironmentVariables(FEnvironmentVariables);
  BuildSystemVariables();
}

void TGlobalVariablesNamespaceManager::CaptureEnvironment(std::vector<std::string> entries) {
  FEnvironmentStartValues.clear();
  for (std::string& entry : entries) {
    size_t first = entry.find_first_not_of(" \t\r\n");
    size_t last = entry.find_last_not_of(" \t\r\n");
    // The trimmed copy serves only the test below. The entry is stored as it came, so blanks at
    // the end of a value survive.
    std::string trimmed = first == std::string::npos ? std::string() : entry.substr(first, last - first + 1);
    if (trimmed.empty() || trimmed == "=::=::\\") continue;
    FEnvironmentStartValues.push_back(std::move(entry));
  }
}

void TGlobalVariablesNamespaceManager::BuildEnvironmentNamespace() {
  // The variables are made before the namespace is locked: making one takes
  // the service container's creation lock, and services made under that
  // lock lock namespaces of their own, so taking it under a namespace's lock
  // would invert the order of the two.
  std::vector<TRef<IVariable>> made;
  made.reserve(FEnvironmentStartValues.size());
  // One variable for each entry, also for those skipped below, so that made[i] always belongs to
  // entry i.
  for (size_t i = 0; i < FEnvironmentStartValues.size(); ++i) made.push_back(TCoreIoC::Resolve<IVariable>());
  FEnvironmentVariables->Lock();
  try {
    // Clearing and refilling happen under one lock, so a thread that takes the lock never finds
    // the namespace half filled.
    FEnvironmentVariables->Clear();
    const TVariableScope scope = FEnvironmentVariables->GetNameSpaceScope();
    for (size_t i = 0; i < FEnvironmentStartValues.size(); ++i) {
      const std::string& line = FEnvironmentStartValues[i];
      // The first "=" splits the entry: "A=b=c" gives A with "b=c", "A" alone gives A with an
      // empty value, and "=C:=x" has no name and is skipped.
      size_t eq = line.find('=');
      std::string name = line.substr(0, eq);
      if (name.empty()) continue;
      std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
      // As AddVariable(name, "Environment", btString, "", value, ...) sets a
      // variable up in the environment namespace.
      const TRef<IVariable>& v = made[i];
      // The name must be set before AddVariable, which files the variable under it. "Path" and
      // "PATH" are both kept, while a second "PATH" replaces the first.
      v->SetName(name);
      FEnvironmentVariables->AddVariable(v);
      v->SetGroupName("Environment");
      v->SetVariableType(TVariableType::btString);
      v->SetVariableScope(scope);
      v->SetFormatString("");
      // Default and value get the same text, so a reset, which goes back to the default, gives the
      // captured value again.
      v->SetDefaultValue(value);
      v->SetMakeEnv(false);
      v->SetIsMacro(false);
      v->SetIsPersistent(false);
      v->SetAsVariant(Variant(value));
      v->SetComment("");
      // Setting a variable to the empty text removes it from the
      // environment; a name Linux had with an empty value is put back as it
      // was.
      if (value.empty()) TProcessEnvironment::Set(name, "");
    }
  } catch (...) {
    // The lock is released by hand on both ways out. An error leaves the namespace with the
    // entries added so far.
    FEnvironmentVariables->Unlock();
    throw;
  }
  FEnvironmentVariables->Unlock();
}

// Needs the Environment namespace filled and the Application namespace's scope set.
// AddSystemVariable marks each text as data from outside the project, so a "%" or "$(" in a path
// is not read as a reference. Names added with "" or "0" are defined from the start:
// IsVariableDefined is true for them even before a project gives them a value.
void TGlobalVariablesNamespaceManager::BuildSystemVariables() {
  const TRef<IVariableNameSpace>& app = FSystemVariables;
  const TRef<IVariableNameSpace>& env = FEnvironmentVariables;

  // Linux: the folder of the system's programs.
  std::string sysDir = TPathUtils::GetSysDirectory();
  // Without a folder SYSDIR is not defined at all, rather than defined as empty.
  if (!sysDir.empty())
    app->AddSystemVariable("SYSDIR", "System", TVariableType::btVariant, sysDir,
                           "The Windows System Directory, eg. \"D:\\WINNT\\System32\"");
  // Linux: the POSIX shell takes the command interpreter's place.
  app->AddSystemVariable("DOSCMD", "/bin/sh",
                         "The full path to the Windows Command Shell (DOS command interpreter). This is used "
                         "internally by Runvale");
  // Linux: whether the operating system is a 64-bit one (there is no WOW64).
  app->AddSystemVariable("IS64BITOS", BooleanText(IsSixtyFourBitOS()),
                         "Boolean - True if Runvale is running on a 64bit OS");
  std::string programFiles64, programFiles86;
  if (TOSInfo::IsWOW64()) {
    // Under WOW64 ProgramFiles may name the 32-bit folder, so ProgramW6432 is preferred and
    // ProgramFiles is used only when that one is missing.
    programFiles64 = EnvironmentValue(env, env->IsVariableDefined("ProgramW6432") ? "ProgramW6432" : "ProgramFiles");
    programFiles86 = EnvironmentValue(env, "ProgramFiles(x86)");
  } else {
    // Both variables get the same text here: ProgramFiles=/opt/pf gives "/opt/pf" twice, and an
    // environment without ProgramFiles gives "" twice.
    programFiles64 = EnvironmentValue(env, "ProgramFiles");
    programFiles86 = programFiles64;
  }
  app->AddSystemVariable("PROGRAMFILESX64", programFiles64,
                         "String - the value of the 64bit Program files on 64bit OS, same as PROGRAMFILESX86 on "
                         "32bit OS");
  app->AddSystemVariable("PROGRAMFILESX86", programFiles86,
                         "String - the value of the 32bit Program files on 64bit OS, same as PROGRAMFILESX64 on "
                         "32bit OS");
  app->AddSystemVariable("ISINCLUDEDPROJECT", "False",
                         "Boolean - True if the current project is being run as a child project via the \"Include "
                         "Runvale Project\" action");
  app->AddSystemVariable("RVCALLINGPROJECT", "",
                         "String - The name of the project which called this one. Blank if this is not an included "
                         "project.");
  app->AddSystemVariable("RVCALLINGTARGETID", "",
                         "String - The id of the calling target. Blank if this is not an included project.");
  app->AddSystemVariable("ISAUTORUN", "False",
                         "Boolean - True if the build is being run automatically from the /r IDE command line "
                         "parameter, or if the project is being run under DOZER.EXE");
  app->AddSystemVariable("ISCONSOLE", "False",
                         "Boolean - True if the build is being run from the console under DOZER.EXE");
  app->AddSystemVariable("ISINTERACTIVE", "True", "Boolean - True if the build is being run under the Runvale IDE");
  app->AddSystemVariable("RUNTYPE", "0",
                         "When running in the IDE, specifies the type of run. Possible values are script constants "
                         "btFull [full run], btFromCurrent [run from current action], btSelected [only selected "
                         "actions] or btSelectedAndChilren [selected actions and child actions]");
  app->AddSystemVariable("RUNVALEDIR", TPathUtils::GetAppPath(), "The directory in which Runvale is installed");
  app->AddSystemVariable("PROJECTDIR", "", "The directory where the currently running Runvale project is located");
  app->AddSystemVariable("PROJECTEXT", "", "The extension of the currently running Runvale project.");
  app->AddSystemVariable("RVPROJECT", "", "The full path to the currently running Runvale project file");
  app->AddSystemVariable("IGNOREDERRORS", "0",
                         "Integer - The number of ignored actions in error for projects that share variable "
                         "namespaces");
  app->AddSystemVariable("ERRORCOUNT", "0",
                         "Integer - The number of actions in error for projects that share variable namespaces");
  app->AddSystemVariable("RVIGNOREDRUNERRORS", "0",
                         "Integer - The number of ignored actions in error during the build");
  app->AddSystemVariable("RVRUNERRORS", "0", "Integer - The number of actions in error during the build");
  app->AddSystemVariable("PROJECTFILE", "",
                         "The file name, without extension, of the currently running Runvale project file");
  app->AddSystemVariable("PROJECTFILENAME", "", "The full file name of the currently running Runvale project file");
  // Linux: elevated means running as root.
  app->AddSystemVariable("RVISELEVATED", TWindowsUtils::IsElevated() ? "-1" : "0", "Is Runvale running elevated.");
  // Read once, while the manager is being built; a later change of the current directory does not
  // alter it.
  app->AddSystemVariable("RVSTARTINGDIR", TPathUtils::GetCurrentDir(),
                         "The current directory when Runvale was launched.");
  app->AddSystemVariable("RVPROJECTFILE", "",
                         "The file name, without extension, of the currently running Runvale project file");
  app->AddSystemVariable("RVPROJECTFILENAME", "",
                         "The full file name of the currently running Runvale project file");
  app->AddSystemVariable("RVPROJECTDIR", "",
                         "The directory where the currently running Runvale project is located");
  app->AddSystemVariable("RVPROJECTEXT", "", "The extension of the currently running Runvale project.");
  // Linux: an executable has no version resource; the library's own version.
  app->AddSystemVariable("RVVERSION", KESTRO_VERSION_TEXT, "The version of Runvale this project is running under");
}

TRef<IVariableNameSpace> TGlobalVariablesNamespaceManager::GetSystemVariableNamespace() { return FSystemVariables; }

TRef<IVariableNameSpace> TGlobalVariablesNamespaceManager::GetEnvironmentVariableNamespace() {
  return FEnvironmentVariables;
}

// The target may be the manager's own Environment namespace, as in the constructor. Its lock is
// then entered again by the rebuild, which relies on the lock being re-entrant.
void TGlobalVariablesNamespaceManager::ReloadEnvironmentVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  variableNameSpace->Lock();
  try {
    variableNameSpace->Clear();
    BuildEnvironmentNamespace();
    // AddVariable rewrites a variable's scope, expander and owning namespace, so adding the
    // original would tie it to the target; hence the clone. Variables() returns a separate list,
    // so adding during the loop is allowed even when source and target are the same; each clone
    // then takes the place of the variable with its name.
    for (const TRef<IVariable>& v : FEnvironmentVariables->Variables()) variableNameSpace->AddVariable(v->Clone());
  } catch (...) {
    // After an error the target stays cleared or partly filled; its former variables are not put
    // back.
    variableNameSpace->Unlock();
    throw;
  }
  variableNameSpace->Unlock();
}

// The target must not be the manager's own Application namespace: it is cleared before the source
// is listed, and unlike the environment there are no captured values to rebuild it from, so it
// would end up empty.
void TGlobalVariablesNamespaceManager::ReloadSystemVariables(const TRef<IVariableNameSpace>& variableNameSpace) {
  variableNameSpace->Lock();
  try {
    variableNameSpace->Clear();
    for (const TRef<IVariable>& v : FSystemVariables->Variables()) variableNameSpace->AddVariable(v->Clone());
  } catch (...) {
    variableNameSpace->Unlock();
    throw;
  }
  variableNameSpace->Unlock();
}

// Each call needs a matching Unlock from the same thread, also when the work in between throws.
void TGlobalVariablesNamespaceManager::Lock() { FLock.Enter(); }

void TGlobalVariablesNamespaceManager::Unlock() { FLock.Leave(); }

TRef<IGlobalVariableNameSpaceManager> TCoreGlobalVariableNamespaceManager::Service() {
  // The type is registered as shared, so every caller gets the same manager and with it the same
  // two namespaces.
  return TCoreIoC::Resolve<IGlobalVariableNameSpaceManager>();
}

namespace Variables::GlobalNamespaceManager {

void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IGlobalVariableNameSpaceManager, TGlobalVariablesNamespaceManager>(true);
}

}  // namespace Variables::GlobalNamespaceManager

}  // namespace Kestro::Core
