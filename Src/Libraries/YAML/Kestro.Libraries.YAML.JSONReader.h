// The JSON load's short way: builds the document model straight from the
// characters of a JSON text, without the lexer's tokens. It takes only text
// that it reads exactly as the parser reads it in JSON mode (RFC 8259 text,
// nested at most TYAMLParser::MaxNestingDepth deep, numbers that a double
// can hold) and gives the same nodes; for anything else it gives up, and the
// text goes to the parser, which reports the fault with its message at its
// position.
#pragma once

#include <string_view>

#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

class TJSONReader {
 public:
  // The document of a JSON text (checked UTF-8, no byte-order mark), or
  // null when the text is left to the parser.
  static TRef<IYAMLDocument> TryLoad(std::string_view text);
};

}  // namespace Kestro::YAML
