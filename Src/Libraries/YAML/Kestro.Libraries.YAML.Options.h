// The option objects of the YAML library (parser and emit options) and their
// shared defaults, which every entry point given no options uses.
#pragma once

#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

// Plain storage for the parser's two settings. TYAMLParser copies the JSON flag when it is
// constructed but asks for the duplicate key behaviour at each block mapping, so a JSON mode
// changed later does not reach an existing parser.
class TYAMLParserOptions : public Kestro::Core::TInterfacedObject, public IYAMLParserOptions {
 public:
  TYAMLDuplicateKeyBehavior GetDuplicateKeyBehavior() const override { return FDuplicateKeyBehavior; }
  void SetDuplicateKeyBehavior(TYAMLDuplicateKeyBehavior value) override { FDuplicateKeyBehavior = value; }
  bool GetJSONMode() const override { return FJSONMode; }
  void SetJSONMode(bool value) override { FJSONMode = value; }

 private:
  // TYAMLParser compares this only with dkError; under the default a repeated key in a block
  // mapping is simply handed to the mapping's Store.
  TYAMLDuplicateKeyBehavior FDuplicateKeyBehavior = TYAMLDuplicateKeyBehavior::dkOverwrite;
  bool FJSONMode = false;
};

// Holds the emit settings, each with a usable default. Three setters guard their value: indent
// size and line length have a lower bound, and the encoding is not left null. The other setters
// store what they are given.
class TYAMLEmitOptions : public Kestro::Core::TInterfacedObject, public IYAMLEmitOptions {
 public:
  TYAMLEmitOptions() = default;
  // Copies every setting of another options object.
  explicit TYAMLEmitOptions(const IYAMLEmitOptions& other);

  TYAMLOutputFormat GetFormat() const override { return FFormat; }
  void SetFormat(TYAMLOutputFormat value) override { FFormat = value; }
  int32_t GetIndentSize() const override { return FIndentSize; }
  // Keeps the indent at 1 or more: 0 becomes 1 and 4 stays 4. A value above the int32_t range,
  // such as 3000000000, turns negative in the cast and so also ends as 1.
  void SetIndentSize(uint32_t value) override {
    auto v = static_cast<int32_t>(value);
    FIndentSize = v < 1 ? 1 : v;
  }
  bool GetQuoteStrings() const override { return FQuoteStrings; }
  void SetQuoteStrings(bool value) override { FQuoteStrings = value; }
  bool GetEmitDocumentMarkers() const override { return FEmitDocumentMarkers; }
  void SetEmitDocumentMarkers(bool value) override { FEmitDocumentMarkers = value; }
  int32_t GetMaxLineLength() const override { return FMaxLineLength; }
  // Keeps the length at 80 or more: 40 becomes 80 and 120 stays 120. As with the indent size, a
  // value too large for int32_t turns negative in the cast and ends at the lower bound.
  void SetMaxLineLength(uint32_t value) override {
    auto v = static_cast<int32_t>(value);
    FMaxLineLength = v < 80 ? 80 : v;
  }
  const Kestro::Core::TEncoding* GetEncoding() const override { return FEncoding; }
  // Null selects UTF-8, so a null argument is a way back to the default and GetEncoding does not
  // return null because of it.
  void SetEncoding(const Kestro::Core::TEncoding* value) override {
    FEncoding = value ? value : Kestro::Core::TEncoding::UTF8();
  }
  bool GetWriteBOM() const override { return FWriteBOM; }
  void SetWriteBOM(bool value) override { FWriteBOM = value; }
  bool GetEmitTags() const override { return FEmitTags; }
  void SetEmitTags(bool value) override { FEmitTags = value; }
  bool GetEmitExplicitNull() const override { return FEmitExplicitNull; }
  void SetEmitExplicitNull(bool value) override { FEmitExplicitNull = value; }
  bool GetEmitTagDirectives() const override { return FEmitTagDirectives; }
  void SetEmitTagDirectives(bool value) override { FEmitTagDirectives = value; }
  bool GetEmitYAMLDirective() const override { return FEmitYAMLDirective; }
  void SetEmitYAMLDirective(bool value) override { FEmitYAMLDirective = value; }
  bool GetPrettyPrint() const override { return FPrettyPrint; }
  void SetPrettyPrint(bool value) override { FPrettyPrint = value; }
  TYAMLBlockScalarStyle GetBlockScalarStyle() const override { return FBlockScalarStyle; }
  void SetBlockScalarStyle(TYAMLBlockScalarStyle value) override { FBlockScalarStyle = value; }
  TYAMLBlockChompingIndicator GetBlockChompingIndicator() const override { return FBlockChompingIndicator; }
  void SetBlockChompingIndicator(TYAMLBlockChompingIndicator value) override { FBlockChompingIndicator = value; }
  TRef<IYAMLEmitOptions> Clone() const override;

 private:
  const Kestro::Core::TEncoding* FEncoding = Kestro::Core::TEncoding::UTF8();
  TYAMLOutputFormat FFormat = TYAMLOutputFormat::yofBlock;
  int32_t FIndentSize = 2;
  bool FQuoteStrings = false;
  bool FEmitDocumentMarkers = false;
  // Equal to the lower bound in SetMaxLineLength, so a caller can only lengthen the line.
  int32_t FMaxLineLength = 80;
  bool FWriteBOM = false;
  bool FEmitTags = true;
  bool FEmitExplicitNull = false;
  bool FEmitTagDirectives = false;
  bool FEmitYAMLDirective = false;
  bool FPrettyPrint = true;
  TYAMLBlockScalarStyle FBlockScalarStyle = TYAMLBlockScalarStyle::bssNone;
  TYAMLBlockChompingIndicator FBlockChompingIndicator = TYAMLBlockChompingIndicator::bciClip;
};

// The shared defaults (created on first use, kept for the process).
TRef<IYAMLParserOptions> SharedDefaultParserOptions();
TRef<IYAMLEmitOptions> SharedDefaultEmitOptions();

}  // namespace Kestro::YAML
