/*
 * Builds the text of parse errors, copies emit options and hands out one shared default object for
 * each kind of options.
 */
#include "Libraries/YAML/Kestro.Libraries.YAML.Options.h"

#include "RTL/Kestro.RTL.Format.h"

namespace Kestro::YAML {

using namespace Kestro::Core;

EYAMLParseException::EYAMLParseException(std::string_view message, int32_t line, int32_t column)
    : Exception(Format("%s at line %d, column %d", {message, line, column})),
      FBare(message),
      FLine(line),
      FColumn(column) {}

// A setting left out of this list would fall back to its default in the result of Clone.
TYAMLEmitOptions::TYAMLEmitOptions(const IYAMLEmitOptions& o)
    : FEncoding(o.GetEncoding()),
      FFormat(o.GetFormat()),
      FIndentSize(o.GetIndentSize()),
      FQuoteStrings(o.GetQuoteStrings()),
      FEmitDocumentMarkers(o.GetEmitDocumentMarkers()),
      FMaxLineLength(o.GetMaxLineLength()),
      FWriteBOM(o.GetWriteBOM()),
      FEmitTags(o.GetEmitTags()),
      FEmitExplicitNull(o.GetEmitExplicitNull()),
      FEmitTagDirectives(o.GetEmitTagDirectives()),
      FEmitYAMLDirective(o.GetEmitYAMLDirective()),
      FPrettyPrint(o.GetPrettyPrint()),
      FBlockScalarStyle(o.GetBlockScalarStyle()),
      FBlockChompingIndicator(o.GetBlockChompingIndicator()) {}

TRef<IYAMLEmitOptions> TYAMLEmitOptions::Clone() const {
  return MakeInterface<IYAMLEmitOptions, TYAMLEmitOptions>(static_cast<const IYAMLEmitOptions&>(*this));
}

TRef<IYAMLParserOptions> SharedDefaultParserOptions() {
  // Every caller gets this one object, so a setter called on it changes the defaults for all of
  // them.
  static const TRef<IYAMLParserOptions> shared = MakeInterface<IYAMLParserOptions, TYAMLParserOptions>();
  return shared;
}

TRef<IYAMLEmitOptions> SharedDefaultEmitOptions() {
  static const TRef<IYAMLEmitOptions> shared = MakeInterface<IYAMLEmitOptions, TYAMLEmitOptions>();
  return shared;
}

}  // namespace Kestro::YAML
