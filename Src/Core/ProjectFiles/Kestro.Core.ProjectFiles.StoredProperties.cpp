/*
 * Walks an object's published properties and hands the storable ones to a callback as name, text
 * and kind. For the way back it finds a property by its stored name, deciphers its text and words
 * the reports about values, names and children that did not fit. A writer calls
 * ForEachStoredProperty and decides the layout itself; a reader asks FindReadableProperty first,
 * then checks or deciphers the value, and passes a finished child to AddReadChild. The functions
 * keep no state of their own, but deciphered texts go to TSecretTexts.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.StoredProperties.h"

#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

const TPropInfo* FindReadableProperty(const TClassInfo* cls, std::string_view name) {
  // Property names are unique with letter case ignored, so the first match
  // is the only one.
  const TPropInfo* p = cls ? cls->FindProperty(name) : nullptr;
  // IsReadable and IsStored are not asked here, so a value that ForEachStoredProperty would leave
  // out is still accepted when a document holds it.
  return p && p->IsPublished() && p->IsWritable() ? p : nullptr;
}

void ForEachStoredProperty(IInterface* object, TCryptoAlgorithm algorithm, const TStoredPropertyProc& proc) {
  TRttiCacheItem info = GetObjectTypeInfo(object);
  for (const TPropInfo* p : *info.Properties) {
    if (!p->IsPublished() || !p->IsReadable() || !p->IsWritable() || !p->IsStored(object)) continue;
    const TTypeInfo& type = p->PropType();
    switch (type.Kind()) {
      case TTypeKind::tkString: {
        std::string value = p->GetStr(object);
        // Tested before enciphering, so an empty secret is left out instead of being stored as
        // cipher text.
        if (value.empty()) break;
        if (type.Name() == "TScriptProperty") {
          proc(p->Name(), value, TStoredValueKind::svScript);
          break;
        }
        if (const SerializeEncrypted* enc = p->Attribute<SerializeEncrypted>())
          value = enc->Password().empty() ? TCryptoUtils::EncryptString(algorithm, value)
                                          : TCryptoUtils::EncryptStringWithKey(algorithm, value, enc->Password());
        proc(p->Name(), value, TStoredValueKind::svPlain);
        break;
      }
      case TTypeKind::tkStringList: {
        std::string text = p->GetStrings(object).Text();
        if (!text.empty()) proc(p->Name(), text, TStoredValueKind::svStringList);
        break;
      }
      case TTypeKind::tkInteger:
      case TTypeKind::tkCardinal:
      case TTypeKind::tkChar:
      case TTypeKind::tkEnumeration: {
        // A property without a declared default is written whatever its value. With a declared
        // default of 5, a value of 5 is skipped and 6 is written.
        if (p->HasDefault() && p->GetOrd(object) == p->Default()) break;
        std::string value = GetPropAsString(object, p);
        if (IsBoolType(&type)) value = LowerCaseAZ(value);
        proc(p->Name(), value, TStoredValueKind::svPlain);
        break;
      }
      // These kinds have no default test, so a zero is handed on too.
      case TTypeKind::tkInt64:
      case TTypeKind::tkFloat:
      case TTypeKind::tkDateTime:
      case TTypeKind::tkSet:
        proc(p->Name(), GetPropAsString(object, p), TStoredValueKind::svPlain);
        break;
      default:
        break;  // variants and objects are not stored
    }
  }
}

namespace {

// The inner try covers a wrong algorithm: only an ECryptoError with the attribute's own key leads
// to the Blowfish attempt. The outer try turns a second failure, or one with the default key, into
// an empty string, so one bad value does not stop the load.
std::string Decipher(const SerializeEncrypted& attribute, TCryptoAlgorithm algorithm, const std::string& value) {
  try {
    if (attribute.Password().empty()) return TCryptoUtils::DecryptString(algorithm, value);
    try {
      return TCryptoUtils::DecryptStringWithKey(algorithm, value, attribute.Password());
    } catch (const ECryptoError&) {
      return TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm::Blowfish, value, attribute.Password());
    }
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

std::string DecryptStoredValue(const SerializeEncrypted& attribute, TCryptoAlgorithm algorithm,
                               const std::string& value) {
  std::string plain = Decipher(attribute, algorithm, value);
  TSecretTexts::Add(plain);  // an enciphered property holds a secret: no message shows it
  return plain;
}

std::string UnknownValueProblem(const TPropInfo* prop, const std::string& value) {
  const TTypeInfo& type = prop->PropType();
  if (type.Kind() != TTypeKind::tkEnumeration) return {};
  // Booleans are judged by TryStrToBool and not by their enumeration names, so the spellings it
  // accepts raise no report.
  if (IsBoolType(&type)) {
    bool b = false;
    if (TryStrToBool(value, b)) return {};
  } else if (type.EnumValue(value) >= 0) {
    return {};
  }
  // The valid values are named, so that a slip can be put right from the
  // message alone.
  std::string values;
  if (IsBoolType(&type)) {
    values = "True, False";
  } else {
    // The separator goes before each name but the first: names Low and High give "Low, High".
    for (const std::string& name : type.EnumNames()) values += (values.empty() ? "" : ", ") + name;
  }
  return "the value \"" + value + "\" of " + prop->Name() + " names no value of " + type.Name() + " (" + values +
         "); the property keeps its default";
}

std::string UnknownPropertyProblem(const std::string& name, const TClassInfo* cls) {
  std::string owner;
  if (cls) {
    const SerializeAs* as = cls->Attribute<SerializeAs>();
    // The SerializeAs name is preferred to the class name.
    owner = " of " + (as ? as->Name() : cls->Name());
  }
  return "unknown property \"" + name + "\"" + owner + ": its value was not loaded";
}

void AddReadChild(const TRef<ISerializable>& parent, const TRef<ISerializable>& child, const std::string& childName,
                  int32_t line, const std::string& parentName, int32_t parentLine, const TRef<IQXProject>& project) {
  // Refusal is seen by comparing this count before and after AddChildObject: 3 and then 4 means
  // the child was refused, 3 and 3 that it was taken. Nothing else may add children between the
  // two reads.
  const uint64_t refused = RefusedChildObjects();
  parent->AddChildObject(child);
  if (RefusedChildObjects() == refused) return;
  if (TRef<IQXProjectLoadProblems> problems = project ? project.As<IQXProjectLoadProblems>() : nullptr)
    problems->AddRefusedChild(line, "\"" + childName + "\" is no object that \"" + parentName + "\" (begun on line " +
                                        std::to_string(parentLine) + ") takes: it is left out");
}

std::string ClassNameOf(IInterface* obj) {
  if (const TClassInfo* cls = TClassInfo::Of(obj)) return cls->Name();
  if (auto* o = dynamic_cast<TInterfacedObject*>(obj)) return o->ClassName();
  return "TObject";
}

}  // namespace Kestro::Core
