/*
 * Reads option text as a Boolean by comparing it whole, first with the true words and then with
 * the false ones, and throws if neither list has it.
 */
#include "Libraries/CommandLine/Kestro.Libraries.CommandLine.OptionDef.h"

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::CommandLine {

bool StringToBoolean(std::string_view value) {
  static constexpr std::string_view trueWords[] = {"True", "T", "+", "Yes", "Y", "On", "Enable", "Enabled",
                                                   "1", "-1", ""};
  static constexpr std::string_view falseWords[] = {"False", "F", "-", "No", "N", "Off", "Disable", "Disabled",
                                                    "0"};
  for (std::string_view w : trueWords)
    if (Core::SameTextAZ(value, w)) return true;
  for (std::string_view w : falseWords)
    if (Core::SameTextAZ(value, w)) return false;
  // Numbers are matched as words too, so "2" ends up here.
  throw Core::Exception("Invalid value, not boolean");
}

}  // namespace Kestro::CommandLine
