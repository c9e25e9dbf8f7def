// Logging on as another user to start a program for that user.
//
// The password is checked through PAM (service "kestro-runas"; without a file
// of that name in /etc/pam.d PAM applies its "other" service, the system's
// common authentication), then the account is looked up with its groups.
// Only a process running as root may start programs for another user.
#pragma once

#include <string>

#include "Platform/Process/Kestro.Platform.Process.h"

namespace Kestro::Platform {

// Checks `password` for `user` and fills `account`. On failure returns false
// with `error` set to the reason and `errorCode` to a system error number
// (EPERM: the engine is not root; ENOENT: no such user; EACCES: the
// password or the account was refused).
bool LogonUser(const std::string& user, const std::string& password, TRunAsUser& account, std::string& error,
               int& errorCode);

}  // namespace Kestro::Platform
