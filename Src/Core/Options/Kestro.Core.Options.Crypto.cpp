/*
 * Publishes the default encryption algorithm as an options page. The value itself lives in the
 * base class, and this page adds locking, change tracking and storage under the key
 * "DefaultCryptoAlgorithm".
 */
#include "Core/Options/Kestro.Core.Options.Crypto.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TCryptoOptionsObject, TQXOptionsObject)
  c.Interfaces<ICryptoOptions>();
  c.Property("DefaultCryptoAlgorithm", &TCryptoOptionsObject::GetDefaultCryptoAlgorithm,
             &TCryptoOptionsObject::SetDefaultCryptoAlgorithm);
KS_END_CLASS

void TCryptoOptionsObject::SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  // Setting the current value again returns here, so it does not mark the page as modified.
  if (value == TQXOptionsObject::GetDefaultCryptoAlgorithm()) return;
  FModfied = true;
  TQXOptionsObject::SetDefaultCryptoAlgorithm(value);
}

void TCryptoOptionsObject::LoadOptions(const TRef<IQXOptionsReader>& reader) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  TQXOptionsObject::LoadOptions(reader);
  // Calls the base setter, not the override, so that a value read from storage does not set
  // FModfied as a user's change would.
  TQXOptionsObject::SetDefaultCryptoAlgorithm(
      static_cast<TCryptoAlgorithm>(reader->ReadInteger("DefaultCryptoAlgorithm", 0)));
}

void TCryptoOptionsObject::SaveOptions(const TRef<IQXOptionsWriter>& writer) {
  std::lock_guard<std::recursive_mutex> guard(FPageLock);
  // Stored as the enum's integer, so reordering TCryptoAlgorithm would change the meaning of saved
  // options.
  writer->WriteInteger("DefaultCryptoAlgorithm", static_cast<int32_t>(TQXOptionsObject::GetDefaultCryptoAlgorithm()));
  TQXOptionsObject::SaveOptions(writer);
}

void RegisterOptionsCrypto() {
  OptionsService()->RegisterOptions(TQXOptionsObjectClass::Of<TCryptoOptionsObject>(), "LOGOPT");
}

TRef<ICryptoOptions> CryptoOptions() {
  return OptionsService()
      ->GetOptions(TCryptoOptionsObject::GetCategory(), TCryptoOptionsObject::GetName())
      .As<ICryptoOptions>();
}

}  // namespace Kestro::Core
