// kestro-actions: writes the references of what a project file can hold,
// as Markdown on standard output. Without options, the reference of every
// action class that kestro-run can load (the library's built-in actions,
// the plug-in packages shipped beside it and the test host's own "Run
// Program"); with --project-file, the reference of the whole project file,
// the hand-written text of TEMPLATE around the parts the registries give:
//
//   kestro-actions > docs/Actions.md
//   kestro-actions --project-file Tools/kestro-actions/ProjectFile.md.in > docs/ProjectFile.md
//
// Everything comes from the engine's registries, never from a list kept
// here: the classes and their stored names from the serialization registry,
// the display names and categories from the action service, the properties
// and their types from the reflection model, the value of each property in a
// new object from an instance, the designer names and help texts from what
// the action itself reports, and the children and event scripts from what
// new objects keep; only the notes on what this build does where an action's
// own help text promises more are kept with the tables (BuildNote). The
// output depends on nothing but the code and the
// template (no paths, dates or user names), so a test can compare it with
// the checked-in file.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Init/Kestro.Core.Init.Host.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Tools/kestro-actions/Kestro.Tools.Actions.ProjectFile.h"
#include "Tools/kestro-actions/Kestro.Tools.Actions.Tables.h"

using namespace Kestro::Core;
using namespace Kestro::Tools;

namespace {

std::string Reference() {
  const TClassInfo& base = TQXAction::StaticClassInfo();
  std::string out =
      "# Action classes\n\n"
      "<!-- Written by kestro-actions: do not edit. After a change to an action class, run\n"
      "     build-release/bin/kestro-actions > docs/Actions.md -->\n\n"
      "Every action class that `kestro-run` can load: the library's built-in actions, the PDF plug-in's\n"
      "and the test host's \"Run Program\". A project file names an action by its stored name\n"
      "(`action.variable.set`) and sets its properties by name; the text format writes both in lower\n"
      "case, and readers take any letter case. A property a file leaves out keeps the value shown under\n"
      "\"New action\"; \"Shown as\" and \"Help\" are what the action gives a designer. The objects\n"
      "around and inside the actions (lists, parameters, variables, file sets, scripts) and how blocks\n"
      "and scripts run are in [ProjectFile.md](ProjectFile.md).\n\n"
      "## Properties of every action\n\n";
  const std::vector<TActionEntry> entries = CollectActions();
  std::vector<const TClassInfo*> classes;
  for (const TActionEntry& entry : entries) classes.push_back(entry.Class);
  WriteTable(out, base, nullptr, classes);
  std::string category = "-";
  for (const TActionEntry& entry : entries) {
    const std::string heading = entry.Category.empty() ? "Read from files, not offered" : entry.Category;
    if (heading != category) {
      category = heading;
      out += "## " + heading + "\n\n";
    }
    out += "### " + entry.Name + "\n\n" + "Stored as " + Code(entry.StoredName);
    if (!entry.OtherNames.empty()) {
      out += " (also read as";
      for (size_t i = 0; i < entry.OtherNames.size(); ++i) out += (i ? ", " : " ") + Code(entry.OtherNames[i]);
      out += ")";
    }
    out += "; class " + Code(entry.Class->Name()) + ".\n\n";
    if (TRef<IQXAction> action = entry.Class->Create().As<IQXAction>(); action && !action->GetCanIgnoreFailure())
      out += "Its failure is never ignored: `IgnoreFailure` does not change it.\n\n";
    // Two new actions: a value that differs between them is made per action.
    WriteTable(out, *entry.Class, &base, {entry.Class, entry.Class});
  }
  EndWithOneLineEnd(out);
  return out;
}

std::string ReadTemplate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("cannot read the template " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool projectFile = args.size() == 2 && args[0] == "--project-file";
  if (!args.empty() && !projectFile) {
    std::fprintf(stderr, "usage: %s > docs/Actions.md\n       %s --project-file TEMPLATE > docs/ProjectFile.md\n",
                 argv[0], argv[0]);
    return 2;
  }
  int code = 0;
  try {
    InitCore();
    // A plug-in that does not load would leave its actions out of the
    // reference without a word: that is a failure here.
    for (const std::string& warning : Host::LoadShippedPackages()) {
      std::fprintf(stderr, "kestro-actions: %s\n", warning.c_str());
      code = 1;
    }
    const std::string text = projectFile ? ProjectFileReference(ReadTemplate(args[1])) : Reference();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) code = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro-actions: %s\n", e.what());
    code = 1;
  }
  try {
    ShutDownCore();
    IocContainerCleanUp();
  } catch (const std::exception&) {
    // The reference is written; shut-down problems do not change the code.
  }
  return code;
}
