// Conversion of a first-generation project file (an XML file with a schema
// of its own, its names prefixed "kestro:") into the text of a legacy KSXML
// project, which the legacy project reader loads and upgrades. Text in,
// text out; no file is touched. The application instance offers it to hosts
// (nothing in the engine calls it).
#pragma once

#include <string>

namespace Kestro::Core {

// The namespace URI that marks a first-generation project file.
inline constexpr const char* cQX1SchemaURI = "urn:kestro:qx1-project";

// Raises "Not a carrowmark 1 project file" when `source` does not declare
// the first-generation schema (xmlns:kestro="<cQX1SchemaURI>"); gives empty
// text when the converted text does not parse or holds no action object.
// The first action object becomes the list "Main", a second the list
// "OnFailure" (later ones are not taken over); the project variables become
// variables of the project.
std::string ConvertQX1Project(const std::string& source);

}  // namespace Kestro::Core
