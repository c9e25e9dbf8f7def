// Declared below the layer that implements it. The contract between the
// plug-in package loader and a plug-in package (a shared object the loader
// binds at run time by file name).
//
// A plug-in exports, with C linkage:
//   "Initialize"  void(): the package's own start-up, called after loading;
//   "Finalize"    void(): its shut-down, called before unloading;
//   "QXRegister"  void(IPackageLoadContext*): registers the package's action
//                 types (with the action service), its property pages and
//                 its system variables. The context is valid only during the
//                 call; a package that keeps it takes a reference.
// A package stays loaded until the loader unloads every package, because the
// action service keeps its classes.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StandardLibraryMode.h"

namespace Kestro::Core {

class IPackageLoadContext : public virtual IInterface {
 public:
  KS_INTERFACE(IPackageLoadContext, "{CFC7C9FE-ADE2-4382-A45B-33B90175B5EC}")
  // Whether the host is the designer: only then does a package register its
  // property pages.
  virtual bool GetIsIDE() = 0;
  // Adds a variable to the global "System" namespace (group "System", the
  // variant type, `value` as its default, `comment` as its comment). The
  // value is the plug-in's text, data from outside the project wherever a
  // project uses it, also after a reset: a "%" in it is a character, never
  // a reference.
  virtual void AddSystemVariable(const std::string& name, const std::string& value, const std::string& comment) = 0;
  virtual bool IsSystemVariableDefined(const std::string& name) = 0;
};

// The names of the exports the loader looks up.
inline constexpr const char* cPackageInitializeExport = "Initialize";
inline constexpr const char* cPackageFinalizeExport = "Finalize";
inline constexpr const char* cPackageRegisterExport = "QXRegister";
using TPackageEntryProc = void (*)();
using TPackageRegisterProc = void (*)(IPackageLoadContext* context);

}  // namespace Kestro::Core
