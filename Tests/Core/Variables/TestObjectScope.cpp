// What the name of a project object means to an action: the object a define
// bound in the scope of its list or of a list that runs it, else the one
// object of the name, else none (with the reason where several share it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "Core/Variables/VariablesTestSupport.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core::Testing {
namespace {

// Stands in for a project object with just a name and a category, the two texts a lookup matches
// on. Tests tell objects apart by pointer, since two of them may carry the same texts.
class TNamedObject : public TInterfacedObject, public virtual IProjectObject {
 public:
  TNamedObject(std::string name, std::string category) : FName(std::move(name)), FCategory(std::move(category)) {}
  std::string Get_Category() override { return FCategory; }
  std::string Get_Name() override { return FName; }
  void Set_Name(const std::string& value) override { FName = value; }
  void Reset() override {}

 private:
  std::string FName, FCategory;
};

// The objects of a project, in order; counts holds and releases.
class TObjects : public TInterfacedObject, public virtual IProjectObjectService {
 public:
  void RegisterObject(const TRef<IProjectObject>& object) override { Objects.push_back(object); }
  // Objects stay listed for the life of the service, so a count taken in a test never drops.
  void UnRegisterObject(const TRef<IProjectObject>&) override {}
  TRef<IProjectObject> GetRegisteredObject(const std::string& name, const std::string& category) override {
    // The first match in registration order wins. For "Out" and "FileSetObject" in TWorld that is
    // OutA, although OutB matches as well, so this call cannot tell that a name is shared.
    for (const auto& o : Objects)
      if (SameTextAZ(o->Get_Name(), name) && SameTextAZ(o->Get_Category(), category)) return o;
    return nullptr;
  }
  bool IsDuplicateObject(const std::string& name, const std::string& category) override {
    return static_cast<bool>(GetRegisteredObject(name, category));
  }
  // Acquiring by name yields nothing here. A holder that ends up with an object must have gone
  // through AquireRegisteredObject, which takes the object itself.
  TRef<IProjectObject> AquireProjectObject(const std::string&, const std::string&) override { return nullptr; }
  void ReleaseObject(const TRef<IProjectObject>&) override { ++Released; }
  int32_t CountRegisteredObjects(const std::string& name, const std::string& category) override {
    int32_t count = 0;
    // Gives the number of objects sharing both texts: in TWorld "Out" counts 2 as "FileSetObject"
    // but 1 as "ListObject".
    for (const auto& o : Objects)
      if (SameTextAZ(o->Get_Name(), name) && SameTextAZ(o->Get_Category(), category)) ++count;
    return count;
  }
  TRef<IProjectObject> AquireRegisteredObject(const TRef<IProjectObject>& object) override {
    // Compares pointers, not names, because OutA and OutB agree in name and category and a hold
    // must land on the very object asked for.
    for (const auto& o : Objects)
      if (o.Get() == object.Get()) {
        // Counted just when the object is registered; an unknown one gives null and leaves the
        // count alone.
        ++Held;
        return o;
      }
    return nullptr;
  }
  std::vector<TRef<IProjectObject>> Objects;
  // Running totals that never go down: one finished hold shows as Held 1 and Released 1, not as 0.
  int Held = 0, Released = 0;
};

// The parameters of a list: a namespace that is the scope of its run.
class TListNamespace : public TVariableNamespace, public IProjectObjectScope {
 public:
  void StartObjectScope(const TRef<IProjectObjectScope>& caller) override { FScope.Start(caller); }
  void BindObject(const TRef<IProjectObject>& object) override { FScope.Bind(object); }
  TRef<IProjectObject> GetBoundObject(const std::string& name, const std::string& category) override {
    return FScope.Bound(name, category);
  }
  TRef<IProjectObjectScope> GetCallerScope() override { return FScope.Caller(); }

 private:
  // Keeps what this list has bound and which scope called it. The methods above pass straight
  // through to it, so the tests exercise this state and not logic of the fake.
  TProjectObjectScopeState FScope;
};

// A project with two lists, Main (a group inside it) and Sub, and its
// objects: two file sets named Out, a file set One and a stack/queue Out.
struct TWorld {
  TWorld() {
    Project = NewNamespace("Project", TVariableScope::vtProject);
    // Both lists get Project as their parent and neither is the parent of the other. A binding can
    // therefore pass between Main and Sub by way of StartObjectScope alone, not through the
    // namespace chain.
    for (TRef<TListNamespace>* list : {&Main, &Sub}) {
      *list = MakeObject<TListNamespace>();
      (*list)->SetNameSpaceScope(TVariableScope::vtParameters);
      (*list)->SetParentNamespace(Project);
    }
    // Group is a child of Main and no scope itself, so a name read in it has to climb to Main to
    // find a binding.
    Group = NewNamespace("Group", TVariableScope::vtLocal, Main);
    // The member initialisers below have already run when this body starts, so the service and its
    // four objects exist.
    for (const TRef<IProjectObject>& o : {OutA, OutB, One, Queue}) Service->RegisterObject(o);
  }
  TRef<IProjectObjectScope> Scope(const TRef<TListNamespace>& list) { return TRef<IProjectObjectScope>(list.Get()); }

  TRef<IVariableNameSpace> Project, Group;
  TRef<TListNamespace> Main, Sub;
  TRef<TObjects> Service = MakeObject<TObjects>();
  // OutA and OutB are equal in both texts, which makes the name ambiguous. Queue shares the name
  // but not the category.
  TRef<IProjectObject> OutA = MakeObject<TNamedObject>("Out", "FileSetObject");
  TRef<IProjectObject> OutB = MakeObject<TNamedObject>("Out", "FileSetObject");
  TRef<IProjectObject> One = MakeObject<TNamedObject>("One", "FileSetObject");
  TRef<IProjectObject> Queue = MakeObject<TNamedObject>("Out", "ListObject");
};

// The namespaces of the tests are those the variables layer registers.
class ObjectScope : public VariablesTest {};

TEST_F(ObjectScope, WhatANameMeans) {
  // The 2 in this text is OutA and OutB; Queue is of another category and does not count. The
  // whole message is compared, so a change of wording must be made here too.
  const std::string shared =
      "The file set \"Out\" is defined by 2 actions of the project, and none of them has run before this action in "
      "its action list or in a list that runs it: which one is meant is not known";
  struct Case {
    const char* What;
    // Binds and starts scopes; gives the namespace the name is read in.
    std::function<TRef<IVariableNameSpace>(TWorld&)> Setup;
    std::string Name, Category;
    // The object expected (null for none) and the reason given.
    std::function<TRef<IProjectObject>(TWorld&)> Expected;
    std::string Error;
  };
  const auto none = [](TWorld&) { return TRef<IProjectObject>(); };
  const std::vector<Case> cases = {
      {"a name one object has means it", [](TWorld& w) { return w.Group; }, "One", "FileSetObject",
       [](TWorld& w) { return w.One; }, ""},
      {"a name no object has means none", [](TWorld& w) { return w.Group; }, "Nope", "FileSetObject", none, ""},
      {"a name two objects share means none until a define binds it", [](TWorld& w) { return w.Group; }, "Out",
       "FileSetObject", none, shared},
      {"bound in the list's scope, seen from a group of the list",
       [](TWorld& w) {
         // Binds OutB, the second one registered, so a lookup that merely took the first match
         // would return OutA and fail.
         w.Main->BindObject(w.OutB);
         return w.Group;
       },
       "Out", "FileSetObject", [](TWorld& w) { return w.OutB; }, ""},
      {"a second define binds it again",
       [](TWorld& w) {
         w.Main->BindObject(w.OutB);
         // The later binding replaces the earlier one: OutB is bound first, and OutA is what the
         // name must mean afterwards.
         w.Main->BindObject(w.OutA);
         return w.Group;
       },
       "Out", "FileSetObject", [](TWorld& w) { return w.OutA; }, ""},
      {"names compare ignoring A-Z case",
       [](TWorld& w) {
         w.Main->BindObject(w.OutB);
         return w.Group;
       },
       "OUT", "filesetobject", [](TWorld& w) { return w.OutB; }, ""},
      {"a list run by another sees what that one bound before",
       [](TWorld& w) {
         // Sub starts before Main binds, yet must see OutA. The caller is thus asked at the time
         // of the lookup; a copy of its bindings taken at the start would miss this one.
         w.Sub->StartObjectScope(w.Scope(w.Main));
         w.Main->BindObject(w.OutA);
         return TRef<IVariableNameSpace>(w.Sub.Get());
       },
       "Out", "FileSetObject", [](TWorld& w) { return w.OutA; }, ""},
      {"its own define comes before its caller's",
       [](TWorld& w) {
         w.Main->BindObject(w.OutA);
         // The start has to come before Sub's own bind, because starting a scope drops what was
         // bound in it.
         w.Sub->StartObjectScope(w.Scope(w.Main));
         w.Sub->BindObject(w.OutB);
         return TRef<IVariableNameSpace>(w.Sub.Get());
       },
       "Out", "FileSetObject", [](TWorld& w) { return w.OutB; }, ""},
      {"what a list binds is not seen by the list that ran it",
       [](TWorld& w) {
         // The link runs from Sub to its caller and not back, so Group, which climbs to Main,
         // finds no binding and the name stays ambiguous.
         w.Sub->StartObjectScope(w.Scope(w.Main));
         w.Sub->BindObject(w.OutB);
         return w.Group;
       },
       "Out", "FileSetObject", none, shared},
      {"a new run of a list starts with nothing bound",
       [](TWorld& w) {
         w.Main->BindObject(w.OutA);
         // Starting Main again clears the OutA it had bound; null means that no other list runs
         // it.
         w.Main->StartObjectScope(nullptr);
         return w.Group;
       },
       "Out", "FileSetObject", none, shared},
      {"a new run of a list on its own sees nothing of its earlier caller",
       [](TWorld& w) {
         w.Sub->StartObjectScope(w.Scope(w.Main));
         w.Main->BindObject(w.OutA);
         // Main still has OutA bound at this point. The null caller is what cuts Sub off from it,
         // so a link left over from the first start would show up as OutA.
         w.Sub->StartObjectScope(nullptr);
         return TRef<IVariableNameSpace>(w.Sub.Get());
       },
       "Out", "FileSetObject", none, shared},
      {"a file set and a stack/queue of one name are apart",
       [](TWorld& w) {
         // The category is part of the key: this binding settles "Out" for "ListObject" and leaves
         // the two file sets as unclear as before.
         w.Main->BindObject(w.Queue);
         return w.Group;
       },
       "Out", "FileSetObject", none, shared},
      {"a stack/queue of a name no other has means it", [](TWorld& w) { return w.Group; }, "Out", "ListObject",
       [](TWorld& w) { return w.Queue; }, ""},
      {"a caller that is gone is not followed",
       [](TWorld& w) {
         // The local reference is the last one here, so the list dies when the lambda returns.
         // Were the scope to keep its caller alive, the lookup would find OutA instead of giving
         // the error.
         TRef<TListNamespace> gone = MakeObject<TListNamespace>();
         gone->BindObject(w.OutA);
         w.Sub->StartObjectScope(TRef<IProjectObjectScope>(gone.Get()));
         return TRef<IVariableNameSpace>(w.Sub.Get());
       },
       "Out", "FileSetObject", none, shared},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, since bindings and callers would otherwise leak into the next
    // one. Expected gets the same world because its pointers are the ones compared.
    TWorld world;
    const TRef<IVariableNameSpace> ns = c.Setup(world);
    const TProjectObjectLookup found =
        FindProjectObject(TRef<IProjectObjectService>(world.Service.Get()), ns, c.Name, c.Category);
    EXPECT_EQ(found.Object.Get(), c.Expected(world).Get()) << c.What;
    EXPECT_EQ(found.Error, c.Error) << c.What;
  }
}

TEST_F(ObjectScope, AHeldObjectIsReleasedOnce) {
  TWorld world;
  // Settles the shared name first; without a binding the holder below would get no object.
  world.Main->BindObject(world.OutB);
  {
    // The inner block ends the holder's life: its constructor looks the object up and acquires it,
    // its destructor releases it.
    THeldProjectObject held(TRef<IProjectObjectService>(world.Service.Get()), world.Group, "Out", "FileSetObject");
    EXPECT_EQ(held.Object().Get(), world.OutB.Get());
    EXPECT_EQ(world.Service->Held, 1);
    EXPECT_EQ(world.Service->Released, 0);
  }
  EXPECT_EQ(world.Service->Released, 1);
  // Sub has neither a binding nor a caller, so "Out" stays ambiguous here although Main has
  // settled it.
  THeldProjectObject unsettled(TRef<IProjectObjectService>(world.Service.Get()), world.Sub, "Out", "FileSetObject");
  EXPECT_FALSE(unsettled.Object());
  EXPECT_NE(unsettled.Error().find("is defined by 2 actions"), std::string::npos);
  // Still the 1 of the first holder: a failed lookup acquires nothing, so there is nothing to give
  // back later.
  EXPECT_EQ(world.Service->Held, 1);
}

}  // namespace
}  // namespace Kestro::Core::Testing
