// Per-user private folders: where lock files, the message bus and bug
// reports live.
//
// A private folder is a real folder (not a link) owned by the current user
// and closed to others (mode 0700; a folder of ours that others may enter is
// narrowed). Each place is tried in turn, and the first that is, or can be
// made, private is used:
//   1. the runtime folder, $XDG_RUNTIME_DIR (private by design, emptied at
//      log-out);
//   2. the user's cache folder, $XDG_CACHE_HOME or <home>/.cache, with the
//      home folder from $HOME or else from the user database (left out when
//      that folder does not exist: a home is never made);
//   3. the temporary folder ($TMPDIR or /tmp) last: another user may have
//      made the name there first, which is then passed over.
// Nothing is ever created behind a link: each folder of the path that this
// code makes is checked before the next one is created in it.
#pragma once

#include <string>
#include <vector>

namespace Kestro::Platform {

// One place to try: `Base` must exist already (it is only checked to be a
// folder); `Below` is the relative path of folders made private under it.
struct TPrivateFolderCandidate {
  std::string Base;
  std::string Below;
};

// Makes `base`/`below` a private folder of the current user, folder by folder
// (see above). Returns "" when done, else the reason it cannot be used.
std::string MakePrivateFolder(const std::string& base, const std::string& below);

// The first of `candidates` that is, or can be made, private. Raises EOSError
// naming `what` and each place refused with its reason when none can be
// used.
std::string FirstPrivateFolder(const std::vector<TPrivateFolderCandidate>& candidates, const std::string& what);

// The three places above for a purpose of our own, in order:
// $XDG_RUNTIME_DIR/<runtimeName>, <cache>/kestro/<purpose>, <temporary
// folder>/<tempName> (a place whose base is unknown is left out).
std::vector<TPrivateFolderCandidate> PrivateFolderCandidates(const std::string& runtimeName,
                                                             const std::string& purpose,
                                                             const std::string& tempName);

// "" when `path` exists and is a folder (or a link to one), else the reason
// it is not, naming it.
std::string ExistingFolderProblem(const std::string& path);

// The temporary folder: $TMPDIR when it is an absolute path that names an
// existing folder, else /tmp. A $TMPDIR that is missing, not a folder or
// relative is passed over, never made: a run creates nothing outside the
// folders it was given. Every user of the temporary folder asks here, so
// that all agree on it.
std::string TemporaryFolder();

// The user's home folder: $HOME when it is an absolute path, else the user
// database's entry. "" when that folder is unknown, does not exist or is not
// a folder (it is never made, nor is the other one taken instead); `why`,
// when given, then says which.
std::string UserHomeFolder(std::string* why = nullptr);

}  // namespace Kestro::Platform
