/*
 * Keeps an ordered list of arguments and renders it in three forms: the plain line, a log line
 * with passwords masked, and a words text that the command-line splitter turns into an argument
 * vector. Each argument renders itself, and the builder only joins the pieces with the arguments'
 * own separators. The words form exists so that a quoted value reaches the program as one piece
 * whatever quotes or blanks it holds. Additions, insertions and removals find their place by
 * object identity or by first matching name, and a failed lookup leaves the list unchanged.
 */
#include "Core/Process/Kestro.Core.Process.CommandLineBuilder.h"

#include <algorithm>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.RunProcess.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TArgument, TInterfacedObject)
  c.Interfaces<IArgument>();
KS_END_CLASS

KS_BEGIN_CLASS(TCommandLine, TInterfacedObject)
  using L = TCommandLine;
  c.Interfaces<ICommandLineBuilder>();
  // InitCmdLineScriptProcs passes these same six names for this class, so the two lists have to
  // change together.
  c.Method("RemoveArgument", &L::RemoveArgument, {"arg"});
  c.Method("RemoveArgument2", &L::RemoveArgument2, {"argname"});
  c.Method("GetArgument", &L::GetArgument, {"index"});
  c.Method("GetArgumentByName", &L::GetArgumentByName, {"index"});
  c.Method("AddArgument", &L::AddArgument, {"name", "value", "Quoted"});
  c.Method("AddPasswordArgument", &L::AddPasswordArgument, {"name", "value", "Quoted"});
KS_END_CLASS

namespace {

// Serves the line and log forms. Under qtAutoDouble, a b becomes "a b" while ab stays bare.
std::string Quote(const std::string& text, TQuoted mode) {
  switch (mode) {
    case TQuoted::qtNone:
      return text;
    case TQuoted::qtSingle:
      return QuoteString(text);
    case TQuoted::qtDouble:
      return DoubleQuoteString(text);
    case TQuoted::qtAutoSingle:
      return QuoteString(text, /*onlyIfBlank=*/true);
    case TQuoted::qtAutoDouble:
      return DoubleQuoteString(text, /*onlyIfBlank=*/true);
  }
  // Reached only when mode holds none of the five values above; the text then goes out unquoted.
  return text;
}

// `text` written so that the word splitter reads it back as exactly one word.
std::string OneWord(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
  // escaped quote and reopens: it's becomes 'it'\''s'. Empty text gives '', which the splitter
  // still counts as a word, so an empty argument is not lost.
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

// A text under a quoting mode as the argument vector takes it: one word for
// every mode but qtNone (its quotes stripped as the line form strips them),
// and the text itself, to be split, under qtNone.
std::string AsWord(const std::string& text, TQuoted mode) {
  // Under qtNone, a b ends up as two words; under qtDouble, "a b" loses its quotes and becomes 'a
  // b', one word.
  return mode == TQuoted::qtNone ? text : OneWord(StripQuotes(text));
}

}  // namespace

// --- TArgument ----------------------------------------------------------------------------------

TArgument::TArgument(const std::string& name, const std::string& value, bool isPassword)
    : FName(name), FValue(value), FIsPassword(isPassword) {}

// Only the log form masks; the line and words forms carry the real password, so they must not be
// logged in its place.
std::string TArgument::Render(TRender kind) {
  const bool hide = kind == TRender::Log && FIsPassword;
  if (!FValue.empty()) {
    std::string result = FName;
    if (!FName.empty()) result += FNameSep;
    // Masking comes before quoting, so under qtDouble the log shows "****" with its quotes, and
    // the mask's length tells nothing about the value's.
    const std::string value = hide ? std::string("****") : FValue;
    // The name and separator stay unquoted, so the separator decides the word count: --out with
    // "=" and the value a b gives one word, --out=a b, while a blank separator gives two.
    return result + (kind == TRender::Words ? AsWord(value, FQuoted) : Quote(value, FQuoted));
  }
  // A password argument without a value may carry the secret in its name, so here the name is
  // masked instead.
  const std::string name = hide ? std::string("****") : FName;
  if (!FQuoteName) return name;
  return kind == TRender::Words ? AsWord(name, FQuoted) : Quote(name, FQuoted);
}

std::string TArgument::GetAsString() { return Render(TRender::Line); }
std::string TArgument::GetAsLogString() { return Render(TRender::Log); }
std::string TArgument::GetAsWordsText() { return Render(TRender::Words); }

// --- TCommandLine -------------------------------------------------------------------------------

namespace {

// The separator comes from the argument on its left, so changing one argument's Sep moves only the
// gap after it.
template <class F>
std::string Join(const std::vector<TRef<IArgument>>& arguments, F render) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    line += render(arguments[i]);
    if (i + 1 < arguments.size()) line += arguments[i]->GetSep();
  }
  return line;
}

}  // namespace

std::string TCommandLine::GetAsString() {
  return Join(FArguments, [](const TRef<IArgument>& a) { return a->GetAsString(); });
}

std::string TCommandLine::GetAsLogString() {
  return Join(FArguments, [](const TRef<IArgument>& a) { return a->GetAsLogString(); });
}

// Splits the words text, not the result of GetAsString. An empty list gives an empty vector.
// Names, separators and qtNone values are read as shell syntax, so an unclosed quote in one of
// them makes SplitCommandLine raise EArgumentException.
std::vector<std::string> TCommandLine::GetAsArguments() {
  std::string text = Join(FArguments, [](const TRef<IArgument>& a) {
    // An argument of another implementation has no word form: its line form.
    if (auto* own = dynamic_cast<TArgument*>(a.Get())) return own->GetAsWordsText();
    return a->GetAsString();
  });
  return SplitCommandLine(text);
}

// The default separators are copied in at creation; changing a default later affects only
// arguments made after that.
TRef<IArgument> TCommandLine::NewArgument(const std::string& name, const std::string& value, TQuoted quoted,
                                          bool isPassword) {
  TRef<IArgument> arg = MakeInterface<IArgument, TArgument>(name, value, isPassword);
  arg->SetNameSep(FDefValueSep);
  arg->SetSep(FDefArgSep);
  arg->SetQuoted(quoted);
  return arg;
}

TRef<IArgument> TCommandLine::AddArgument(const std::string& name, const std::string& value, TQuoted Quoted) {
  TRef<IArgument> arg = NewArgument(name, value, Quoted, false);
  FArguments.push_back(arg);
  return arg;
}

TRef<IArgument> TCommandLine::AddPasswordArgument(const std::string& name, const std::string& value,
                                                  TQuoted Quoted) {
  TRef<IArgument> arg = NewArgument(name, value, Quoted, true);
  FArguments.push_back(arg);
  return arg;
}

// Compares object identity, not name or value. Nothing stops the same object from being inserted
// twice, and then the first position counts.
int TCommandLine::IndexOf(const TRef<IArgument>& arg) const {
  if (!arg) return -1;
  for (size_t i = 0; i < FArguments.size(); ++i)
    if (FArguments[i].Get() == arg.Get()) return static_cast<int>(i);
  return -1;
}

// Checks only for a negative index and a null argument. Callers must pass an IndexOf result or
// that plus one, which never exceeds the list size; an index equal to the size appends.
bool TCommandLine::InsertAt(int index, const TRef<IArgument>& arg) {
  if (index < 0 || !arg) return false;
  FArguments.insert(FArguments.begin() + index, arg);
  return true;
}

void TCommandLine::RemoveArgument(const TRef<IArgument>& arg) {
  int i = IndexOf(arg);
  if (i >= 0) FArguments.erase(FArguments.begin() + i);
}

// An unknown name gives a null reference, which IndexOf turns into -1, so nothing is removed.
void TCommandLine::RemoveArgument2(const std::string& argname) { RemoveArgument(GetArgumentByName(argname)); }

TRef<IArgument> TCommandLine::GetArgument(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FArguments[static_cast<size_t>(index)];
}

TRef<IArgument> TCommandLine::GetArgumentByName(const std::string& index) {
  for (const auto& a : FArguments)
    if (a->GetName() == index) return a;
  return nullptr;
}

TRef<IArgument> TCommandLine::AddArgumentBefore(const TRef<IArgument>& arg, const std::string& name,
                                                const std::string& value, TQuoted Quoted) {
  int i = IndexOf(arg);
  // Checked before the argument is created, so a missing anchor returns null and leaves the list
  // as it was.
  if (i < 0) return nullptr;
  TRef<IArgument> added = NewArgument(name, value, Quoted, false);
  InsertAt(i, added);
  return added;
}

TRef<IArgument> TCommandLine::AddArgumentBefore(const std::string& argname, const std::string& name,
                                                const std::string& value, TQuoted Quoted) {
  return AddArgumentBefore(GetArgumentByName(argname), name, value, Quoted);
}

TRef<IArgument> TCommandLine::AddArgumentAfter(const TRef<IArgument>& arg, const std::string& name,
                                               const std::string& value, TQuoted Quoted) {
  int i = IndexOf(arg);
  if (i < 0) return nullptr;
  TRef<IArgument> added = NewArgument(name, value, Quoted, false);
  // After the last argument i + 1 equals the list size, which makes this an append.
  InsertAt(i + 1, added);
  return added;
}

TRef<IArgument> TCommandLine::AddArgumentAfter(const std::string& argname, const std::string& name,
                                               const std::string& value, TQuoted Quoted) {
  return AddArgumentAfter(GetArgumentByName(argname), name, value, Quoted);
}

bool TCommandLine::InsertArgumentBefore(const TRef<IArgument>& newarg, const TRef<IArgument>& beforeArg) {
  return InsertAt(IndexOf(beforeArg), newarg);
}

bool TCommandLine::InsertArgumentBefore(const TRef<IArgument>& newarg, const std::string& beforeArgName) {
  return InsertArgumentBefore(newarg, GetArgumentByName(beforeArgName));
}

bool TCommandLine::InsertArgumentAfter(const TRef<IArgument>& newarg, const TRef<IArgument>& afterArg) {
  int i = IndexOf(afterArg);
  // The -1 must be kept: adding 1 to it would give 0 and put the argument at the front when the
  // anchor is missing.
  return InsertAt(i < 0 ? -1 : i + 1, newarg);
}

bool TCommandLine::InsertArgumentAfter(const TRef<IArgument>& newarg, const std::string& afterArgName) {
  return InsertArgumentAfter(newarg, GetArgumentByName(afterArgName));
}

TRef<ICommandLineBuilder> NewCommandLineBuilder() { return MakeInterface<ICommandLineBuilder, TCommandLine>(); }

void InitCmdLineScriptProcs() {
  // Without a registered scripting service there is nothing to register with, so the call does
  // nothing.
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  TRef<ICoreScriptingService> scripting = TCoreIoC::Resolve<ICoreScriptingService>();
  const TClassInfo& cls = TCommandLine::StaticClassInfo();
  scripting->RegisterMethod(cls, "RemoveArgument", "");
  scripting->RegisterMethod(cls, "RemoveArgument2", "");
  scripting->RegisterMethod(cls, "RemoveArgument2", "RemoveArgumentByName");
  scripting->RegisterMethod(cls, "GetArgument", "");
  scripting->RegisterMethod(cls, "GetArgumentByName", "");
  scripting->RegisterMethod(cls, "AddArgument", "");
  scripting->RegisterMethod(cls, "AddPasswordArgument", "");
  // The numbers are written out rather than taken from TQuoted, so a reordering of that enum would
  // not reach scripts by itself.
  scripting->RegisterConstant("qtNone", Variant(0));
  scripting->RegisterConstant("qtSingle", Variant(1));
  scripting->RegisterConstant("qtDouble", Variant(2));
  scripting->RegisterConstant("qtAutoSingle", Variant(3));
  scripting->RegisterConstant("qtAutoDouble", Variant(4));
}

}  // namespace Kestro::Core
