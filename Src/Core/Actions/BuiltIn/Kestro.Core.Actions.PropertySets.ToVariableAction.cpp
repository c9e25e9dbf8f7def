/*
 * Joins the values of chosen properties into one text and stores it in a variable. Validate checks
 * the settings as typed; DoPropertySetOperation expands them, checks again that there is a choice
 * of properties, then builds the prefix, the padded values with separators between them, and the
 * suffix. The values follow the order of ChosenProperties. The variable is written once, at the
 * end, so a failed check leaves it as it was.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.ToVariableAction.h"

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXPropertySetToVariableAction, TPropertySetBaseAction)
  using A = TQXPropertySetToVariableAction;
  KS_ACTION_CLASS(TQXPropertySetToVariableAction);
  c.Attribute(SerializeAs("action.propertyset.tovariable"));
  c.Property("ChosenProperties", &A::GetChosenProperties, &A::SetChosenProperties);
  c.Property("QXVariable", &A::QXVariable, &A::QXVariable).Attribute(TVariableToWriteAttribute());
  c.Property("Prefix", &A::Prefix, &A::Prefix).Attribute(TExpandedTextAttribute());
  c.Property("Suffix", &A::Suffix, &A::Suffix).Attribute(TExpandedTextAttribute());
  c.Property("Separator", &A::Separator, &A::Separator).Attribute(TExpandedTextAttribute());
  c.Property("PadLength", &A::PadLength, &A::PadLength).Attribute(TExpandedTextAttribute());
  c.Property("PadCharacter", &A::PadCharacter, &A::PadCharacter).Attribute(TExpandedTextAttribute());
KS_END_CLASS

namespace {

constexpr const char* cNothingChosen = "No property is chosen: ChosenProperties is empty";

}  // namespace

// Lines of only spaces or control characters do not count, so a list holding nothing else is
// treated as empty.
bool TQXPropertySetToVariableAction::HasChosenProperty() const {
  for (int i = 0; i < FChosenProperties.Count(); ++i)
    if (!TrimControlsAndSpaces(FChosenProperties[i]).empty()) return true;
  return false;
}

std::string TQXPropertySetToVariableAction::GetFormattedDescription() {
  return "PropertySet  [ " + PropertySetName + " ] To Variable [ " + QXVariable + " ]";
}

bool TQXPropertySetToVariableAction::Validate(const TRef<IQXActionValidationError>& error) {
  // The base checks run first and their result is kept, so one pass gathers the errors of both.
  // `error` may be null; the result then tells the outcome alone.
  bool ok = TPropertySetBaseAction::Validate(error);
  // Looks at the text before expansion. At run time a pad character that expands to nothing just
  // turns padding off.
  if (!PadLength.empty() && PadCharacter.empty()) {
    if (error) error->AddError("Pad Character", "A Pad Character must be specified", nullptr);
    ok = false;
  }
  // Nothing chosen would give the prefix and suffix alone, silently.
  if (!HasChosenProperty()) {
    if (error) error->AddError("Chosen Properties", cNothingChosen, nullptr);
    ok = false;
  }
  return ok;
}

bool TQXPropertySetToVariableAction::DoPropertySetOperation(const TRef<IPropertySet>& set) {
  std::string prefix, separator, suffix, padLengthText, padCharacter;
  if (!TryExpandExpression("Prefix", Prefix, prefix, false) ||
      !TryExpandExpression("Separator", Separator, separator, false) ||
      !TryExpandExpression("Suffix", Suffix, suffix, false) ||
      !TryExpandExpression("Pad Length", PadLength, padLengthText, false) ||
      !TryExpandExpression("Pad Character", PadCharacter, padCharacter, false))
    return false;
  int32_t padLength = -1;
  // Empty or non-numeric text gives -1, which turns padding off, whatever a failed conversion
  // leaves in the variable.
  if (!TryStrToInt(padLengthText, padLength)) padLength = -1;
  if (QXVariable.empty()) {
    SendMessage("QX Variable has not been set", TStatusTag::Error);
    return false;
  }
  if (!HasChosenProperty()) {
    SendMessage(cNothingChosen, TStatusTag::Error);
    return false;
  }
  // The pad is the first character (one code point) of the text.
  std::string pad;
  if (!padCharacter.empty()) {
    const auto lead = static_cast<unsigned char>(padCharacter[0]);
    // The UTF-8 lead byte tells how long the character is: 0x2A means 1 byte, 0xC3 means 2, 0xE2
    // means 3 and 0xF0 means 4. Taking a single byte would cut a non-ASCII character apart.
    const size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    pad = padCharacter.substr(0, bytes);
  }
  std::string text = prefix;
  for (int i = 0; i < FChosenProperties.Count(); ++i) {
    std::string value = set->GetPropertyAsString(FChosenProperties[i], false);
    // Pads on the left to a length counted in UTF-16 units: "42" with length 5 and pad "0" gives
    // "00042". Longer values are not cut. A pad character of two units can take the value one past
    // the length.
    if (padLength >= 0 && !pad.empty())
      while (Utf16Length(value) < static_cast<size_t>(padLength)) value = pad + value;
    // An empty value still gets its separator: without padding, "a", "" and "b" joined by "," give
    // "a,,b".
    if (i > 0) text += separator;
    text += value;
  }
  text += suffix;
  // A property set's values came from outside the project (an INI file,
  // the registry, a program's version information): so does the text.
  StoreVariable(QXVariable, Variant(text), TTextKind::Outside);
  SendMessage(QXVariable + " set to " + text, TStatusTag::Information);
  return true;
}

namespace Actions::PropertySetToVariableAction {
void RegisterAction() {
  TCoreIoC::Resolve<ICoreActionService>()->RegisterAction(
      "Property Sets", &TQXPropertySetToVariableAction::StaticClassInfo(), "PROPSETTOVAR");
}
}  // namespace Actions::PropertySetToVariableAction

}  // namespace Kestro::Core
