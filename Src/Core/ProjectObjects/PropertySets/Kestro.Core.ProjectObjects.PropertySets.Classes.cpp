/*
 * Implements property sets whose values are kept as text and checked or converted against a
 * declared type when they are read or written. A built-in set takes a table of names, kinds and
 * initial texts; the same table fills its value list in InternalReset and drives the typed
 * accessors that DeclareProperties publishes. Reads and writes of declared properties pass through
 * the virtual InternalGetValue and InternalSetValue, where the version links apply. A custom set
 * bypasses that list and uses a property store, which Setup must fill before values can land in
 * it. KeepValuesAsStored takes a snapshot of the current values, and RestoreStoredValues puts that
 * snapshot back on a reset.
 */
#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Classes.h"

#include <algorithm>

#include "Core/ProjectObjects/PropertySets/Kestro.Core.ProjectObjects.PropertySets.Registry.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using TPropKind = TQXPropertySetObject::TPropKind;

namespace {

// Names are not escaped, so Get_GetMemberNames can split the result again only while no name
// contains a comma.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

bool IsIntegerText(const std::string& s) {
  int32_t v = 0;
  return TryStrToInt(s, v);
}

bool IsCardinalText(const std::string& s) {
  // The ten-character limit keeps std::stoull from overflowing before the range test below.
  // "4294967295" passes, "4294967296" fails that test, and a sign, a space or an eleventh digit is
  // refused here, even if it is a leading zero.
  if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoull(s) <= 0xFFFFFFFFull;
}

bool IsBoolText(const std::string& s) {
  bool b = false;
  return TryStrToBool(s, b);
}

// One entry of a TLocalPropertyStore. The value stays text and is parsed again on each typed read,
// and text that does not parse reads as 0 or false instead of raising. The constructor checks
// nothing; TLocalPropertyStore::SetAsString tests a new value against FType before it assigns
// FValue.
class TLocalProperty : public TInterfacedObject, public IProperty {
 public:
  TLocalProperty(std::string name, int32_t type, std::string value)
      : FName(std::move(name)), FType(type), FValue(std::move(value)) {}
  std::string Get_Name() override { return FName; }
  int32_t Get_PropertyType() override { return FType; }
  std::string Get_AsString() override { return FValue; }
  int32_t Get_AsInteger() override {
    int32_t v = 0;
    return TryStrToInt(FValue, v) ? v : 0;
  }
  bool Get_AsBoolean() override {
    bool b = false;
    return TryStrToBool(FValue, b) && b;
  }
  double Get_AsFloat() override {
    double d = 0;
    // Type code 4 holds date text, which the plain float parser is not meant for, so it is parsed
    // as a date and returned as the date's numeric value.
    if (FType == 4) {
      TDateTime dt{};
      return TryStrToDateTime(FValue, dt) ? static_cast<double>(dt) : 0.0;
    }
    return TryStrToFloat(FValue, d) ? d : 0.0;
  }
  std::string FName;
  int32_t FType;
  std::string FValue;
};

}  // namespace

// --- local strings and store ------------------------------------------------

std::string TLocalStringsObject::Get_Item(int32_t index) {
  // The -1 that IndexOf returns for a missing value raises here if it is passed on unchecked.
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

// Add does not refuse duplicates, so the first match wins when a value occurs twice.
int32_t TLocalStringsObject::IndexOf(const std::string& value) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameTextAZ(FItems[i], value)) return static_cast<int32_t>(i);
  return -1;
}

// The type name is set before the value is tested, so a caller can name the expected type after a
// refusal. Code 2 with an unparsable value gives false and "Integer", while code 9 gives false and
// an empty name.
bool StoreTypeAccepts(int32_t typeCode, const std::string& value, std::string& typeText) {
  switch (typeCode) {
    case 0:
      typeText = "String";
      return true;
    case 1:
    case 2:
      typeText = "Integer";
      return IsIntegerText(value);
    case 3:
      typeText = "Boolean";
      return value.empty() || IsBoolText(value);
    case 4: {
      typeText = "DateTime";
      TDateTime dt{};
      return TryStrToDateTime(value, dt);
    }
    case 5: {
      typeText = "Float";
      double d = 0;
      return TryStrToFloat(value, d);
    }
    default:
      typeText.clear();
      return false;
  }
}

TRef<IProperty> TLocalPropertyStore::Get_Item(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

// AddProperty accepts a name that is already present. Lookups by name then find the first entry,
// and the later one can be reached by index only.
int32_t TLocalPropertyStore::IndexOf(const std::string& name) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameTextAZ(FItems[i]->Get_Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

TRef<IProperty> TLocalPropertyStore::Get_ItemByName(const std::string& name) {
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)];
}

void TLocalPropertyStore::SetAsString(int32_t index, const std::string& value) {
  // The cast relies on AddProperty being the one place that fills FItems, and it creates
  // TLocalProperty objects. Storing another IProperty implementation in the list would make this
  // cast invalid.
  auto* p = static_cast<TLocalProperty*>(Get_Item(index).Get());
  std::string typeText;
  if (!StoreTypeAccepts(p->FType, value, typeText))
    throw EPropertySetException("'" + value + "' is not a valid " + (typeText.empty() ? "value" : typeText) +
                                " value for property " + p->FName);
  // The text is stored as given once it has passed the check; it is not rewritten to a canonical
  // form as TQXPropertySetObject::SetPropertyAsString does.
  p->FValue = value;
}

void TLocalPropertyStore::SetValue(const std::string& name, const Variant& value) {
  int32_t i = IndexOf(name);
  if (i < 0) throw EPropertySetException("Property :" + name + " not found");
  SetAsString(i, value.ToString());
}

// The default is not tested against the type code, so an unfitting default is stored and reads as
// 0 or false through the typed getters. The returned reference is the stored object itself, not a
// copy.
TRef<IProperty> TLocalPropertyStore::AddProperty(const std::string& name, int32_t typeCode,
                                                 const Variant& defaultValue) {
  TRef<IProperty> p = MakeObject<TLocalProperty>(name, typeCode, defaultValue.ToString());
  FItems.push_back(p);
  return p;
}

// --- base -----------------------------------------------------------------------

KS_BEGIN_CLASS(TQXPropertySetObject, TSerializableObject)
  c.Interfaces<IPropertySet, IProjectObject, IPropertySetPrivate>();
  // Name is published here and is not a row of a property table. FindProp therefore does not find
  // it, and the lookups below test for it separately.
  c.Property("Name", &TQXPropertySetObject::Get_Name, &TQXPropertySetObject::Set_Name);
  c.Method("TypeName", &TQXPropertySetObject::TypeName, {});
  c.Method("GetPropertyAsString", &TQXPropertySetObject::GetPropertyAsString, {"APropertyName", "RaiseExceptions"});
  c.Method("HasProperty", &TQXPropertySetObject::HasProperty, {"APropertyName"});
  c.Method("SetPropertyAsString", &TQXPropertySetObject::SetPropertyAsString, {"AName", "Value", "RaiseExceptions"});
KS_END_CLASS

TQXPropertySetObject::TQXPropertySetObject() : FExcluded(MakeObject<TLocalStringsObject>()) {}

Variant TQXPropertySetObject::GetDispatchObject() {
  TRef<IInterface> self(static_cast<IPropertySet*>(this));
  if (TCoreIoC::IsRegistered<ICoreScriptingService>())
    return TCoreIoC::Resolve<ICoreScriptingService>()->GetDispatchWrapper(self, false);
  return Variant(self);
}

const std::vector<TQXPropertySetObject::TPropDef>& TQXPropertySetObject::Properties() const {
  // The result is returned by reference, so the empty list has to outlive the call.
  // TQXCustomPropertySetObject does not override this method and so declares no table properties.
  static const std::vector<TPropDef> none;
  return none;
}

// Builds one value per table row, and InternalSetValue later changes existing rows only, so a
// property missing from the table can never be stored. Each built-in constructor in a class chain
// runs this through Init, and during construction the virtual Properties call reaches the class
// under construction. A Win32 info set thus first gets 7 rows, then this clears them and builds
// all 28.
void TQXPropertySetObject::InternalReset() {
  FValues.clear();
  for (const TPropDef& p : Properties()) FValues.emplace_back(p.Name, p.Initial);
}

void TQXPropertySetObject::Loaded() {
  TSerializableObject::Loaded();
  // The call is virtual, so a custom set takes its snapshot from its store. It has to follow the
  // loading step, as a later Reset returns to whatever is current here.
  KeepValuesAsStored();
}

// The result points into a table with static lifetime. Callers pass on its Name instead of the
// caller's spelling, because overrides such as the .NET InternalSetValue compare names with exact
// letter case.
const TQXPropertySetObject::TPropDef* TQXPropertySetObject::FindProp(const std::string& name) const {
  for (const TPropDef& p : Properties())
    if (SameTextAZ(p.Name, name)) return &p;
  return nullptr;
}

// The list is handed out by Get_ExcludedProperties and can change at any time, so it is consulted
// on each call and not cached.
bool TQXPropertySetObject::IsExcluded(const std::string& name) { return FExcluded->IndexOf(name) >= 0; }

// Reads the raw text and skips InternalGetValue. The linked ProductVersion depends on this: its
// getter calls ToString, which reads the parts through here and so does not re-enter the getter.
std::string TQXPropertySetObject::Stored(const std::string& name) const {
  for (const auto& v : FValues)
    if (SameTextAZ(v.first, name)) return v.second;
  return std::string();
}

int32_t TQXPropertySetObject::StoredInt(const std::string& name) const {
  int32_t v = 0;
  return TryStrToInt(Stored(name), v) ? v : 0;
}

// The comparison is exact, so Boolean text must be in its canonical form before it is stored. That
// is why the initial values are spelled "True" and "False" and the setters go through BooleanText.
bool TQXPropertySetObject::StoredBool(const std::string& name) const { return Stored(name) == "True"; }

std::string TQXPropertySetObject::InternalGetValue(const std::string& name) { return Stored(name); }

void TQXPropertySetObject::InternalSetValue(const std::string& name, const std::string& text) {
  for (auto& v : FValues)
    if (SameTextAZ(v.first, name)) v.second = text;
}

std::string TQXPropertySetObject::GetPropertyAsString(const std::string& name, bool raiseIfMissing) {
  // Exclusion is tested first and raises even when raiseIfMissing is false; that flag covers
  // undeclared names only.
  if (IsExcluded(name)) throw EPropertySetException("Property " + name + " is excluded from this property set.");
  if (SameTextAZ(name, "Name")) return FName;
  if (const TPropDef* p = FindProp(name)) return InternalGetValue(p->Name);
  if (raiseIfMissing) throw EPropertySetException("Object does not have a property named : " + name);
  return std::string();
}

bool TQXPropertySetObject::HasProperty(const std::string& name) {
  return (SameTextAZ(name, "Name") || FindProp(name)) && !IsExcluded(name);
}

// An excluded or undeclared name is dropped without an error, whereas a value that does not fit
// its kind raises. Accepted numbers and Booleans are rewritten to canonical text, because the
// readers and StoredBool work on that form.
void TQXPropertySetObject::SetPropertyAsString(const std::string& name, const std::string& value, bool) {
  if (IsExcluded(name)) return;
  if (SameTextAZ(name, "Name")) {
    FName = value;
    return;
  }
  const TPropDef* p = FindProp(name);
  if (!p) return;
  std::string text = value;
  bool ok = true;
  switch (p->Kind) {
    case TPropKind::Integer: {
      int32_t v = 0;
      ok = TryStrToInt(value, v);
      text = std::to_string(v);
      break;
    }
    case TPropKind::Cardinal:
      ok = IsCardinalText(value);
      // Rebuilding the text from the number removes leading zeros: "007" is stored as "7".
      if (ok) text = std::to_string(std::stoull(value));
      break;
    case TPropKind::Boolean: {
      bool b = false;
      ok = TryStrToBool(value, b);
      text = BooleanText(b);
      break;
    }
    case TPropKind::String:
      break;
  }
  // A failed parse leaves a meaningless default in text, so the throw must come before the store;
  // the previous value then stays in place.
  if (!ok) throw EPropertySetException("'" + value + "' is not a valid value for property " + p->Name);
  InternalSetValue(p->Name, text);
}

// Tests a value without storing it. An empty typeText with a false result means the name is
// excluded or undeclared; a filled one means the value does not fit the type it names.
bool TQXPropertySetObject::CanAcceptValue(const std::string& name, const std::string& value, std::string& typeText) {
  typeText.clear();
  if (IsExcluded(name)) return false;
  TPropKind kind = TPropKind::String;
  if (const TPropDef* p = FindProp(name))
    kind = p->Kind;
  else if (!SameTextAZ(name, "Name"))
    return false;
  switch (kind) {
    case TPropKind::Integer:
    case TPropKind::Cardinal:
      typeText = "Integer";
      return kind == TPropKind::Integer ? IsIntegerText(value) : IsCardinalText(value);
    case TPropKind::Boolean:
      typeText = "Boolean";
      return value.empty() || IsBoolText(value);
    case TPropKind::String:
      typeText = "String";
      return true;
  }
  return false;
}

std::string TQXPropertySetObject::ToString() { throw EPropertySetException("ToString not implemented"); }

std::string TQXPropertySetObject::GetPropertyAlias(const std::string& name) {
  for (const TClassInfo* cls = TClassInfo::Of(static_cast<IPropertySet*>(this)); cls; cls = cls->Parent())
    for (const std::string& line : cls->DeclaredPropertyAliases()) {
      // A line without '=' is skipped. For "FileTypeDLL=DLL" the sign is at index 11, so the first
      // 11 characters are compared with the name and "DLL" is returned.
      const size_t eq = line.find('=');
      if (eq != std::string::npos && SameTextAZ(std::string_view(line).substr(0, eq), name)) return line.substr(eq + 1);
    }
  return name;
}

std::string TQXPropertySetObject::GetPropertyListEx(bool excludeOptions) {
  std::vector<std::string> names{"Name"};
  for (const TPropDef& p : Properties()) names.emplace_back(p.Name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept;
  for (const std::string& n : names) {
    if (IsExcluded(n)) continue;
    // FHidden affects this listing only; HasProperty and GetPropertyAsString do not look at it.
    if (std::any_of(FHidden.begin(), FHidden.end(), [&](const std::string& h) { return SameTextAZ(h, n); })) continue;
    kept.push_back(n);
  }
  if (excludeOptions) ExcludeOptions(kept);
  return Join(kept);
}

TRef<IStringsObject> TQXPropertySetObject::Get_GetMemberNames() {
  std::vector<std::string> names;
  std::string list = GetPropertyList();
  size_t start = 0;
  // The test for an empty list prevents a single empty name from being returned when there are no
  // properties. With "BuildVersion,Name" the comma is at 12, the first name is taken from 0 and
  // the next search starts at 13; it finds no comma, so the rest of the text becomes the last
  // name.
  while (!list.empty()) {
    size_t comma = list.find(',', start);
    names.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return MakeObject<TLocalStringsObject>(names);
}

// --- Win32 ------------------------------------------------------------------------

namespace {
// These rows also form the start of the table that Win32Info builds, and the info class uses their
// count to skip what its parent has already published. Initial values must be canonical text,
// since InternalReset copies them unchecked.
const std::vector<TQXPropertySetObject::TPropDef> kWin32Numbers = {
    {"MajorVersion", TPropKind::Integer, "0"},
    {"MinorVersion", TPropKind::Integer, "0"},
    {"ReleaseVersion", TPropKind::Integer, "0"},
    {"BuildVersion", TPropKind::Integer, "0"},
    {"LinkProductVersion", TPropKind::Boolean, "True"},
    {"AutoUpdateFileVersionString", TPropKind::Boolean, "True"},
    {"AutoUpdateProductVersionString", TPropKind::Boolean, "True"},
};

std::vector<TQXPropertySetObject::TPropDef> Win32Info() {
  // The parent's rows must stay first and in the same order. DeclareProperties starts at index
  // kWin32Numbers.size(), which is 7, and so begins with ProductVersion.
  std::vector<TQXPropertySetObject::TPropDef> p = kWin32Numbers;
  p.push_back({"ProductVersion", TPropKind::String, ""});
  for (const char* n : {"CompanyName", "FileDescription", "InternalName", "LegalCopyright", "LegalTrademarks",
                        "OriginalFilename", "ProductName", "CompileDate", "FileVersionString", "ProductVersionString",
                        "SpecialBuildDetails"})
    p.push_back({n, TPropKind::String, ""});
  for (const char* n : {"FileFlagDebug", "FileFlagSpecial", "FileFlagPrivate", "FileFlagPreRelease", "FileTypeDRV",
                        "FileTypeDLL", "FileTypeVXD"})
    p.push_back({n, TPropKind::Boolean, "False"});
  p.push_back({"FileSubType", TPropKind::Cardinal, "0"});
  p.push_back({"IncludeCompileDate", TPropKind::Boolean, "True"});
  return p;
}

// Each of the first four names has a partner with the prefix "File". The .NET InternalSetValue
// builds the partner's name from that prefix, so renaming one row without the other breaks the
// link silently.
const std::vector<TQXPropertySetObject::TPropDef> kDotNetNumbers = {
    {"MajorVersion", TPropKind::Integer, "0"},       {"MinorVersion", TPropKind::Integer, "0"},
    {"BuildVersion", TPropKind::Integer, "0"},       {"RevisionVersion", TPropKind::Integer, "0"},
    {"FileMajorVersion", TPropKind::Integer, "0"},   {"FileMinorVersion", TPropKind::Integer, "0"},
    {"FileBuildVersion", TPropKind::Integer, "0"},   {"FileRevisionVersion", TPropKind::Integer, "0"},
    {"LinkFileVersion", TPropKind::Boolean, "True"},
};

std::vector<TQXPropertySetObject::TPropDef> DotNetInfo() {
  std::vector<TQXPropertySetObject::TPropDef> p = kDotNetNumbers;
  for (const char* n : {"Title", "Description", "Company", "Product", "Copyright", "Trademark", "InformationalVersion"})
    p.push_back({n, TPropKind::String, ""});
  return p;
}

// Publishes the properties `defs[from...]` of class C, typed by their kind;
// the values live in the set's text table, so links apply on every path.
template <class C>
void DeclareProperties(TClassBuilder<C>& c, const std::vector<TQXPropertySetObject::TPropDef>& defs, size_t from) {
  for (size_t i = from; i < defs.size(); ++i) {
    // The accessors outlive this call and the table may be a temporary, as with Win32Info(), so
    // each lambda captures its own copy of the name. They go straight to ValueText and
    // SetValueText, which do not consult the exclusion list; an excluded property can still be
    // read and written this way.
    const std::string n = defs[i].Name;
    switch (defs[i].Kind) {
      case TPropKind::Integer:
        c.Property(
            n,
            [n](C& o) {
              int32_t v = 0;
              return TryStrToInt(o.ValueText(n), v) ? v : int32_t{0};
            },
            [n](C& o, int32_t v) { o.SetValueText(n, std::to_string(v)); });
        break;
      case TPropKind::Cardinal:
        c.Property(
            n,
            [n](C& o) {
              std::string t = o.ValueText(n);
              // The range check makes the narrowing to 32 bits lossless, and other text reads as
              // 0.
              return IsCardinalText(t) ? static_cast<uint32_t>(std::stoull(t)) : uint32_t{0};
            },
            [n](C& o, uint32_t v) { o.SetValueText(n, std::to_string(v)); });
        break;
      case TPropKind::Boolean:
        c.Property(
            n, [n](C& o) { return o.ValueText(n) == "True"; },
            [n](C& o, bool v) { o.SetValueText(n, BooleanText(v)); });
        break;
      case TPropKind::String:
        c.Property(
            n, [n](C& o) { return o.ValueText(n); }, [n](C& o, std::string v) { o.SetValueText(n, v); });
        break;
    }
  }
}

}  // namespace

KS_BEGIN_CLASS(TQXWin32VersionNumberPropertySetObject, TQXPropertySetObject)
  c.Attribute(SerializeAs("propertyset.win32.numbers"));
  DeclareProperties(c, kWin32Numbers, 0);
KS_END_CLASS

KS_BEGIN_CLASS(TQXWin32VersionInfoPropertySet, TQXWin32VersionNumberPropertySetObject)
  c.Attribute(SerializeAs("propertyset.win32.info"));
  DeclareProperties(c, Win32Info(), kWin32Numbers.size());
  // Aliases are used by GetPropertyAlias alone. FindProp does not resolve them, so asking for the
  // value of "DebugBuild" does not reach FileFlagDebug.
  c.PropertyAliases({"FileTypeDLL=DLL", "FileFlagDebug=DebugBuild", "FileFlagSpecial=SpecialBuild",
                     "FileFlagPrivate=PrivateBuild", "FileFlagPreRelease=PreReleaseBuild"});
KS_END_CLASS

KS_BEGIN_CLASS(TQXDotNetVersionNumberPropertySetObject, TQXPropertySetObject)
  c.Attribute(SerializeAs("propertyset.dotnet.numbers"));
  DeclareProperties(c, kDotNetNumbers, 0);
KS_END_CLASS

KS_BEGIN_CLASS(TQXDotNetVersionInfoPropertySetObject, TQXDotNetVersionNumberPropertySetObject)
  c.Attribute(SerializeAs("propertyset.dotnet.info"));
  DeclareProperties(c, DotNetInfo(), kDotNetNumbers.size());
KS_END_CLASS

KS_BEGIN_CLASS(TQXCustomPropertySetObject, TQXPropertySetObject)
  c.Interfaces<IQXCustomPropertySet, ISerializeAs, ICustomPropertyObject>();
  c.Property("CustomPropertySetTypeName", &TQXCustomPropertySetObject::Get_CustomPropertySetTypeName,
             &TQXCustomPropertySetObject::Set_CustomPropertySetTypeName);
KS_END_CLASS

namespace PropertySets {
// A null list is accepted, and objects that do not offer IPropertySetPrivate are skipped.
void KeepValuesAsStored(const TRef<IProjectObjectList>& objects) {
  if (!objects) return;
  for (int32_t i = 0; i < objects->Get_Count(); ++i)
    if (TRef<IPropertySetPrivate> set = objects->ProjectObjects(i).As<IPropertySetPrivate>()) set->KeepValuesAsStored();
}

void RegisterSerializableClasses() {
  // The custom class declares no SerializeAs attribute, so its name is passed explicitly here; the
  // other four carry theirs in their class blocks.
  TSerializationRegistry::RegisterClass(TQXCustomPropertySetObject::StaticClassInfo(),
                                        LowerCaseAZ(TQXCustomPropertySetObject::StaticClassInfo().Name()));
  TSerializationRegistry::RegisterClasses({&TQXWin32VersionNumberPropertySetObject::StaticClassInfo(),
                                           &TQXWin32VersionInfoPropertySet::StaticClassInfo(),
                                           &TQXDotNetVersionNumberPropertySetObject::StaticClassInfo(),
                                           &TQXDotNetVersionInfoPropertySetObject::StaticClassInfo()});
}
}  // namespace PropertySets

const std::vector<TQXPropertySetObject::TPropDef>& TQXWin32VersionNumberPropertySetObject::Properties() const {
  return kWin32Numbers;
}

std::string TQXWin32VersionNumberPropertySetObject::ToString() {
  return Stored("MajorVersion") + "." + Stored("MinorVersion") + "." + Stored("ReleaseVersion") + "." +
         Stored("BuildVersion");
}

void TQXWin32VersionNumberPropertySetObject::ExcludeOptions(std::vector<std::string>& names) {
  // Exact comparison is enough because GetPropertyListEx takes the names from the table. A new
  // option property has to be added here as well, or it stays in lists that should leave options
  // out.
  std::erase_if(names, [](const std::string& n) {
    return n == "LinkProductVersion" || n == "AutoUpdateFileVersionString" || n == "AutoUpdateProductVersionString";
  });
}

TQXWin32VersionInfoPropertySet::TQXWin32VersionInfoPropertySet() {
  FHidden = {"DLL", "DebugBuild", "SpecialBuild", "PrivateBuild", "PreReleaseBuild"};
  // The parent constructor has already run Init with its own shorter table, so it must run again
  // here to add the info rows and take a new snapshot.
  Init();
}

const std::vector<TQXPropertySetObject::TPropDef>& TQXWin32VersionInfoPropertySet::Properties() const {
  static const std::vector<TPropDef> props = Win32Info();
  return props;
}

std::string TQXWin32VersionInfoPropertySet::InternalGetValue(const std::string& name) {
  // While the link is on, ProductVersion reads as the joined version numbers and its own stored
  // text is left untouched. Text written to it in that time is kept and shows again once
  // LinkProductVersion is off.
  if (name == "ProductVersion" && StoredBool("LinkProductVersion")) return ToString();
  return TQXWin32VersionNumberPropertySetObject::InternalGetValue(name);
}

// --- .NET -------------------------------------------------------------------------

const std::vector<TQXPropertySetObject::TPropDef>& TQXDotNetVersionNumberPropertySetObject::Properties() const {
  return kDotNetNumbers;
}

std::string TQXDotNetVersionNumberPropertySetObject::ToString() {
  return Stored("MajorVersion") + "." + Stored("MinorVersion") + "." + Stored("BuildVersion") + "." +
         Stored("RevisionVersion");
}

void TQXDotNetVersionNumberPropertySetObject::InternalSetValue(const std::string& name, const std::string& text) {
  TQXPropertySetObject::InternalSetValue(name, text);
  // The link is read after the value is stored, so writing LinkFileVersion itself takes effect at
  // once but copies nothing. Only later writes are mirrored: with the link on, setting
  // BuildVersion to 5 also sets FileBuildVersion to 5, while writing FileBuildVersion leaves
  // BuildVersion alone.
  if (!StoredBool("LinkFileVersion")) return;
  for (const char* n : {"MajorVersion", "MinorVersion", "BuildVersion", "RevisionVersion"})
    if (name == n) TQXPropertySetObject::InternalSetValue(std::string("File") + n, text);
}

const std::vector<TQXPropertySetObject::TPropDef>& TQXDotNetVersionInfoPropertySetObject::Properties() const {
  static const std::vector<TPropDef> props = DotNetInfo();
  return props;
}

// --- custom -------------------------------------------------------------------------

void TQXCustomPropertySetObject::Setup(const TRef<IQXUserPropertySetDef>& definition) {
  // The definition must not be null. Clearing first lets a set be rebuilt when its type is loaded
  // again, with each property back at its default. FStoredStoreValues is left alone, so a later
  // Reset can bring the snapshot values back by name.
  FStore->Clear();
  for (int32_t i = 0; i < definition->GetPropertyCount(); ++i) {
    TRef<IQXUserActionPropertyDef> p = definition->GetProperty(i);
    // A property type's ordinal is its property-store type code.
    FStore->AddProperty(p->GetName(), static_cast<int32_t>(p->GetPropertyType()), Variant(p->GetDefaultValue()));
  }
  FTypeName = definition->GetTypeName();
  FSerializeName = definition->GetQualifiedTypeName();
  FHasDefinition = true;
  FUnknownValues.clear();
}

// The registry may be absent or may not know the type, and both cases fall through to the last
// line. Setup replaces FTypeName with the definition's own name.
void TQXCustomPropertySetObject::Set_CustomPropertySetTypeName(const std::string& value) {
  FTypeName = value;
  if (TRef<IQXPropertySetTypeRegistry> registry = TPropertySetServices::TypeRegistry())
    if (TRef<IQXUserPropertySetDef> def = registry->GetCustomPropertySetDef(value)) {
      Setup(def);
      return;
    }
  // Without a definition the serialize name is derived from the type name. A set that already has
  // a definition keeps the qualified name that Setup gave it.
  if (!FHasDefinition) FSerializeName = CustomPropertySetSerializeName(value);
}

void TQXCustomPropertySetObject::UpdateProperty(const std::string& name, const std::string& value) {
  int32_t i = FStore->IndexOf(name);
  if (i >= 0) {
    // An existing property still checks its type, so text that does not fit raises here.
    FStore->SetAsString(i, value);
    return;
  }
  if (FHasDefinition) return;  // the type no longer has this property
  // A repeated name overwrites the earlier text, so WriteProperties writes each kept name once.
  for (auto& v : FUnknownValues)
    if (SameTextAZ(v.first, name)) {
      v.second = value;
      return;
    }
  FUnknownValues.emplace_back(name, value);
}

// Values are recorded by name and not by position, because Setup may rebuild the store with other
// properties or another order. FUnknownValues takes no part in the snapshot or the restore.
void TQXCustomPropertySetObject::KeepValuesAsStored() {
  FStoredStoreValues.clear();
  for (int32_t i = 0; i < FStore->Get_Count(); ++i) {
    TRef<IProperty> p = FStore->Get_Item(i);
    FStoredStoreValues.emplace_back(p->Get_Name(), p->Get_AsString());
  }
}

void TQXCustomPropertySetObject::RestoreStoredValues() {
  for (const auto& [name, value] : FStoredStoreValues) {
    int32_t i = FStore->IndexOf(name);
    if (i < 0) continue;  // the type no longer has this property
    // The check comes before SetAsString because that call raises on a bad value and would leave
    // the remaining properties unrestored. Properties that are not in the snapshot keep their
    // current value.
    std::string typeText;
    // A value the property's (reloaded) type no longer accepts stays as it is.
    if (StoreTypeAccepts(FStore->Get_Item(i)->Get_PropertyType(), value, typeText)) FStore->SetAsString(i, value);
  }
}

void TQXCustomPropertySetObject::WriteProperties(const TRef<ICustomPropertyWriter>& writer) {
  for (int32_t i = 0; i < FStore->Get_Count(); ++i) {
    TRef<IProperty> p = FStore->Get_Item(i);
    int32_t code = p->Get_PropertyType();
    // The bounds test guards the table lookup; a code outside 0 to 5 is written as a string.
    TCustomPropType kind = code >= 0 && code < 6 ? ConstToXMLPropType[code] : ptString;
    writer->WriteProperty(p->Get_Name(), kind, p->Get_AsString());
  }
  for (const auto& v : FUnknownValues) writer->WriteProperty(v.first, ptString, v.second);
}

// Does not return, so callers can use the property or index after it without a further check. It
// throws Exception where the base set throws EPropertySetException, so code that handles both
// kinds of set must allow for both.
void TQXCustomPropertySetObject::NotFound(const std::string& name, bool withSetName) {
  throw Exception("Property :" + name + " not found" + (withSetName ? " on PropertySet : " + Get_Name() : ""));
}

std::string TQXCustomPropertySetObject::GetPropertyAsString(const std::string& name, bool raiseIfMissing) {
  // Only the store is searched. Unlike the base set, Name gets no special treatment and the
  // exclusion list is not consulted.
  if (TRef<IProperty> p = FStore->Get_ItemByName(name)) return p->Get_AsString();
  if (raiseIfMissing) NotFound(name, true);
  return std::string();
}

void TQXCustomPropertySetObject::SetPropertyAsString(const std::string& name, const std::string& value,
                                                     bool raiseIfMissing) {
  int32_t i = FStore->IndexOf(name);
  if (i < 0) {
    if (raiseIfMissing) NotFound(name, true);
    return;
  }
  // A value that does not fit the type raises here whatever raiseIfMissing says; the flag covers
  // missing names only.
  FStore->SetAsString(i, value);
}

bool TQXCustomPropertySetObject::CanAcceptValue(const std::string& name, const std::string& value,
                                                std::string& typeText) {
  typeText.clear();
  TRef<IProperty> p = FStore->Get_ItemByName(name);
  return p && StoreTypeAccepts(p->Get_PropertyType(), value, typeText);
}

// Names come in store order, unsorted, and the argument has no effect.
std::string TQXCustomPropertySetObject::GetPropertyListEx(bool) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < FStore->Get_Count(); ++i) names.push_back(FStore->Get_Item(i)->Get_Name());
  return Join(names);
}

int32_t TQXCustomPropertySetObject::GetIDOfName(const std::string& name) {
  // Fixed members are looked up first, so a store property with the same name as one of them
  // cannot be reached by name here. Store properties get 10 plus their index: the third one, at
  // index 2, has ID 12. An ID held across a call to Setup may afterwards mean another property.
  int32_t id = FindDispatchID(PropertySetDispatch::CustomSetMembers(), name);
  if (id >= 0) return id;
  int32_t i = FStore->IndexOf(name);
  return i < 0 ? -1 : 10 + i;
}

bool TQXCustomPropertySetObject::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  // A missing argument reads as an empty string, so a call with too few arguments does not index
  // past the end of args.
  auto arg = [&](size_t i) { return i < args.size() ? args[i].ToString() : std::string(); };
  switch (dispID) {
    case 0:
      result = Variant(FStore->IndexOf(arg(0)) >= 0);
      return true;
    case 1: {
      TRef<IProperty> p = FStore->Get_ItemByName(arg(0));
      if (!p) NotFound(arg(0), false);
      result = Variant(p->Get_AsString());
      return true;
    }
    case 2: {
      int32_t i = FStore->IndexOf(arg(0));
      if (i < 0) NotFound(arg(0), false);
      FStore->SetAsString(i, arg(1));
      return true;
    }
    case 3:
      result = Variant(GetPropertyListEx(false));
      return true;
    case 4:
      result = Variant(FTypeName);
      return true;
    default:
      // With three properties the IDs 10 to 12 are valid; 13 fails the count test and returns
      // false, as do 5 to 9. A date, type code 4, has no case of its own and is returned as text.
      if (dispID >= 10 && dispID - 10 < FStore->Get_Count()) {
        TRef<IProperty> p = FStore->Get_Item(dispID - 10);
        switch (p->Get_PropertyType()) {
          case 1:
          case 2:
            result = Variant(p->Get_AsInteger());
            break;
          case 3:
            result = Variant(p->Get_AsBoolean());
            break;
          case 5:
            result = Variant(p->Get_AsFloat());
            break;
          default:
            result = Variant(p->Get_AsString());
        }
        return true;
      }
      return false;
  }
}

bool TQXCustomPropertySetObject::InvokePropertyPut(int32_t dispID, const Variant& value) {
  // Fixed members cannot be assigned, so their IDs return false. An exception from SetAsString is
  // a different outcome: the property exists but the value does not fit its type.
  if (dispID < 10 || dispID - 10 >= FStore->Get_Count()) return false;
  FStore->SetAsString(dispID - 10, value.ToString());
  return true;
}

}  // namespace Kestro::Core
