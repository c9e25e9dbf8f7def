// The action tree: moves, searches, the asynchronous-group rules, the walk
// that chooses the next action, and validation over the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Actions/TestActionClasses.h"

namespace Kestro::Core::Testing {
namespace {

// A container whose walk is steered by the test: the answers it gives
// before and after its children, and how often it asks for itself again.
class TSteeredAction : public TScriptedTestAction {
 public:
  TQXNextAction Before = TQXNextAction::naFirstChild;
  TQXNextAction After = TQXNextAction::naDelegateToParent;
  int SelfRepeats = 0;  // naSelf answered after the children this many times
  bool Banned = false;
  std::string Invalid;  // a Validate error message, or "" for valid
  bool Raise = false;
  TQXActionType Kind = TQXActionType::atStandardAction;
  TQXActionType GetActionType() override { return Kind; }
  bool CanRunUnderAsync() override { return !Banned; }

 protected:
  void GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) override {
    if (state == TQXNextActionSourceState::nsBeforeChildren) {
      next = Before;
    } else if (SelfRepeats > 0) {
      --SelfRepeats;
      next = TQXNextAction::naSelf;
    } else {
      next = After;
    }
  }
  bool Validate(const TRef<IQXActionValidationError>& error) override {
    if (Raise) throw Exception("bad value");
    if (Invalid.empty()) return true;
    error->AddError("Folder", Invalid, nullptr);
    return false;
  }
};

// A tree built from a compact description: "name(child child(...))".
struct TTree {
  std::map<std::string, TRef<TSteeredAction>> Nodes;
  TRef<TSteeredAction> Root;

  TRef<TSteeredAction> Add(const std::string& name, const std::string& parent = "") {
    TRef<TSteeredAction> a = MakeObject<TSteeredAction>();
    a->SetDescription(name);
    Nodes[name] = a;
    if (parent.empty())
      Root = a;
    else
      a->SetParent(AsAction(Nodes[parent]));
    return a;
  }
  static TRef<IQXAction> AsAction(const TRef<TSteeredAction>& a) {
    return TRef<IQXAction>(static_cast<IQXAction*>(a.Get()));
  }
  TSteeredAction& operator[](const std::string& name) { return *Nodes.at(name); }
  // The order in which the run engine would run the actions, starting with
  // the root's first child (the engine asks each action it ran, with itself
  // as current).
  std::string Walk(int limit = 30) {
    std::string order;
    TRef<IQXAction> current = AsAction(Root)->GetNextAction(AsAction(Root));
    while (current && limit-- > 0) {
      if (!order.empty()) order += " ";
      order += current->GetDescription();
      current = current->GetNextAction(current);
    }
    return order;
  }
};

std::string Names(const TRef<IQXAction>& parent) {
  std::string names;
  for (int32_t i = 0; i < parent->GetChildActionCount(); ++i)
    names += (i ? " " : "") + parent->GetChildAction(i)->GetDescription();
  return names;
}

TEST(ActionTree, MovesKeepTheirIndexBehaviour) {
  struct {
    const char* Start;
    bool Before;
    const char* Expected;
  } cases[] = {{"C T", true, "T C"}, {"T C", true, "C T"}, {"C T X", false, "T X C"}, {"T X C", false, "T C X"},
               {"T C X", true, "C T X"}};
  for (const auto& c : cases) {
    TTree t;
    t.Add("P");
    std::string list = c.Start;
    for (size_t i = 0; i < list.size(); i += 2) t.Add(std::string(1, list[i]), "P");
    auto p = TTree::AsAction(t.Root);
    if (c.Before)
      p->MoveChildBefore(TTree::AsAction(t.Nodes["C"]), TTree::AsAction(t.Nodes["T"]));
    else
      p->MoveChildAfter(TTree::AsAction(t.Nodes["C"]), TTree::AsAction(t.Nodes["T"]));
    EXPECT_EQ(Names(p), c.Expected) << c.Start;
  }
}

// A long child list keeps an index: every change to the list (adding one
// twice, removing from the middle and the end, moving both ways, clearing)
// leaves the positions, siblings and membership exactly as a scan finds them.
TEST(ActionTree, LongChildListsStayConsistent) {
  TTree t;
  t.Add("P");
  auto p = TTree::AsAction(t.Root);
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    expected.push_back("c" + std::to_string(i));
    t.Add(expected.back(), "P");
  }
  auto node = [&](const std::string& name) { return TTree::AsAction(t.Nodes[name]); };
  auto check = [&](const char* step) {
    std::string names;
    for (size_t i = 0; i < expected.size(); ++i) names += (i ? " " : "") + expected[i];
    ASSERT_EQ(Names(p), names) << step;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Reached through another interface pointer of the same object.
      TRef<ISerializable> other(static_cast<ISerializable*>(t.Nodes[expected[i]].Get()));
      ASSERT_EQ(p->GetChildActionIndexOf(node(expected[i])), static_cast<int32_t>(i)) << step;
      ASSERT_EQ(p->GetChildActionIndexOf(other.As<IQXAction>()), static_cast<int32_t>(i)) << step;
      TRef<IQXAction> next = node(expected[i])->GetNextSibling();
      ASSERT_EQ(next ? next->GetDescription() : "", i + 1 < expected.size() ? expected[i + 1] : "") << step;
    }
  };
  check("built");
  p->AddChildAction(node("c5"));  // already there: no second entry
  check("added twice");
  t["c50"].SetParent(nullptr);
  expected.erase(expected.begin() + 50);
  t["c99"].SetParent(nullptr);
  expected.pop_back();
  EXPECT_EQ(p->GetChildActionIndexOf(node("c50")), -1);
  EXPECT_FALSE(p->IsChildAction(node("c99")));
  check("removed");
  p->MoveChildBefore(node("c90"), node("c3"));
  expected.erase(std::find(expected.begin(), expected.end(), "c90"));
  expected.insert(std::find(expected.begin(), expected.end(), "c3"), "c90");
  // After: at the target's old position plus one, as in a short list.
  p->MoveChildAfter(node("c1"), node("c70"));
  auto to = std::find(expected.begin(), expected.end(), "c70") - expected.begin();
  expected.erase(std::find(expected.begin(), expected.end(), "c1"));
  expected.insert(expected.begin() + to + 1, "c1");
  check("moved");
  t["c50"].SetParent(p);
  expected.push_back("c50");
  check("added again");
  for (int i = 0; i < 80; ++i) {
    t[expected.front()].SetParent(nullptr);
    expected.erase(expected.begin());
  }
  check("shrunk below the index");
  p->RemoveChildren();
  expected.clear();
  t["c50"].SetParent(p);
  expected.push_back("c50");
  check("cleared");
}

TEST(ActionTree, ParentsSiblingsAndSearches) {
  TTree t;
  t.Add("R");
  t.Add("A", "R");
  t.Add("A1", "A");
  t.Add("B", "R");
  EXPECT_TRUE(t["R"].GetIsRootAction());
  EXPECT_EQ(t["A"].GetParentActionID(), "");  // children of a root report no parent
  EXPECT_EQ(t["A1"].GetParentActionID(), t["A"].GetObjectID());
  EXPECT_EQ(t["A1"].GetParentInstanceID(), t["A"].GetObjectID() + "0");
  EXPECT_TRUE(SameObject(t["A"].GetNextSibling(), TTree::AsAction(t.Nodes["B"])));
  EXPECT_FALSE(t["B"].GetNextSibling());
  EXPECT_FALSE(t["A"].GetPrevSibling());
  EXPECT_TRUE(t["A1"].IsUnder(TTree::AsAction(t.Nodes["R"])));
  EXPECT_TRUE(t["A"].IsSibling(TTree::AsAction(t.Nodes["B"])));

  // A direct child is found before a deeper, earlier match (case ignored).
  t["A1"].SetOriginalActionID("{ID}");
  t["B"].SetOriginalActionID("{id}");
  EXPECT_TRUE(SameObject(t["R"].GetActionByOriginalID("{Id}"), TTree::AsAction(t.Nodes["B"])));

  t["R"].SetHideActionFromLog(true);
  EXPECT_TRUE(t["A"].IsHiddenFromLog());
  EXPECT_FALSE(t["A1"].IsHiddenFromLog());  // one level only

  // Detaching runs no ParentChanged and leaves the old parent without it.
  t["B"].SetParent(nullptr);
  EXPECT_EQ(Names(TTree::AsAction(t.Root)), "A");
  EXPECT_TRUE(t["B"].GetIsRootAction());
}

TEST(ActionTree, AsynchronousGroupRules) {
  TTree t;
  t.Add("R");
  t.Add("Async", "R")->Kind = TQXActionType::atAsyncAction;
  t.Add("In", "Async");
  t.Add("Box", "R");
  t.Add("Banned", "Box")->Banned = true;
  EXPECT_TRUE(t["In"].IsUnderAsync());
  EXPECT_FALSE(t["Box"].IsUnderAsync());
  EXPECT_TRUE(t["Box"].IsActionOrKidsBannedUnderAsync());
  EXPECT_FALSE(t["Box"].CanMoveTo(TTree::AsAction(t.Nodes["In"])));
  EXPECT_TRUE(t["Box"].CanMoveTo(TTree::AsAction(t.Nodes["R"])));
  EXPECT_TRUE(t["In"].CanMoveTo(TTree::AsAction(t.Nodes["Async"])));
}

TEST(ActionTree, TheWalkOverSmallTrees) {
  // Plain tree: depth first, children in order.
  {
    TTree t;
    t.Add("R");
    t.Add("A", "R");
    t.Add("A1", "A");
    t.Add("A2", "A");
    t.Add("B", "R");
    EXPECT_EQ(t.Walk(), "A A1 A2 B");
  }
  // Disabled children are passed over; a parent whose children are all
  // disabled delegates at once.
  {
    TTree t;
    t.Add("R");
    t.Add("A", "R");
    t.Add("A1", "A")->SetEnabled(false);
    t.Add("B", "R");
    t.Add("C", "R")->SetEnabled(false);
    EXPECT_EQ(t.Walk(), "A B");
  }
  // A skipped container does not run its children.
  {
    TTree t;
    t.Add("R");
    t.Add("A", "R");
    t.Add("A1", "A");
    t.Add("B", "R");
    t["A"].SetActionStatus(TQXActionStatus::bsSkipped);
    TRef<IQXAction> next = TTree::AsAction(t.Nodes["A"])->GetNextAction(TTree::AsAction(t.Nodes["A"]));
    EXPECT_TRUE(SameObject(next, TTree::AsAction(t.Nodes["B"])));
  }
  // naSelf repeats a container (a loop), naNone ends the walk.
  {
    TTree t;
    t.Add("R");
    t.Add("Loop", "R")->SelfRepeats = 2;
    t.Add("Body", "Loop");
    t.Add("After", "R");
    EXPECT_EQ(t.Walk(), "Loop Body Loop Body Loop Body After");
    TTree u;
    u.Add("R");
    u.Add("Stop", "R")->Before = TQXNextAction::naNone;
    u.Add("Inside", "Stop");
    u.Add("Never", "R");
    EXPECT_EQ(u.Walk(), "Stop");
  }
  // naDelegateToParent before the children skips them; naParentNextSibling
  // after them jumps to the next enabled, non-comment sibling.
  {
    TTree t;
    t.Add("R");
    t.Add("G", "R");
    t.Add("Skip", "G")->Before = TQXNextAction::naDelegateToParent;
    t.Add("Hidden", "Skip");
    t.Add("Jump", "G")->After = TQXNextAction::naParentNextSibling;
    t.Add("J1", "Jump");
    t.Add("Off", "G")->SetEnabled(false);
    t.Add("Target", "G");
    t.Add("Last", "R");
    EXPECT_EQ(t.Walk(), "G Skip Jump J1 Target Last");
  }
}

TEST(ActionTree, ValidationKeepsFailingEntriesOnly) {
  TTree t;
  t.Add("R");
  t.Add("Bad", "R")->Invalid = "Folder is required";
  t.Add("Good", "R");
  t.Add("Off", "R")->Invalid = "hidden";
  t["Off"].SetEnabled(false);
  t.Add("Raises", "R")->Raise = true;
  TRef<IQXActionValidateErrorList> list = MakeInterface<IQXActionValidateErrorList, TQXActionValidateErrorList>();
  list->SetActionList("{LIST}", "Main");
  EXPECT_FALSE(TTree::AsAction(t.Root)->InternalValidate(nullptr, list, true));
  ASSERT_EQ(list->GetErrorCount(), 2);
  TRef<IQXActionValidationError> bad = list->GetValidationErrors(0);
  EXPECT_EQ(bad->GetActionDesc(), "Bad");
  EXPECT_EQ(bad->GetActionListName(), "Main");
  EXPECT_EQ(bad->GetErrors().Text(), "Folder=Folder is required\r\n");
  EXPECT_EQ(bad->GetErrorOptionsName(0), "");
  EXPECT_EQ(list->GetValidationErrors(1)->GetErrors()[0], "=bad value");
  EXPECT_FALSE(list->GetValidationErrors(2));
  EXPECT_FALSE(t["Bad"].IsValidating());

  TRef<IQXActionValidateErrorList> single = MakeInterface<IQXActionValidateErrorList, TQXActionValidateErrorList>();
  EXPECT_TRUE(TTree::AsAction(t.Nodes["Good"])->InternalValidate(nullptr, single, false));
  EXPECT_EQ(single->GetErrorCount(), 0);
}

}  // namespace
}  // namespace Kestro::Core::Testing
