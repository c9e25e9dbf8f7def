// Variables on their own and in a namespace: typing of defaults, typed
// storage and its errors, the read forms of passwords, macros, the
// environment link, resets, proxies, clones and storage in files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Format.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Variables/Kestro.Core.Variables.Utils.h"
#include "Core/Variables/VariablesTestSupport.h"

namespace Kestro::Core::Testing {
namespace {

using Platform::TProcessEnvironment;

class VariableTest : public VariablesTest {
 protected:
  // Builds a variable that belongs to no namespace. That is enough for storing, converting and
  // formatting, but not for a reset, which needs a namespace to expand with.
  TRef<TVariable> NewVariable(const std::string& name, TVariableType type, const std::string& defaultValue = {}) {
    TRef<TVariable> v = MakeObject<TVariable>();
    v->SetName(name);
    v->SetVariableType(type);
    v->SetDefaultValue(defaultValue);
    return v;
  }
};

// --- typing of default texts -------------------------------------------------

struct DefaultCase {
  // Text goes in; Type and AsText are the kind and the printed form of the value it becomes, which
  // may differ from the text.
  const char* Text;
  TVarType Type;
  const char* AsText;
};

TEST_F(VariableTest, CreateDefaultValueTypesTexts) {
  // An integer text that fits 32 bits becomes an Integer and loses its leading zeros, so "007"
  // reads 7. 3000000000 is above 2147483647 and falls through to Double, as does "1e3".
  // Hexadecimal spellings stay text, as does whatever is neither number nor Boolean.
  const DefaultCase cases[] = {
      {"42", varInteger, "42"},
      {"007", varInteger, "7"},
      {"-12", varInteger, "-12"},
      {"3000000000", varDouble, "3000000000"},
      {"1e3", varDouble, "1000"},
      {"-989898999", varDouble, "-989898999"},  // the integer parse's failure mark
      {"2.5", varDouble, "2.5"},
      {"0x1F", varUString, "0x1F"},
      {"$10", varUString, "$10"},
      {"x1", varUString, "x1"},
      {"X1", varUString, "X1"},
      {"True", varBoolean, "True"},
      {"fAlSe", varBoolean, "False"},
      {"abc", varUString, "abc"},
      {"1.2.3", varUString, "1.2.3"},
      {"", varUString, ""},
      {"é", varUString, "é"},
  };
  for (const auto& c : cases) {
    Variant v = CreateDefaultValue(Variant(c.Text));
    EXPECT_EQ(v.VarType(), c.Type) << c.Text;
    EXPECT_EQ(VarToStr(v), c.AsText) << c.Text;
  }
  // An unassigned or Null default becomes a string as well, so callers need not handle those two
  // kinds.
  EXPECT_EQ(CreateDefaultValue(Variant()).VarType(), varUString);
  EXPECT_EQ(CreateDefaultValue(Variant::Null()).VarType(), varUString);
}

// --- typed storage -----------------------------------------------------------------

struct StoreCase {
  // Type is the declared type of the variable, StoredType the kind GetAsVariant then reports, and
  // Text what a plain GetAsString shows.
  TVariableType Type;
  Variant Value;
  TVarType StoredType;
  const char* Text;
};

TEST_F(VariableTest, SetAsVariantStoresByTypeAndReadsBack) {
  // The declared type decides the stored kind, except for btVariant, which keeps the kind it is
  // given. Integers are stored as 64 bits, and true becomes -1, the number a variant True converts
  // to. The password row stores "7" but shows an empty text, because its default is empty.
  const StoreCase cases[] = {
      {TVariableType::btVariant, Variant(int32_t(5)), varInteger, "5"},
      {TVariableType::btString, Variant(int32_t(5)), varUString, "5"},
      {TVariableType::btString, Variant("a😀é"), varUString, "a😀é"},
      {TVariableType::btInteger, Variant("12"), varInt64, "12"},
      {TVariableType::btInteger, Variant(true), varInt64, "-1"},
      {TVariableType::btDouble, Variant("2.5"), varDouble, "2.5"},
      {TVariableType::btBoolean, Variant("true"), varBoolean, "True"},
      {TVariableType::btBoolean, Variant(int32_t(0)), varBoolean, "False"},
      {TVariableType::btPassword, Variant(int32_t(7)), varUString, ""},  // plain text form is the default
  };
  for (const auto& c : cases) {
    auto v = NewVariable("V", c.Type);
    v->SetAsVariant(c.Value);
    EXPECT_EQ(v->GetAsVariant().VarType(), c.StoredType) << VarToStr(c.Value);
    EXPECT_EQ(v->GetAsString(), c.Text) << VarToStr(c.Value);
  }
}

TEST_F(VariableTest, FormatStringsShapeTheText) {
  auto i = NewVariable("I", TVariableType::btInteger);
  // The width of 5 pads 42 with three spaces in front, inside the brackets.
  i->SetFormatString("[%5d]");
  i->SetAsVariant(Variant(int32_t(42)));
  EXPECT_EQ(i->GetAsString(), "[   42]");
  auto d = NewVariable("D", TVariableType::btDouble);
  d->SetAsVariant(Variant(1.0 / 3));
  // Without a format string a Double shows 15 significant digits, hence fifteen threes.
  EXPECT_EQ(d->GetAsString(), "0.333333333333333");
  // Set after the value and still effective: the format is applied when the text is read, so the
  // stored number keeps its full precision.
  d->SetFormatString("%.2f");
  EXPECT_EQ(d->GetAsString(), "0.33");
  auto s = NewVariable("S", TVariableType::btString);
  s->SetFormatString("<%s>");
  s->SetAsString("é");
  EXPECT_EQ(s->GetAsString(), "<é>");
  auto t = NewVariable("T", TVariableType::btDateTime);
  t->SetAsVariant(Variant::FromDate(EncodeDateTime(2014, 5, 6, 10, 20, 30, 0)));
  // In these patterns nn stands for minutes and mm for the month.
  t->SetFormatString("yyyy-mm-dd hh:nn:ss");
  EXPECT_EQ(t->GetAsString(), "2014-05-06 10:20:30");
}

TEST_F(VariableTest, ConversionFailureRaisesTypeErrorAndKeepsTheValue) {
  auto n = NewVariable("N", TVariableType::btInteger);
  // A good value goes in first, so that the check at the end can tell a kept value from an emptied
  // one.
  n->SetAsVariant(Variant(int32_t(3)));
  try {
    n->SetAsString("abc");
    FAIL() << "no error";
  } catch (const EVariableTypeException& e) {
    // A match of rfind at position 0 means "starts with". The rest of the message comes from the
    // failed conversion and is left open.
    EXPECT_EQ(e.Message().rfind("Variable N Is of Type Integer\r\nFailed to set the value : ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(n->GetAsString(), "3");

  // The second entry is the type name as the error message spells it.
  const std::pair<TVariableType, const char*> typed[] = {{TVariableType::btDouble, "Double"},
                                                         {TVariableType::btBoolean, "Boolean"},
                                                         {TVariableType::btDateTime, "DateTime"}};
  for (const auto& [type, name] : typed) {
    auto v = NewVariable("X", type);
    try {
      v->SetAsVariant(Variant("not a value"));
      // ADD_FAILURE notes the miss and lets the loop go on to the other types, where FAIL would
      // leave the test.
      ADD_FAILURE() << name;
    } catch (const EVariableTypeException& e) {
      EXPECT_EQ(e.Message().rfind(std::string("Variable X Is of Type ") + name + "\r\n", 0), 0u) << e.Message();
    }
  }

  auto s = NewVariable("S", TVariableType::btString);
  auto object = MakeObject<FakeProject>(TCryptoAlgorithm::Blowfish);
  try {
    // An object has no text form, so even a string variable, which takes numbers, must refuse it.
    s->SetAsVariant(Variant(TRef<IInterface>(static_cast<IQXProject*>(object.Get()))));
    FAIL() << "no error";
  } catch (const EVariableTypeException& e) {
    EXPECT_EQ(e.Message(), "Variable S Is of Type String\r\nFailed to set the value : Cannot convert value to string");
  }
}

TEST_F(VariableTest, PasswordReadFormsAndConversionErrorsShowNoValue) {
  auto p = NewVariable("P", TVariableType::btPassword, "a");
  p->SetAsString("b");
  // The plain read gives the default "a", not the value "b" that was set. Code that shows or logs
  // a variable through this call does not print the current password.
  EXPECT_EQ(p->GetAsString(), "a");
  // The true in the second argument asks for the real value; GetAsVariant below gives it without
  // being asked.
  EXPECT_EQ(p->GetAsString(NewVariableAntiRecursion(), true), "b");
  EXPECT_EQ(VarToStr(p->GetAsVariant()), "b");
  EXPECT_TRUE(p->GetIsPassword());
  EXPECT_EQ(p->GetVariableTypeName(), "Password");
}

TEST_F(VariableTest, CanonicalizePathAppliesToSetAsVariantOnly) {
  auto v = NewVariable("P", TVariableType::btString);
  v->SetCanonicalizePath(true);
  // The ".." takes away the "a" before it, leaving C:\b. The same text set through SetAsString
  // below is kept as written, so the setter a caller picks matters.
  v->SetAsVariant(Variant("C:\\a\\..\\b"));
  EXPECT_EQ(v->GetAsString(), "C:\\b");
  v->SetAsString("C:\\a\\..\\b");
  EXPECT_EQ(v->GetAsString(), "C:\\a\\..\\b");
}


// A script Date object as the script bridge hands it over: an object whose
// class publishes the Date getters.
class FakeScriptDate : public TInterfacedObject {
  // Declares the class information that the KS_BEGIN_CLASS block below fills in.
  KS_REFLECT(FakeScriptDate)
 public:
  int32_t getDate() { return 6; }
  int32_t getMonth() { return 4; }  // 0-based, as in scripts
  int32_t getFullYear() { return 2014; }
  int32_t getHours() { return 10; }
  int32_t getMinutes() { return 20; }
  int32_t getSeconds() { return 30; }
  int32_t getMilliseconds() { return 250; }
};

// The getters are published under the spelling scripts use, since that name is how they are found
// at run time. One missing here could not be reached through the object.
KS_BEGIN_CLASS(FakeScriptDate, TInterfacedObject)
  c.Method("getDate", &FakeScriptDate::getDate, {});
  c.Method("getMonth", &FakeScriptDate::getMonth, {});
  c.Method("getFullYear", &FakeScriptDate::getFullYear, {});
  c.Method("getHours", &FakeScriptDate::getHours, {});
  c.Method("getMinutes", &FakeScriptDate::getMinutes, {});
  c.Method("getSeconds", &FakeScriptDate::getSeconds, {});
  c.Method("getMilliseconds", &FakeScriptDate::getMilliseconds, {});
KS_END_CLASS

TEST_F(VariableTest, DateTimeFromIsoTextAndFromScriptDateObject) {
  auto d = NewVariable("D", TVariableType::btDateTime);
  d->SetAsString("2014-05-06T10:20:30");
  // The "T" between date and time is accepted, and the text is read without any shift of hours.
  EXPECT_DOUBLE_EQ(d->GetAsVariant().ToDateTime(), EncodeDateTime(2014, 5, 6, 10, 20, 30, 0));
  // The month getter returns 4 and the expected date has 5: the conversion must add one to the
  // script's month.
  d->SetAsVariant(Variant::FromDispatch(TRef<IInterface>(MakeObject<FakeScriptDate>().Get())));
  // Dates count in days, so 1e-9 is less than a tenth of a millisecond. The 250 milliseconds,
  // about 2.9e-6 days, must therefore have been taken over.
  EXPECT_NEAR(d->GetAsVariant().ToDateTime(), EncodeDateTime(2014, 5, 6, 10, 20, 30, 250), 1e-9);
}

TEST_F(VariableTest, RenamedPropertyAndDefaults) {
  auto v = MakeObject<TVariable>();
  // An older property name is mapped to the present one, while a name without a mapping comes back
  // as it is.
  EXPECT_EQ(v->GetRenamedProperty("basictype"), "VariableType");
  EXPECT_EQ(v->GetRenamedProperty("Name"), "Name");
  EXPECT_EQ(v->GetVariableScope(), TVariableScope::vtProject);
  EXPECT_EQ(v->GetVariableType(), TVariableType::btVariant);
  // Even before a value is set the untyped slot counts as a string, not as unassigned.
  EXPECT_EQ(v->GetVariantType(), varUString);
  EXPECT_EQ(v->GetDefaultValue(), "");
}

TEST_F(VariableTest, CloneCopiesStateButNotTheNamespace) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  auto v = AddVar(ns, "A", "1", TVariableType::btInteger);
  v->SetComment("c");
  auto clone = v->Clone();
  EXPECT_EQ(clone->GetName(), "A");
  EXPECT_EQ(clone->GetComment(), "c");
  EXPECT_EQ(clone->GetAsString(), "1");
  // A full name is the namespace's name, a dot and the variable's name. The clone is in no
  // namespace, so the part before the dot is empty.
  EXPECT_EQ(clone->GetFullName(), ".A");
  // The value belongs to the clone alone: setting it must leave the original at "1".
  clone->SetAsString("2");
  EXPECT_EQ(v->GetAsString(), "1");
}

// --- in a namespace: reset and macros ------------------------------------------------

TEST_F(VariableTest, ResetExpandsTheDefaultThroughTheNamespace) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  AddVar(ns, "B", "1");
  // The default is a number only after expansion: B gives "1", the "2" follows, and "12" is then
  // converted to the integer.
  auto a = AddVar(ns, "A", "%B%2", TVariableType::btString);
  a->SetVariableType(TVariableType::btInteger);
  // The Reset without arguments belongs to TCustomVariable, hence the cast. It takes the expander
  // from the variable's namespace.
  dynamic_cast<TCustomVariable*>(a.Get())->Reset();
  EXPECT_EQ(a->GetAsVariant().VarType(), varInt64);
  EXPECT_EQ(a->GetAsString(), "12");
  EXPECT_EQ(a->GetVariantType(), varUString);  // the untyped slot keeps the expanded text
}

// A typed variable declared without a default starts at its type's empty
// value; a default that does not convert still fails the reset.
TEST_F(VariableTest, ResetWithoutADefaultGivesTheTypesEmptyValue) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  struct Case {
    TVariableType Type;
    const char* Text;
  };
  for (const Case& c : {Case{TVariableType::btInteger, "0"}, Case{TVariableType::btDouble, "0"},
                        Case{TVariableType::btBoolean, "False"}, Case{TVariableType::btString, ""}}) {
    // The type's number goes into the name, so that the variables stay distinct within the one
    // namespace.
    auto v = AddVar(ns, "V" + std::to_string(static_cast<int>(c.Type)), "", c.Type);
    // An assertion, because the text read afterwards would mean nothing had the reset failed.
    ASSERT_NO_THROW(dynamic_cast<TCustomVariable*>(v.Get())->Reset()) << static_cast<int>(c.Type);
    EXPECT_EQ(v->GetAsString(), c.Text) << static_cast<int>(c.Type);
  }
  auto date = AddVar(ns, "D", "", TVariableType::btDateTime);
  ASSERT_NO_THROW(dynamic_cast<TCustomVariable*>(date.Get())->Reset());
  // The empty date is day zero, not the current day.
  EXPECT_EQ(date->GetAsVariant().ToDateTime(), 0.0);
  // The reset of the whole namespace must accept the empty defaults too. It runs before Bad is
  // added, whose default cannot be converted.
  ASSERT_NO_THROW(ns->ResetVariables(ExpanderOf(ns), NewVariableAntiRecursion(), true, {}, true));
  auto bad = AddVar(ns, "Bad", "", TVariableType::btInteger);
  bad->SetDefaultValue("abc");
  // Emptiness is the one excuse: "abc" is not quietly turned into 0.
  EXPECT_THROW(dynamic_cast<TCustomVariable*>(bad.Get())->Reset(), EVariableResetException);
}

TEST_F(VariableTest, MacroReevaluatesOnEveryReadAndIgnoresSets) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  auto b = AddVar(ns, "B", "x");
  // The last argument makes M a macro: its default is kept as a pattern and expanded on reading.
  auto m = AddVar(ns, "M", "<%B%>", TVariableType::btString, true);
  EXPECT_EQ(VarToStr(m->GetAsVariant()), "<x>");
  b->SetAsString("y");
  EXPECT_EQ(VarToStr(m->GetAsVariant()), "<y>");
  // Both setters leave a macro as it is and raise nothing, so a caller is not told that the value
  // was dropped.
  m->SetAsString("ignored");
  m->SetAsVariant(Variant("ignored"));
  EXPECT_EQ(m->GetAsString(), "<y>");
  // The counter may already have moved, so the difference is what counts. Two reads give two
  // expansions, which shows that no result is cached.
  int before = ExpansionCount();
  m->GetAsVariant();
  m->GetAsVariant();
  EXPECT_EQ(ExpansionCount() - before, 2);
}

TEST_F(VariableTest, SelfReferringMacroFailsWithTheRecursionText) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  auto m = AddVar(ns, "M", "%M%", TVariableType::btVariant, true);
  try {
    m->GetAsVariant();
    FAIL() << "no error";
  } catch (const EVariableResetException& e) {
    // The error carries the variable's name apart from the message, so that a handler need not
    // take it out of the text.
    EXPECT_EQ(e.VariableName(), "M");
    EXPECT_NE(e.Message().find("Reset variable caught recursive variable reference M"), std::string::npos)
        << e.Message();
  }
  // The guard is left clean: the same guard serves the next expansion.
  auto guard = NewVariableAntiRecursion();
  // A guard holds the names being expanded at the moment. It is passed in here so that it can be
  // looked at after the failure.
  EXPECT_THROW(m->GetAsVariant(guard, true), EVariableResetException);
  // A push succeeds just when the key is not on the guard yet, so true proves that the failed read
  // took its entry off again. The key is namespace and name in lower case.
  EXPECT_TRUE(guard->TryPushVariable("project.m"));
}

// Only a default that is read can come back to its own reset: a typed macro
// reading itself is caught as any other, while a macro whose default is
// data or a password's default reads nothing, so "%M%" there is its text.
TEST_F(VariableTest, OnlyADefaultThatIsReadCanReadItself) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  // The default is expanded before it is converted to an integer, so the loop shows up as
  // recursion and not as a conversion error.
  auto typed = AddVar(ns, "T", "%T%", TVariableType::btInteger, true);
  try {
    typed->GetAsVariant();
    FAIL() << "no error";
  } catch (const EVariableResetException& e) {
    EXPECT_NE(e.Message().find("Reset variable caught recursive variable reference T"), std::string::npos)
        << e.Message();
  }
  auto data = AddVar(ns, "D", "", TVariableType::btString, true);
  // Marks the default as data, so its percent signs are plain characters although D is a macro.
  data.As<IVariableInternals>()->SetDefaultAsData("%D%", /*fromOutside=*/false);
  auto password = AddVar(ns, "P", "%P%", TVariableType::btPassword, true);
  // The second entry is the variable's name in lower case, as the guard's keys spell it.
  const std::pair<TRef<IVariable>, const char*> cases[] = {{data, "d"}, {password, "p"}};
  for (const auto& [v, key] : cases) {
    auto guard = NewVariableAntiRecursion();
    // For D the read must give "%D%" unchanged. A new guard is used for each variable, so one
    // cannot leave an entry behind for the other.
    EXPECT_EQ(VarToStr(v->GetAsVariant(guard, true)), "%" + v->GetName() + "%");
    EXPECT_TRUE(guard->TryPushVariable(std::string("project.") + key)) << v->GetName();
  }
}

TEST_F(VariableTest, ResetByScope) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  auto v = AddVar(ns, "E", "%B%");
  // The scope is changed on the variable alone; it stays in the Project namespace, where %B% could
  // otherwise be expanded.
  v->SetVariableScope(TVariableScope::vtEnvironment);
  // With the flag off, the write to the process environment checked below can come just from the
  // scope.
  v->SetMakeEnv(false);
  std::string name = "KESTRO_TEST_RESET_E";
  v->SetName(name);
  dynamic_cast<TCustomVariable*>(v.Get())->Reset();
  EXPECT_EQ(TProcessEnvironment::Get(name), "%B%");  // typed, not expanded, and written through
  // The environment belongs to the whole test process, so the entry is removed before other tests
  // can see it.
  TProcessEnvironment::Remove(name);

  v->SetVariableScope(TVariableScope::vtInvalid);
  try {
    dynamic_cast<TCustomVariable*>(v.Get())->Reset();
    FAIL() << "no error";
  } catch (const EVariableResetException& e) {
    EXPECT_EQ(e.Message(), "Invalid variable scope.");
  }

  // Without a namespace there is nothing to expand with.
  auto lone = MakeObject<TVariable>();
  // The same error type as for other failed resets, so callers need a single handler.
  EXPECT_THROW(lone->Reset(), EVariableResetException);
}

TEST_F(VariableTest, ResetPutsAnEnvironmentVariablesTextBackUnchanged) {
  // The Environment namespace holds the texts the process started with; a
  // reset of the chain puts them back as they were, never the text of the
  // number or Boolean that the typing of the default reads in them.
  auto env = NewNamespace("Environment", TVariableScope::vtEnvironment);
  // Each text but the plain one would change if it went through its typed form: 3.10 would become
  // 3.1, 007 would become 7, TRUE would become True and 1e3 would become 1000.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"KESTRO_TEST_RESET_VERSION", "3.10"}, {"KESTRO_TEST_RESET_ZIP", "007"},
      {"KESTRO_TEST_RESET_FLAG", "TRUE"},    {"KESTRO_TEST_RESET_EXP", "1e3"},
      {"KESTRO_TEST_RESET_UTF", "é😀 1.50"}};
  for (const auto& [name, text] : entries)
    env->AddVariable(name, "Environment", TVariableType::btString, "", text, false, false, false, "", "");
  for (const auto& [name, text] : entries) {
    // Adding a variable to this namespace already writes its text to the process environment.
    // Without that the check after the reset would prove little.
    ASSERT_EQ(TProcessEnvironment::Get(name), text);
    // Moves the values away from their defaults, so that the reset has something to put back.
    env->SetVariableValue(name, Variant("changed"));
  }
  env->ResetVariables(ExpanderOf(env), NewVariableAntiRecursion(), true, TVariableScopes{}, true);
  for (const auto& [name, text] : entries) {
    EXPECT_EQ(TProcessEnvironment::Get(name), text) << name;
    // Checks the variable as well as the process, since the two could differ if the reset wrote to
    // one of them alone.
    EXPECT_EQ(env->ResolveVariable(name)->GetAsString(), text) << name;
    TProcessEnvironment::Remove(name);
  }
}

TEST_F(VariableTest, PasswordDefaultIsNeverExpandedSoErrorsCannotQuoteIt) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  // The default contains a pair of percent signs, which would read as a reference in a variable of
  // another type.
  auto p = AddVar(ns, "P", "s3cr%et%", TVariableType::btPassword);
  auto guard = NewVariableAntiRecursion();
  int before = ExpansionCount();
  p->Reset(ExpanderOf(ns), guard, true);
  // An unchanged count shows that the expander was not called at all, so it had no chance to put
  // the password into an error text.
  EXPECT_EQ(ExpansionCount(), before);
  EXPECT_EQ(p->GetAsString(guard, true), "s3cr%et%");
}

// --- environment link ------------------------------------------------------------------

TEST_F(VariableTest, MakeEnvReadsAndWritesTheProcessEnvironment) {
  // The accented letter checks that names outside ASCII reach the environment and come back.
  const std::string name = "KESTRO_TEST_ENV_é";
  auto v = NewVariable(name, TVariableType::btVariant);
  v->SetMakeEnv(true);
  v->SetAsString("TRUE");
  EXPECT_EQ(TProcessEnvironment::Get(name), "TRUE");
  // The environment holds just text, so the kind is worked out on reading: "TRUE" becomes a
  // Boolean. GetAsString below returns the raw text, not the "True" of a Boolean.
  EXPECT_EQ(v->GetAsVariant().VarType(), varBoolean);
  EXPECT_TRUE(v->GetAsVariant().ToBoolean());
  EXPECT_EQ(v->GetAsString(), "TRUE");
  TProcessEnvironment::Set(name, "changed outside");
  // The value is fetched from the process on each read, so a change made behind the variable's
  // back is seen.
  EXPECT_EQ(v->GetAsString(), "changed outside");
  // Setting an empty text removes the entry; TryGet tells that apart from an entry that is present
  // but empty.
  v->SetAsString("");
  std::string value;
  EXPECT_FALSE(TProcessEnvironment::TryGet(name, value));
}

TEST_F(VariableTest, EnvironmentNamesLinuxCannotHoldGiveAClearError) {
  // An equals sign ends the name in an environment entry, and an empty name has nothing to be
  // found by, so neither can be stored.
  for (const char* name : {"A=B", ""}) {
    auto v = NewVariable(name, TVariableType::btString);
    v->SetMakeEnv(true);
    try {
      v->SetAsString("secret-value");
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind(std::string("Unable to set environment variable ") + name + "\r\n", 0), 0u);
      EXPECT_NE(e.Message().find("environment variable name cannot"), std::string::npos) << e.Message();
      // The message names the variable but must not repeat the value, which may be confidential.
      EXPECT_EQ(e.Message().find("secret-value"), std::string::npos);
    }
    EXPECT_EQ(v->GetAsString(), "");  // such a name is never found
  }
}

// --- proxies -----------------------------------------------------------------------------

TEST_F(VariableTest, ProxyKeepsScopeAndExpanderAndForwardsTheRest) {
  auto outer = NewNamespace("Project", TVariableScope::vtProject);
  auto inner = NewNamespace("Local", TVariableScope::vtLocal, outer);
  auto v = AddVar(outer, "A", "1");
  auto proxy = dynamic_cast<TVariable*>(v.Get())->Proxify();
  // Joining the inner namespace gives the proxy the scope of that namespace, vtLocal, while the
  // variable behind it stays vtProject.
  inner->AddVariable(proxy);
  EXPECT_TRUE(proxy->GetIsProxy());
  EXPECT_EQ(proxy->GetVariableScope(), TVariableScope::vtLocal);
  EXPECT_EQ(v->GetVariableScope(), TVariableScope::vtProject);
  EXPECT_EQ(v->GetFullName(), "Local.A");  // the namespace name reaches the proxied variable
  // Values are not held by the proxy: a set goes through to the variable in the outer namespace.
  proxy->SetAsString("2");
  EXPECT_EQ(v->GetAsString(), "2");
  // Both answer with the same implementation object, so code working on it through the proxy
  // reaches the proxied variable.
  EXPECT_EQ(proxy.As<ISerializable>()->GetImplementation(), v.As<ISerializable>()->GetImplementation());

  auto m = AddVar(outer, "M", "%A%!", TVariableType::btVariant, true);
  // M has an expander from its own namespace, but a proxy uses the one it was given itself. Until
  // it joins a namespace it has none, and a macro read fails.
  auto macroProxy = MakeObject<TVariableProxy>(m);
  try {
    macroProxy->GetAsVariant();
    FAIL() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "ExpanderFunc not assigned");
  }
  inner->AddVariable(TRef<IVariable>(macroProxy.Get()));
  // A is 2 since the set through the first proxy, so "%A%!" gives "2!".
  EXPECT_EQ(VarToStr(macroProxy->GetAsVariant()), "2!");
}

// --- storage ----------------------------------------------------------------------------

TEST_F(VariableTest, StoredFormFollowsTheType) {
  // The project supplies the algorithm for stored passwords, so the namespace must know it before
  // writing.
  auto project = MakeObject<FakeProject>(TCryptoAlgorithm::AES256);
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  ns->SetProject(TRef<IInterface>(static_cast<IQXProject*>(project.Get())));
  project->Variables = ns;
  AddVar(ns, "Plain", "hello");
  auto pwd = AddVar(ns, "Pwd", "s3cret", TVariableType::btPassword);
  // The stored-flag of DefaultValue, under the name later layers call.
  EXPECT_FALSE(pwd.As<TCustomVariable>()->GetDefaultStored());
  EXPECT_TRUE(ns->GetVariable("Plain").As<TCustomVariable>()->GetDefaultStored());
  auto writer = MakeObject<TKSXMLWriter>();
  ASSERT_TRUE(writer->WriteRootObject(ns.As<ISerializable>()));
  std::string xml = writer->SaveAsXMLString();
  EXPECT_EQ(xml.find("s3cret"), std::string::npos);
  EXPECT_NE(xml.find("EncryptedValue"), std::string::npos);
  // Encrypts the same text again and looks for the result, which works because equal input gives
  // equal output here.
  EXPECT_NE(xml.find(TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, "s3cret")), std::string::npos);
  EXPECT_NE(xml.find(">hello<"), std::string::npos);
  // The registry must lead from these element names to the classes, or a reader could not create
  // the objects from a file.
  EXPECT_EQ(TSerializationRegistry::FindClass("variables"), &TVariableNamespace::StaticClassInfo());
  EXPECT_EQ(TSerializationRegistry::FindClass("variable"), &TVariable::StaticClassInfo());
  EXPECT_EQ(xml.find("IsMacro"), std::string::npos);  // equal to its declared default
  EXPECT_NE(xml.find("vtProject"), std::string::npos);

  // Read back into a namespace of another AES project: the password comes
  // out whole although its variable met its project only after reading.
  auto project2 = MakeObject<FakeProject>(TCryptoAlgorithm::AES256);
  auto ns2 = NewNamespace("Project", TVariableScope::vtProject);
  ns2->SetProject(TRef<IInterface>(static_cast<IQXProject*>(project2.Get())));
  auto reader = MakeObject<TKSXMLReader>();
  ASSERT_TRUE(reader->LoadFromXMLString(xml)) << reader->GetErrorString();
  reader->ReadRootObject(ns2.As<ISerializable>(), nullptr);
  // An assertion, as the lookups that follow need both variables to be there.
  ASSERT_EQ(ns2->GetCount(), 2);
  // Written as "Pwd" and asked for as "pwd": variable names are found regardless of case, also
  // after reading.
  TRef<IVariable> back = ns2->GetVariable("pwd");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetVariableType(), TVariableType::btPassword);
  EXPECT_EQ(back->GetDefaultValue(), "s3cret");
  EXPECT_EQ(ns2->GetVariable("PLAIN")->GetDefaultValue(), "hello");
}

TEST_F(VariableTest, ReaderLinksAVariableWhoseParentIsAProjectToItsNamespace) {
  auto project = MakeObject<FakeProject>(TCryptoAlgorithm::AES256);
  project->Variables = NewNamespace("Project", TVariableScope::vtProject);
  project->Variables->SetProject(TRef<IInterface>(static_cast<IQXProject*>(project.Get())));
  TRef<IVariable> created = TVariableFactory::Create();
  auto v = created.As<TVariable>();
  ASSERT_TRUE(v);
  // Set while the variable has neither namespace nor project, so the text can just be kept; which
  // algorithm applies is not known yet.
  v->SetEncryptedValue(TCryptoUtils::EncryptString(TCryptoAlgorithm::AES256, "pa55"));
  // The parent handed over is the project itself, not a namespace. The variable has to find the
  // project's Variables and join them, after which its default can be deciphered.
  v->AfterCreate(TRef<IInterface>(static_cast<IQXProject*>(project.Get())), "TQXVariable");
  EXPECT_EQ(v->GetVariableNamespace(), project->Variables);
  EXPECT_EQ(v->GetDefaultValue(), "pa55");
  project->Variables = nullptr;
}

TEST_F(VariableTest, DamagedEncryptedValueGivesAClearError) {
  auto ns = NewNamespace("Project", TVariableScope::vtProject);
  auto v = MakeObject<TVariable>();
  v->SetName("P");
  v->SetVariableType(TVariableType::btPassword);
  // The setter takes a text that cannot be deciphered without complaint. The error comes when the
  // default is first needed, so a file with one damaged password can still be loaded.
  v->SetEncryptedValue("%%% not base64 %%%");
  ns->AddVariable(TRef<IVariable>(v.Get()));
  try {
    v->GetDefaultValue();
    FAIL() << "no error";
  } catch (const ECryptoError& e) {
    // The message names the variable, so that a user knows which password to enter again.
    EXPECT_EQ(e.Message().rfind("The stored password of variable P cannot be deciphered: ", 0), 0u) << e.Message();
  }
  try {
    // A reset needs the default too. Here the failure arrives as the reset error with the
    // variable's name, so code that handles failed resets need not know about encryption.
    v->Reset();
    FAIL() << "no error";
  } catch (const EVariableResetException& e) {
    EXPECT_EQ(e.VariableName(), "P");
  }
  // Until it is needed, the stored text goes back out as it came in.
  EXPECT_EQ(v->GetEncryptedValue(), "%%% not base64 %%%");
}

}  // namespace
}  // namespace Kestro::Core::Testing
