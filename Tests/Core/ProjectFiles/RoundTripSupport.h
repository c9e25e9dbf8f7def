// The round trip of every stored property of every registered action class
// through every project format. A test program calls it after registering
// the classes it links, so every program checks its own action classes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ActionLists/Kestro.Core.ActionLists.RootAction.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.XML.h"
#include "Core/Project/Kestro.Core.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Platform/FilesTestSupport.h"

namespace KestroTest::RoundTrip {

using namespace Kestro::Core;

inline bool IsStoredKind(TTypeKind k) {
  switch (k) {
    case TTypeKind::tkString:
    case TTypeKind::tkStringList:
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkChar:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkInt64:
    case TTypeKind::tkFloat:
      return true;
    default:
      return false;
  }
}

// Gives a property a value other than its default; false when the kind has
// none that the test can make.
inline bool SetOtherValue(IInterface* obj, const TPropInfo* p, int seed) {
  const TTypeInfo& t = p->PropType();
  switch (t.Kind()) {
    case TTypeKind::tkString:
      if (t.Name() == "TScriptProperty")
        SetPropAsString(obj, p, "line one\r\n  line two = \"x\"");
      else if (p->Name() == "OperatorsStorageString")  // an If's operators: texts of its table only
        SetPropAsString(obj, p, "<>\r\ndoes not end with\r\n");
      else
        SetPropAsString(obj, p, "value " + std::to_string(seed) + " <a&b> \"q\" = +");
      return true;
    case TTypeKind::tkStringList:
      SetPropAsString(obj, p, "first\r\nsecond item\r\n");
      return true;
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkInt64:
      SetPropAsString(obj, p, std::to_string((p->HasDefault() ? p->Default() : 0) + 7 + seed));
      return true;
    case TTypeKind::tkChar:
      SetPropAsString(obj, p, "k");
      return true;
    case TTypeKind::tkEnumeration: {
      int64_t def = p->HasDefault() ? p->Default() : t.MinValue();
      int64_t other = def == t.MaxValue() ? t.MinValue() : def + 1;
      p->SetOrd(obj, other);
      return true;
    }
    case TTypeKind::tkFloat:
      SetPropAsString(obj, p, "2.5");
      return true;
    default:
      return false;
  }
}

inline std::string Normal(const TPropInfo* p, const std::string& text) {
  // Script texts come back without their surrounding white space and with a
  // final line break.
  if (p->PropType().Name() == "TScriptProperty") {
    size_t b = text.find_first_not_of(" \r\n\t"), e = text.find_last_not_of(" \r\n\t");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  }
  return text;
}


// Saves one action of every registered action class (each stored property
// set to a value other than its default) in every format, reads it back and
// compares; answers the number of classes and properties checked.
inline void ExpectEveryActionClassRoundTrips(int& classes, size_t& properties) {
  classes = 0;
  properties = 0;
  KestroTest::TTempFolder dir;
  for (const auto& [serializeName, cls] : TSerializationRegistry::RegisteredClasses()) {
    if (!cls->InheritsFrom(TQXAction::StaticClassInfo()) || !cls->CanCreate()) continue;
    if (cls->Implements<IRootAction>()) continue;
    ++classes;
    TRef<TQXProject> project = MakeObject<TQXProject>();
    TRef<IQXAction> action = cls->Create().As<IQXAction>();
    ASSERT_TRUE(action) << serializeName;
    IInterface* impl = action->GetImplementation();
    int seed = 0;
    std::vector<const TPropInfo*> checked;
    for (const TPropInfo* p : GetObjectTypeInfo(impl).Properties[0]) {
      if (!p->IsPublished() || !p->IsReadable() || !p->IsWritable() || !IsStoredKind(p->PropType().Kind())) continue;
      if (!SetOtherValue(impl, p, ++seed)) continue;
      if (p->IsStored(impl)) checked.push_back(p);
    }
    properties += checked.size();
    action->SetParent(project->GetActionLists()->GetStartActionList()->GetRootAction());
    for (const char* ext : {".rvp5", ".rvx5", ".rvz5", ".ksxml"}) {
      std::string file = dir.File("p" + std::string(ext));
      ASSERT_TRUE(TProjectWriterFactory::CreateWriter(file)->WriteToFile(project, file, GetDefaultFileEncoding()));
      if (std::string(ext) == ".rvx5") {
        // The project writer writes its document indented in one pass: the
        // bytes are those of the XML filer's pretty format.
        TRef<TXMLWriter> filer = MakeObject<TXMLWriter>();
        ASSERT_TRUE(filer->WriteProject(project));
        filer->SetPrettyFormat(true);
        TMemoryStream pretty;
        ASSERT_TRUE(filer->WriteToStream(pretty, nullptr));
        EXPECT_EQ(KestroTest::ReadBytes(file), std::string(pretty.View())) << serializeName;
      }
      TRef<IQXProject> back = TProjectReaderFactory::CreateReader(file)->LoadFromFile(file);
      // Every name a writer stores is one its reader knows.
      for (const TProjectLoadProblem& problem : LoadProblemsOf(back))
        ADD_FAILURE() << serializeName << " in " << ext << ": " << FormatLoadProblem(file, problem);
      TRef<IQXAction> read = back->GetActionLists()->GetStartActionList()->GetRootAction()->GetChildAction(0);
      ASSERT_TRUE(read) << serializeName << ext;
      for (const TPropInfo* p : checked)
        EXPECT_EQ(Normal(p, GetPropAsString(read->GetImplementation(), p)), Normal(p, GetPropAsString(impl, p)))
            << serializeName << "." << p->Name() << " in " << ext;
    }
  }
}

}  // namespace KestroTest::RoundTrip
