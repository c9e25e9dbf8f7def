/*
 * Sets up projects for the flow-control tests, runs them and turns what was recorded into text
 * that can be searched. EnsureFlowEnvironment has to come first, because it registers the actions
 * for the whole process. RunProject then drives one project to its end and joins the recorded
 * lines, which Has and Occurrences examine.
 */
#include "Core/Actions/FlowControl/FlowSupport.h"

#include <gtest/gtest.h>

#include <mutex>

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/EngineActions/Kestro.Core.EngineActions.FlowControl.Register.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace KestroTest {

void EnsureFlowEnvironment() {
  static std::once_flag once;
  // Many tests call this, so the registrations are limited to the first call.
  std::call_once(once, [] {
    EnsureRunEnvironment();
    Actions::Service::RegisterTypes();
    Actions::FlowControl::RegisterFlowControlActions();
  });
}

TRef<IQXAction> StartRoot(const TRef<IQXProject>& project) {
  return project->GetActionLists()->GetStartActionList()->GetRootAction();
}

void WriteProject(const std::string& file, const std::function<void(const TRef<IQXProject>&)>& fill) {
  TRef<IQXApplicationInstance> app = NewApplicationInstance(false);
  app->NewProject();
  TRef<IQXProject> project = app->GetProject();
  fill(project);
  // ASSERT_TRUE returns from this function only: the test is marked as failed, but the caller goes
  // on.
  ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
}

void AddVariable(TTestProject& p, const std::string& name, const std::string& value) {
  Root(p)->GetVariableNameSpace()->AddVariable(name, "", TVariableType::btString, "", value, false, false, false, "",
                                               "");
}

std::string VariableText(TTestProject& p, const std::string& name) {
  return VarToStr(Root(p)->GetVariableNameSpace()->GetVariableValue(name));
}

std::map<std::string, std::vector<std::string>> ActionNamesByCategory() {
  std::vector<TRef<IBuildActionCategory>> cats;
  TCoreIoC::Resolve<ICoreActionService>().As<ICoreActionServiceEx>()->GetCategories(cats);
  // A category without actions gets no entry, and two categories of the same name share one.
  std::map<std::string, std::vector<std::string>> names;
  for (auto& c : cats)
    for (auto& a : c->GetActions()) names[c->GetName()].push_back(a->GetName());
  return names;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

bool Has(const std::string& lines, const std::string& part) { return lines.find(part) != std::string::npos; }

// The search moves on by one character, so overlapping matches count: "aa" stands twice in "aaa".
size_t Occurrences(const std::string& lines, const std::string& part) {
  size_t n = 0;
  for (size_t at = lines.find(part); at != std::string::npos; at = lines.find(part, at + 1)) ++n;
  return n;
}

std::string RunProject(TTestProject& p, bool* result, const std::vector<std::pair<std::string, std::string>>& names) {
  // The recorder is attached and given its names before the host starts the run, so that the first
  // lines are not missed.
  TChannelRecorder rec(p.App->GetActionMessageChannel());
  rec.Names = names;
  TTestHost host(p);
  host.RunToEnd();
  // The lines are read only after "1402" has been recorded; otherwise the end of the text could be
  // missing.
  rec.WaitFor("1402");
  if (result) *result = host.Runner.RunResult();
  return Join(rec.Lines());
}

}  // namespace KestroTest
