/*
 * Verifies a user's password through PAM and collects the identity to run a program under.
 * LogonUser first requires effective root, then finds the passwd entry, and only then starts PAM,
 * which calls back into Converse for the password. `account` is written after these checks have
 * passed, so a refused logon leaves it untouched.
 */
#include "Platform/Process/Kestro.Platform.Process.Logon.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kestro::Platform {

namespace {

// Answers PAM's password prompts with the given password; other prompts get
// no answer, which fails the conversation.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  auto* password = static_cast<const std::string*>(data);
  // PAM releases the replies with free, hence calloc and strdup; the zeroed entries leave
  // unanswered prompts with a null resp.
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    int style = messages[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
      replies[i].resp = ::strdup(password->c_str());
      if (!replies[i].resp) {
        // On an error PAM takes over nothing, so earlier copies are freed here: failing at i = 2
        // frees 0 and 1.
        for (int j = 0; j < i; ++j) std::free(replies[j].resp);
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

}  // namespace

bool LogonUser(const std::string& user, const std::string& password, TRunAsUser& account, std::string& error,
               int& errorCode) {
  if (::geteuid() != 0) {
    errorCode = EPERM;
    error = std::strerror(EPERM);
    return false;
  }
  // Holds the strings `found` points to, so it must live until `account` is filled.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) {
    errorCode = ENOENT;
    error = "Unknown user name";
    return false;
  }
  pam_conv conversation{&Converse, const_cast<std::string*>(&password)};
  pam_handle_t* handle = nullptr;
  int result = ::pam_start("kestro-runas", user.c_str(), &conversation, &handle);
  if (result == PAM_SUCCESS) result = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, PAM_SILENT);
  if (result != PAM_SUCCESS) {
    // The text is copied before pam_end ends the handle.
    error = handle ? ::pam_strerror(handle, result) : "Authentication could not be started";
    errorCode = EACCES;
    if (handle) ::pam_end(handle, result);
    return false;
  }
  ::pam_end(handle, result);

  account.Name = found->pw_name;
  account.Uid = found->pw_uid;
  account.Gid = found->pw_gid;
  account.Home = found->pw_dir ? found->pw_dir : "";
  account.Shell = found->pw_shell ? found->pw_shell : "";
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the array is too small, getgrouplist returns -1 and puts the needed size in `count`: with
  // 40 groups the call fails at 32, then fits at 40. On success `count` is the real number, which
  // trims the vector.
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
    groups.resize(static_cast<size_t>(count));
  groups.resize(static_cast<size_t>(count));
  account.Groups = std::move(groups);
  return true;
}

}  // namespace Kestro::Platform
