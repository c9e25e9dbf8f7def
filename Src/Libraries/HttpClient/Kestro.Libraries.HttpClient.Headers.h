// The parsed Content-Disposition header of a response.
#pragma once

#include <string>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.h"

namespace Kestro::HttpClient {

class TContentDisposition : public Core::TInterfacedObject, public IContentDisposition {
 public:
  // Reads `attachment; filename="name"`: the items are separated by ";"
  // outside double quotes; the first is the disposition type; the file name
  // is the value of the item named "filename" (letter case ignored), with
  // its quotes and backslash escapes removed.
  explicit TContentDisposition(const std::string& headerValue);

  std::string GetDispositionType() override { return FDisposition; }
  std::string GetFileName() override { return FFileName; }

 private:
  std::string FDisposition;
  std::string FFileName;
};

}  // namespace Kestro::HttpClient
