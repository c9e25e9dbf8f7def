// What the package format and its users share besides the model itself:
//
// - the reading of the enumerations' text forms (the writing tables stand
//   with the enumerations in Kestro.Core.Actions.Custom.Interfaces);
// - the enciphered form of a package (".pkgx"): the bytes of the plain XML,
//   enciphered with the crypto utilities' Blowfish stream cipher under the
//   package key. The key is a named setting ("ActionPackageKey") whose
//   built-in default reads the files that exist; it is never printed. The
//   enciphered form hides the text from casual reading and protects nothing
//   from anyone who has the program;
// - the package password of a stream: stored as a salted hash, never as
//   the password itself;
// - `ExportActionPackage`, which writes a package enciphered.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

// Each upper-cases its argument (A-Z) and compares it with the known texts;
// an unknown text raises Exception "Unknown QXUserActionType : " (and so on)
// followed by the text as passed.
TQXUserActionImplType QXUserActionStringToType(std::string_view text);
TQXUserActionBaseType QXUserActionStringToBaseType(std::string_view text);
TQXUserActionPropertyType QXUserPropertyStringToType(std::string_view text);
TQXEventParamType QXUserEventStringToType(std::string_view text);

// Writes `package` enciphered to `fileName` (with a password, the stream
// carries its salted hash). The file is replaced as a whole: a failure
// leaves an existing file as it was. A read-only file raises "Cannot
// overwrite read only file!"; a package that cannot be written raises
// "Error exporting action package - unable to save to xml stream". `flag`
// changes nothing.
void ExportActionPackage(const TRef<IQXUserActionPackageDef>& package, const std::string& password,
                         const std::string& fileName, bool flag);

namespace PackageCipher {

// The name of the package-key setting.
const char* KeySettingName();
// Replaces the key for the process; an empty key restores the built-in
// value. Thread-safe.
void SetKey(std::string_view key);
// Enciphers or deciphers every byte from the input's position to its end.
void Encipher(TStream& input, TStream& output);
void Decipher(TStream& input, TStream& output);
// The input from its position on, deciphered as it is read (see
// TDecryptingStream): a reader that stops at a limit deciphers no further.
std::unique_ptr<TStream> DecipheringReader(TStream& input);

}  // namespace PackageCipher

namespace PackagePassword {

// The root attribute that holds the hash, and the clear attribute that
// older streams carry.
inline constexpr std::string_view HashAttribute = "PasswordHash";
inline constexpr std::string_view LegacyAttribute = "Password";
// "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>" with a new
// random salt.
std::string Hash(std::string_view password);
// Whether `password` matches a text made by `Hash`; a damaged text, or an
// iteration count outside the accepted range, matches nothing.
bool Matches(std::string_view password, std::string_view hashText);

}  // namespace PackagePassword

}  // namespace Kestro::Core
