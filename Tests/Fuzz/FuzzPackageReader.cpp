// Fuzzes the action-definition package reader with arbitrary bytes, read as
// plain package XML and, enciphered first, as a ".pkgx" file: every input
// loads or is refused with an error (message or engine exception), and a
// package that loads is written and read again, with no sanitizer finding.
#include <cstdint>
#include <string>

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Package.h"
#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"

using namespace Kestro::Core;

namespace {

void RoundTrip(TQXUserActionPackageDef& package) {
  TMemoryStream saved;
  if (!package.SaveToStream(saved, "")) return;
  std::string error;
  MakeObject<TQXUserActionPackageDef>()->LoadFromStream(saved, "", error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    Actions::Custom::Types::RegisterTypes();
    return true;
  }();
  (void)registered;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  try {
    TMemoryStream plain;
    plain.WriteBytes(bytes);
    auto package = MakeObject<TQXUserActionPackageDef>();
    if (package->LoadFromStream(plain, "", error)) RoundTrip(*package);
  } catch (const Exception&) {
  }
  try {
    TMemoryStream plain, enciphered;
    plain.WriteBytes(bytes);
    plain.SetPosition(0);
    PackageCipher::Encipher(plain, enciphered);
    enciphered.SetPosition(0);
    auto package = MakeObject<TQXUserActionPackageDef>();
    if (package->LoadFromEncipheredStream("fuzz.pkgx", enciphered, error)) RoundTrip(*package);
  } catch (const Exception&) {
  }
  return 0;
}
