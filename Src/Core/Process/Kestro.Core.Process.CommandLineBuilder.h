// The command-line builder: an ordered list of arguments (`TArgument`) from
// which `TCommandLine` renders the real command line for the process runner,
// its log form with every password value shown as "****", and the argument
// vector the program receives (see ICommandLineBuilder::GetAsArguments).
//
// Quoting a text with a mode: qtSingle / qtDouble enclose the text, with one
// pair of quotes it already had removed (StripQuotes: at least 3 characters
// with the same quote at both ends), in single / double quotes; the auto
// modes do so only when the stripped text holds a blank (tabs do not count)
// and otherwise give the stripped text; qtNone takes the text as it is.
//
// One argument renders as its name, then, when it has a value, NameSep (only
// after a non-empty name) and the quoted value; a bare name is quoted only
// when QuoteName is set. The line joins the arguments, each followed by its
// own Sep except the last. Lookups by name are exact (case-sensitive) and
// find the first occurrence; no operation raises for a missing anchor.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"

namespace Kestro::Core {

class TArgument : public TInterfacedObject, public IArgument {
  KS_REFLECT(TArgument)
 public:
  TArgument(const std::string& name, const std::string& value, bool isPassword);

  std::string GetSep() override { return FSep; }
  void SetSep(const std::string& avalue) override { FSep = avalue; }
  std::string GetNameSep() override { return FNameSep; }
  void SetNameSep(const std::string& avalue) override { FNameSep = avalue; }
  std::string GetValue() override { return FValue; }
  void SetValue(const std::string& avalue) override { FValue = avalue; }
  std::string GetName() override { return FName; }
  void SetName(const std::string& avalue) override { FName = avalue; }
  TQuoted GetQuoted() override { return FQuoted; }
  void SetQuoted(TQuoted avalue) override { FQuoted = avalue; }
  std::string GetAsString() override;
  std::string GetAsLogString() override;
  bool GetQuoteName() override { return FQuoteName; }
  void SetQuoteName(bool Value) override { FQuoteName = Value; }

  // The argument's part of the argument vector: its line form (as
  // GetAsString) handed to the splitter, with every quoted text handed over
  // as part of one word, never quoted and split again.
  void AddWords(TCommandLineSplitter& words);

 private:
  std::string Render(bool forLog);
  std::string FName;
  std::string FValue;
  std::string FNameSep = " ";
  std::string FSep = " ";
  TQuoted FQuoted = TQuoted::qtAutoDouble;
  bool FQuoteName = false;
  bool FIsPassword;
};

class TCommandLine : public TInterfacedObject, public ICommandLineBuilder {
  KS_REFLECT(TCommandLine)
 public:
  std::string GetDefValueSep() override { return FDefValueSep; }
  void SetDefValueSep(const std::string& value) override { FDefValueSep = value; }
  std::string GetDefArgSep() override { return FDefArgSep; }
  void SetDefArgSep(const std::string& avalue) override { FDefArgSep = avalue; }
  std::string GetAsString() override;
  std::string GetAsLogString() override;
  TRef<IArgument> AddArgument(const std::string& name, const std::string& value, TQuoted Quoted) override;
  TRef<IArgument> AddPasswordArgument(const std::string& name, const std::string& value, TQuoted Quoted) override;
  void RemoveArgument(const TRef<IArgument>& arg) override;
  void RemoveArgument2(const std::string& argname) override;
  int32_t GetCount() override { return static_cast<int32_t>(FArguments.size()); }
  TRef<IArgument> GetArgument(int32_t index) override;
  TRef<IArgument> GetArgumentByName(const std::string& index) override;
  TRef<IArgument> AddArgumentBefore(const TRef<IArgument>& arg, const std::string& name, const std::string& value,
                                    TQuoted Quoted) override;
  TRef<IArgument> AddArgumentBefore(const std::string& argname, const std::string& name, const std::string& value,
                                    TQuoted Quoted) override;
  TRef<IArgument> AddArgumentAfter(const TRef<IArgument>& arg, const std::string& name, const std::string& value,
                                   TQuoted Quoted) override;
  TRef<IArgument> AddArgumentAfter(const std::string& argname, const std::string& name, const std::string& value,
                                   TQuoted Quoted) override;
  bool InsertArgumentBefore(const TRef<IArgument>& newarg, const TRef<IArgument>& beforeArg) override;
  bool InsertArgumentBefore(const TRef<IArgument>& newarg, const std::string& beforeArgName) override;
  bool InsertArgumentAfter(const TRef<IArgument>& newarg, const TRef<IArgument>& afterArg) override;
  bool InsertArgumentAfter(const TRef<IArgument>& newarg, const std::string& afterArgName) override;
  void Clear() override { FArguments.clear(); }
  std::vector<std::string> GetAsArguments() override;

 private:
  TRef<IArgument> NewArgument(const std::string& name, const std::string& value, TQuoted quoted, bool isPassword);
  // The position of the first occurrence of `arg`, or -1.
  int IndexOf(const TRef<IArgument>& arg) const;
  bool InsertAt(int index, const TRef<IArgument>& arg);
  std::vector<TRef<IArgument>> FArguments;
  std::string FDefValueSep = " ";
  std::string FDefArgSep = " ";
};

// A new, empty builder.
TRef<ICommandLineBuilder> NewCommandLineBuilder();

// Registers the builder's methods for scripts ("RemoveArgument",
// "RemoveArgument2" also as "RemoveArgumentByName", "GetArgument",
// "GetArgumentByName", "AddArgument", "AddPasswordArgument") and the
// constants qtNone .. qtAutoDouble (0 .. 4). Called once by the
// registration of the global script functions.
void InitCmdLineScriptProcs();

}  // namespace Kestro::Core
