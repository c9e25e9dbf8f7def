// What both references of kestro-actions share: the Markdown of table cells
// and inline code, the text of a type (with the values of an enumeration),
// the properties a file can set on an object of a class with their values in
// a new object, and the action classes with their names.
#pragma once

#include <string>
#include <vector>

#include "Core/Serialization/Kestro.Core.Serialization.Common.h"

namespace Kestro::Tools {

// One action class with what the references say of it.
struct TActionEntry {
  const Core::TClassInfo* Class = nullptr;
  std::string Name;        // the display name
  std::string Category;    // empty: not offered in the designer's lists
  std::string StoredName;  // what a project file names it by
  std::vector<std::string> OtherNames;
};

// Text inside a table cell: one line, no cell separator, no stray markup.
std::string Cell(const std::string& text);
// Inline code: the value as it stands in a file.
std::string Code(const std::string& text);
// The type's name, with the value names of an enumeration or a set.
std::string TypeText(const Core::TTypeInfo& type);
// The further stored names a file may use for `cls` (its aliases that the
// registry resolves to it), sorted.
std::vector<std::string> OtherStoredNames(const Core::TClassInfo& cls, const std::string& storedName);

// The table of the properties a file can set on `cls` (those of `skip`, a
// base that is described once, left out), with their values in new objects
// of the `sampleClasses`. An action's table also has the designer's names
// and help texts.
void WriteTable(std::string& out, const Core::TClassInfo& cls, const Core::TClassInfo* skip,
                const std::vector<const Core::TClassInfo*>& sampleClasses);

// Every creatable action class the serialization registry knows (the base
// class left out), by category, the classes the designer does not offer
// last, and by display name within one.
std::vector<TActionEntry> CollectActions();

// Ends `out` with exactly one line end.
void EndWithOneLineEnd(std::string& out);

}  // namespace Kestro::Tools
