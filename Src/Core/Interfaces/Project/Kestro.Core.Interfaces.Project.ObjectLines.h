// Where in its file each object of a project was read from: the project
// readers record the line of each object they create, and of the text of
// each script and of each property, so that what is found wrong with an
// object later (a validation error of an action, a script's error) names its
// place in the file as a load problem does.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class TPropInfo;

// A published property of an object and the line it was read from.
struct TPropertyLine {
  const TPropInfo* Property = nullptr;
  int32_t Line = 0;
};

class IQXProjectObjectLines : public virtual IInterface {
 public:
  KS_INTERFACE(IQXProjectObjectLines, "{0E8B6C39-5E07-4C57-9C0B-7A1F3D2E6B84}")
  // The line the object with that object ID starts on, and the lines its
  // properties were read from (a reader that knows none passes none).
  virtual void SetObjectLine(const std::string& objectID, int32_t line, std::span<const TPropertyLine> properties) = 0;
  // 0 for an object the load gave no line (one made in memory).
  virtual int32_t GetObjectLine(const std::string& objectID) = 0;
  // The line the first line of the object's text (a script's) was read
  // from, its later lines on the lines after it; 0 when not known.
  virtual void SetTextLine(const std::string& objectID, int32_t line) = 0;
  virtual int32_t GetTextLine(const std::string& objectID) = 0;
  // The line a property of the object was read from, by the property's
  // name (letter case A-Z ignored); 0 when not known.
  virtual int32_t GetPropertyLine(const std::string& objectID, const std::string& property) = 0;
};

}  // namespace Kestro::Core
