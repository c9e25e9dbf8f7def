// Default bodies of new script events of package-defined actions, from the
// file "DefaultActionScripts.xml" in the folder of the running program:
//
//   <defaultscripts>
//     <scripts language="JavaScript">
//       <action type="StandardAction">
//         <script name="OnRetry"><![CDATA[...]]></script>
//
// Language, action type and script name match exactly; the first matching
// script element counts, and its first character-data section is the body.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IQXDefaultActionScriptProvider : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDefaultActionScriptProvider, "{1685BEDB-C9E7-49AF-BA88-BDA2F8EDB128}")
  // The default body, or "".
  virtual std::string GetDefaultScript(const std::string& language, const std::string& actionType,
                                       const std::string& scriptName) = 0;
};

// The process's provider, made on the first call from the program folder's
// file. Raises "Error loading DefaultActionScripts.xml : <reason>" when the
// file cannot be read (missing or damaged); the next call tries again.
TRef<IQXDefaultActionScriptProvider> QXDefaultActionScriptProvider();

namespace Actions::DefaultActionScripts {
// A provider over the file in `folder` (with or without a trailing
// separator), made each time; raises as above.
TRef<IQXDefaultActionScriptProvider> LoadFrom(const std::string& folder);
// Drops the process's provider (when the library unloads).
void Release();
}  // namespace Actions::DefaultActionScripts

}  // namespace Kestro::Core
