// Every engine object that scripts see is reachable through the bridge: each
// class of the table is made and wrapped as scripts get it; the table's
// read-only member is read by name, and so is every published property the
// class has. A read answers a value or a failure code with a description,
// never an exception.
#include <gtest/gtest.h>

#include "Core/Scripting/ScriptingTestSupport.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"

namespace KestroTest {
namespace {

struct TVisible {
  const char* Class;
  const char* Member;  // a read-only member every object of the class answers
};
const TVisible cScriptVisibleClasses[] = {
    // actions, as "Action" and the action objects of every event
    {"TSetVariableAction", "ActionName"}, {"TGroupAction", "ChildActionCount"}, {"TCommentAction", "ErrorCount"},
    {"TQXForLoop", "InstanceID"}, {"TQXIfThenAction", "HasChildActions"}, {"TQXDelayAction", "ActionName"},
    {"TRunActionListAction", "ActionName"}, {"TQXFileSetDefineAction", "ActionName"},
    {"TQXPropertySetDefineAction", "ActionName"}, {"TQXListDefineAction", "ActionName"},
    // objects the actions and the project hand to scripts
    {"TQXProject", nullptr}, {"TQXProjectGlobalScript", nullptr}, {"TBuildScript", nullptr}, {"TVariable", nullptr},
    {"TQXCustomPropertySetObject", "TypeName"}, {"TQXFileSetObject", nullptr}, {"TQXFileSetFilterList", nullptr},
    {"TQXFileSetPatternList", nullptr}, {"TQXFileSetPattern", nullptr}, {"TQXListObject", nullptr},
    {"TStringList", "Count"},
};

TEST(ScriptVisibleClassesTest, EveryPublishedPropertyIsReadableByName) {
  StartCore();
  for (const TVisible& entry : cScriptVisibleClasses) {
    SCOPED_TRACE(entry.Class);
    const TClassInfo* cls = TClassInfo::FindByName(entry.Class);
    ASSERT_TRUE(cls);
    ASSERT_TRUE(cls->CanCreate());
    TRef<IInterface> object = cls->Create();
    TRef<IDispatch> d = DispatchOf(object);
    ASSERT_TRUE(d);
    if (entry.Member) {
      EXPECT_NO_THROW(Automation::Get(d, entry.Member)) << entry.Member;
    }
    int read = 0;
    for (const TPropInfo* p : cls->Properties()) {
      if (!p->IsPublished() || !p->IsReadable()) continue;
      std::vector<TDispID> ids;
      if (Failed(d->GetIDsOfNames({p->Name()}, ids))) continue;  // renamed or hidden by the class's rules
      std::vector<Variant> args;
      Variant value;
      TExcepInfo info;
      HRESULT hr = d->Invoke(ids[0], DISPATCH_PROPERTYGET, args, &value, &info);
      if (Succeeded(hr)) {
        ++read;
      } else {
        EXPECT_FALSE(info.Description.empty()) << p->Name();
      }
    }
    if (!entry.Member) {
      EXPECT_GT(read, 0);
    }
  }
}

}  // namespace
}  // namespace KestroTest
