// Registers, once per test program, the classes that project files name.
#include <gtest/gtest.h>

#include "Core/ActionLists/ActionListClasses.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDefineAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetDeleteAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.FileSetToVariableAction.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.XMLObject.Interfaces.h"
#include "Core/ProjectObjects/PropertySets/PropertySetFakes.h"

using namespace Kestro::Core;

namespace KestroTest {
// An action class with stored properties of its own, for legacy files and
// the round trips.
class TFileTestAction : public TQXAction {
  KS_REFLECT(TFileTestAction)
 public:
  static std::string GetActionName() { return "File Test Action"; }
  std::string Folder;
  int32_t Count = 0;
  bool Recurse = false;
};
KS_BEGIN_CLASS(TFileTestAction, TQXAction)
  KS_ACTION_CLASS(TFileTestAction);
  // Text and XML project files name the class by this string: a block or element called
  // action.test.file becomes a TFileTestAction once SetUp has registered the class.
  c.Attribute(SerializeAs("action.test.file"));
  c.Property("Folder", &TFileTestAction::Folder, &TFileTestAction::Folder);
  // The declared default repeats the member's initial value. The two must stay equal, or a fresh
  // action would not hold the value the serializer takes as default.
  c.Property("Count", &TFileTestAction::Count, &TFileTestAction::Count).Default(0);
  c.Property("Recurse", &TFileTestAction::Recurse, &TFileTestAction::Recurse).Default(false);
KS_END_CLASS

// An action that carries property sets as its child objects, the way a
// define action carries its set.
class TSetHolderAction : public TQXAction {
  KS_REFLECT(TSetHolderAction)
 public:
  static std::string GetActionName() { return "Set Holder Action"; }
  std::vector<TRef<IPropertySet>> Sets;
  // Hands out the children of the base class first and the sets after them, in the order of Sets.
  // Without the sets here, they would not be offered to whoever walks the children.
  void GetChildren(const TSerializeChildProc& proc) override {
    TQXAction::GetChildren(proc);
    for (const auto& s : Sets) proc(s.As<ISerializable>());
  }
  // The counterpart of GetChildren: a child that supports IPropertySet goes into Sets, and any
  // other child is left to the base class, so nested actions still work.
  void AddChildObject(const TRef<ISerializable>& child) override {
    if (TRef<IPropertySet> set = child.As<IPropertySet>())
      Sets.push_back(set);
    else
      TQXAction::AddChildObject(child);
  }
};
KS_BEGIN_CLASS(TSetHolderAction, TQXAction)
  KS_ACTION_CLASS(TSetHolderAction);
  c.Attribute(SerializeAs("action.test.setholder"));
KS_END_CLASS
}  // namespace KestroTest

namespace {

class ProjectFilesTestEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test runs, so the tests can load files without
  // registering these classes themselves.
  void SetUp() override {
    KestroTest::RegisterActionListClasses();
    Project::RegisterTypes();
    XMLObject::RegisterTypes();
    FileSets::Filters::RegisterTypes();
    FileSets::List::RegisterTypes();
    // These action classes are registered one by one through their class info, next to the
    // RegisterTypes calls that cover whole groups.
    for (const TClassInfo* c : {&TQXFileSetDefineAction::StaticClassInfo(), &TQXFileSetToVariableAction::StaticClassInfo(),
                                &TQXFileSetLogFilesAction::StaticClassInfo(), &TQXFileSetRefreshAction::StaticClassInfo(),
                                &TQXFileSetDeleteAction::StaticClassInfo()})
      TSerializationRegistry::RegisterClass(*c);
    TSerializationRegistry::RegisterClass(KestroTest::TFileTestAction::StaticClassInfo());
    TSerializationRegistry::RegisterClass(KestroTest::TSetHolderAction::StaticClassInfo());
    KestroTest::EnsurePropertySetsRegistered();
  }
};

// The initializer does the work: it runs during static initialization, before RUN_ALL_TESTS.
// GoogleTest takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProjectFilesTestEnvironment);

}  // namespace
