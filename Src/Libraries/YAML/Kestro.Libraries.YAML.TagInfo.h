// Tags of the YAML library: the six tag kinds, the immutable tag object every
// tagged node carries, and the factory that classifies a tag text.
#pragma once

#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

inline constexpr std::string_view StandardTagPrefix = "tag:yaml.org,2002:";

class TYAMLTagInfo : public Kestro::Core::TInterfacedObject, public IYAMLTagInfo {
 public:
  TYAMLTagInfo(TYAMLTagType tagType, std::string originalText, std::string resolvedTag, std::string handle,
               std::string suffix, std::string prefix);
  TYAMLTagType GetTagType() const override { return FTagType; }
  std::string GetOriginalText() const override { return FOriginalText; }
  std::string GetResolvedTag() const override { return FResolvedTag; }
  std::string GetHandle() const override { return FHandle; }
  std::string GetSuffix() const override { return FSuffix; }
  std::string GetPrefix() const override { return FPrefix; }
  bool IsStandardTag() const override { return FTagType == TYAMLTagType::ytStandard; }
  bool IsGlobalTag() const override { return FTagType == TYAMLTagType::ytGlobal; }
  bool IsLocalTag() const override { return FTagType == TYAMLTagType::ytLocal; }
  bool IsCustomTag() const override { return FTagType == TYAMLTagType::ytCustom; }
  bool IsVerbatimTag() const override { return FTagType == TYAMLTagType::ytVerbatim; }
  bool IsUnresolved() const override { return FTagType == TYAMLTagType::ytUnresolved; }
  bool AreEqual(const TRef<IYAMLTagInfo>& other) const override;
  std::string ToString() const override { return FOriginalText.empty() ? FResolvedTag : FOriginalText; }

 private:
  TYAMLTagType FTagType;
  std::string FOriginalText, FResolvedTag, FHandle, FSuffix, FPrefix;
};

class TYAMLTagInfoFactory {
 public:
  static TRef<IYAMLTagInfo> ParseTag(std::string_view text);
  // The resolved URI does not change the result.
  static TRef<IYAMLTagInfo> CreateFromText(std::string_view text, std::string_view resolvedURI);
  static TRef<IYAMLTagInfo> CreateStandardTag(const std::string& name);
  static TRef<IYAMLTagInfo> CreateLocalTag(const std::string& name);
  static TRef<IYAMLTagInfo> CreateCustomTag(const std::string& handle, const std::string& suffix,
                                            const std::string& prefix);
  static TRef<IYAMLTagInfo> CreateVerbatimTag(const std::string& uri);
  static TRef<IYAMLTagInfo> CreateUnresolvedTag(const std::string& text);
  static bool IsValidTagHandle(std::string_view handle);
  static bool IsValidTagSuffix(std::string_view suffix);
  static bool IsValidTagURI(std::string_view uri);
  // Standard first, then global, then custom, then the rest; within a rank
  // the resolved tags ignoring case.
  static int CompareTagsByPriority(const TRef<IYAMLTagInfo>& tag1, const TRef<IYAMLTagInfo>& tag2);
  static std::string GetStandardTagType(const std::string& name);
};

// Untagged-scalar typing.
TYAMLValueType IsScalarValue(std::string_view text, bool jsonMode);
TYAMLValueType IsScalarValueYAML(std::string_view text);
TYAMLValueType IsScalarValueJSON(std::string_view text);
// Sign, digits, optional "." digits, optional exponent; the whole text.
bool FastIsNumber(std::string_view text, bool& isFloat);
bool IsTimestampPattern(std::string_view text);
// An unquoted text longer than 2 in which more than 40 per cent of the
// characters (integer percentage) are among # $ % & ( ) * < > \ ^ | is
// refused by the reader.
bool TooManySpecialCharacters(std::string_view text);

}  // namespace Kestro::YAML
