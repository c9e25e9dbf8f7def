/*
 * Gives scripts one string-list object, whether the lines live in a list of their own or in a
 * property of another object. A scripted call lands on TStrings_Wrapper or on one of the indexed
 * accessors, which fetches the list through Lines(), works on it and, after changing the lines,
 * calls Changed() so that a property-backed list can store them. RegisterWrappers ties the wrapper
 * to the reflected TStrings class and has to run before scripts can use lists this way.
 */
#include "Core/Scripting/Kestro.Core.Scripting.StringsWrapper.h"

#include <mutex>

#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core {

namespace ScriptObjects {
// The parent links matter here: the wrapper is registered for TStrings alone and reaches
// TStringList and TPropertyStrings because they are declared as its descendants.
KS_BEGIN_CLASS(TStrings, TInterfacedObject)
  c.Interfaces<IStringListAccess>();
KS_END_CLASS

KS_BEGIN_CLASS(TStringList, TStrings)
KS_END_CLASS
}  // namespace ScriptObjects

namespace {

// The lines of a property: read afresh for every use, written back after
// every change.
class TPropertyStrings : public ScriptObjects::TStrings {
  KS_REFLECT(TPropertyStrings)
  TPropertyStrings(TRef<IInterface> instance, const TPropInfo& prop) : FInstance(std::move(instance)), FProp(prop) {}
  ::Kestro::Core::TStringList& Lines() override {
    // Each call overwrites FLines, so an edit must be made on the reference from a single Lines()
    // call and followed by Changed(). Calling Lines() again in between would reload the property
    // and drop the edit.
    FLines = FProp.GetStrings(FInstance.Get());
    return FLines;
  }
  // Writes back the copy that the last Lines() call loaded, including the edits made to it since.
  void Changed() override { FProp.SetStrings(FInstance.Get(), FLines); }

 private:
  // The counted reference keeps the owner of the property alive while a script still holds the
  // list. FProp is a plain reference, so the property description must outlive this object.
  TRef<IInterface> FInstance;
  const TPropInfo& FProp;
};

KS_BEGIN_CLASS(TPropertyStrings, ScriptObjects::TStrings)
KS_END_CLASS

TStrings_Wrapper& WrapperOf(IInterface* instance) {
  // The accessors receive the wrapper itself, not the wrapped list, because a TBaseWrapper is its
  // own instance. A null or foreign instance makes the cast yield null and raises; the bridge
  // reports that to the script as an error.
  auto* w = dynamic_cast<TStrings_Wrapper*>(instance);
  if (!w) throw EInvalidOperation("Not a string list");
  return *w;
}

int32_t IndexArg(const Variant& index) { return index.ToInteger(); }

class TTStringsPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(IInterface* instance, const Variant& index) override {
    return Variant(WrapperOf(instance).Lines().Strings(IndexArg(index)));
  }
  void SetValue(IInterface* instance, const Variant& index, const Variant& value) override {
    TStrings_Wrapper& w = WrapperOf(instance);
    w.Lines().Put(IndexArg(index), value.ToString());
    w.Changed();
  }
  // Makes this the default member, DISPID 0, so a script can write list(0) instead of
  // list.Strings(0).
  bool IsDefault() const override { return true; }
};

class TTValuesPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(IInterface* instance, const Variant& index) override {
    // The index is a name here, not a position: it is converted to text, so Values(5) looks up the
    // name "5".
    return Variant(WrapperOf(instance).Lines().Values(index.ToString()));
  }
  void SetValue(IInterface* instance, const Variant& index, const Variant& value) override {
    TStrings_Wrapper& w = WrapperOf(instance);
    w.Lines().SetValue(index.ToString(), value.ToString());
    w.Changed();
  }
};

class TNamesPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(IInterface* instance, const Variant& index) override {
    return Variant(WrapperOf(instance).Lines().Names(IndexArg(index)));
  }
  // Names are read-only: a write does nothing.
  void SetValue(IInterface*, const Variant&, const Variant&) override {}
};

class TTValueFromIndexPropertyAccessor : public TIndexedPropertyAccessor {
 public:
  Variant GetValue(IInterface* instance, const Variant& index) override {
    return Variant(WrapperOf(instance).Lines().ValueFromIndex(IndexArg(index)));
  }
  void SetValue(IInterface* instance, const Variant& index, const Variant& value) override {
    TStrings_Wrapper& w = WrapperOf(instance);
    // Takes a position, unlike Values, and replaces the value part of the line found there.
    w.Lines().SetValueFromIndex(IndexArg(index), value.ToString());
    w.Changed();
  }
};

// The registry takes a plain function pointer that returns the base type, so each accessor class
// gets its own instantiation of this template. Every call makes a new accessor owned by the
// caller.
template <class A>
std::unique_ptr<TIndexedPropertyAccessor> MakeAccessor() {
  return std::make_unique<A>();
}

// Single characters travel to and from scripts as strings, with the empty string standing for
// '\0'. Setting the delimiter to ";," keeps only ';', and a quote character set to "" is stored as
// '\0' and read back as "".
char FirstChar(const std::string& s) { return s.empty() ? '\0' : s[0]; }
std::string CharText(char c) { return c ? std::string(1, c) : std::string(); }

}  // namespace

TRef<IInterface> MakePropertyStrings(IInterface* instance, const TPropInfo& prop) {
  // The temporary returned by MakeObject lives until the end of the statement, so the result takes
  // its reference while the object is still held. The cast selects one IInterface base for the
  // conversion.
  return TRef<IInterface>(static_cast<IStringListAccess*>(MakeObject<TPropertyStrings>(TRef<IInterface>(instance), prop).Get()));
}

// The member list goes to the base, which numbers the wrapper's own reflected members; the wrapped
// list is kept separately in FList.
TStrings_Wrapper::TStrings_Wrapper(TMemberList& ownMembers, TRef<IStringListAccess> list, bool ownsObject)
    : TBaseWrapper(ownMembers), FList(std::move(list)), FOwnsObject(ownsObject) {}

// The methods that alter lines share this order: edit first, then Changed(). If the edit throws,
// Changed() is not reached and nothing is stored.
void TStrings_Wrapper::Add(const std::string& s) {
  Lines().Add(s);
  Changed();
}
void TStrings_Wrapper::Clear() {
  Lines().Clear();
  Changed();
}
void TStrings_Wrapper::Delete(int32_t index) {
  Lines().Delete(index);
  Changed();
}
void TStrings_Wrapper::Insert(int32_t index, const std::string& s) {
  Lines().Insert(index, s);
  Changed();
}
int32_t TStrings_Wrapper::IndexOf(const std::string& s) { return Lines().IndexOf(s); }
int32_t TStrings_Wrapper::IndexOfName(const std::string& name) { return Lines().IndexOfName(name); }
int32_t TStrings_Wrapper::GetCount() { return Lines().Count(); }
std::string TStrings_Wrapper::GetText() { return Lines().Text(); }
void TStrings_Wrapper::SetText(const std::string& value) {
  Lines().SetText(value);
  Changed();
}
std::string TStrings_Wrapper::GetCommaText() { return Lines().CommaText(); }
void TStrings_Wrapper::SetCommaText(const std::string& value) {
  Lines().SetCommaText(value);
  Changed();
}
std::string TStrings_Wrapper::GetDelimitedText() { return Lines().DelimitedText(); }
void TStrings_Wrapper::SetDelimitedText(const std::string& value) {
  Lines().SetDelimitedText(value);
  Changed();
}
std::string TStrings_Wrapper::GetDelimiter() { return CharText(Lines().Delimiter()); }
void TStrings_Wrapper::SetDelimiter(const std::string& value) { Lines().SetDelimiter(FirstChar(value)); }
std::string TStrings_Wrapper::GetLineBreak() { return Lines().LineBreak(); }
void TStrings_Wrapper::SetLineBreak(const std::string& value) { Lines().SetLineBreak(value); }
std::string TStrings_Wrapper::GetNameValueSeparator() { return CharText(Lines().NameValueSeparator()); }
void TStrings_Wrapper::SetNameValueSeparator(const std::string& value) {
  Lines().SetNameValueSeparator(FirstChar(value));
}
std::string TStrings_Wrapper::GetQuoteChar() { return CharText(Lines().QuoteChar()); }
void TStrings_Wrapper::SetQuoteChar(const std::string& value) { Lines().SetQuoteChar(FirstChar(value)); }

KS_BEGIN_CLASS(TStrings_Wrapper, TInterfacedObject)
  using W = TStrings_Wrapper;
  // Its methods are scripted whatever filter first asks for its members.
  c.Attribute(ExposeMethodsAttribute(/*includeInherited=*/false, /*exposePublic=*/true, /*exposePublished=*/true, ""));
  c.Interfaces<IStringListAccess>();
  c.Method("Add", &W::Add, {"S"});
  c.Method("Clear", &W::Clear, {});
  c.Method("Delete", &W::Delete, {"Index"});
  c.Method("Insert", &W::Insert, {"Index", "S"});
  c.Method("IndexOf", &W::IndexOf, {"S"});
  c.Method("IndexOfName", &W::IndexOfName, {"Name"});
  // No setter is given, so scripts can only read Count. Strings, Values, Names and ValueFromIndex
  // take an index and are therefore added as accessors in RegisterWrappers.
  c.Property("Count", &W::GetCount);
  c.Property("Text", &W::GetText, &W::SetText);
  c.Property("CommaText", &W::GetCommaText, &W::SetCommaText);
  c.Property("DelimitedText", &W::GetDelimitedText, &W::SetDelimitedText);
  c.Property("Delimiter", &W::GetDelimiter, &W::SetDelimiter);
  c.Property("LineBreak", &W::GetLineBreak, &W::SetLineBreak);
  c.Property("NameValueSeparator", &W::GetNameValueSeparator, &W::SetNameValueSeparator);
  c.Property("QuoteChar", &W::GetQuoteChar, &W::SetQuoteChar);
KS_END_CLASS

void RegisterWrappers() {
  // Repeated or concurrent calls register once, and later callers wait until the first has
  // finished. If the registration throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    const TClassInfo& wrapperClass = TStrings_Wrapper::StaticClassInfo();
    TDispatchWrapperRegistry::RegisterWrapper(
        ScriptObjects::TStrings::StaticClassInfo(),
        TDispatchWrapperClass{&wrapperClass, [](const TRef<IInterface>& instance, TMemberList& own, bool owns) {
                                // Being a TStrings descendant is not enough: the instance must
                                // also answer for IStringListAccess, otherwise no wrapper is made
                                // and the call raises.
                                TRef<IStringListAccess> list = instance.As<IStringListAccess>();
                                if (!list) throw EInvalidOperation("Not a string list");
                                return TRef<IDispatch>(MakeObject<TStrings_Wrapper>(own, list, owns).Get());
                              }});
    // Accessors are registered for the wrapper class, not for TStrings, because the wrapper's own
    // members are the ones scripts see.
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(wrapperClass, "Strings",
                                                              &MakeAccessor<TTStringsPropertyAccessor>);
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(wrapperClass, "Values",
                                                              &MakeAccessor<TTValuesPropertyAccessor>);
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(wrapperClass, "Names",
                                                              &MakeAccessor<TNamesPropertyAccessor>);
    TDispatchWrapperRegistry::RegisterIndexedPropertyAccessor(wrapperClass, "ValueFromIndex",
                                                              &MakeAccessor<TTValueFromIndexPropertyAccessor>);
    // GetClassDispatchWrapper answers null for an unregistered class, so both list classes are
    // registered to be reachable as classes too.
    TDispatchWrapperRegistry::RegisterClass(ScriptObjects::TStringList::StaticClassInfo());
    TDispatchWrapperRegistry::RegisterClass(ScriptObjects::TStrings::StaticClassInfo());
  });
}

}  // namespace Kestro::Core
