// The YAML library's public face: the kinds and option enumerations, the
// exceptions, the interfaces of the document model, the option objects and
// the entry points `TYAML` that hosts call to read and write YAML and JSON.
//
// Text is UTF-8; where the library counts characters (columns, lengths of
// scalars in its rules) it counts UTF-16 code units. Nodes are reference
// counted and handed out only through their interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::YAML {

using Kestro::Core::IInterface;
using Kestro::Core::TDateTime;
using Kestro::Core::TRef;
using Kestro::Core::TStream;

// A fixed-point number with four decimal places (value * 10000).
struct TCurrency {
  // Counts ten-thousandths, so 12.5 is held as 125000 and TCurrency{12} means 0.0012. The 64-bit
  // range ends near 922 trillion.
  int64_t Scaled = 0;
  friend bool operator==(TCurrency a, TCurrency b) { return a.Scaled == b.Scaled; }
};

// vtNull is the zero value, so a zero-initialised variable of this type reads as null. An alias is
// a kind of its own, so code that switches on the kind must handle vtAlias too.
enum class TYAMLValueType : uint8_t {
  vtNull, vtBoolean, vtInteger, vtFloat, vtString, vtSequence, vtMapping, vtSet, vtTimestamp, vtAlias
};
enum class TYAMLOutputFormat : uint8_t { yofBlock, yofFlow, yofMixed };
enum class TYAMLBlockScalarStyle : uint8_t { bssNone, bssLiteral, bssFolded };
// Decides what becomes of the line breaks that end a block scalar. For "a" followed by two breaks,
// clip keeps one, strip keeps none and keep retains both, so the choice changes the value read
// back.
enum class TYAMLBlockChompingIndicator : uint8_t { bciClip, bciStrip, bciKeep };
enum class TYAMLDuplicateKeyBehavior : uint8_t { dkOverwrite, dkError };
// IYAMLTagInfo has one test method for each of these six kinds, so a kind added here needs a
// method there and in its implementers.
enum class TYAMLTagType : uint8_t { ytStandard, ytGlobal, ytLocal, ytCustom, ytVerbatim, ytUnresolved };

// A read failure: the text is "<message> at line <l>, column <c>".
class EYAMLParseException : public Kestro::Core::Exception {
 public:
  // Takes the message without a position, since the exception's text adds line and column; a
  // message that already named them would show them twice.
  EYAMLParseException(std::string_view message, int32_t line, int32_t column);
  const char* ClassName() const noexcept override { return "EYAMLParseException"; }
  int32_t Line() const noexcept { return FLine; }
  int32_t Column() const noexcept { return FColumn; }
  // The message without the position part.
  const std::string& BareMessage() const noexcept { return FBare; }

 private:
  // Kept beside the full text because the position cannot be cut off reliably later: a message may
  // itself contain " at line ". BareMessage refers to this field, so copy it if it must outlive
  // the exception.
  std::string FBare;
  int32_t FLine;
  int32_t FColumn;
};

// A path query that cannot be read.
using TYAMLExceptionBase = Kestro::Core::Exception;
// Does not derive from EYAMLParseException, so a handler for one does not catch the other. Code
// that both loads and queries must handle both.
KS_DECLARE_EXCEPTION(EYAMLPathError, TYAMLExceptionBase);

// Describes a tag by its parts; nodes hand it out through GetTagInfo and take it through
// SetTagInfo. In YAML terms, after the directive "%TAG !m! !app-" the tag "!m!box" has handle
// "!m!", suffix "box" and prefix "!app-", and resolves to "!app-box". The interface has no
// setters, so a node's tag is changed by giving it another tag object.
class IYAMLTagInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLTagInfo, "{A1B2C3D4-E5F6-4789-A012-3456789ABCDE}")
  virtual TYAMLTagType GetTagType() const = 0;
  virtual std::string GetOriginalText() const = 0;
  // AreEqual compares this text, not the original one, so two tags of one kind written with
  // different handles match when both expand to the same text.
  virtual std::string GetResolvedTag() const = 0;
  virtual std::string GetHandle() const = 0;
  virtual std::string GetSuffix() const = 0;
  virtual std::string GetPrefix() const = 0;
  virtual bool IsStandardTag() const = 0;
  virtual bool IsGlobalTag() const = 0;
  virtual bool IsLocalTag() const = 0;
  virtual bool IsCustomTag() const = 0;
  virtual bool IsVerbatimTag() const = 0;
  virtual bool IsUnresolved() const = 0;
  // Same kind and resolved tags equal ignoring A-Z case.
  virtual bool AreEqual(const TRef<IYAMLTagInfo>& other) const = 0;
  virtual std::string ToString() const = 0;
};

// Settings for reading, held by reference: copying the TRef does not copy the settings, so a
// setter is seen by everyone who holds the same object. Unlike IYAMLEmitOptions there is no Clone;
// TYAML::CreateParserOptions supplies an object to set up separately.
class IYAMLParserOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLParserOptions, "{193CE904-9AE9-4B02-9F76-58C739C1366D}")
  virtual TYAMLDuplicateKeyBehavior GetDuplicateKeyBehavior() const = 0;
  virtual void SetDuplicateKeyBehavior(TYAMLDuplicateKeyBehavior value) = 0;
  virtual bool GetJSONMode() const = 0;
  virtual void SetJSONMode(bool value) = 0;
};

class IYAMLEmitOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLEmitOptions, "{22849B1C-084B-4D9D-A0B8-205AD03C4F37}")
  virtual TYAMLOutputFormat GetFormat() const = 0;
  virtual void SetFormat(TYAMLOutputFormat value) = 0;
  // Signed, although the setter is unsigned: SetIndentSize(-1) arrives as 4294967295, reads as -1
  // when taken as signed, and is stored as 1. Passing 0 also stores 1.
  virtual int32_t GetIndentSize() const = 0;
  // Values below 1 (read as signed) are stored as 1.
  virtual void SetIndentSize(uint32_t value) = 0;
  virtual bool GetQuoteStrings() const = 0;
  virtual void SetQuoteStrings(bool value) = 0;
  virtual bool GetEmitDocumentMarkers() const = 0;
  virtual void SetEmitDocumentMarkers(bool value) = 0;
  virtual int32_t GetMaxLineLength() const = 0;
  // Values below 80 (read as signed) are stored as 80. No writer folds lines.
  virtual void SetMaxLineLength(uint32_t value) = 0;
  // The pointer is borrowed and must not be deleted. After SetEncoding(nullptr) it points to the
  // UTF-8 encoding rather than being null.
  virtual const Kestro::Core::TEncoding* GetEncoding() const = 0;
  // Null stores UTF-8. Encodings are process-wide objects that nobody frees.
  virtual void SetEncoding(const Kestro::Core::TEncoding* value) = 0;
  virtual bool GetWriteBOM() const = 0;
  virtual void SetWriteBOM(bool value) = 0;
  virtual bool GetEmitTags() const = 0;
  virtual void SetEmitTags(bool value) = 0;
  virtual bool GetEmitExplicitNull() const = 0;
  virtual void SetEmitExplicitNull(bool value) = 0;
  virtual bool GetEmitTagDirectives() const = 0;
  virtual void SetEmitTagDirectives(bool value) = 0;
  // YAML requires a "---" marker between directives and content, so this setting and the one for
  // tag directives bear on the document markers as well.
  virtual bool GetEmitYAMLDirective() const = 0;
  virtual void SetEmitYAMLDirective(bool value) = 0;
  virtual bool GetPrettyPrint() const = 0;
  virtual void SetPrettyPrint(bool value) = 0;
  virtual TYAMLBlockScalarStyle GetBlockScalarStyle() const = 0;
  virtual void SetBlockScalarStyle(TYAMLBlockScalarStyle value) = 0;
  // Matters for literal and folded scalars: the indicator stands right after "|" or ">", so plain
  // and quoted scalars have no place for it.
  virtual TYAMLBlockChompingIndicator GetBlockChompingIndicator() const = 0;
  virtual void SetBlockChompingIndicator(TYAMLBlockChompingIndicator value) = 0;
  virtual TRef<IYAMLEmitOptions> Clone() const = 0;
};

// Declared ahead because IYAMLValue returns references to these types while they derive from it,
// so it must be defined before them.
class IYAMLSequence;
class IYAMLMapping;
class IYAMLCollection;
class IYAMLSet;

// The common face of scalars and collections: ask the kind with GetValueType or the Is methods,
// then fetch the content with the matching As method. The collection interfaces derive virtually
// from this one, so a static_cast down to them does not compile; AsSequence, AsMapping,
// AsCollection and AsSet are the way down. A child does not keep its parent alive, so hold the
// root while GetParent is needed.
class IYAMLValue : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLValue, "{EE9C4727-863F-4B7E-9331-A51E78E51068}")
  virtual std::string GetComment() const = 0;
  virtual void SetComment(const std::string& text) = 0;
  virtual std::string GetTag() const = 0;
  virtual TRef<IYAMLTagInfo> GetTagInfo() const = 0;
  // The parent collection, or null for a root, a free node or a node whose
  // parent is gone.
  virtual TRef<IYAMLValue> GetParent() const = 0;
  // The text as read or set (a view into the node, valid while the node
  // lives and its text is not changed).
  virtual std::string_view GetRawValue() const = 0;
  virtual TYAMLValueType GetValueType() const = 0;
  virtual TRef<IYAMLValue> GetValue(const std::string& key) = 0;
  virtual int32_t GetCount() const = 0;
  virtual bool IsNull() const = 0;
  virtual bool IsBoolean() const = 0;
  virtual bool IsInteger() const = 0;
  virtual bool IsFloat() const = 0;
  virtual bool IsString() const = 0;
  virtual bool IsSequence() const = 0;
  virtual bool IsMapping() const = 0;
  virtual bool IsSet() const = 0;
  virtual bool IsScalar() const = 0;
  virtual bool IsAlias() const = 0;
  virtual bool IsTimeStamp() const = 0;
  virtual bool IsNumeric() const = 0;
  virtual bool AsBoolean() const = 0;
  virtual int64_t AsInteger() const = 0;
  // A double holds whole numbers exactly up to 9007199254740992. Use AsInteger for larger ones,
  // such as long ids, or their last digits may change.
  virtual double AsFloat() const = 0;
  virtual TCurrency AsCurrency() const = 0;
  virtual std::string AsString() const = 0;
  virtual TRef<IYAMLSequence> AsSequence() = 0;
  virtual TRef<IYAMLMapping> AsMapping() = 0;
  virtual TRef<IYAMLCollection> AsCollection() = 0;
  virtual TRef<IYAMLSet> AsSet() = 0;
  // This result and that of AsUTCDateTime express the time in different zones. When writing one
  // back, pass isUTC as false for this one and true for the other, or the time shifts by the zone
  // offset.
  virtual TDateTime AsLocalDateTime() const = 0;
  virtual TDateTime AsUTCDateTime() const = 0;
  virtual std::string ToString() const = 0;
  virtual bool TryGetValue(const std::string& key, TRef<IYAMLValue>& value) = 0;
  virtual void SetTag(const std::string& tag) = 0;
  virtual void SetTagInfo(const TRef<IYAMLTagInfo>& tagInfo) = 0;
  virtual void ClearTag() = 0;
};

// Adds what sequences, sets and mappings share: comment lines, clearing and path queries.
// SetComments copies the lines, so the caller keeps its own list. Passing null frees the node's
// list, which leaves a reference obtained earlier from GetComments dangling; fetch it again.
class IYAMLCollection : public virtual IYAMLValue {
 public:
  KS_INTERFACE(IYAMLCollection, "{9FAE91CC-6945-4D51-882F-EBA0EEF6F7DB}")
  virtual bool GetHasComments() const = 0;
  // The node's own live list of comment lines (created empty if absent).
  virtual Kestro::Core::TStringList& GetComments() = 0;
  // Null frees the list; otherwise its lines are replaced by a copy.
  virtual void SetComments(const Kestro::Core::TStringList* comments) = 0;
  virtual void AddComment(const std::string& text) = 0;
  virtual void ClearComments() = 0;
  virtual void Clear() = 0;
  virtual TRef<IYAMLSequence> Query(const std::string& path) = 0;
  virtual bool QuerySingle(const std::string& path, TRef<IYAMLValue>& value) = 0;
};

// Gives access to children by position. Since GetItem answers an index outside the range with a
// null node, a missing item and a stored null look alike; compare the index with GetCount to tell
// them apart. Plain values can be added directly, and the node made for them is returned for
// further changes.
class IYAMLSequence : public virtual IYAMLCollection {
 public:
  KS_INTERFACE(IYAMLSequence, "{CDBF0300-5E70-45A7-97B7-BA268F1C57E8}")
  // Out of range: a new null node whose parent is this sequence.
  virtual TRef<IYAMLValue> GetItem(int32_t index) = 0;
  virtual std::string GetString(int32_t index) = 0;
  // Limited to 32 bits: use GetLong for values beyond 2147483647 and GetULong for those beyond
  // 9223372036854775807.
  virtual int32_t GetInt(int32_t index) = 0;
  virtual int64_t GetLong(int32_t index) = 0;
  virtual uint64_t GetULong(int32_t index) = 0;
  virtual double GetFloat(int32_t index) = 0;
  virtual TCurrency GetCurrency(int32_t index) = 0;
  virtual TDateTime GetDateTime(int32_t index) = 0;
  virtual TDateTime GetUtcDateTime(int32_t index) = 0;
  virtual bool GetBool(int32_t index) = 0;
  virtual TRef<IYAMLSequence> GetArray(int32_t index) = 0;
  virtual TRef<IYAMLMapping> GetObj(int32_t index) = 0;
  virtual void SetString(int32_t index, const std::string& value) = 0;
  virtual void SetInt(int32_t index, int32_t value) = 0;
  virtual void SetLong(int32_t index, int64_t value) = 0;
  virtual void SetULong(int32_t index, uint64_t value) = 0;
  virtual void SetFloat(int32_t index, double value) = 0;
  virtual void SetCurrency(int32_t index, TCurrency value) = 0;
  virtual void SetDateTime(int32_t index, TDateTime value) = 0;
  virtual void SetUtcDateTime(int32_t index, TDateTime value) = 0;
  virtual void SetBool(int32_t index, bool value) = 0;
  virtual void SetArray(int32_t index, const TRef<IYAMLSequence>& value) = 0;
  virtual void SetObject(int32_t index, const TRef<IYAMLMapping>& value) = 0;
  virtual void AddValue(const TRef<IYAMLValue>& value) = 0;
  // The tag comes either as text or as a tag object. A bare nullptr fits both and makes the call
  // ambiguous, so pass a string or a typed TRef.
  virtual TRef<IYAMLValue> AddValue(bool value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(bool value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(int32_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(int32_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(uint32_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(uint32_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  // The argument's type picks the overload. int64_t is long on some platforms and long long on
  // others; an argument of the other type matches no overload exactly and needs a cast.
  virtual TRef<IYAMLValue> AddValue(int64_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(int64_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(uint64_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(uint64_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  // Without this overload a float would be widened before the call, and 0.1f would arrive as the
  // double 0.10000000149011612.
  virtual TRef<IYAMLValue> AddValue(float value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(float value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(double value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(double value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddCurrencyValue(TCurrency value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddCurrencyValue(TCurrency value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(const std::string& value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(const std::string& value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(TDateTime value, bool isUTC, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddValue(TDateTime value, bool isUTC, const TRef<IYAMLTagInfo>& tag) = 0;
  // A text literal is a string, not a Boolean.
  TRef<IYAMLValue> AddValue(const char* value, const std::string& tag) {
    // Without this overload a literal would go to the bool version, because pointer to bool is a
    // built-in conversion and ranks above the one to std::string: AddValue("no", "") would pass
    // true. The pointer must not be null, as std::string cannot be built from it.
    return AddValue(std::string(value), tag);
  }
  virtual TRef<IYAMLMapping> AddMapping(const std::string& tag) = 0;
  virtual TRef<IYAMLMapping> AddMapping(const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLSequence> AddSequence(const std::string& tag) = 0;
  virtual TRef<IYAMLSequence> AddSequence(const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLSet> AddSet(const std::string& tag) = 0;
  virtual TRef<IYAMLSet> AddSet(const TRef<IYAMLTagInfo>& tag) = 0;
};

// Adds no methods: a set is filled and read through the sequence methods and can be passed where a
// sequence is expected. Use IsSet or GetValueType to tell them apart.
class IYAMLSet : public virtual IYAMLSequence {
 public:
  KS_INTERFACE(IYAMLSet, "{1FEADB99-E4A3-449F-8F15-9FCEE61DDFA2}")
};

// Gives access to children by key. To walk a mapping, run an index from 0 to GetCount() - 1, take
// GetKey(index) and look the value up by that key, since there is no getter for a value by
// position.
class IYAMLMapping : public virtual IYAMLCollection {
 public:
  KS_INTERFACE(IYAMLMapping, "{536225FF-85BF-41EB-B1D1-6E96665EC6E0}")
  // The key at a position in insertion order; out of range raises
  // EArgumentOutOfRangeException.
  virtual std::string GetKey(int32_t index) const = 0;
  virtual std::string GetObjectString(const std::string& key) = 0;
  virtual int32_t GetObjectInt(const std::string& key) = 0;
  virtual int64_t GetObjectLong(const std::string& key) = 0;
  virtual uint64_t GetObjectULong(const std::string& key) = 0;
  virtual double GetObjectFloat(const std::string& key) = 0;
  virtual TCurrency GetObjectCurrency(const std::string& key) = 0;
  virtual TDateTime GetObjectDateTime(const std::string& key) = 0;
  virtual TDateTime GetObjectUtcDateTime(const std::string& key) = 0;
  virtual bool GetObjectBool(const std::string& key) = 0;
  virtual TRef<IYAMLSequence> GetArray(const std::string& key) = 0;
  virtual TRef<IYAMLMapping> GetObj(const std::string& key) = 0;
  virtual void SetObjectString(const std::string& key, const std::string& value) = 0;
  virtual void SetObjectInt(const std::string& key, int32_t value) = 0;
  virtual void SetObjectLong(const std::string& key, int64_t value) = 0;
  virtual void SetObjectULong(const std::string& key, uint64_t value) = 0;
  virtual void SetObjectFloat(const std::string& key, double value) = 0;
  virtual void SetObjectCurrency(const std::string& key, TCurrency value) = 0;
  virtual void SetObjectDateTime(const std::string& key, TDateTime value) = 0;
  virtual void SetObjectUtcDateTime(const std::string& key, TDateTime value) = 0;
  virtual void SetObjectBool(const std::string& key, bool value) = 0;
  virtual void SetArray(const std::string& key, const TRef<IYAMLSequence>& value) = 0;
  virtual void SetObject(const std::string& key, const TRef<IYAMLMapping>& value) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, bool value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, bool value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, int32_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, int32_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint32_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint32_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, int64_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, int64_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint64_t value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint64_t value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, float value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, float value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, double value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, double value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetCurrencyValue(const std::string& key, TCurrency value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetCurrencyValue(const std::string& key, TCurrency value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, const std::string& value, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, const std::string& value, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, TDateTime value, bool isUTC, const std::string& tag) = 0;
  virtual TRef<IYAMLValue> AddOrSetValue(const std::string& key, TDateTime value, bool isUTC, const TRef<IYAMLTagInfo>& tag) = 0;
  // A text literal is a string, not a Boolean.
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, const char* value, const std::string& tag) {
    return AddOrSetValue(key, std::string(value), tag);
  }
  virtual TRef<IYAMLSequence> AddOrSetSequence(const std::string& key, const std::string& tag) = 0;
  virtual TRef<IYAMLSequence> AddOrSetSequence(const std::string& key, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLMapping> AddOrSetMapping(const std::string& key, const std::string& tag) = 0;
  virtual TRef<IYAMLMapping> AddOrSetMapping(const std::string& key, const TRef<IYAMLTagInfo>& tag) = 0;
  virtual TRef<IYAMLSet> AddOrSetSet(const std::string& key, const std::string& tag) = 0;
  virtual TRef<IYAMLSet> AddOrSetSet(const std::string& key, const TRef<IYAMLTagInfo>& tag) = 0;
  // Const, unlike the value getters above, so through a const mapping a key can be tested and
  // listed but its value not fetched.
  virtual bool ContainsKey(const std::string& key) const = 0;
  virtual bool Contains(const std::string& key) const = 0;
};

// Major and minor are separate whole numbers, so 1.10 has minor 10 and follows 1.9; read as one
// decimal it would equal 1.1.
class IYAMLVersionDirective : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLVersionDirective, "{04670ED9-67B1-44D2-8A05-BDC10E5DB8E6}")
  virtual int32_t GetMajor() const = 0;
  virtual int32_t GetMinor() const = 0;
  virtual std::string ToString() const = 0;
  virtual bool IsCompatible(const TRef<IYAMLVersionDirective>& other) const = 0;
};

// Stands for one %TAG line. For "%TAG !m! !app-" the handle is "!m!" and the prefix is "!app-".
class IYAMLTagDirective : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLTagDirective, "{2EF8BB4C-6772-41EA-B1F6-817F57F24657}")
  virtual std::string GetHandle() const = 0;
  virtual std::string GetPrefix() const = 0;
  virtual std::string ToString() const = 0;
};

using TYAMLTagDirectives = std::vector<TRef<IYAMLTagDirective>>;

// Joins a root node with what applies to the document as a whole: version, tag directives and
// writing options. TYAML's document overloads take no options argument, so set these up through
// GetOptions before writing.
class IYAMLDocument : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLDocument, "{8DEC7D6E-20D7-4312-B527-3C6921D640D8}")
  virtual TRef<IYAMLVersionDirective> GetVersion() const = 0;
  virtual TRef<IYAMLEmitOptions> GetOptions() const = 0;
  virtual TRef<IYAMLValue> GetRoot() const = 0;
  virtual bool GetIsMapping() const = 0;
  virtual bool GetIsSequence() const = 0;
  virtual bool GetIsSet() const = 0;
  virtual bool GetIsScalar() const = 0;
  virtual bool GetIsNull() const = 0;
  // Refers to the document's vector rather than a copy, so adding to it changes the document. Do
  // not use the reference after the document is released.
  virtual TYAMLTagDirectives& GetTagDirectives() = 0;
  virtual void WriteToFile(const std::string& fileName) = 0;
  virtual std::string ToYAMLString() = 0;
  virtual TRef<IYAMLMapping> AsMapping() = 0;
  virtual TRef<IYAMLSequence> AsSequence() = 0;
  virtual TRef<IYAMLSet> AsSet() = 0;
  virtual TRef<IYAMLSequence> Query(const std::string& path) = 0;
  virtual bool QuerySingle(const std::string& path, TRef<IYAMLValue>& value) = 0;
};

using TYAMLDocuments = std::vector<TRef<IYAMLDocument>>;

// The entry points. Null options mean the shared defaults.
class TYAML {
 public:
  static TRef<IYAMLParserOptions> CreateParserOptions();
  // Loads given null options use shared settings, so a change to this object can reach other
  // callers. Take CreateParserOptions for settings meant for one load.
  static TRef<IYAMLParserOptions> DefaultParserOptions();
  static TRef<IYAMLEmitOptions> DefaultWriterOptions();
  static TRef<IYAMLEmitOptions> CreateWriterOptions();
  // Returns a document, not a bare node; reach its root with AsMapping. CreateSequence and
  // CreateSet pair with AsSequence and AsSet in the same way.
  static TRef<IYAMLDocument> CreateMapping();
  static TRef<IYAMLDocument> CreateSequence();
  static TRef<IYAMLDocument> CreateSet();

  // The viewed text must stay valid during the call. A YAML text can hold several documents parted
  // by "---"; LoadAllFromString returns them as a vector.
  static TRef<IYAMLDocument> LoadFromString(std::string_view value, TRef<IYAMLParserOptions> parserOptions = nullptr);
  static TYAMLDocuments LoadAllFromString(std::string_view value, TRef<IYAMLParserOptions> parserOptions = nullptr);
  // A file name ending ".json" (any case) is read in JSON mode.
  static TRef<IYAMLDocument> LoadFromFile(const std::string& fileName, TRef<IYAMLParserOptions> parserOptions = nullptr);
  static TYAMLDocuments LoadAllFromFile(const std::string& fileName, TRef<IYAMLParserOptions> parserOptions = nullptr);
  static TRef<IYAMLDocument> LoadFromStream(TStream& stream, TRef<IYAMLParserOptions> parserOptions = nullptr);
  static TYAMLDocuments LoadAllFromStream(TStream& stream, TRef<IYAMLParserOptions> parserOptions = nullptr);

  static std::string WriteToString(const TRef<IYAMLDocument>& doc);
  static std::string WriteToString(const TYAMLDocuments& docs);
  // A bare value carries no writing options, so they are an argument here, without a default: pass
  // nullptr deliberately to get the shared defaults.
  static std::string WriteToString(const TRef<IYAMLValue>& value, TRef<IYAMLEmitOptions> options);
  // JSON has no syntax for tags, comments or aliases, so text written this way cannot bring them
  // back when it is loaded again.
  static std::string WriteToJSONString(const TRef<IYAMLDocument>& doc);
  static std::string WriteToJSONString(const TYAMLDocuments& docs);
  static std::string WriteToJSONString(const TRef<IYAMLValue>& value, TRef<IYAMLEmitOptions> options);
  static void WriteToFile(const TRef<IYAMLDocument>& doc, const std::string& fileName);
  static void WriteToFile(const TYAMLDocuments& docs, const std::string& fileName);
  static void WriteToFile(const TRef<IYAMLValue>& value, const std::string& fileName, TRef<IYAMLEmitOptions> options);
  static void WriteToJSONFile(const TRef<IYAMLDocument>& doc, const std::string& fileName);
  static void WriteToJSONFile(const TYAMLDocuments& docs, const std::string& fileName);
  static void WriteToJSONFile(const TRef<IYAMLValue>& value, const std::string& fileName, TRef<IYAMLEmitOptions> options);
  static void WriteToStream(const TRef<IYAMLDocument>& doc, TStream& stream);
  static void WriteToStream(const TYAMLDocuments& docs, TStream& stream);
  static void WriteToStream(const TRef<IYAMLValue>& value, TStream& stream, TRef<IYAMLEmitOptions> options);
  static void WriteToJSONStream(const TRef<IYAMLDocument>& doc, TStream& stream);
  static void WriteToJSONStream(const TYAMLDocuments& docs, TStream& stream);
  static void WriteToJSONStream(const TRef<IYAMLValue>& value, TStream& stream, TRef<IYAMLEmitOptions> options);
};

}  // namespace Kestro::YAML
