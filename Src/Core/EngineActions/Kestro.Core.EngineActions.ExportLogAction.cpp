/*
 * Turns the properties of an export action into one call on the application instance. The
 * constructor seeds the properties from the log options, loading a project replaces them, and
 * Loaded then brings the template file and the HTML style into agreement, so that order must stay.
 * Execute expands the two paths and reports the outcome; Export picks the call for the whole log,
 * one action list or one action, using the option bits that ExportOptions packs. A terminate
 * reaches a waiting export through the atomic FOutputWaitEnded.
 */
#include "Core/EngineActions/Kestro.Core.EngineActions.ExportLogAction.h"

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.Interfaces.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Logging/Kestro.Core.Interfaces.Logging.h"
#include "Core/Options/Kestro.Core.Options.Logging.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Stepping/Kestro.Core.Stepping.Application.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.Outputs.h"

namespace Kestro::Core {

// Attaches names and help texts to the base class. The properties themselves are declared by
// TExportLogAction below, through pointers to the members of this class, so a new property with an
// alias or help text needs an entry in both blocks.
KS_BEGIN_CLASS(TCustomExportLogAction, TQXAction)
  KS_ACTION_CLASS(TCustomExportLogAction);
  // An entry pairs a property name on the left with its spelled-out name on the right. The
  // spelled-out forms "Output File" and "Template File" are also written into Validate and
  // Execute, so a change here has to be made there as well.
  c.PropertyAliases({"[Export Log]", "OutputFile=Output File", "ExportFormat=Export Format",
                     "IncludeOutput=Include Output", "ErrorActionsOnly=Error Actions Only",
                     "IncludeActionType=Include Action Name", "IncludeActionStartTime=Include Action Start Time",
                     "IncludeActionEndTime=Include Action End Time",
                     "IncludeActionRunTime=Include Action Run Time", "IncludeSummary=Include Summary",
                     "IncludeHeading=Include Heading", "IncludeHiddenActions=Include Hidden Actions",
                     "IncludeSearch=Include Search", "IncludeLineNumbers=Include Line Numbers",
                     "OtherParameters=Other Parameters", "TemplateFile=Template File",
                     "ExportFragment=Export Log Fragment", "RecursiveActions=Actions Recursive",
                     "NoHeaderForFragment=No header for fragments"});
  c.PropertyHelp({"OutputFile=The path/filename of the log file to create",
                  "ExportFormat=Choose the export format (either XML, HTML or Text)",
                  "IncludeOutput=Include action output messages in log",
                  "ErrorActionsOnly=Only failed actions will be included in the log",
                  "IncludeActionType=Include action name column in log (doesn't apply to XML format)",
                  "IncludeActionStartTime=Include action start time column in log (doesn't apply to XML format)",
                  "IncludeActionEndTime=Include action end time column in log (doesn't apply to XML format)",
                  "IncludeActionRunTime=Include action run time column in log (doesn't apply to XML format)",
                  "IncludeSummary=Include run summary information at top of log (doesn't apply to XML format)",
                  "IncludeHeading=Include heading at top of log (doesn't apply to XML format)",
                  "OtherParameters=XSL parameters to pass to custom XSLT stylesheet",
                  "TemplateFile=Use a custom XSLT stylesheet",
                  "ExportFragment=Export either the entire log, or a portion (either an ActionList or Action)",
                  "RecursiveActions=Recursively export Actions if Export Fragment is set to export an Action",
                  "NoHeaderForFragment=Don't output the top XML element for exported log fragments (other Output "
                  "Options don't take effect)"});
KS_END_CLASS

KS_BEGIN_CLASS(TExportLogAction, TCustomExportLogAction)
  KS_ACTION_CLASS(TExportLogAction);
  // Projects are saved with this name, so changing it would leave existing files without a
  // matching class.
  c.Attribute(SerializeAs("action.log.export"));
  using A = TCustomExportLogAction;
  // Marked as expandable text because Execute expands it before use; TemplateFile carries the same
  // mark for the same reason.
  c.Property("OutputFile", &A::OutputFile, &A::OutputFile).Attribute(TExpandedTextAttribute());
  c.Property("ExportFormat", &A::ExportFormat, &A::ExportFormat);
  c.Property("IncludeOutput", &A::IncludeOutput, &A::IncludeOutput);
  c.Property("ErrorActionsOnly", &A::ErrorActionsOnly, &A::ErrorActionsOnly);
  c.Property("IncludeActionType", &A::IncludeActionType, &A::IncludeActionType);
  c.Property("IncludeActionStartTime", &A::IncludeActionStartTime, &A::IncludeActionStartTime);
  c.Property("IncludeActionEndTime", &A::IncludeActionEndTime, &A::IncludeActionEndTime);
  c.Property("IncludeActionRunTime", &A::IncludeActionRunTime, &A::IncludeActionRunTime);
  // A declared default stands on the switches that start from a fixed value in the header. The
  // switches that the constructor fills from the log options carry none, because their start value
  // differs from one installation to the next.
  c.Property("IncludeHiddenActions", &A::IncludeHiddenActions, &A::IncludeHiddenActions).Default(false);
  c.Property("IncludeSummary", &A::IncludeSummary, &A::IncludeSummary);
  c.Property("IncludeHeading", &A::IncludeHeading, &A::IncludeHeading);
  c.Property("IncludeLineNumbers", &A::IncludeLineNumbers, &A::IncludeLineNumbers);
  c.Property("IncludeSearch", &A::IncludeSearch, &A::IncludeSearch);
  c.Property("OtherParameters", &A::OtherParameters, &A::OtherParameters);
  c.Property("TemplateFile", &A::TemplateFile, &A::TemplateFile).Attribute(TExpandedTextAttribute());
  c.Property("ExportFragment", &A::ExportFragment, &A::ExportFragment).Default(TExportFragment::expFull);
  c.Property("ActionListID", &A::ActionListID, &A::ActionListID);
  // Shares its storage with FragmentActionID on the next line: the setter writes the same member.
  // If a file holds both names, the one applied last wins.
  c.Property("ActionID", &A::GetActionIDProperty, &A::SetActionIDProperty).Stored(false);
  c.Property("FragmentActionID", &A::FragmentActionID, &A::FragmentActionID);
  c.Property("RecursiveActions", &A::RecursiveActions, &A::RecursiveActions).Default(true);
  c.Property("NoHeaderForFragment", &A::NoHeaderForFragment, &A::NoHeaderForFragment).Default(false);
  c.Property("ExportFromRoot", &A::ExportFromRoot, &A::ExportFromRoot).Default(false);
  c.Property("ExportFromParentTarget", &A::ExportFromParentTarget, &A::ExportFromParentTarget).Default(false);
  c.Property("HTMLStyle", &A::HTMLStyle, &A::HTMLStyle);
  c.Property("HTMLTheme", &A::HTMLTheme, &A::HTMLTheme);
KS_END_CLASS

TCustomExportLogAction::TCustomExportLogAction() {
  // A lookup that throws and one that answers null end the same way: the initialisers in the
  // header stay in force, which means XML, the optional columns off, the flat style and the dark
  // theme.
  TRef<IQXLogOptions> options;
  try {
    options = LogOptions();
  } catch (const std::exception&) {
    // An engine without the options service keeps the built-in defaults.
  }
  if (!options) return;
  // The options are copied once, at construction. A later change on the options page does not
  // reach an action that already exists, and values read from a project file replace these.
  ExportFormat = options->GetDefExportFormat();
  IncludeOutput = options->GetIncludeActionOutput();
  ErrorActionsOnly = options->GetOnlyIncludeErrorAction();
  IncludeActionType = options->GetIncludeActionType();
  IncludeActionStartTime = options->GetIncludeActionStartTime();
  IncludeActionEndTime = options->GetIncludeActionEndTime();
  IncludeActionRunTime = options->GetIncludeActionRunTime();
  IncludeSummary = options->GetIncludeSummary();
  IncludeHeading = options->GetIncludeHeading();
  IncludeLineNumbers = options->GetIncludeLineNumbers();
  IncludeSearch = options->GetIncludeSearch();
  HTMLStyle = options->GetDefLogExportHtmlStyle();
  HTMLTheme = options->GetDefLogExportHtmlTheme();
}

void TCustomExportLogAction::AfterConstruction() {
  TQXAction::AfterConstruction();
  // A terminate reaches the action while it waits for its output.
  SetCanTerminate(true);
}

void TCustomExportLogAction::TerminateAction() {
  // The flag goes up before the base class does its part, so an export blocked on its output is
  // released at once. Being atomic, it can be set while Execute is running.
  FOutputWaitEnded.store(true);
  TQXAction::TerminateAction();
}

std::string TCustomExportLogAction::GetFormattedDescription() {
  // A format that is neither HTML nor Text is described as XML, so a new member of TExportFormat
  // needs its own branch here. The path is shown as written, with its expressions unexpanded.
  const char* format = ExportFormat == TExportFormat::efHTML   ? "HTML"
                       : ExportFormat == TExportFormat::efText ? "Text"
                                                               : "XML";
  return std::string("Export log as ") + format + " to file: " + OutputFile;
}

// Hiding only adds the names to the list. Both properties stay registered, so their values are
// still read from a project.
void TCustomExportLogAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("ActionListID");
  props.Add("ActionID");
}

// Keeps TemplateFile and HTMLStyle consistent after loading. "ConvertLogToHTML.xsl" becomes an
// empty template with the Flat style, "my.xsl" keeps its name and forces Custom, and an empty
// template leaves the loaded style alone. The name is compared exactly, so the same file given
// with a folder counts as a custom template.
void TCustomExportLogAction::Loaded() {
  TQXAction::Loaded();
  // The shipped flat stylesheet named as a template is the flat style.
  if (TemplateFile == "ConvertLogToHTML.xsl") {
    TemplateFile.clear();
    HTMLStyle = TLogExportHTMLStyle::Flat;
  } else if (!TemplateFile.empty()) {
    // This runs on loading only. Code that sets TemplateFile later has to set the style itself.
    HTMLStyle = TLogExportHTMLStyle::Custom;
  }
}

TQXLogExportOptions TCustomExportLogAction::ExportOptions() const {
  TQXLogExportOptions o = 0;
  // Sets the bit when its switch is on and otherwise leaves the set unchanged. With
  // ErrorActionsOnly and IncludeOutput on, the result is eoErrorActionsOnly |
  // eoIncludeActionOutput. The cast brings the result of the integer operation back to the options
  // type.
  auto add = [&](bool on, TQXLogExportOption bit) {
    if (on) o = static_cast<TQXLogExportOptions>(o | bit);
  };
  add(ErrorActionsOnly, eoErrorActionsOnly);
  add(IncludeHiddenActions, eoIncludeHiddedActions);
  add(IncludeOutput, eoIncludeActionOutput);
  add(IncludeActionType, eoIncludeActionType);
  add(IncludeActionStartTime, eoIncludeActionStartTime);
  add(IncludeActionEndTime, eoIncludeActionEndTime);
  add(IncludeActionRunTime, eoIncludeActionRunTime);
  add(IncludeSummary, eoIncludeSummary);
  add(IncludeHeading, eoIncludeHeading);
  // The next two switches do double duty: they travel as option bits, and Export reads the same
  // properties again to decide which call to make for an included project.
  add(ExportFromRoot, eoExportFromRoot);
  add(ExportFromParentTarget, eoExportFromTarget);
  add(IncludeLineNumbers, eoIncludeLineNumbers);
  add(IncludeSearch, eoIncludeSearch);
  return o;
}

// Tests only that something was written. Whether the text expands to a usable path shows when the
// action runs. The error object may be null, and then the result alone carries the answer.
bool TCustomExportLogAction::Validate(const TRef<IQXActionValidationError>& error) {
  if (!OutputFile.empty()) return true;
  if (error) error->AddError("Output File", "An output file has not been specified", nullptr);
  return false;
}

namespace {

// The object ID of the project's action list with that target ID; empty
// when there is none.
std::string ListObjectID(const TRef<IQXProject>& project, const std::string& targetID) {
  // Translates between two identifiers: ActionListID and the calling-target variable hold a target
  // ID, while ExportTargetLog is given an object ID. A missing project, an empty ID and an unknown
  // ID are caught by the null tests and give an empty string.
  TRef<ITargetCollection> lists = project ? project->GetActionLists() : nullptr;
  TRef<ITarget> list = lists && !targetID.empty() ? lists->GetListByTargetID(targetID) : nullptr;
  TRef<ISerializable> s = list.As<ISerializable>();
  return s ? s->GetObjectID() : std::string();
}

}  // namespace

bool TCustomExportLogAction::Execute() {
  std::string outputFile, templateFile;
  // Both paths are expanded before the export starts, so an expression that cannot be expanded
  // fails the action without touching the output file.
  if (!TryExpandExpression("Output File", OutputFile, outputFile, false)) return false;
  outputFile = TPathUtils::LocalPath(outputFile);
  SendMessage("Exporting log to file: " + outputFile, TStatusTag::Information);
  if (!TryExpandExpression("Template File", TemplateFile, templateFile, false)) return false;
  templateFile = TPathUtils::LocalPath(templateFile);
  if (!templateFile.empty()) SendMessage("Using alternative template file: " + templateFile, TStatusTag::Information);
  try {
    // Starts from the current terminate state and not from false, because a plain false would wipe
    // out a terminate that arrived while the paths were being expanded.
    FOutputWaitEnded.store(IsTerminateRequested());
    // Ties the flag to the output waits made while this object lives, so it has to be created
    // before Export is called and must last until Export returns.
    const TOutputWaitScope endable(FOutputWaitEnded);
    const bool ok = Export(outputFile, templateFile);
    if (ok) SendMessage("Success", TStatusTag::Success);
    else SendMessage("Failed", TStatusTag::Error);
    return ok;
  } catch (const ExportIOException& e) {
    // Trouble with the output file is an ordinary failure of the action: it is logged and answered
    // with false.
    SendMessage("Error Exporting Log : " + e.Message(), TStatusTag::Error);
    return false;
  } catch (const std::exception& e) {
    SendMessage("Error Exporting Log : " + ExceptionMessage(e), TStatusTag::Error);
    // Rethrown after logging, so that the caller also learns of an error that is not about the
    // output, such as the missing application instance that Export raises.
    throw;
  }
}

bool TCustomExportLogAction::Export(const std::string& outputFile, const std::string& templateFile) {
  const TQXLogExportOptions options = ExportOptions();
  TRef<IQXActionContext> ctx = GetActionContext();
  // The test on app below covers ctx as well: app can be non-null only when ctx was, which is why
  // ctx->GetProject() further down needs no test of its own.
  TRef<IQXApplicationInstance> app =
      ctx ? ctx->GetApplicationInstance().As<IQXApplicationInstance>() : TRef<IQXApplicationInstance>();
  if (!app) throw Exception("Error: Call to GetApplicationInstance failed!");
  // Each export below posts its request under this action's ID and waits
  // until everything the run posted before it is in the history.
  // Fragments without their root element exist only in XML.
  if (ExportFormat != TExportFormat::efXML) NoHeaderForFragment = false;
  // The root bit is added here because it depends on what is exported. An XML fragment with
  // NoHeaderForFragment on goes out without eoIncludeXMLRoot; the same fragment as HTML goes out
  // with it, because the switch has just been turned off.
  const TQXLogExportOptions withRoot = static_cast<TQXLogExportOptions>(options | eoIncludeXMLRoot);
  const TQXLogExportOptions fragmentOptions = NoHeaderForFragment ? options : withRoot;
  const TRef<IStringExpand> expander(static_cast<IStringExpand*>(this));
  const std::string sourceID = GetObjectID();
  TRef<IQXProject> project = ctx->GetProject();
  switch (ExportFragment) {
    case TExportFragment::expActionList:
      return app->ExportTargetLog(expander, ListObjectID(project, ActionListID), outputFile, ExportFormat, HTMLStyle,
                                  HTMLTheme, fragmentOptions, &OtherParameters, templateFile, sourceID);
    case TExportFragment::expAction: {
      // An action's object ID can differ from the stored one during a run (Include Project gives
      // root actions fresh IDs), so the stored ID is looked up as an original ID and swapped for
      // the current one. When nothing is found, the stored ID is passed on as it is.
      TRef<IQXAction> action = project ? project->FindActionByOriginalID(FragmentActionID) : nullptr;
      const std::string actionID = action ? action->GetObjectID() : FragmentActionID;
      return app->ExportActionLog(expander, actionID, RecursiveActions, outputFile, ExportFormat, HTMLStyle,
                                  HTMLTheme, fragmentOptions, &OtherParameters, templateFile, sourceID);
    }
    case TExportFragment::expFull:
      break;
  }
  // The entire log is exported when there is no project, when the project is not included by
  // another, or when ExportFromRoot asks for it. An included project without that switch goes on
  // to the narrower export below.
  if (!project || !project->GetIsIncluded() || ExportFromRoot)
    return app->ExportCurrentLog(expander, outputFile, ExportFormat, HTMLStyle, HTMLTheme, withRoot, &OtherParameters,
                                 templateFile, sourceID, /*waitForCompletion=*/true);
  // An included project exports its own part of the including run.
  std::string listID;
  if (ExportFromParentTarget) {
    TRef<IQXApplicationInstance> parent = app->GetParent();
    // The Include Project action sets RVCALLINGTARGETID to the ID of the list that runs it. That
    // ID belongs to the including project, so it is looked up among the parent's lists and not
    // among this project's own.
    listID = ListObjectID(parent ? parent->GetProject() : nullptr, ExpandExpression("%RVCALLINGTARGETID%", true));
  } else {
    TRef<ITargetCollection> lists = project->GetActionLists();
    // Without ExportFromParentTarget the part exported is this project's own list named "Default";
    // if there is no such list, the ID stays empty.
    TRef<ISerializable> list = lists ? lists->GetListByName("Default").As<ISerializable>() : nullptr;
    listID = list ? list->GetObjectID() : std::string();
  }
  // Takes withRoot and not fragmentOptions: although a single list is exported, the user chose the
  // full log, so NoHeaderForFragment has no say.
  return app->ExportTargetLog(expander, listID, outputFile, ExportFormat, HTMLStyle, HTMLTheme, withRoot,
                              &OtherParameters, templateFile, sourceID);
}

namespace Actions::ExportLog {
void RegisterActions() {
  // The concrete class is registered, not its custom base. The resolved service is used at once,
  // so it has to be in the container before this is called.
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Runvale IDE", &TExportLogAction::StaticClassInfo(),
                                                          "EXPORTLOG");
}
}  // namespace Actions::ExportLog

}  // namespace Kestro::Core
