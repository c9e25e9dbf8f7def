/*
 * Writes a project to disk from within a run, either over its own file or as a copy. Execute
 * settles which project to write, then the path, and hands both to a writer made for that path.
 * Only a save to the project's own file also saves the project information and marks the property
 * sets' current values as stored.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.SaveProjectAction.h"

#include <filesystem>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXSaveProjectAction, TQXAction)
  KS_ACTION_CLASS(TQXSaveProjectAction);
  c.Attribute(SerializeAs("action.saveproject"));
  using A = TQXSaveProjectAction;
  c.Property("SaveAs", &A::SaveAs, &A::SaveAs).Default(false);
  c.Property("TargetPath", &A::TargetPath, &A::TargetPath).Attribute(TExpandedTextAttribute());
KS_END_CLASS

std::string TQXSaveProjectAction::GetFormattedDescription() {
  return SaveAs ? "Save copy of project as " + TargetPath : GetActionName();
}

bool TQXSaveProjectAction::Execute() {
  // The action's own project; an action built in memory that is not part of
  // a project's object tree saves the project of the run.
  TRef<IQXProject> project = GetProject();
  if (!project)
    if (TRef<IQXActionContext> ctx = GetActionContext()) project = ctx->GetProject();
  // Proxies may be nested, so the loop unwraps until it meets an object that is no proxy, or null,
  // which the next test reports.
  while (project)
    if (TRef<IQXProjectProxy> proxy = project.As<IQXProjectProxy>())
      project = proxy->RootProject();
    else
      break;
  if (!project) {
    SendMessage("An error occured saving the project file: the action belongs to no project", TStatusTag::Error);
    return false;
  }
  std::string path;
  if (SaveAs) {
    if (!TryExpandExpression("Project Save Path", TargetPath, path, true)) return false;
    path = TPathUtils::LocalPath(path);
    // Only the text formats' extensions, exactly as written.
    const std::string ext = std::filesystem::path(path).extension().string();
    // Case matters and only the last extension counts: app.rvz5 passes, while app.RVZ5 and
    // app.rvp5.bak are refused.
    if (ext != ".rvp5" && ext != ".rvz5") {
      SendMessage("Error : The project file extension must be either .rvp5 or .rvz5", TStatusTag::Error);
      return false;
    }
  } else {
    // The project's own file name is taken as it is, without the expansion and extension test a
    // copy gets.
    path = project->GetFileName();
  }
  bool written = false;
  try {
    written = TProjectWriterFactory::CreateWriter(path)->WriteToFile(project, path, GetDefaultFileEncoding());
    // A copy skips both steps, since the project's own file still holds the older values.
    if (written && !SaveAs) {
      project->SaveProjectInfo();
      // The project's own file now holds the sets' current values.
      PropertySets::KeepValuesAsStored(project->GetProjectObjectList());
    }
  } catch (const std::exception& e) {
    SendMessage("An error occured saving the project file to " + path + ":", TStatusTag::Error);
    SendMessage(ExceptionMessage(e), TStatusTag::Error);
    return false;
  }
  // The writer can also fail by returning false without an exception, so an error is still
  // possible here.
  if (written)
    SendMessage("Saved project file to " + path, TStatusTag::Success);
  else
    SendMessage("An error occured saving the project file to " + path, TStatusTag::Error);
  return written;
}

namespace Actions::SaveProject {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Runvale IDE", &TQXSaveProjectAction::StaticClassInfo(),
                                                          "SAVEPROJECT");
}
}  // namespace Actions::SaveProject

}  // namespace Kestro::Core
