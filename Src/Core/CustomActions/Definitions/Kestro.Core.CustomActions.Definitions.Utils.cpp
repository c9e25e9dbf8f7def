/*
 * Turns text forms into action enumeration values and writes action packages to disk. The four
 * text readers each hand a small table to one shared lookup. An export passes through memory
 * twice, as plain bytes and then as enciphered bytes, before the target file is touched. The
 * package key is process-wide state behind a mutex, and the cipher functions work on a private
 * copy so that the lock is not held during stream work. Password hashing stands apart: `Matches`
 * takes apart the text that `Hash` builds, while export just passes the password to the package.
 */
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"

namespace Kestro::Core {

namespace {

// Table words must be in upper case, because only `text` is folded before the comparison: "script"
// becomes "SCRIPT" and matches, while a lower-case table entry could never be found. N is deduced
// from the array, so a table can grow without other changes.
template <class E, size_t N>
E ReadEnum(std::string_view text, const std::pair<std::string_view, E> (&table)[N], std::string_view message) {
  const std::string upper = UpperCaseAZ(text);
  for (const auto& [word, value] : table)
    if (upper == word) return value;
  throw Exception(std::string(message) + std::string(text));
}

}  // namespace

TQXUserActionImplType QXUserActionStringToType(std::string_view text) {
  using T = TQXUserActionImplType;
  // Two words lead to `atRuntimeScript`, so the value does not tell which of them was read. The
  // views point at string literals, which outlive the static table.
  static const std::pair<std::string_view, T> table[] = {{"SCRIPT", T::atScript},
                                                         {"COMOBJECT", T::atComObject},
                                                         {"DOTNET", T::atDotNet},
                                                         {"RUNTIMESCRIPT", T::atRuntimeScript},
                                                         {"POWERSHELL", T::atRuntimeScript}};
  return ReadEnum(text, table, "Unknown QXUserActionType : ");
}

TQXUserActionBaseType QXUserActionStringToBaseType(std::string_view text) {
  using T = TQXUserActionBaseType;
  static const std::pair<std::string_view, T> table[] = {{"STANDARD ACTION", T::StandardAction},
                                                         {"EXECUTE PROGRAM ACTION", T::ExecuteProgramAction},
                                                         {"ITERATOR ACTION", T::IteratorAction},
                                                         {"DECISION ACTION", T::DecisionAction}};
  return ReadEnum(text, table, "Unknown QXUserActionBaseType : ");
}

TQXUserActionPropertyType QXUserPropertyStringToType(std::string_view text) {
  using T = TQXUserActionPropertyType;
  static const std::pair<std::string_view, T> table[] = {{"STRING", T::ptString},   {"INTEGER", T::ptInteger},
                                                         {"DOUBLE", T::ptDouble},   {"DATETIME", T::ptDateTime},
                                                         {"BOOLEAN", T::ptBoolean}, {"STRINGS", T::ptStrings}};
  return ReadEnum(text, table, "Unknown QXUserActionPropertyType : ");
}

TQXEventParamType QXUserEventStringToType(std::string_view text) {
  using T = TQXEventParamType;
  // Only two directions are known; "OUT" raises like any other unknown word.
  static const std::pair<std::string_view, T> table[] = {{"IN", T::ptIn}, {"INOUT", T::ptInOut}};
  return ReadEnum(text, table, "Unknown QXEventParamType : ");
}

// --- the package key ---------------------------------------------------------------

namespace PackageCipher {

namespace {

// The built-in value of the key setting: every ".pkgx" file written so far
// was enciphered with it.
constexpr std::string_view kBuiltInKey = "wqnv$829%^PLMT";

std::mutex gKeyLock;  // guards gKey
std::string gKey(kBuiltInKey);

// A copy of the key that wipes itself.
struct TKeyCopy {
  std::string Text;
  // The lock ends with the constructor. A concurrent `SetKey` therefore affects later copies, not
  // an operation that already holds one.
  TKeyCopy() {
    std::lock_guard<std::mutex> lock(gKeyLock);
    Text = gKey;
  }
  // Runs on exceptions too, so a cipher call that fails part-way still wipes its copy.
  ~TKeyCopy() { Platform::SecureWipe(Text); }
  TKeyCopy(const TKeyCopy&) = delete;
  TKeyCopy& operator=(const TKeyCopy&) = delete;
};

}  // namespace

const char* KeySettingName() { return "ActionPackageKey"; }

void SetKey(std::string_view key) {
  std::lock_guard<std::mutex> lock(gKeyLock);
  // The old text is wiped before the assignment, which might otherwise release or reuse its buffer
  // uncleared. Both steps share one lock, so no `TKeyCopy` can pick up the wiped state.
  Platform::SecureWipe(gKey);
  gKey = key.empty() ? std::string(kBuiltInKey) : std::string(key);
}

void Encipher(TStream& input, TStream& output) {
  TKeyCopy key;
  TCryptoUtils::EncryptStream(input, output, key.Text);
}

void Decipher(TStream& input, TStream& output) {
  TKeyCopy key;
  TCryptoUtils::DecryptStream(input, output, key.Text);
}

std::unique_ptr<TStream> DecipheringReader(TStream& input) {
  // This copy is wiped when the function returns, before the first read by the caller, so the
  // reader cannot refer back to it. `input` is read on demand and must outlive the returned
  // stream.
  TKeyCopy key;
  return std::make_unique<TDecryptingStream>(input, key.Text);
}

}  // namespace PackageCipher

// --- the stream password ---------------------------------------------------------------

namespace PackagePassword {

namespace {
constexpr std::string_view kScheme = "pbkdf2-sha256";
// The count is written into each hash text and read back from there, so changing it leaves
// existing texts verifiable while they stay within `kMaxIterations`.
constexpr unsigned kIterations = 100000;
// Verification accepts counts up to this, so a damaged or hostile stream
// cannot make a load spin for minutes.
constexpr unsigned kMaxIterations = 1000000;
constexpr size_t kSaltBytes = 16;
// `Matches` refuses a stored hash of any other length, so changing this value invalidates the
// existing texts.
constexpr size_t kHashBytes = 32;
}  // namespace

std::string Hash(std::string_view password) {
  std::string salt(kSaltBytes, '\0');
  // A fresh salt gives two hashes of the same password different texts; comparing such texts
  // directly says nothing, only `Matches` does.
  Platform::RandomBytes(salt.data(), salt.size());
  std::string key = Platform::Pbkdf2HmacSha256(password, salt, kIterations, kHashBytes);
  std::string text = std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + Platform::Base64Encode(salt) +
                     "$" + Platform::Base64Encode(key);
  Platform::SecureWipe(key);
  return text;
}

bool Matches(std::string_view password, std::string_view hashText) {
  std::vector<std::string_view> parts;
  // Splits at "$" and keeps empty parts. Base64 has no "$", so a text from `Hash` gives exactly
  // four. The loop stops at the fifth part: "a$b$c$d$e$f" ends with five, which the size test
  // refuses without splitting the rest.
  for (size_t start = 0;;) {
    size_t end = hashText.find('$', start);
    parts.push_back(hashText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos || parts.size() > 4) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int64_t iterations = 0;
  // The range is checked on the 64-bit value, before the cast to unsigned below could change it.
  if (!TryStrToInt64(parts[1], iterations) || iterations < 1 || iterations > kMaxIterations) return false;
  std::string salt, expected;
  if (!Platform::Base64Decode(parts[2], salt) || !Platform::Base64Decode(parts[3], expected) ||
      expected.size() != kHashBytes)
    return false;
  std::string key = Platform::Pbkdf2HmacSha256(password, salt, static_cast<unsigned>(iterations), kHashBytes);
  // The comparison time does not reveal where the first difference lies.
  bool same = Platform::ConstantTimeEqual(key, expected);
  Platform::SecureWipe(key);
  return same;
}

}  // namespace PackagePassword

// --- export ------------------------------------------------------------------------------

void ExportActionPackage(const TRef<IQXUserActionPackageDef>& package, const std::string& password,
                         const std::string& fileName, bool /*flag*/) {
  struct stat st;
  // Renaming over a file depends on the directory's permissions, not the file's own mode, so the
  // owner's write bit has to be tested here. If `stat` fails, as for a new file, the export goes
  // on.
  if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    throw Exception("Cannot overwrite read only file!");
  TMemoryStream plain;
  if (!package->SaveToStream(plain, password))
    throw Exception("Error exporting action package - unable to save to xml stream");
  // `Encipher` starts at the current position, so the stream must be rewound after it was written.
  plain.SetPosition(0);
  TMemoryStream enciphered;
  PackageCipher::Encipher(plain, enciphered);
  // Replaced as a whole (a temporary file renamed over the old one), so a
  // failure part-way never leaves a truncated package behind.
  if (int error = ReplaceFileContents(fileName, enciphered.View()); error != 0)
    throw EOSError("Cannot write " + fileName + ": " + std::strerror(error));
}

}  // namespace Kestro::Core
