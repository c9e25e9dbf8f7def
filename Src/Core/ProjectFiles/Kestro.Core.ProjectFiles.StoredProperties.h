// The stored properties of an object as the text and XML project formats
// write them: the published, readable, writable and stored properties, in
// case-insensitive name order, each with its text. Left out: empty strings
// and string lists, ordinal values (integers, characters, enumerations,
// Booleans) at their declared default, variants and objects. Booleans are
// written "true"/"false"; strings with the `SerializeEncrypted` attribute are
// enciphered (the attribute's key, else the algorithm's default key).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"

namespace Kestro::Core {

enum class TStoredValueKind : uint8_t { svPlain, svScript, svStringList };

using TStoredPropertyProc =
    std::function<void(const std::string& name, const std::string& value, TStoredValueKind kind)>;

void ForEachStoredProperty(IInterface* object, TCryptoAlgorithm algorithm, const TStoredPropertyProc& proc);

// The class name of an object, for the writers' messages: its registered
// class, else its own class name, else "TObject".
std::string ClassNameOf(IInterface* obj);

// The property a reader stores the value named `name` in (A-Z case
// ignored): a published, writable property of the class; nullptr when the
// class has none of that name (or `cls` is null). Allocates nothing, so the
// readers ask it for every value they read.
const TPropInfo* FindReadableProperty(const TClassInfo* cls, std::string_view name);

// Decrypts a stored value of a property with the `SerializeEncrypted`
// attribute: with the attribute's key (a value that does not decrypt is
// tried again with algorithm 0), else with the algorithm's default key; a
// value that does not decrypt at all gives "".
std::string DecryptStoredValue(const SerializeEncrypted& attribute, TCryptoAlgorithm algorithm,
                               const std::string& value);

// The readers' check of a stored value (after its alias mapping) for an
// enumeration or Boolean property: storing a text that names none of the
// property's values leaves the property at what it was, so the reader
// reports it. Empty when the text names a value (or for other kinds).
std::string UnknownValueProblem(const TPropInfo* prop, const std::string& value);

// The readers' report of a stored name that names no property of the
// object's class (`cls`, null when unknown): the value is skipped, and a
// misspelt name must not vanish without a word.
std::string UnknownPropertyProblem(const std::string& name, const TClassInfo* cls);

// Hands a child object the readers read (stored as `childName` at `line`)
// to its parent (stored as `parentName`, begun at `parentLine`). A child
// the parent does not take is recorded on `project` (AddRefusedChild), so
// that it does not vanish without a word.
void AddReadChild(const TRef<ISerializable>& parent, const TRef<ISerializable>& child, const std::string& childName,
                  int32_t line, const std::string& parentName, int32_t parentLine, const TRef<IQXProject>& project);

}  // namespace Kestro::Core
