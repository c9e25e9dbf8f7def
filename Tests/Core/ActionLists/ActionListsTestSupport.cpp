/*
 * Readies serialization for the action-list tests and passes objects through KSXML in memory. A
 * project's constructor triggers the registration before it resolves its namespace; tests without
 * a project call EnsureActionListTypes themselves. Both KSXML helpers throw when the writer
 * refuses an object, so a failed write ends the test instead of passing on empty text.
 */
#include "Core/ActionLists/ActionListsTestSupport.h"

#include <mutex>

#include "Core/ActionLists/ActionListClasses.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"

using namespace Kestro::Core;

namespace KestroTest {

void EnsureActionListTypes() {
  static std::once_flag once;
  // Callers that arrive during the registration wait for it to end. If it throws, the flag stays
  // unset and the next call tries again.
  std::call_once(once, [] {
    RegisterActionListClasses();
    TSerializationRegistry::RegisterClass(TPlainTestAction::StaticClassInfo());
    TSerializationRegistry::RegisterClass(TGroupTestAction::StaticClassInfo());
  });
}

TListsProject::TListsProject() {
  EnsureActionListTypes();
  Variables = TCoreIoC::Resolve<IVariableNameSpace>();
  Variables->SetName("Project");
  Variables->SetNameSpaceScope(TVariableScope::vtProject);
}

std::string KSXMLText(const TRef<ISerializable>& obj) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  if (!writer->WriteRootObject(obj)) throw Exception("KSXML write failed");
  return writer->GetXMLDocument().Xml();
}

TRef<ISerializable> KSXMLRoundTrip(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  if (!writer->WriteRootObject(obj)) throw Exception("KSXML write failed");
  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  // The document goes to the reader as it is, with no XML text in between.
  reader->LoadFromXMLDoc(writer->GetXMLDocument());
  return reader->ReadRootObject(nullptr, root);
}

}  // namespace KestroTest

namespace KestroTest {
KS_BEGIN_CLASS(TPlainTestAction, TQXAction)
  KS_ACTION_CLASS(TPlainTestAction);
  c.Attribute(SerializeAs("action.test.plain"));
KS_END_CLASS
KS_BEGIN_CLASS(TGroupTestAction, TQXAction)
  KS_ACTION_CLASS(TGroupTestAction);
  c.Attribute(SerializeAs("action.test.group"));
  c.Interfaces<IOwnsVariableNamespace>();
KS_END_CLASS
}  // namespace KestroTest
