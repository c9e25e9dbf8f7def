// String lists as scripts see them: the wrapper registered for every string
// list (methods Add, Clear, Delete, Insert, IndexOf, IndexOfName; properties
// Count, Text, CommaText, DelimitedText, Delimiter, LineBreak,
// NameValueSeparator, QuoteChar; indexed properties Strings (the default
// member), Values, Names and ValueFromIndex), the string-list classes that
// scripts create through the class object (`TStringList.Create()`), and the
// list behind a string-list property of a reflected object, whose changes go
// back into the property.
#pragma once

#include <string>

#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

// A string list that scripts change in place: `Lines` gives the current
// lines, `Changed` is called after every change a script made.
class IStringListAccess : public virtual IInterface {
 public:
  KS_INTERFACE(IStringListAccess, "{B4E7A2D1-93C5-4F08-8E6A-5D21C7F3B940}")
  virtual TStringList& Lines() = 0;
  virtual void Changed() = 0;
};

namespace ScriptObjects {

// The string-list base class of scripts.
class TStrings : public TInterfacedObject, public virtual IStringListAccess {
  KS_REFLECT(TStrings)
  TStringList& Lines() override { return FLines; }
  void Changed() override {}

 protected:
  TStringList FLines;
};

// A string list of its own, made by scripts.
class TStringList : public TStrings {
  KS_REFLECT(TStringList)
};

}  // namespace ScriptObjects

// The lines of a string-list property of `instance`; a change is written
// back into the property.
TRef<IInterface> MakePropertyStrings(IInterface* instance, const TPropInfo& prop);

class TStrings_Wrapper : public TBaseWrapper, public virtual IStringListAccess {
  KS_REFLECT(TStrings_Wrapper)
  TStrings_Wrapper(TMemberList& ownMembers, TRef<IStringListAccess> list, bool ownsObject);

  TStringList& Lines() override { return FList->Lines(); }
  void Changed() override { FList->Changed(); }
  // The wrapped list object.
  TRef<IInterface> GetObject() override { return TRef<IInterface>(FList.Get()); }

  void Add(const std::string& s);
  void Clear();
  void Delete(int32_t index);
  void Insert(int32_t index, const std::string& s);
  int32_t IndexOf(const std::string& s);
  int32_t IndexOfName(const std::string& name);
  int32_t GetCount();
  std::string GetText();
  void SetText(const std::string& value);
  std::string GetCommaText();
  void SetCommaText(const std::string& value);
  std::string GetDelimitedText();
  void SetDelimitedText(const std::string& value);
  std::string GetDelimiter();
  void SetDelimiter(const std::string& value);
  std::string GetLineBreak();
  void SetLineBreak(const std::string& value);
  std::string GetNameValueSeparator();
  void SetNameValueSeparator(const std::string& value);
  std::string GetQuoteChar();
  void SetQuoteChar(const std::string& value);

 private:
  TRef<IStringListAccess> FList;
  // Whether the wrapper owns the list; a counted list lives as long as any
  // holder, so the flag only records what the caller asked.
  [[maybe_unused]] bool FOwnsObject;
};

// Registers, once per process, the string-list wrapper, its four indexed
// property accessors and the string-list classes.
void RegisterWrappers();

}  // namespace Kestro::Core
