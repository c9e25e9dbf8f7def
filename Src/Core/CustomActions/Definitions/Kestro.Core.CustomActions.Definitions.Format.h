// The conventions every element of a package file follows, in one place:
//
// - "Escaped" text passes through EscapeForXML (quotes escaped, no CDATA
//   mode) before it is stored and through UnEscapeForXML after it is read
//   (which also turns every line break into CR LF). The DOM escapes attribute
//   values once more, so an escaped attribute stands doubly escaped in the
//   file. "Raw" text is stored and read as it is.
// - A text element is a child element whose only content is one CDATA
//   section holding the value; a value is read only when the element's first
//   child is such a section.
// - Booleans read "true"/"false" in any letter case or a number (0 false),
//   anything else gives the caller's default.
// - The unique-name rule of every "Add" that takes a name: the name, else
//   the name followed by 1, 2, ... (A-Z case ignored).
//
// Also the list helpers of the definition classes: lookups by reference and
// by name, and the list range error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "RTL/Kestro.RTL.Blanks.h"

namespace Kestro::Core::PackageFormat {

std::string Escaped(std::string_view text);
std::string Unescaped(std::string_view text);

// Sets the attribute to the escaped value.
void SetEscapedAttribute(const TXmlNode& element, std::string_view name, std::string_view value);
// The unescaped value, or nothing when the attribute is absent.
std::optional<std::string> EscapedAttribute(const TXmlNode& element, std::string_view name);
std::optional<std::string> RawAttribute(const TXmlNode& element, std::string_view name);
// The attribute read as a Boolean; `def` when absent or not a Boolean.
bool BoolAttribute(const TXmlNode& element, std::string_view name, bool def);
// The attribute read as an integer; `def` when absent or not a number.
int32_t IntAttribute(const TXmlNode& element, std::string_view name, int32_t def);

// Appends a text element `name` holding `value` (escaped unless `raw`).
void AddTextElement(TXmlDocument& document, const TXmlNode& parent, std::string_view name, std::string_view value,
                    bool raw = false);
// The value of the first child element `name` when it is a text element
// (unescaped unless `raw`); nothing otherwise.
std::optional<std::string> TextElement(const TXmlNode& parent, std::string_view name, bool raw = false);

// Appends a new element to `parent`, or makes it the document element when
// `parent` is null.
TXmlNode AppendOrRoot(TXmlDocument& document, const TXmlNode& parent, std::string_view name);
// Creates a new element and appends it to `parent`.
TXmlNode AddChild(TXmlDocument& document, const TXmlNode& parent, std::string_view name);

// The child elements that the relative path selects, in document order.
std::vector<TXmlNode> Select(const TXmlNode& parent, std::string_view path);

// A document holding only what `write` puts in it (with no parent), as text.
std::string XmlOf(const std::function<void(TXmlDocument&)>& write);

// The unique-name rule.
std::string UniqueName(const std::string& name, const std::function<bool(const std::string&)>& taken);

// "<what> : <name> - already exists!"
[[noreturn]] void RaiseAlreadyExists(std::string_view what, const std::string& name);
// The list range error of an index or item outside a list.
[[noreturn]] void RaiseListRange();

// --- lists of definitions ------------------------------------------------------

template <class T>
int32_t IndexOfRef(const std::vector<TRef<T>>& list, const TRef<T>& item) {
  for (size_t i = 0; i < list.size(); ++i)
    if (SameObject(list[i], item)) return static_cast<int32_t>(i);
  return -1;
}

template <class T>
bool InRange(const std::vector<TRef<T>>& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// The item at `index`, or null outside the list.
template <class T>
TRef<T> ItemOrNull(const std::vector<TRef<T>>& list, int32_t index) {
  return InRange(list, index) ? list[static_cast<size_t>(index)] : TRef<T>();
}

// Removes the item at `index`; nothing outside the list.
template <class T>
void DeleteIfInRange(std::vector<TRef<T>>& list, int32_t index) {
  if (InRange(list, index)) list.erase(list.begin() + index);
}

template <class T>
void RemoveRef(std::vector<TRef<T>>& list, const TRef<T>& item) {
  DeleteIfInRange(list, IndexOfRef(list, item));
}

// The name of a definition that has one (its GetName), for FindByName and
// ReportDuplicates.
inline constexpr auto NameOf = [](const auto& item) -> std::string { return item->GetName(); };

// The first item whose name (through `name`) equals `key` with A-Z case
// ignored, or null.
template <class T, class F>
TRef<T> FindByName(const std::vector<TRef<T>>& list, std::string_view key, F name) {
  for (const auto& item : list)
    if (SameTextAZ(name(item), key)) return item;
  return nullptr;
}

// Inserts at the position of `before`, or appends when it is not in the list.
template <class T>
void InsertBefore(std::vector<TRef<T>>& list, const TRef<T>& before, TRef<T> item) {
  int32_t i = IndexOfRef(list, before);
  if (i < 0)
    list.push_back(std::move(item));
  else
    list.insert(list.begin() + i, std::move(item));
}

// Exchanges the positions of `a` and `b` (both looked up first); an item
// not in the list raises the range error.
template <class T>
void Swap(std::vector<TRef<T>>& list, const TRef<T>& a, const TRef<T>& b) {
  int32_t ia = IndexOfRef(list, a), ib = IndexOfRef(list, b);
  if (ia < 0 || ib < 0) RaiseListRange();
  std::swap(list[static_cast<size_t>(ia)], list[static_cast<size_t>(ib)]);
}

// Appends one message per later item with exactly the same name.
template <class T, class F>
void ReportDuplicates(const std::vector<TRef<T>>& list, size_t index, F name, std::string_view prefix,
                      TStringList& messages) {
  const std::string own = name(list[index]);
  for (size_t j = index + 1; j < list.size(); ++j)
    if (name(list[j]) == own) messages.Add(std::string(prefix) + own);
}

}  // namespace Kestro::Core::PackageFormat
