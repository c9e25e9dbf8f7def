// Set Variable: gives a variable a new value (or transforms its current
// value), optionally through a modifier, and stores it as a chosen type. A
// password value is kept encrypted in the project file and never logged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Actions/Kestro.Core.Actions.Base.h"

namespace Kestro::Core {

enum class TQXSetVariableModifier : uint8_t {
  smNone = 0,
  smTrim,
  smTrimLeft,
  smTrimRight,
  smIncludeTrailingBackSlash,
  smExcludeTrailingBackSlash,
  smExtractFileName,
  smExtractFilePath,
  smExtractFileDrive,
  smExtractFileExt,
  smShortFileName,
  smAddQuotes,
  smAddDoubleQuotes,
  smStripQuotes,
  smIncrement,
  smDeincrement,
  smLowerCase,
  smUpperCase,
  smEncrypt,
  smDecrypt,
  smRemoveFileExt,
};
KS_ENUM_INFO(TQXSetVariableModifier, "smNone", "smTrim", "smTrimLeft", "smTrimRight", "smIncludeTrailingBackSlash",
             "smExcludeTrailingBackSlash", "smExtractFileName", "smExtractFilePath", "smExtractFileDrive",
             "smExtractFileExt", "smShortFileName", "smAddQuotes", "smAddDoubleQuotes", "smStripQuotes",
             "smIncrement", "smDeincrement", "smLowerCase", "smUpperCase", "smEncrypt", "smDecrypt",
             "smRemoveFileExt")

enum class TQXSetVariableForceType : uint8_t {
  ftDefault = 0,
  ftString,
  ftInteger,
  ftFloat,
  ftBoolean,
  ftDateTime,
  ftPassword,
};
KS_ENUM_INFO(TQXSetVariableForceType, "ftDefault", "ftString", "ftInteger", "ftFloat", "ftBoolean", "ftDateTime",
             "ftPassword")

// Display names of the modifiers and force types (used in descriptions).
extern const std::array<const char*, 21> SetVariableModifierStrings;
extern const std::array<const char*, 7> SetVariableForceType;

class TSetVariableAction : public TQXAction {
  KS_REFLECT(TSetVariableAction)

 public:
  static std::string GetActionName() { return "Set Variable"; }
  static std::string GetActionKeywords() {
    return "Assign Modify Encrypt Decrypt Trim Quote Increment Decrement Lowercase Uppercase Blowfish";
  }
  std::string GetQuickHelpFilename() override { return "Plugins\\SetVariable.html"; }
  int32_t GetHelpTopicID() override { return 510; }
  std::string GetFormattedDescription() override;

  TVariableName VariableName;
  std::string NewValue;
  TQXSetVariableModifier Modifier = TQXSetVariableModifier::smNone;
  bool ApplyToExisting = false;
  TQXSetVariableForceType ForceType = TQXSetVariableForceType::ftDefault;
  bool DoExpandExpression = true;

  // The stored form of a password value: NewValue encrypted.
  std::string GetToken();
  void SetToken(const std::string& value);
  bool IsNewValueStored() { return ForceType != TQXSetVariableForceType::ftPassword; }
  bool IsTokenStored() { return ForceType == TQXSetVariableForceType::ftPassword; }

 protected:
  bool Execute() override;

 private:
  std::string ApplyModifier(const std::string& text, Variant& stored, bool& storedSet);
};

// The transformations of the modifiers that need no action (path, quote and
// case handling); exposed for tests.
namespace SetVariableText {
std::string StripQuotes(const std::string& s);
std::string ExtractFileName(const std::string& s);
std::string ExtractFilePath(const std::string& s);
std::string ExtractFileDrive(const std::string& s);
std::string ExtractFileExt(const std::string& s);
std::string RemoveFileExt(const std::string& s);
std::string IncludeTrailingDelimiter(const std::string& s);
std::string ExcludeTrailingDelimiter(const std::string& s);
// The name in a value that is one reference alone ("%Name%" or "$(Name)",
// either end with either opening; a name holds none of "%.!)"), else "".
std::string LoneReference(std::string_view s);
// The text as the value a variable gets without a forced type: integer,
// floating-point number, Boolean or text.
Variant DefaultTyped(const std::string& s);
}  // namespace SetVariableText

namespace Actions::SetVariable {
void RegisterAction();
}  // namespace Actions::SetVariable

}  // namespace Kestro::Core
