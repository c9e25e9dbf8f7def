/*
 * Gives a variable a new value, taken from the action's own text or from what the variable holds
 * now. Execute checks the target, reads the source text, passes it through ApplyModifier and then
 * stores it as the forced type, or as a type worked out from the text. The SetVariableText
 * functions do the quote, path and type work on plain strings and touch no variable. Alongside the
 * text travels a kind, which tells StoreVariable where the text came from. A failure thrown on the
 * way ends as error messages and a false result.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"


#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Utils/Kestro.Core.Utils.Secrets.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

// Indexed by the numeric value of TQXSetVariableModifier, so the entries must stay in the order of
// that enum; a new modifier needs its text at the same position. The empty text lets a description
// show no modifier at all.
const std::array<const char*, 21> SetVariableModifierStrings = {
    "",        "Trim",         "TrimLeft",    "TrimRight",   "IncludeTrailingBackSlash", "ExcludeTrailingBackSlash",
    "ExtractFileName", "ExtractFilePath", "ExtractFileDrive", "ExtractFileExt", "ShortFileName", "AddQuotes",
    "AddDoubleQuotes", "StripQuotes", "Increment", "Deincrement", "LowerCase", "UpperCase", "Encrypt", "Decrypt",
    "RemoveFileExt"};
// Indexed by TQXSetVariableForceType in the same way, and under the same rule about order.
const std::array<const char*, 7> SetVariableForceType = {"Default", "String",   "Integer", "Float",
                                                         "Boolean", "DateTime", "Password"};

KS_BEGIN_CLASS(TSetVariableAction, TQXAction)
  using A = TSetVariableAction;
  KS_ACTION_CLASS(TSetVariableAction);
  c.Attribute(SerializeAs("action.variable.set"));
  c.Property("VariableName", &A::VariableName, &A::VariableName).Attribute(TVariableToWriteAttribute());
  c.Property("NewValue", &A::NewValue, &A::NewValue)
      .Stored(&A::IsNewValueStored)
      .Attribute(TExpandedTextAttribute("DoExpandExpression"));
  // No field of its own: both accessors work on NewValue, which Token carries in encrypted form.
  // The two Stored functions decide which of the pair is written.
  c.Property("Token", &A::GetToken, &A::SetToken).Stored(&A::IsTokenStored);
  c.Property("Modifier", &A::Modifier, &A::Modifier).Default(TQXSetVariableModifier::smNone);
  c.Property("ApplyToExisting", &A::ApplyToExisting, &A::ApplyToExisting).Default(false);
  c.Property("ForceType", &A::ForceType, &A::ForceType).Default(TQXSetVariableForceType::ftDefault);
  c.Property("DoExpandExpression", &A::DoExpandExpression, &A::DoExpandExpression).Default(true);
  c.PropertyAliases({"[Variable]", "VariableName=Variable Name", "NewValue=New Value", "Modifier=Modifier",
                     "ApplyToExisting=Apply To Existing", "ForceType=Force Type",
                     "DoExpandExpression=Expand Expression"});
  c.PropertyHelp({"VariableName=The name of the variable to set. A macro variable cannot be set (its value is its "
                  "default, read each time it is used): the action fails",
                  "NewValue=The new value to set the variable to, this may include variables. They are read once, "
                  "when the action runs: the value stored is data, never read again where the variable is used (a "
                  "text to be read at each use is a macro variable's default)",
                  "Modifier=Modifiers can change the value in some way - for example the Trim modifier will remove "
                  "white space from the variable on both the left and right hand side before setting the value",
                  "ApplyToExisting=The modifier is applied to the current value of the variable, rather than using the "
                  "New Value",
                  "ForceType=Use this to force Runvale to set the variable as a specific type (eg. Integer, Boolean).  "
                  "Use this when the variable is going to be used in a script or the condition property of an action",
                  "DoExpandExpression=Variables in the New Value field will be expanded if this option is checked"});
KS_END_CLASS

namespace {

// The fixed key of the Encrypt and Decrypt modifiers (projects written
// elsewhere decrypt with it, so it cannot be a setting).
constexpr const char* kModifierKey = "pxh7nwc2rtyq@suomz8";

// Both slashes count on every platform, so the path modifiers treat "a/b" and "a\b" alike.
bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// Blank means any character up to and including the space, so tabs, line breaks and control
// characters go too. The cast to unsigned char matters: where char is signed, the bytes of UTF-8
// letters would be negative and would be trimmed as blanks. A text of three spaces moves b to 3,
// the second loop stops at once, and the result is empty.
std::string Trim(const std::string& s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  if (right)
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Position after the last path delimiter or drive colon.
size_t NameStart(const std::string& s) {
  // i is one past the character looked at, so it is already the index of the first character of
  // the name. "C:\dir\a.txt" has its last delimiter at 6 and gives 7; "C:x" stops at the colon and
  // gives 2.
  for (size_t i = s.size(); i > 0; --i)
    if (IsDelimiter(s[i - 1]) || s[i - 1] == ':') return i;
  // No delimiter at all: the whole text is the name.
  return 0;
}

// Position of the extension's dot in the file name, or npos.
size_t ExtDot(const std::string& s) {
  const size_t start = NameStart(s);
  const size_t dot = s.rfind('.');
  // A dot in front of the name belongs to a folder. In "a.b/c" the name starts at 4 and the last
  // dot is at 1, so there is no extension. A name that begins with its only dot, such as
  // ".profile", counts as all extension.
  return dot != std::string::npos && dot >= start ? dot : std::string::npos;
}

}  // namespace

namespace SetVariableText {

std::string StripQuotes(const std::string& s) {
  // Takes off one pair of equal quotes: "'ab'" gives "ab", while a text opening with one kind and
  // closing with the other is left alone. The minimum of 3 means a bare pair of quotes with
  // nothing between them stays as it is.
  if (s.size() >= 3 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}
// Cuts at the same place as ExtractFilePath, so path plus name gives the text back. The path keeps
// its last delimiter, and a text ending in one has an empty name.
std::string ExtractFileName(const std::string& s) { return s.substr(NameStart(s)); }
std::string ExtractFilePath(const std::string& s) { return s.substr(0, NameStart(s)); }
std::string ExtractFileDrive(const std::string& s) {
  if (s.size() >= 2 && s[1] == ':') return s.substr(0, 2);
  if (s.size() >= 2 && IsDelimiter(s[0]) && IsDelimiter(s[1])) {
    // A network path: "\\server\share".
    size_t i = 2, parts = 0;
    // Starts behind the two leading delimiters and stops at the second one after them.
    // "\\srv\share\x" meets delimiters at 5 and 11 and returns the first 11 characters,
    // "\\srv\share". Without a second delimiter i runs to the end and the whole text is the drive.
    while (i < s.size()) {
      if (IsDelimiter(s[i]) && ++parts == 2) break;
      ++i;
    }
    return s.substr(0, i);
  }
  // Relative paths and paths with a single leading slash have no drive.
  return {};
}
// The dot is part of the result, and only the last extension counts: "a.tar.gz" gives ".gz".
std::string ExtractFileExt(const std::string& s) {
  const size_t dot = ExtDot(s);
  return dot == std::string::npos ? std::string() : s.substr(dot);
}
// The folder part stays: "d/a.txt" becomes "d/a". A text without an extension comes back
// unchanged.
std::string RemoveFileExt(const std::string& s) {
  const size_t dot = ExtDot(s);
  return dot == std::string::npos ? s : s.substr(0, dot);
}
std::string IncludeTrailingDelimiter(const std::string& s) {
  // A closing slash of either sort is kept as it is. An empty text has none, so it becomes "/".
  return !s.empty() && IsDelimiter(s.back()) ? s : s + "/";
}
// Removes one delimiter at most: "a//" becomes "a/", and "/" becomes empty.
std::string ExcludeTrailingDelimiter(const std::string& s) {
  return !s.empty() && IsDelimiter(s.back()) ? s.substr(0, s.size() - 1) : s;
}

std::string LoneReference(std::string_view s) {
  // Scanned in one pass: a value may be of any length.
  const size_t open = s.starts_with('%') ? 1 : s.starts_with("$(") ? 2 : 0;
  // Needs an opener, at least one character of name and a closer. "%a%" has 3 characters with open
  // at 1 and passes; "%%" has only 2 and does not. An empty result tells Execute to expand the
  // text in the ordinary way.
  if (open == 0 || s.size() < open + 2 || (s.back() != '%' && s.back() != ')')) return {};
  const std::string_view name = s.substr(open, s.size() - open - 1);
  // One of these characters inside means more than a single plain name. "%a%-%b%" opens and closes
  // like a reference, but its middle is "a%-%b", so it is refused.
  return name.find_first_of("%.!)") == std::string_view::npos ? std::string(name) : std::string();
}

Variant DefaultTyped(const std::string& s) {
  // An empty text stays a string and is not offered to the conversions.
  if (s.empty()) return Variant(std::string());
  int64_t i = 0;
  // Whole numbers are tried before floats, so that "42" is stored as an integer and only a text
  // such as "1.5" gets as far as the float test. The boolean words come after both, and whatever
  // is left stays a string.
  if (TryStrToInt64(s, i)) return Variant(i);
  double d = 0;
  if (TryStrToFloat(s, d)) return Variant(d);
  if (SameTextAZ(s, BooleanText(true))) return Variant(true);
  if (SameTextAZ(s, BooleanText(false))) return Variant(false);
  return Variant(s);
}

}  // namespace SetVariableText

std::string TSetVariableAction::GetToken() { return EncryptString(NewValue); }
void TSetVariableAction::SetToken(const std::string& value) {
  // The decrypted text becomes NewValue itself, so Execute need not know which property the value
  // was loaded from.
  NewValue = DecryptString(value);
  TSecretTexts::Add(NewValue);  // only a password is stored as a token
}

std::string TSetVariableAction::GetFormattedDescription() {
  const std::string modifier = SetVariableModifierStrings[static_cast<size_t>(Modifier)];
  if (ApplyToExisting) {
    // With ApplyToExisting the new value plays no part, so it is left out of the description.
    // Without a modifier the one thing left to do is the change of type, which the second form
    // names.
    if (Modifier != TQXSetVariableModifier::smNone)
      return GetActionName() + Format(" [ %s variable %s ]", {modifier, VariableName});
    return "Force variable " + VariableName + " to a " + SetVariableForceType[static_cast<size_t>(ForceType)];
  }
  // A new value that is, or goes into, a password is not shown.
  const bool secret = ForceType == TQXSetVariableForceType::ftPassword ||
                      (!VariableName.empty() && GetVariableType(VariableName) == TVariableType::btPassword);
  // A fixed number of stars, so the length of the password does not show either. The type lookup
  // is skipped while no variable has been chosen.
  const std::string value = secret ? "*****" : NewValue;
  return GetActionName() + Format(" %s to %s[ %s ]", {VariableName, modifier, value});
}

// Applies the modifier to `text`. Increment and decrement give an integer
// (in `stored`, `storedSet` true) rather than a text.
std::string TSetVariableAction::ApplyModifier(const std::string& text, Variant& stored, bool& storedSet) {
  using M = TQXSetVariableModifier;
  // The messages name the step and never the value, since ApplyModifier does not know whether the
  // text is a password.
  auto info = [this](const char* m) { SendMessage(m, TStatusTag::Information); };
  switch (Modifier) {
    case M::smNone:
      return text;
    case M::smTrim:
      info("Value trimmed.");
      return Trim(text, true, true);
    case M::smTrimLeft:
      info("Value left trimmed.");
      return Trim(text, true, false);
    case M::smTrimRight:
      info("Value right trimmed.");
      return Trim(text, false, true);
    case M::smIncludeTrailingBackSlash:
      info("Included trailing path delimiter on value.");
      return SetVariableText::IncludeTrailingDelimiter(text);
    case M::smExcludeTrailingBackSlash:
      info("Excluded trailing path delimiter on value.");
      return SetVariableText::ExcludeTrailingDelimiter(text);
    case M::smExtractFileName:
      info("Extracted filename from value.");
      return SetVariableText::ExtractFileName(text);
    case M::smExtractFilePath:
      info("Extracted file path from value.");
      return SetVariableText::ExtractFilePath(text);
    case M::smExtractFileDrive:
      info("Extracted file drive from value.");
      return SetVariableText::ExtractFileDrive(text);
    case M::smExtractFileExt:
      info("Extracted file extension from value.");
      return SetVariableText::ExtractFileExt(text);
    case M::smShortFileName: {
      std::string result;
      // A semicolon makes the text a list, and each path is shortened by itself.
      if (text.find(';') != std::string::npos) {
        size_t pos = 0;
        // pos may equal the size: for "a;" the second round starts at 2, finds an empty item and
        // ends. For "a;b" the items are cut at 0 and 2, and pos then becomes 4, past the size of
        // 3.
        while (pos <= text.size()) {
          size_t end = text.find(';', pos);
          if (end == std::string::npos) end = text.size();
          std::string item = text.substr(pos, end - pos);
          if (item.empty()) break;
          // Quotes around a single item are removed before the lookup, as they are not part of the
          // path, and are not put back.
          if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
          if (!result.empty()) result += ";";
          result += TPathUtils::GetShortPath(item);
          pos = end + 1;
        }
      } else {
        result = TPathUtils::GetShortPath(text);
      }
      info("Converted to short file name.");
      return result;
    }
    case M::smAddQuotes:
      info("Quoted value.");
      // Stripping first keeps a quoted value from being quoted twice, and turns double quotes into
      // single ones: "'a'" stays "'a'". smAddDoubleQuotes does the same the other way round.
      return "'" + SetVariableText::StripQuotes(text) + "'";
    case M::smAddDoubleQuotes:
      info("Double quoted value.");
      return "\"" + SetVariableText::StripQuotes(text) + "\"";
    case M::smStripQuotes:
      info("Quotes stripped from value.");
      return SetVariableText::StripQuotes(text);
    case M::smIncrement:
    case M::smDeincrement: {
      const bool up = Modifier == M::smIncrement;
      int64_t n = 0;
      // A text that is no integer is only worth a warning: it goes on unchanged, and Execute still
      // stores it.
      if (!TryStrToInt64(text, n)) {
        SendMessage(up ? "Value not incremented as it does not seem to be an integer"
                       : "Value not decremented as it does not seem to be an integer",
                    TStatusTag::Warning);
        return text;
      }
      n += up ? 1 : -1;
      // The number is handed over twice: as a Variant, which Execute stores under ftDefault
      // without working out the type again, and as text for the forced types and the messages.
      // "41" gives the integer 42 and the text "42".
      stored = Variant(n);
      storedSet = true;
      info(up ? "Value incremented." : "Value decremented.");
      return std::to_string(n);
    }
    case M::smLowerCase:
      info("Converted value to lower case.");
      return UnicodeLowerCase(text);
    case M::smUpperCase:
      info("Converted value to upper case.");
      return UnicodeUpperCase(text);
    case M::smEncrypt:
      info("Encrypted value.");
      // Encrypt and Decrypt must go on using the same key, or a value encrypted by one action
      // could not be read by another.
      return EncryptStringWithKey(text, kModifierKey);
    case M::smDecrypt:
      info("Decrypted value.");
      return DecryptStringWithKey(text, kModifierKey);
    case M::smRemoveFileExt:
      info("Removed file extension from value.");
      return SetVariableText::RemoveFileExt(text);
  }
  // Reached only if Modifier holds a value outside the cases above; the text then passes
  // unchanged.
  return text;
}

bool TSetVariableAction::Execute() {
  using F = TQXSetVariableForceType;
  // Copied before the try block so that the error message at the end can still name the variable.
  const std::string name = VariableName;
  try {
    // These checks come before any value is read or changed. Each one that throws lands in the
    // catch below, and the action fails.
    if (name.empty()) throw Exception("No Variable specified");
    if (!IsVariableDefined(name)) throw Exception("Variable " + name + " no longer defined.");
    RefuseSetOfMacro(name);
    // A password variable's new value is not shown, whatever type the
    // action forces.
    const bool secret = GetVariableType(name) == TVariableType::btPassword;
    // Used for every message that would show the value, so that none depends on the forced type to
    // hide a password.
    auto shown = [secret](const std::string& text) { return secret ? std::string("****") : text; };

    // The new value is the project's text read once, here: what it reads to
    // is stored, data from then on ("%%" is a "%" wherever the value is
    // used), of the kind of what went in: a text with a value from outside
    // the project in it stays such a value, a copy of a password a password
    // (StoreVariable).
    std::string text;
    // Stays Made when the text is taken without expansion; the expanding calls and the lone
    // reference below set it to match their source.
    TTextKind kind = TTextKind::Made;
    if (ApplyToExisting) {
      // The current value is read as a reference to the variable itself: for a variable Ver the
      // text expanded is "%Ver%". NewValue is ignored.
      text = ExpandTextToStore("%" + name + "%", kind);
    } else if (DoExpandExpression) {
      // A value that is nothing but one reference is a copy of a variable, so its value and kind
      // are taken directly from there.
      const std::string reference = SetVariableText::LoneReference(NewValue);
      if (!reference.empty()) {
        Variant value = GetVariableValue(reference);
        // A date going to a date is stored as the Variant it is, without a trip through text and
        // back. This path returns early, before the modifier and the final success message.
        if (value.VarType() == varDate && ForceType == F::ftDateTime) {
          SetVariable(name, value);
          SendMessage("Variable " + name + " set to (datetime): " + shown(VarToStr(value)), TStatusTag::Information);
          return true;
        }
        // The value as the variable holds it (data, as every value stored
        // is).
        text = GetVariableAsString(reference);
        kind = GetVariableKind(reference);
        // A password's default is read where it is used: a copy takes the
        // password as read.
        if (GetVariableType(reference) == TVariableType::btPassword) text = ExpandTextToStore(NewValue, kind);
      } else {
        text = ExpandTextToStore(NewValue, kind);
      }
    } else {
      // Expansion is switched off: percent signs and names in the text are stored as they were
      // typed.
      text = NewValue;
    }

    Variant modified;
    bool modifiedSet = false;
    // Modifiers run before the type is applied, so a forced type converts the modified text: " 7 "
    // with Trim reaches the integer conversion as "7".
    text = ApplyModifier(text, modified, modifiedSet);

    switch (ForceType) {
      case F::ftDefault:
        // The integer of an increment or decrement goes in as it is; for anything else
        // DefaultTyped picks the type from the text.
        StoreVariable(name, modifiedSet ? modified : SetVariableText::DefaultTyped(text), kind);
        SendMessage("Variable " + name + " set to: " + shown(text), TStatusTag::Information);
        break;
      case F::ftString:
        // No guessing here: "42" stays a text, where ftDefault would make it an integer.
        StoreVariable(name, Variant(text), kind);
        SendMessage("Variable " + name + " set to (string): " + shown(text), TStatusTag::Information);
        break;
      case F::ftInteger:
        // The conversion is done before SetVariable is entered, so one that throws leaves the
        // variable with its old value. The float, boolean and datetime cases work the same way,
        // and like this one they pass no kind.
        SetVariable(name, Variant(StrToInt64(text)));
        SendMessage("Variable " + name + " set to (integer): " + shown(text), TStatusTag::Information);
        break;
      case F::ftFloat:
        SetVariable(name, Variant(StrToFloat(text)));
        SendMessage("Variable " + name + " set to (float): " + shown(text), TStatusTag::Information);
        break;
      case F::ftBoolean:
        SetVariable(name, Variant(StrToBool(text)));
        SendMessage("Variable " + name + " set to (boolean): " + shown(text), TStatusTag::Information);
        break;
      case F::ftDateTime:
        // FromDate is needed because the result has to be a date Variant and not a plain number.
        SetVariable(name, Variant::FromDate(StrToDateTime(text)));
        SendMessage("Variable " + name + " set to (datetime): " + shown(text), TStatusTag::Information);
        break;
      case F::ftPassword:
        TSecretTexts::Add(text);  // before any message or variable change can show it
        // A password wherever it goes: one argument, never syntax.
        StoreVariable(name, Variant(text), TTextKind::Secret);
        // The stars are written out here, because shown() hides a value only when the target
        // variable is itself a password.
        SendMessage("Variable " + name + " set to (password): ****", TStatusTag::Information);
        break;
    }
    SendMessage("Success", TStatusTag::Success);
    return true;
  } catch (const std::exception& e) {
    // A password is never shown, not even as it was written.
    const std::string shown = ForceType == F::ftPassword ? "****" : NewValue;
    // The message gives NewValue as it was written, not what it expanded to, because the failure
    // may have come before there was any expanded text.
    SendMessage("Unable to Set Variable : " + name + " to : " + shown, TStatusTag::Error);
    SendMessage(e.what(), TStatusTag::Error);
    return false;
  }
}

namespace Actions::SetVariable {
// Called from RegisterCoreActions; ICoreActionService must already be available from TCoreIoC by
// then.
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction("Variables", &TSetVariableAction::StaticClassInfo(),
                                                          "HSETVARIABLE");
}
}  // namespace Actions::SetVariable

}  // namespace Kestro::Core
