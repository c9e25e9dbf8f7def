// The options page "Encryption" (per-user file, section
// "Runvale\Encryption"): the string-encryption algorithm that option pages
// use by default when they encipher values.
#pragma once

#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

class ICryptoOptions : public virtual IInterface {
 public:
  KS_INTERFACE(ICryptoOptions, "{0D4C101E-76A1-408B-BA25-9D48E3F7E54A}")
  virtual TCryptoAlgorithm GetDefaultCryptoAlgorithm() = 0;
  virtual void SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) = 0;
};

KS_ENUM_INFO(TCryptoAlgorithm, "Blowfish", "AES256")

// Its value is the process-wide default algorithm of all option pages.
class TCryptoOptionsObject : public TQXOptionsObject, public ICryptoOptions {
  KS_REFLECT(TCryptoOptionsObject)
 public:
  TCryptoOptionsObject() { FOptionType = ktUser; }
  static std::string GetName() { return "Encryption"; }
  static std::string GetCategory() { return "Runvale"; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetOptionsCategory() override { return GetCategory(); }
  std::string GetOptionKey() override { return "Runvale\\Encryption"; }
  TQXOptionType GetOptionType() override { return ktUser; }
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;

  TCryptoAlgorithm GetDefaultCryptoAlgorithm() override { return TQXOptionsObject::GetDefaultCryptoAlgorithm(); }
  void SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) override;
};

// Registers the page with the image "LOGOPT".
void RegisterOptionsCrypto();
// The page, or null when it is not registered.
TRef<ICryptoOptions> CryptoOptions();

}  // namespace Kestro::Core
