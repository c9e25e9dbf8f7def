/*
 * Gives an options page whose set of properties is decided at run time. Setting the type ID looks
 * up a definition, takes title and category from it and adds its properties, with their defaults,
 * to the page's property store. Loading, saving and the modified check then walk that store by
 * index and choose the stored form by type code. The ID has to be set before loading, because an
 * empty store gives the load nothing to look for.
 */
#include "Core/Options/Kestro.Core.Options.Custom.h"

#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStoreBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXUserOptionsObject, TQXOptionsObject)
  c.Interfaces<IQXCustomOptionsObject, ICustomOptionsObjectConfigure>();
// No properties are listed here, because the values sit in the property store and not in fields.
KS_END_CLASS

namespace {

const char kNewLineText[] = "##_1310_##";

// Type codes of the property store.
constexpr int32_t kString = 0, kStrings = 1, kInteger = 2, kBoolean = 3, kDateTime = 4, kDouble = 5;

// Masking drops higher bits, so 0x81 counts as 1, and leaves 0 to 127. The code is thus never
// negative, and callers need only test it against kDouble, the highest known code.
int32_t TypeCode(IProperty& property) { return property.Get_PropertyType() & 0x7F; }

bool IsText(int32_t code) { return code == kString || code == kStrings; }

}  // namespace

TQXUserOptionsObject::TQXUserOptionsObject() : FPropertyStore(CoPropertyStoreImpl::Create()) {}

HRESULT TQXUserOptionsObject::QueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IID_IDispatch && FPropertyStore) return FPropertyStore->QueryInterface(iid, obj);
  return TQXOptionsObject::QueryInterface(iid, obj);
}

std::string TQXUserOptionsObject::EscapeNewLines(const std::string& value) {
  return SuperFastStringReplace(value, "\r\n", kNewLineText, TReplaceFlag::rfReplaceAll);
}

std::string TQXUserOptionsObject::UnescapeNewLines(const std::string& value) {
  return SuperFastStringReplace(value, kNewLineText, "\r\n", TReplaceFlag::rfReplaceAll);
}

// The ID is kept even when no definition is found, so GetOptionTypeID still answers with it.
void TQXUserOptionsObject::SetOptionTypeID(const std::string& value) {
  FOptionTypeID = value;
  FOptionDef = TCoreCustomActions::Services()->GetOptionsDef(value);
  if (!FOptionDef) return;
  FName = FOptionDef->GetOptionTitle();
  FCategory = FOptionDef->GetCategory();
  auto builder = FPropertyStore.As<IPropertyStoreBuilder>();
  if (!builder) return;
  for (int32_t i = 0; i < FOptionDef->GetPropertyCount(); ++i) {
    TRef<IQXUserActionPropertyDef> def = FOptionDef->GetProperty(i);
    if (!def) continue;
    // The default added here is what a property keeps when the options file has no value for it,
    // since LoadOptions skips absent values.
    builder->AddProperty(def->GetName(), static_cast<int32_t>(def->GetPropertyType()),
                         Variant(def->GetDefaultValue()));
  }
}

bool TQXUserOptionsObject::IsEncrypted(const std::string& propertyName) {
  if (!FOptionDef) return false;
  TRef<IQXUserActionPropertyDef> def = FOptionDef->FindProperty(propertyName);
  return def && def->GetEncrypted();
}

// Undoes SaveOptions in reverse order: decipher first, then restore the line breaks. Both callers
// check ValueExists beforehand, so the fallbacks given to the reader are not the defaults of
// absent values.
Variant TQXUserOptionsObject::ReadValue(IQXOptionsReader& reader, const std::string& name, int32_t typeCode,
                                        bool encrypted) {
  switch (typeCode) {
    case kString:
    case kStrings: {
      std::string text = reader.ReadString(name, "");
      if (encrypted) {
        try {
          text = DecryptString(text);
        } catch (const std::exception& e) {
          // One damaged value must not keep the other values and pages from
          // loading: it reads as empty, and the diagnostics log says which.
          TDiagnostics::_Log()->Warn("The enciphered value \"" + name + "\" of the options page \"" + FName +
                                     "\" cannot be deciphered and reads as empty: " + ExceptionMessage(e));
          // The failed call assigned nothing, so `text` still holds the enciphered form and would
          // otherwise be returned as the value.
          text.clear();
        }
      }
      return Variant(UnescapeNewLines(text));
    }
    case kInteger:
      return Variant(reader.ReadInteger(name, 0));
    case kBoolean:
      return Variant(reader.ReadBool(name, true));
    case kDateTime:
      return Variant::FromDate(reader.ReadDateTime(name, Now()));
    case kDouble:
      return Variant(reader.ReadFloat(name, 0));
    default:
      return Variant();
  }
}

void TQXUserOptionsObject::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  for (int32_t i = 0; i < FPropertyStore->Get_Count(); ++i) {
    TRef<IProperty> property = FPropertyStore->Get_Item(i);
    std::string name = property->Get_Name();
    int32_t code = TypeCode(*property);
    // On a reload an absent value leaves whatever the store holds at that time, not the
    // definition's default.
    if (code > kDouble || !reader->ValueExists(name)) continue;
    FPropertyStore->SetValue(name, ReadValue(*reader, name, code, IsText(code) && IsEncrypted(name)));
  }
}

void TQXUserOptionsObject::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::SaveOptions(writer);
  for (int32_t i = 0; i < FPropertyStore->Get_Count(); ++i) {
    TRef<IProperty> property = FPropertyStore->Get_Item(i);
    std::string name = property->Get_Name();
    switch (TypeCode(*property)) {
      case kString:
      case kStrings: {
        std::string text = EscapeNewLines(property->Get_AsString());
        if (IsEncrypted(name)) text = EncryptString(text);
        writer->WriteString(name, text);
        break;
      }
      case kInteger:
        writer->WriteInteger(name, property->Get_AsInteger());
        break;
      case kBoolean:
        writer->WriteBool(name, property->Get_AsBoolean());
        break;
      case kDateTime:
        writer->WriteDateTime(name, property->Get_AsFloat());
        break;
      case kDouble:
        writer->WriteFloat(name, property->Get_AsFloat());
        break;
      default:
        break;
    }
  }
}

// Compares with the file instead of relying on a modified mark, because a script can change the
// store directly without passing through a setter of this page.
bool TQXUserOptionsObject::IsModified() {
  for (int32_t i = 0; i < FPropertyStore->Get_Count(); ++i) {
    TRef<IProperty> property = FPropertyStore->Get_Item(i);
    std::string name = property->Get_Name();
    int32_t code = TypeCode(*property);
    if (code > kDouble) return true;  // never stored
    TRef<IQXOptionsReader> reader = NewOptionsReader(FCustomOptionType);
    reader->SetKey(FName, false);
    if (!reader->ValueExists(name)) return true;
    // Goes through the same decoding as a load, so an enciphered value that cannot be read
    // compares as empty text.
    Variant stored = ReadValue(*reader, name, code, IsText(code) && IsEncrypted(name));
    switch (code) {
      case kString:
      case kStrings:
        if (stored.ToString() != property->Get_AsString()) return true;
        break;
      case kInteger:
        if (stored.ToInt64() != property->Get_AsInteger()) return true;
        break;
      case kBoolean:
        if (stored.ToBoolean() != property->Get_AsBoolean()) return true;
        break;
      default:
        // Only date-time and float arrive here, as higher codes returned above; they are compared
        // as exact doubles.
        if (stored.ToDouble() != property->Get_AsFloat()) return true;
        break;
    }
  }
  return false;
}

}  // namespace Kestro::Core
