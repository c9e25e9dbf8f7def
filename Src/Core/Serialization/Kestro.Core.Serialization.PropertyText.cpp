/*
 * Turns single property values into text and back through the accessors of TPropInfo. Reading
 * chooses the accessor by the type's kind; GetPropAsString and ValueToString share OrdinalText and
 * PointSettings, so a property and a TValue holding the same number give the same text.
 * SetPropAsString goes the other way, and the kind decides whether a bad text becomes 0, changes
 * nothing or raises. GetPropertyList gives callers the properties to walk, taken from the class
 * registry.
 */
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Serialization/Kestro.Core.Serialization.SetText.h"

namespace Kestro::Core {

namespace {

// Floats are written with "." whatever the process settings say.
const TFormatSettings& PointSettings() {
  static const TFormatSettings settings = TFormatSettings::Default();
  return settings;
}

std::string CharText(int64_t code) {
  // Code 0 gives the empty text, which SetPropAsString reads back as 0. The upper bound keeps the
  // cast from dropping bits: 0x10041 would otherwise come out as 0x41, "A".
  if (code <= 0 || code > 0xFFFF) return {};
  char16_t c = static_cast<char16_t>(code);
  return Utf16ToUtf8(std::u16string_view(&c, 1));
}

// The text form of an ordinal or float value of the given type.
std::string OrdinalText(const TTypeInfo& type, int64_t v) {
  switch (type.Kind()) {
    case TTypeKind::tkChar:
      return CharText(v);
    case TTypeKind::tkEnumeration:
      return type.EnumName(v);
    case TTypeKind::tkSet:
      return TSetUtils::SetToStringQX(&type, static_cast<uint32_t>(v));
    default:
      return IntToStr(v);
  }
}

}  // namespace

std::string GetPropAsString(IInterface* instance, const TPropInfo* prop) noexcept {
  if (!instance || !prop) return {};
  // The function is noexcept, so an accessor's EPropertyError, for a write-only property say, must
  // be caught here or it would end the process.
  try {
    const TTypeInfo& type = prop->PropType();
    const TTypeKind kind = type.Kind();
    if (IsOrdinalKind(kind)) return OrdinalText(type, prop->GetOrd(instance));
    if (kind == TTypeKind::tkFloat || kind == TTypeKind::tkDateTime)
      return FloatToStr(prop->GetFloat(instance), PointSettings());
    if (kind == TTypeKind::tkString) return prop->GetStr(instance);
    if (kind == TTypeKind::tkVariant) return VarToStr(prop->GetVariant(instance));
  } catch (...) {
  }
  // String lists, classes and interfaces have no text form here.
  return {};
}

void SetPropAsString(IInterface* instance, const TPropInfo* prop, const std::string& value) {
  if (!instance || !prop) return;
  const TTypeInfo& type = prop->PropType();
  switch (type.Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkCardinal:
    case TTypeKind::tkInt64: {
      int64_t v = 0;
      // A number outside the type's range is replaced by 0, not clamped: "3000000000" parses as 64
      // bits but exceeds a maximum of 2147483647, so 0 is set.
      if (!TryStrToInt64(value, v) || v < type.MinValue() || v > type.MaxValue()) v = 0;
      prop->SetOrd(instance, v);
      return;
    }
    case TTypeKind::tkChar:
      prop->SetOrd(instance, Utf16CharAt(value, 1));
      return;
    case TTypeKind::tkEnumeration: {
      // Booleans share the kind tkEnumeration, so they are handled before the alias and name
      // lookup. A number such as "5" is stored as 1.
      if (IsBoolType(&type)) {
        bool b = false;
        if (TryStrToBool(value, b)) prop->SetOrd(instance, b ? 1 : 0);
        return;
      }
      // The alias is resolved first, so an old name reaches EnumValue as the current one. A
      // negative result means no such name.
      int64_t v = type.EnumValue(TSerializationRegistry::GetEnumValueAlias(type, value));
      if (v >= 0) prop->SetOrd(instance, v);
      return;
    }
    case TTypeKind::tkFloat:
    case TTypeKind::tkDateTime: {
      std::string text = value;
      // The text forms of the values no number holds read as 0; "-INF" too,
      // which the text form writes as well: a file holding it must load.
      if (SameTextAZ(text, "NAN") || SameTextAZ(text, "INF") || SameTextAZ(text, "-INF")) text = "0.0";
      // StrToFloat gets no settings below, so the "." is exchanged for the current separator
      // first: where that is ",", "1.5" is parsed as "1,5".
      const char sep = FormatSettings().DecimalSeparator;
      for (char& ch : text)
        if (ch == '.') ch = sep;
      // Parsing comes before the setter call, so a text that raises leaves the property as it was.
      prop->SetFloat(instance, StrToFloat(text));
      return;
    }
    case TTypeKind::tkString:
      prop->SetStr(instance, value);
      return;
    case TTypeKind::tkSet:
      prop->SetOrd(instance, TSetUtils::StringToSetQX(&type, value));
      return;
    case TTypeKind::tkStringList:
      try {
        // The property must be readable as well as writable, since its own list is fetched,
        // refilled and handed back.
        TStringList list = prop->GetStrings(instance);
        list.SetText(value);
        prop->SetStrings(instance, list);
      } catch (...) {
      }
      return;
    case TTypeKind::tkVariant:
      prop->SetVariant(instance, Variant(value));
      return;
    case TTypeKind::tkClass:
    case TTypeKind::tkInterface:
      return;
  }
}

std::string TValueUtils::ValueToString(const TValue& value) {
  if (value.IsEmpty()) return {};
  const TTypeInfo& type = *value.TypeInfo;
  const TTypeKind kind = type.Kind();
  if (IsOrdinalKind(kind)) return OrdinalText(type, value.Data.ToInt64());
  if (kind == TTypeKind::tkFloat || kind == TTypeKind::tkDateTime)
    return FloatToStr(value.Data.ToDouble(), PointSettings());
  // TPropInfo::GetValue has already stored a string list as its text, so unlike GetPropAsString
  // this gives the list's content.
  if (kind == TTypeKind::tkString || kind == TTypeKind::tkStringList || kind == TTypeKind::tkVariant)
    return VarToStr(value.Data);
  if (kind == TTypeKind::tkClass || kind == TTypeKind::tkInterface) return {};
  throw EConvertError("Unable to convert value to string " + type.Name());
}

std::vector<const TPropInfo*> GetPropertyList(IInterface* instance, bool sorted) {
  std::vector<const TPropInfo*> result;
  const TClassInfo* cls = TClassInfo::Of(instance);
  if (!cls) return result;
  // The visibility test runs on the merged list, where a redeclared property has already displaced
  // its ancestor's. One redeclared as public is therefore left out even if the ancestor publishes
  // it.
  for (const TPropInfo* p : sorted ? cls->SortedProperties() : cls->Properties())
    if (p->IsPublished()) result.push_back(p);
  return result;
}

}  // namespace Kestro::Core
