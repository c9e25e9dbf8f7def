/*
 * Maps numeric return codes to fixed words through one switch; a second function checks for a
 * single extra host code first and hands every other value on to that switch. Neither keeps state,
 * and an unlisted code yields a text rather than an error.
 */
#include "Core/Utils/Kestro.Core.Utils.ReturnCodes.h"

namespace Kestro::Core {

std::string ReturnCodeToText(int32_t code) {
  switch (code) {
    case RC_OK: return "OK";
    case RC_BUILDFAILED: return "BUILDFAILED";
    case RC_INVALIDARGS: return "INVALIDARGS";
    case RC_FILENOTFOUND: return "FILENOTFOUND";
    case RC_EXPECTEDLOGFILE: return "EXPECTEDLOGFILE";
    case RC_LOGFILEPROBLEM: return "LOGFILEPROBLEM";
    case RC_INVALIDPROJECT: return "INVALIDPROJECT";
    case RC_PROJTHREADEXCEPTION: return "PROJTHREADEXCEPTION";
    case RC_RUNABORTED: return "RUNABORTED";
    case RC_PROJECTLOADERROR: return "PROJECTLOADERROR";
    case RC_INITERROR: return "INITERROR";
    case RC_VALIDATIONERROR: return "VALIDATIONERROR";
    case RC_PACKAGEERROR: return "PACKAGEERROR";
    case RC_REQUIREDPACKAGENOTLOADED: return "REQUIREDPACKAGENOTLOADED";
    case RC_ERRORSETTINGVARIABLE: return "ERRORSETTINGVARIABLE";
    case RC_UNHANDLEDEXCEPTION: return "UNHANDLEDEXCEPTION";
    case RC_PARAMFILEMISSING: return "PARAMFILEMISSING";
    case RC_PARAMFILEERROR: return "PARAMFILEERROR";
    case RC_PROJECTINFOREADONLY: return "PROJECTINFOREADONLY";
    case RC_EMPTYMAINACTIONLIST: return "EMPTYMAINACTIONLIST";
    case RC_NOMSXML: return "NOMSXML";
    case RC_TERMINATED: return "TERMINATED";
    // Codes in the table's gaps, such as 18 or 24, and negative ones end here, and so does 30,
    // which only HostReturnCodeToText names.
    default: return "Unknown Error Code";
  }
}

// 30 gives "LOGEXPORTFAILED"; 5 falls through to the switch and gives "LOGFILEPROBLEM".
std::string HostReturnCodeToText(int32_t code) {
  return code == RC_LOGEXPORTFAILED ? "LOGEXPORTFAILED" : ReturnCodeToText(code);
}

}  // namespace Kestro::Core
