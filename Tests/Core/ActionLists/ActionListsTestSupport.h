// What the action-list tests share: registration of the classes they store
// and create, a small action class, a group-like action that owns a local
// namespace, a project that action lists can belong to, and KSXML round
// trips.
#pragma once

#include <string>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.Target.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Variables/FakeProjectBase.h"

namespace KestroTest {

using Kestro::Core::TRef;

// Registers the variables, actions, action lists and the classes below
// (once per program).
void EnsureActionListTypes();

class TPlainTestAction : public Kestro::Core::TQXAction {
  KS_REFLECT(TPlainTestAction)
 public:
  static std::string GetActionName() { return "Plain Test Action"; }
};

// Counts the calls that re-link its (imagined) local namespace.
class TGroupTestAction : public Kestro::Core::TQXAction, public virtual Kestro::Core::IOwnsVariableNamespace {
  KS_REFLECT(TGroupTestAction)
 public:
  static std::string GetActionName() { return "Group Test Action"; }
  void UpdateNamespaceParent() override { ++Updates; }
  int Updates = 0;
};

// A project that lists belong to: its namespace and its action lists.
class TListsProject : public FakeProjectBaseT<Kestro::Core::TSerializableObject> {
 public:
  TListsProject();
  std::string GetName() override { return "Lists"; }
  std::string GetFileName() override { return {}; }
  TRef<Kestro::Core::IVariableNameSpace> GetVariables() override { return Variables; }
  Kestro::Core::TCryptoAlgorithm GetCryptoAlgorithm() override { return Kestro::Core::TCryptoAlgorithm::Blowfish; }
  TRef<Kestro::Core::IPropertySetService> GetPropertySetService() override { return nullptr; }
  TRef<Kestro::Core::IQXFileSetService> GetFileSetAPI() override { return nullptr; }
  TRef<Kestro::Core::ITargetCollection> GetActionLists() override { return Lists; }

  TRef<Kestro::Core::IVariableNameSpace> Variables;
  TRef<Kestro::Core::ITargetCollection> Lists;
};

// `obj` written by the KSXML writer and read back with `root` as root.
TRef<Kestro::Core::ISerializable> KSXMLRoundTrip(const TRef<Kestro::Core::ISerializable>& obj,
                                                 const TRef<Kestro::Core::ISerializable>& root);
// The KSXML text of `obj`.
std::string KSXMLText(const TRef<Kestro::Core::ISerializable>& obj);

// Makes an action of class T and appends it to `parent`.
template <class T>
TRef<T> AddAction(const TRef<Kestro::Core::IQXAction>& parent, const std::string& description = {}) {
  TRef<T> a = Kestro::Core::MakeObject<T>();
  if (!description.empty()) a->SetDescription(description);
  a->SetParent(parent);
  return a;
}

}  // namespace KestroTest
