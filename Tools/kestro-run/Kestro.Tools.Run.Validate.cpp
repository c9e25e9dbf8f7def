#include "Tools/kestro-run/Kestro.Tools.Run.Validate.h"

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/Project/Kestro.Core.Project.Validation.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

using namespace Kestro::Core;

namespace Kestro::Tools {

namespace {

// Prints the entries of a validation list, one line per problem, and
// gives their number. An entry of the project as a whole (a load problem,
// which names its own file and line, or a global script) is its text
// alone, after the file and line when the entry names one; an action's
// names the file and the line: the error's own (a script's line) or else
// the line the action was read from, then its list and its description.
int PrintValidationList(const TRef<IQXActionValidateErrorList>& list, const TRef<IQXApplicationInstance>& app,
                        const std::string& prefix, const TPrintLine& print) {
  const std::string file = app->GetProjectFileName();
  TRef<IQXProjectObjectLines> lines = app->GetProject().As<IQXProjectObjectLines>();
  int count = 0;
  for (int32_t i = 0; list && i < list->GetErrorCount(); ++i) {
    TRef<IQXActionValidationError> e = list->GetValidationErrors(i);
    const std::string listName = e->GetActionListName(), action = e->GetActionDesc();
    for (int j = 0; j < e->GetErrors().Count(); ++j, ++count) {
      const std::string& error = e->GetErrors()[j];
      int32_t line = e->GetErrorLine(j);
      std::string text;
      if (listName.empty() && action.empty()) {
        text = error.substr(error.find('=') + 1);
        if (line > 0) text = FormatLoadProblem(file, {line, text});
      } else {
        if (line <= 0) line = lines && !e->GetActionID().empty() ? lines->GetObjectLine(e->GetActionID()) : 0;
        text = FormatLoadProblem(file, {line, listName + " / " + action + ": " + error});
      }
      print(prefix + text);
    }
  }
  return count;
}

}  // namespace

int CheckProject(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  TRef<IQXProject> project = app->GetProject();
  TRef<IQXActionValidateErrorList> warnings = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateProjectNames(project, nullptr, warnings);
  PrintValidationList(warnings, app, "warning: ", print);
  return PrintValidationList(project->ValidateProject(TRef<IInterface>(app)), app, "", print);
}

int CheckVariableDefaults(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateVariableDefaults(app->GetProject(), found);
  return PrintValidationList(found, app, "", print);
}

int CheckRunDependencies(const TRef<IQXApplicationInstance>& app, const std::vector<TRef<ITarget>>& lists,
                         const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateDependencies(app->GetProject(), found, lists);
  return PrintValidationList(found, app, "", print);
}

void WarnLeftOutParts(const TRef<IQXApplicationInstance>& app, const TPrintLine& print) {
  TRef<IQXActionValidateErrorList> found = TCoreIoC::Resolve<IQXActionValidateErrorList>();
  ValidateLeftOutParts(app->GetProject(), found);
  PrintValidationList(found, app, "warning: ", print);
}

}  // namespace Kestro::Tools
