#include "Tools/kestro-run/Kestro.Tools.Run.BuildInputs.h"

#include <sys/stat.h>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"
#include "Core/Scripting/Kestro.Core.Scripting.TriggerFiles.h"
#include "Core/Scripting/Kestro.Core.Scripting.VentrixContext.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace Kestro::Tools {

using namespace Kestro::Core;

namespace {

// A readable regular file, or the reason it is not.
bool CheckFile(const std::string& option, const std::string& file, std::string& error) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    error = "--" + option + " " + file + ": no such file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "--" + option + " " + file + ": not a file";
    return false;
  }
  return true;
}

// A file of the kind the option names: an XML document whose root element
// is `root`. The loaders take a document of any other root as one that holds
// nothing, so a file given in the wrong option (a context as the trigger
// files) would start a run without what it was given for.
bool CheckRoot(const std::string& option, const std::string& file, const char* root, std::string& error) {
  const std::string name = XmlFileRootName(file);
  if (name == root) return true;
  error = "--" + option + " " + file + (name.empty() ? std::string(": not a readable XML file")
                                                     : ": its root element is <" + name + ">, not <" + root + ">");
  return false;
}

}  // namespace

bool LoadBuildInputs(const TRunOptions& options, std::string& error, std::vector<std::string>& warnings) {
  if (!options.BuildContext.empty()) {
    if (!CheckFile("build-context", options.BuildContext, error) ||
        !CheckRoot("build-context", options.BuildContext, "context", error))
      return false;
    TRef<IVentrixContext> context = VentrixContext();
    try {
      if (!context->LoadFromFile(options.BuildContext)) {
        error = "--build-context " + options.BuildContext + ": not a readable XML file";
        return false;
      }
    } catch (const Exception& e) {
      error = "--build-context " + options.BuildContext + ": " + e.Message();
      return false;
    }
    if (!context->GetIsRunningUnderVentrix() && !context->GetErrors().empty())
      warnings.push_back("--build-context " + options.BuildContext + ": " + context->GetErrors());
    if (options.TriggerFiles.empty()) TriggerFiles()->LoadFromVentrixContext(context);
  }
  if (!options.TriggerFiles.empty()) {
    if (!CheckFile("trigger-files", options.TriggerFiles, error) ||
        !CheckRoot("trigger-files", options.TriggerFiles, "TriggerOutput", error))
      return false;
    if (!TriggerFiles()->LoadFromFile(options.TriggerFiles)) {
      error = "--trigger-files " + options.TriggerFiles + ": not a readable XML file";
      return false;
    }
  }
  return true;
}

}  // namespace Kestro::Tools
