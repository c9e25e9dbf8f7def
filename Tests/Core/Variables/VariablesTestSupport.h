// Shared pieces of the variable tests: registration of the types once per
// program, a small expander that stands in for the expression language
// ("%NAME%" and "$(NAME)" references only, "%%" an escaped percent), a project stand-in
// and a channel that records the variable-change messages posted to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Messaging/Kestro.Core.Messaging.h"
#include "Core/Messaging/Kestro.Core.Messaging.Messages.h"
#include "Core/Variables/Kestro.Core.Variables.Variable.h"
#include "Core/Variables/Kestro.Core.Variables.AntiRecursion.h"
#include "Core/Variables/Kestro.Core.Variables.GlobalNamespaceManager.h"
#include "Core/Variables/Kestro.Core.Variables.Namespace.h"
#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Variables/FakeProjectBase.h"

namespace Kestro::Core::Testing {

// Registers the variable types with the container once per program.
inline void EnsureVariableTypesRegistered() {
  static std::once_flag once;
  std::call_once(once, [] {
    Variable::RegisterTypes();
    Variables::Namespace::RegisterTypes();
    Variables::GlobalNamespaceManager::RegisterTypes();
  });
}

// How many times the stand-in expander ran (all threads).
inline std::atomic<int>& ExpansionCount() {
  static std::atomic<int> count{0};
  return count;
}

// Expands "%NAME%" against `ns`: the referenced variable's current text (its
// default with `useDefault`), read with the shared guard; an unknown name
// raises when `raise`, else stays as written.
inline std::string StandInExpand(bool useDefault, const TRef<IVariableNameSpace>& ns, const std::string& text,
                                 const TRef<IVariableAntiRecursion>& guard, bool raise) {
  ++ExpansionCount();
  std::string value = text;
  TVariableNamespace::FixDollarReferences(value, raise);
  std::string out;
  size_t pos = 0;
  while (pos < value.size()) {
    size_t open = value.find('%', pos);
    if (open == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    out += value.substr(pos, open - pos);
    if (open + 1 < value.size() && value[open + 1] == '%') {
      out += '%';
      pos = open + 2;
      continue;
    }
    size_t close = value.find('%', open + 1);
    if (close == std::string::npos) {
      out += value.substr(open);
      break;
    }
    std::string name = value.substr(open + 1, close - open - 1);
    TRef<IVariable> v = ns ? ns->ResolveVariable(name) : nullptr;
    if (!v) {
      if (raise) throw EVariableDoesNotExist("Unknown variable " + name);
      out += value.substr(open, close - open + 1);
    } else {
      out += useDefault ? v->GetDefaultValue() : v->GetAsString(guard, raise);
    }
    pos = close + 1;
  }
  return out;
}

inline void InstallStandInExpander() {
  SetNamespaceExpressionExpander([](bool useDefault, const TRef<IQXProject>&, const TRef<IVariableNameSpace>& ns,
                                    const std::string& value, const TRef<IVariableAntiRecursion>& guard,
                                    bool raise) { return StandInExpand(useDefault, ns, value, guard, raise); });
}

// The base of the variable fixtures: the types registered, the stand-in
// expander installed for the test and the one installed before put back.
class VariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureVariableTypesRegistered();
    FSavedExpander = NamespaceExpressionExpander();
    InstallStandInExpander();
  }
  void TearDown() override { SetNamespaceExpressionExpander(FSavedExpander); }

 private:
  TNamespaceExpressionExpander FSavedExpander;
};

// A project: its namespace and its password algorithm.
class FakeProject : public KestroTest::FakeProjectBase {
 public:
  explicit FakeProject(TCryptoAlgorithm algorithm) : Algorithm(algorithm) {}
  std::string GetName() override { return "Fake"; }
  std::string GetFileName() override { return {}; }
  TRef<IVariableNameSpace> GetVariables() override { return Variables; }
  TCryptoAlgorithm GetCryptoAlgorithm() override { return Algorithm; }
  TRef<IPropertySetService> GetPropertySetService() override { return nullptr; }
  TRef<IQXFileSetService> GetFileSetAPI() override { return nullptr; }
  TRef<IProjectObjectService> GetProjectObjectService() override { return nullptr; }
  TRef<IFileSetService> GetFileSetService() override { return nullptr; }
  void ProjectInfoActionPersistValue(const std::string&, const std::string&, const std::string&) override {}
  std::string ProjectInfoActionRetrieveValue(const std::string&, const std::string&) override { return {}; }
  void ProjectInfoActionClearPersistValues(const std::string&) override {}

  TCryptoAlgorithm Algorithm;
  TRef<IVariableNameSpace> Variables;
};

// A channel that keeps a copy of every variable-change message.
class RecordingChannel : public TInterfacedObject, public IMessageChannel {
 public:
  bool GetEnabled() override { return Enabled; }
  void SetEnabled(bool value) override { Enabled = value; }
  std::string GetOwnerID() override { return "{OWNER}"; }
  void SetOwnerID(const std::string&) override {}
  TOnErrorMethod GetOnError() override { return {}; }
  void SetOnError(TOnErrorMethod) override {}
  bool GetIncludeParentID() override { return false; }
  void SetIncludeParentID(bool) override {}
  TChannelHelper GetQueue() override {
    return TChannelHelper([this](const TRef<IMessage>& message) {
      const TKSMessageHeader* header = message->MessagePtr();
      if (header->MsgID != TCoreVariableChangeMessage::ID) return;
      std::lock_guard<std::mutex> g(Lock);
      Messages.push_back(*static_cast<const TCoreVariableChangeMessage*>(header));
    });
  }
  void Subscribe(const TRef<IMessageDispatcher>&) override {}
  void UnSubscribe(const TRef<IMessageDispatcher>&) override {}
  void HandleError(const std::string&) override {}

  std::vector<TCoreVariableChangeMessage> Taken() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<TCoreVariableChangeMessage> out;
    out.swap(Messages);
    return out;
  }

  bool Enabled = true;
  std::mutex Lock;
  std::vector<TCoreVariableChangeMessage> Messages;
};

// A namespace from the container with a name and scope.
inline TRef<IVariableNameSpace> NewNamespace(const std::string& name, TVariableScope scope,
                                             const TRef<IVariableNameSpace>& parent = nullptr) {
  TRef<IVariableNameSpace> ns = TCoreIoC::Resolve<IVariableNameSpace>();
  ns->SetName(name);
  ns->SetNameSpaceScope(scope);
  if (parent) ns->SetParentNamespace(parent);
  return ns;
}

// Adds a variable with a default text and type, typed from the default.
inline TRef<IVariable> AddVar(const TRef<IVariableNameSpace>& ns, const std::string& name,
                              const std::string& defaultValue, TVariableType type = TVariableType::btVariant,
                              bool isMacro = false) {
  return ns->AddVariable(name, "", type, "", defaultValue, false, isMacro, false, "", "");
}

// The expander a namespace hands its variables.
inline TVariableExpanderFunc ExpanderOf(const TRef<IVariableNameSpace>& ns) {
  return dynamic_cast<TVariableNamespace*>(ns.Get())->GetExpanderFunc();
}

}  // namespace Kestro::Core::Testing
