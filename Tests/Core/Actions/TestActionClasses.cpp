/*
 * Describes the two test actions and their serialized names and properties in macro blocks, then
 * hands the resulting class infos to the serialization registry on request.
 */
#include "Core/Actions/TestActionClasses.h"

#include <mutex>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core::Testing {

KS_BEGIN_CLASS(TScriptedTestAction, TQXAction)
  KS_ACTION_CLASS(TScriptedTestAction);
  c.Attribute(SerializeAs("action.test.scripted"));
  c.Property("Folder", &TScriptedTestAction::Folder, &TScriptedTestAction::Folder);
  c.Property("Secret", &TScriptedTestAction::Secret, &TScriptedTestAction::Secret).Attribute(SerializeEncrypted());
  c.Property("UserPassword", &TScriptedTestAction::UserPassword, &TScriptedTestAction::UserPassword);
KS_END_CLASS

KS_BEGIN_CLASS(TCommentTestAction, TQXAction)
  KS_ACTION_CLASS(TCommentTestAction);
  c.Attribute(SerializeAs("action.test.comment"));
KS_END_CLASS

void EnsureTestClassesRegistered() {
  static std::once_flag once;
  // Later calls return without registering again, and concurrent callers wait for the first to
  // finish. If the lambda throws, the flag stays unset and the next call retries.
  std::call_once(once, [] {
    Actions::Base::RegisterTypes();
    TSerializationRegistry::RegisterClass(TScriptedTestAction::StaticClassInfo());
    TSerializationRegistry::RegisterClass(TCommentTestAction::StaticClassInfo());
  });
}

}  // namespace Kestro::Core::Testing
