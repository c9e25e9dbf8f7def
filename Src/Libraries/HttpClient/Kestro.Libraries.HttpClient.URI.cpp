/*
 * Creates URI objects, either empty or through ParseUriText. Parse lets exceptions through and
 * takes the text as it is, while the two Try methods trim it first and turn failures into false
 * and a null URI.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.URI.h"

#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Uri.Impl.h"

namespace Kestro::HttpClient {

using Core::TRef;

namespace {
std::string TrimControls(const std::string& s) { return std::string(Core::TrimControlsAndSpaces(s)); }
}  // namespace

// No scheme is set, so GetIsEmpty is true for the new object.
TRef<IUri> TUriFactory::Create() { return Core::MakeInterface<IUri, TUriImpl>(std::string()); }

TRef<IUri> TUriFactory::Empty() { return Create(); }

TRef<IUri> TUriFactory::Parse(const std::string& uriString, bool decode) { return ParseUriText(uriString, decode); }

bool TUriFactory::TryParse(const std::string& uriString, bool decode, TRef<IUri>& value) {
  try {
    value = ParseUriText(TrimControls(uriString), decode);
    return true;
  } catch (...) {
    // Any failure of the parse means "not a URI" here.
    value = nullptr;
    return false;
  }
}

bool TUriFactory::TryParseWithError(const std::string& uriString, bool decode, TRef<IUri>& value,
                                    std::string& error) {
  // Cleared first, so a message from an earlier call does not survive a success.
  error.clear();
  try {
    value = ParseUriText(TrimControls(uriString), decode);
    return true;
  } catch (const Core::Exception& ex) {
    value = nullptr;
    error = ex.Message();
    return false;
  }
}

}  // namespace Kestro::HttpClient
