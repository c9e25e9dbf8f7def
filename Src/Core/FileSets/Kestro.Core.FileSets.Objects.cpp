/*
 * Builds the file list of a file set by walking directories on disk. RefreshFileSet empties the
 * old list, has Prepare expand the texts through the action, then runs Refresh and sorts. Refresh
 * compiles the exclude patterns, and for an include pattern ProcessPattern sets the walk root and
 * ProcessDirectory recurses from it, handing matching names to FileFound. FileFound drops
 * duplicates, excluded names and filter failures before it appends to FEntries. The serving action
 * is held in a member during a refresh, so that the inner steps can poll it for a stop and send it
 * warnings.
 */
#include "Core/FileSets/Kestro.Core.FileSets.Objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Core/FileSets/Kestro.Core.FileSets.Masks.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.NaturalSort.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

struct TCompiledExclude {
  TFileSetPatternParts Parts;
  std::unique_ptr<TExcludeMask> Mask;  // null: a folder pattern
};


// Three-way comparison by bytes folded with UpperAZ. The cast to unsigned char makes bytes above
// 127 sort after ASCII, whatever the sign of char. When one text is the start of the other the
// shorter comes first: "ab" against "abc" gives -1.
int CompareTextAZ(const std::string& a, const std::string& b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(UpperAZ(a[i])), cb = static_cast<unsigned char>(UpperAZ(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class T>
TRef<T> NewList() {
  // Null tells the constructor to fall back to the built-in list class, so a file set works
  // without the container registrations.
  return TCoreIoC::IsRegistered<T>() ? TCoreIoC::Resolve<T>() : nullptr;
}

}  // namespace

// State of one Refresh, living on its stack. The base, excludes and filters are filled once; the
// fields from Root on are overwritten by ProcessPattern for each include pattern.
struct TQXFileSetObject::TWalk {
  std::string BaseWithSlash;  // the expanded base directory ending in "/"
  std::vector<TCompiledExclude> Excludes;
  std::vector<TRef<IQXFileSetFilter>> Filters;
  // The include pattern being walked.
  std::string Root;  // ends in "/"
  TFileSetPatternParts Parts;
  std::unique_ptr<TIncludeMask> Mask;
  bool Recurse = false;
  TIncludedAttributes Admit = TIncludedAttributes::FilesAndDirectories;
};

TQXFileSetObject::TQXFileSetObject() {
  FPatterns = NewList<IQXFileSetPatternList>();
  if (!FPatterns) FPatterns = MakeInterface<IQXFileSetPatternList, TQXFileSetPatternList>();
  FExcludes = NewList<IQXFileSetPatternList>();
  if (!FExcludes) FExcludes = MakeInterface<IQXFileSetPatternList, TQXFileSetPatternList>();
  FFilters = NewList<IQXFileSetFilterList>();
  if (!FFilters) FFilters = MakeInterface<IQXFileSetFilterList, TQXFileSetFilterList>();
  // AddChildObject tells the two pattern lists apart by name when a stored set is loaded, so
  // "PATTERNLIST" here must match the text it compares with.
  FPatterns->SetName("PATTERNLIST");
  FExcludes->SetName("EXCLUDEPATTERNLIST");
}

// --- properties ----------------------------------------------------------------------

std::string TQXFileSetObject::GetPropertyAsString(const std::string& name, bool raise) {
  if (const TPropInfo* p = StaticClassInfo().FindProperty(name))
    return GetPropAsString(static_cast<IQXFileSet*>(this), p);
  if (raise) throw Exception("Object does not have a property named : " + name);
  return std::string();
}

bool TQXFileSetObject::HasProperty(const std::string& name) { return StaticClassInfo().FindProperty(name) != nullptr; }

// --- file list ------------------------------------------------------------------------

void TQXFileSetObject::Clear() {
  // The three members change together: FListed holds the paths in FEntries, and a path left behind
  // in it would make FileFound skip that file in the next walk.
  FEntries.clear();
  FListed.clear();
  FTotalSize = 0;
}

TRef<IInterfacedStringList> TQXFileSetObject::GetFileList() {
  TRef<IInterfacedStringList> list = MakeInterface<IInterfacedStringList, TInterfacedStringList>();
  for (const TFileSetEntry& e : FEntries) list->Add(e.Path);
  return list;
}

std::string TQXFileSetObject::GetFileName(int32_t index) {
  // A bad index gives an empty string here, while GetFile raises for the same index.
  if (index < 0 || static_cast<size_t>(index) >= FEntries.size()) return std::string();
  return FEntries[static_cast<size_t>(index)].Path;
}

std::string TQXFileSetObject::GetFile(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FEntries.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(index) + ")");
  return FEntries[static_cast<size_t>(index)].Path;
}

std::string TQXFileSetObject::GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) {
  return GetFileListAsString(quote, std::string(FileSetSeparatorText(separator)));
}

// A quoted list is command-line text: each name is one word whatever it
// holds (a file name may hold any byte but "/" and NUL, a quote among
// them), escaped as the command-line splitter reads it.
std::string TQXFileSetObject::GetFileListAsString(TFileSetQuoteType quote, const std::string& separator) {
  // The first character of the quote text is taken; an empty quote text yields NUL.
  const char q = *FileSetQuoteText(quote);
  std::string text;
  for (size_t i = 0; i < FEntries.size(); ++i) {
    // Separators go between names, so three files get two of them and an empty list gives an empty
    // text.
    if (i > 0) text += separator;
    text += QuotedWord(FEntries[i].Path, q);
  }
  return text;
}

// --- preparation, refresh, sort ---------------------------------------------------------

bool TQXFileSetObject::Prepare(const TRef<IQXActionInternal>& action) {
  if (action) {
    std::string expanded;
    // A failed expansion returns before FExpandedBaseDirectory is assigned, so the earlier value
    // stays in place.
    if (!action->TryExpandExpression("BaseDirectory", FBaseDirectory, expanded, true)) return false;
    FExpandedBaseDirectory = TPathUtils::LocalPath(expanded);
    action->SendMessage("Fileset Base directory is : " + FExpandedBaseDirectory, TStatusTag::Information);
  } else {
    FExpandedBaseDirectory = TPathUtils::LocalPath(FBaseDirectory);
  }
  // Filters, include patterns and exclude patterns are prepared in turn, and the first failure
  // ends the work. Items after it keep the expanded text of an earlier run.
  for (int32_t i = 0; i < FFilters->GetCount(); ++i)
    if (!FFilters->GetFileSetFilter(i)->Prepare(action)) return false;
  for (int32_t i = 0; i < FPatterns->GetCount(); ++i)
    if (!FPatterns->GetFileSetPattern(i)->Prepare(action, true)) return false;
  for (int32_t i = 0; i < FExcludes->GetCount(); ++i)
    if (!FExcludes->GetFileSetPattern(i)->Prepare(action, false)) return false;
  return true;
}

void TQXFileSetObject::RefreshFileSet(const TRef<IQXActionInternal>& action) {
  // Emptied before Prepare can fail, so that an exception leaves an empty list instead of the
  // previous result.
  Clear();
  FServingAction = action;
  // Drops the action on return and on an exception alike. Without it a later direct Refresh would
  // still poll and message an action whose run is over.
  TScopeExit forget([this] { FServingAction = nullptr; });
  if (!Prepare(action)) throw Exception("Failed to prepare FileSet.");
  Refresh();
  // After a stop the partial list stays in discovery order.
  if (!(action && action->IsStopSignalled())) SortFileSet();
}

// With no serving action, as in a direct call to Refresh, the walk cannot be stopped.
bool TQXFileSetObject::StopRequested() { return FServingAction && FServingAction->IsStopSignalled(); }

void TQXFileSetObject::ReportWalkError(const std::string& path, int error) {
  const std::string text = "Unable to read directory " + path + " : " + std::strerror(error);
  // Kept for WalkErrors even when no action is there to receive the warning.
  FWalkErrors.push_back(text);
  if (FServingAction) FServingAction->SendMessage(text, TStatusTag::Warning);
}

// Works from the expanded texts that the last Prepare left behind; it neither expands nor sorts. A
// caller that changed the base directory or a pattern must run Prepare first.
void TQXFileSetObject::Refresh() {
  Clear();
  FWalkErrors.clear();
  // An empty base directory names nothing: the walk never starts at the
  // file-system root by default.
  if (FExpandedBaseDirectory.empty()) return;
  // The system calls take C strings, which end at the first NUL, so the walk would start in a
  // folder with a shorter name than the one given.
  if (FExpandedBaseDirectory.find('\0') != std::string::npos)
    throw EFileSetMaskError("The base directory holds a NUL character");
  TWalk walk;
  walk.BaseWithSlash = FExpandedBaseDirectory;
  if (walk.BaseWithSlash.back() != '/') walk.BaseWithSlash += '/';
  for (int32_t i = 0; i < FExcludes->GetCount(); ++i) {
    TCompiledExclude e;
    e.Parts = SplitFileSetPattern(FExcludes->GetFileSetPattern(i)->GetExpandedItem(), false);
    // An empty mask leaves the pointer null, which is how IsFolderExcluded and IsFileExcluded
    // share the excludes between them.
    if (!e.Parts.Mask.empty()) e.Mask = std::make_unique<TExcludeMask>(e.Parts.Mask);
    walk.Excludes.push_back(std::move(e));
  }
  for (int32_t i = 0; i < FFilters->GetCount(); ++i) walk.Filters.push_back(FFilters->GetFileSetFilter(i));
  for (int32_t i = 0; i < FPatterns->GetCount(); ++i) {
    if (StopRequested()) return;
    ProcessPattern(walk, FPatterns->GetFileSetPattern(i));
  }
}

void TQXFileSetObject::ProcessPattern(TWalk& walk, const TRef<IQXFileSetPattern>& pattern) {
  walk.Parts = SplitFileSetPattern(pattern->GetExpandedItem(), true);
  walk.Mask = std::make_unique<TIncludeMask>(walk.Parts.Mask);
  walk.Recurse = pattern->GetRecurse();
  walk.Admit = pattern->GetIncludedAttributes();
  std::string root = FExpandedBaseDirectory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // For the base "/" the text is cleared, so that the root becomes "/src/" and not "//src/".
  if (root == "/") root.clear();
  walk.Root = root + walk.Parts.Anchored + "/";
  ProcessDirectory(walk, std::string());
}

// Reads one directory to its end, then recurses into the subfolders it collected. The relative
// path is empty for the walk root and otherwise ends in "/", so a name can be appended directly.
void TQXFileSetObject::ProcessDirectory(TWalk& walk, const std::string& relative) {
  if (StopRequested()) return;
  const std::string r = "/" + relative;
  const std::string& f = walk.Parts.Floating;
  bool search = f.empty();
  if (!search) {
    // A floating folder must appear in the path as whole steps. With Floating "/src/" and the path
    // "/lib/src/", the match at 4 plus length 5 equals the size 9, so this folder is searched. In
    // "/src/sub/" the match ends at 5 of 9, and the folder is searched only with Recurse.
    const size_t at = FindTextAZ(r, f);
    search = at != std::string_view::npos && (walk.Recurse || at + f.size() == r.size());
  }
  // A floating folder may lie at any depth, so the walk must go down to find it even when Recurse
  // is off.
  const bool descend = walk.Recurse || !f.empty();
  const std::string path = walk.Root + relative;

  // The root may be reached through a link the user named; below it a
  // folder is opened only as the folder it was when its parent was read
  // (O_NOFOLLOW), never through a link that took its place.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW);
  const int dirFd = open(path.c_str(), flags);
  // On success the stream owns dirFd and closedir releases it; on failure the descriptor is still
  // ours and is closed below.
  DIR* dir = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
  if (!dir) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    if (dirFd >= 0) close(dirFd);
    // A folder that vanished (or was replaced) since its parent was read is
    // no error.
    if (error != ENOENT && error != ENOTDIR && error != ELOOP) ReportWalkError(path, error);
    return;
  }
  TScopeExit closeDir([dir] { closedir(dir); });
  // Borrowed from the stream, so it must not be closed separately. Looking names up through it
  // examines entries of the folder that was opened, even if its path is renamed meanwhile.
  const int fd = dirfd(dir);
  std::vector<std::string> subdirs;
  while (true) {
    if (StopRequested()) return;
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset an old value would be reported as a read failure.
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) ReportWalkError(path, errno);
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDir = e->d_type == DT_DIR;  // a real directory, never a link to one
    bool isLink = e->d_type == DT_LNK;
    // Some file systems do not fill in the entry type, so it is asked for here. Not following
    // links keeps a link to a folder from counting as a folder and being descended into.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      isDir = S_ISDIR(st.st_mode);
      isLink = S_ISLNK(st.st_mode);
    }
    if (search && walk.Mask->Matches(name)) {
      bool admitted = true;
      if (walk.Admit != TIncludedAttributes::FilesAndDirectories) {
        bool targetIsDir = isDir;
        if (isLink) {
          struct stat st {};
          // The type filter judges a link by its target. A broken link fails this call and counts
          // as a non-directory.
          targetIsDir = fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        // True when the wanted kind and the found kind agree: DirectoriesOnly with a folder, or
        // the remaining setting with a non-folder.
        admitted = (walk.Admit == TIncludedAttributes::DirectoriesOnly) == targetIsDir;
      }
      if (admitted) FileFound(walk, fd, name, path);
    }
    // The name must be copied, since readdir may reuse its buffer. A dot folder that is skipped
    // here may still have been listed itself above.
    if (descend && isDir && (FRecurseHiddenSystem || name[0] != '.')) subdirs.emplace_back(name);
  }
  // The guard is dismissed so that the stream is not closed twice. Closing before the recursion
  // keeps the number of open directories from growing with the depth of the tree.
  closeDir.Dismiss();
  closedir(dir);
  for (const std::string& sub : subdirs) {
    if (StopRequested()) return;
    std::string next = relative + sub + "/";
    if (!IsFolderExcluded(walk, next)) ProcessDirectory(walk, next);
  }
}

bool TQXFileSetObject::IsFolderExcluded(const TWalk& walk, const std::string& relative) const {
  if (walk.Excludes.empty()) return false;
  const std::string d = "/" + relative;
  for (const TCompiledExclude& e : walk.Excludes) {
    // Patterns with a mask concern names and are left to IsFileExcluded.
    if (e.Mask) continue;
    // "/build/" is stored as "/build" and matches the path "/build/" alone (7 = 6 + 1). What lies
    // beneath goes too, because the walk does not enter the folder.
    if (!e.Parts.Anchored.empty() && d.size() == e.Parts.Anchored.size() + 1 && d.back() == '/' &&
        SameTextAZView(std::string_view(d).substr(0, d.size() - 1), e.Parts.Anchored))
      return true;
    // The slashes at both ends limit the match to whole names: "/tmp/" is found in "/a/tmp/" but
    // not in "/a/tmpx/".
    if (!e.Parts.Floating.empty() && FindTextAZ(d, e.Parts.Floating) != std::string_view::npos) return true;
  }
  return false;
}

// Tests a listed name against the excludes that have a mask. Folders come through here as well: a
// match keeps the folder's own entry off the list but does not stop the walk from entering it.
bool TQXFileSetObject::IsFileExcluded(const TWalk& walk, const std::string& name, const std::string& directory) const {
  for (const TCompiledExclude& e : walk.Excludes) {
    if (!e.Mask) continue;
    // Without a folder part the mask applies in whichever directory the name was found.
    if ((e.Parts.Anchored.empty() && e.Parts.Floating.empty()) || directory.empty()) {
      if (e.Mask->Matches(name)) return true;
      continue;
    }
    // Cuts the base but keeps its last slash: with the base "/data/" the cut is 5, and
    // "/data/src/" becomes "/src/".
    const size_t cut = walk.BaseWithSlash.size() - 1;
    const std::string_view d = directory.size() >= cut ? std::string_view(directory).substr(cut) : std::string_view();
    if (!e.Parts.Anchored.empty()) {
      if (d.size() == e.Parts.Anchored.size() + 1 && d.back() == '/' &&
          SameTextAZView(d.substr(0, d.size() - 1), e.Parts.Anchored) && e.Mask->Matches(name))
        return true;
    } else if (FindTextAZ(d, e.Parts.Floating) != std::string_view::npos && e.Mask->Matches(name)) {
      return true;
    }
  }
  return false;
}

void TQXFileSetObject::FileFound(TWalk& walk, int dirFd, const std::string& name, const std::string& directory) {
  if (StopRequested()) return;
  if (TrimControlsAndSpaces(name).empty()) return;
  std::string full = directory + name;
  // Two include patterns may match the same path; the first one to list it wins. This and the
  // exclude test come before statx to save system calls.
  if (FListed.count(full)) return;
  if (IsFileExcluded(walk, name, directory)) return;
  struct statx sx {};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  // The first call follows links, so a link shows its target's size and times. For a broken link
  // the second call describes the link itself, which is therefore still listed.
  if (statx(dirFd, name.c_str(), 0, mask, &sx) != 0 &&
      statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
    return;  // vanished since the folder was read
  TFileSetSearchRec rec;
  rec.Name = name;
  const bool isDir = S_ISDIR(sx.stx_mode);
  if (isDir) rec.Attr |= faDirectoryBit;
  if (!(sx.stx_mode & S_IWUSR)) rec.Attr |= faReadOnlyBit;
  if (name[0] == '.') rec.Attr |= faHiddenBit;
  rec.Size = isDir ? 0 : static_cast<int64_t>(sx.stx_size);
  rec.LastWriteTime = sx.stx_mtime.tv_sec;
  rec.LastAccessTime = sx.stx_atime.tv_sec;
  // Not every file system records a birth time; the time of the last status change stands in for
  // it.
  rec.CreationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  if (!UnixTimeToFileDate(rec.LastWriteTime, rec.Time)) rec.Time = 0;
  // A single filter that refuses the entry is enough to drop it.
  for (const auto& filter : walk.Filters)
    if (!filter->TestMatch(rec, directory)) return;
  TFileSetEntry entry;
  entry.Rec.Time = rec.Time;
  entry.Rec.Size = rec.Size;
  // The size before the append is the position: the first entry gets 0.
  entry.Rec.OriginalOrder = static_cast<int64_t>(FEntries.size());
  entry.Path = full;
  // Moves the text away, so it must come after the copy into entry.Path.
  FListed.insert(std::move(full));
  FEntries.push_back(std::move(entry));
  FTotalSize += static_cast<uint64_t>(rec.Size);
}

void TQXFileSetObject::SortFileSet() {
  using E = TFileSetEntry;
  const bool asc = FSortAscending;
  // Turns a three-way comparison into the strict less-than that std::sort requires. Descending
  // order swaps the arguments; negating the result instead would make equal entries each less than
  // the other.
  auto order = [asc](auto cmp) {
    return [asc, cmp](const E& a, const E& b) { return asc ? cmp(a, b) < 0 : cmp(b, a) < 0; };
  };
  switch (FSortBy) {
    case TFileSetSorting::fsNone:
      // Ignores FSortAscending and restores discovery order, even after an earlier sort by another
      // key.
      std::sort(FEntries.begin(), FEntries.end(),
                [](const E& a, const E& b) { return a.Rec.OriginalOrder < b.Rec.OriginalOrder; });
      break;
    case TFileSetSorting::fsNameNatural:
      std::sort(FEntries.begin(), FEntries.end(),
                order([](const E& a, const E& b) { return XPSortCompareStrings(a.Path, b.Path); }));
      break;
    case TFileSetSorting::fsNameASCII:
      std::sort(FEntries.begin(), FEntries.end(),
                order([](const E& a, const E& b) { return CompareTextAZ(a.Path, b.Path); }));
      break;
    case TFileSetSorting::fsSize:
      std::sort(FEntries.begin(), FEntries.end(), order([](const E& a, const E& b) {
                  return a.Rec.Size == b.Rec.Size ? 0 : (a.Rec.Size < b.Rec.Size ? -1 : 1);
                }));
      break;
    case TFileSetSorting::fsDate:
      std::sort(FEntries.begin(), FEntries.end(), order([](const E& a, const E& b) {
                  return a.Rec.Time == b.Rec.Time ? 0 : (a.Rec.Time < b.Rec.Time ? -1 : 1);
                }));
      break;
  }
}

// --- children ---------------------------------------------------------------------------

void TQXFileSetObject::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  // The setters accept a null list, hence the check before each child is handed on.
  for (const TRef<IInterface>& child :
       {TRef<IInterface>(FPatterns.Get()), TRef<IInterface>(FExcludes.Get()), TRef<IInterface>(FFilters.Get())})
    if (child)
      if (TRef<ISerializable> s = child.As<ISerializable>()) proc(s);
}

void TQXFileSetObject::AddChildObject(const TRef<ISerializable>& child) {
  if (TRef<IQXFileSetPatternList> list = child.As<IQXFileSetPatternList>()) {
    // Whichever pattern list is not named "PATTERNLIST" becomes the exclude list, replacing the
    // one the constructor made.
    if (SameTextAZView(list->GetName(), "PATTERNLIST"))
      FPatterns = list;
    else
      FExcludes = list;
  } else if (TRef<IQXFileSetFilterList> filters = child.As<IQXFileSetFilterList>()) {
    FFilters = filters;
  } else {
    TSerializableObject::AddChildObject(child);
  }
}

// --- code completion, description, start-up ------------------------------------------------

bool TFileSetCodeCompletion::IsFileSetClass(const TClassInfo& cls) { return &cls == &TQXFileSetObject::StaticClassInfo(); }

bool TFileSetCodeCompletion::ShowInCodeCompletion(const std::string& name) {
  for (const char* hidden : {"BaseDirectory", "PatternList", "ExcludePatternList", "FilterList"})
    if (SameTextAZView(name, hidden)) return false;
  return true;
}

KS_BEGIN_CLASS(TQXFileSetObject, TSerializableObject)
  using O = TQXFileSetObject;
  c.Attribute(SerializeAs("fileset"));
  c.Interfaces<IQXFileSet, IProjectObject>();
  c.Property("Name", &O::GetName, &O::SetName);
  c.Property("BaseDirectory", &O::GetBaseDirectory, &O::SetBaseDirectory);
  c.Property("OutputSeparator", &O::GetOutputSeparator, &O::SetOutputSeparator);
  c.Property("OutputQuoting", &O::GetOutputQuoting, &O::SetOutputQuoting);
  c.Property("RecurseHiddenSystem", &O::GetRecurseHiddenSystem, &O::SetRecurseHiddenSystem);
  c.Property("SortBy", &O::GetSortBy, &O::SetSortBy);
  c.Property("SortAscending", &O::GetSortAscending, &O::SetSortAscending);
  // The properties marked as not stored have no setter here; they expose results or child objects,
  // which GetChildren hands to the serializer separately.
  c.Property("ExpandedBaseDirectory", &O::GetExpandedBaseDirectory).Stored(false);
  c.Property("Count", &O::GetCount).Stored(false);
  c.Property("IncludePatterns", &O::GetIncludePatternsDispatch).Stored(false);
  c.Property("ExcludePatterns", &O::GetExcludePatternsDispatch).Stored(false);
  c.Property("Filters", &O::GetFiltersDispatch).Stored(false);
  c.Property("AsIDispatch", &O::GetAsIDispatch).Stored(false);
  c.Method("GetFile", &O::GetFile, {"index"});
KS_END_CLASS

namespace FileSets::Objects {
void RegisterTypes() {
  TSerializationRegistry::RegisterClass(TQXFileSetObject::StaticClassInfo());
  TCoreIoCRegister::RegisterType<IQXFileSet, TQXFileSetObject>(false);
}
}  // namespace FileSets::Objects

}  // namespace Kestro::Core
