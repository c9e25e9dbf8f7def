// The file set object: a named description of a group of files (base
// directory, include and exclude patterns, filters, sort order, output
// format) and the file list its last refresh found on disk.
//
// The walk of this system: a directory is read with opendir/readdir and each
// listed entry is examined with statx. A symbolic link is listed like what it
// points to, but the walk never descends through a link, so link loops
// cannot hold it. A directory that cannot be read is reported to the serving
// action (Warning) and skipped; entries that vanish while the walk runs are
// skipped. File names are compared exactly: "a.txt" and "A.txt" are two
// files. A set whose base directory is empty lists nothing (it never walks
// from the file-system root).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"
#include "Core/FileSets/Kestro.Core.FileSets.Patterns.h"

namespace Kestro::Core {

// One listed file.
struct TFileRec {
  int32_t Time = 0;           // packed local last-write date and time
  int64_t Size = 0;           // bytes (0 for a directory)
  int64_t OriginalOrder = 0;  // discovery position
};

struct TFileSetEntry {
  std::string Path;
  TFileRec Rec;
};

class TQXFileSetObject : public TSerializableObject, public virtual IQXFileSet {
  KS_REFLECT(TQXFileSetObject)

 public:
  static constexpr const char* Category = "FileSetObject";
  TQXFileSetObject();

  // IProjectObject
  std::string Get_Category() override { return Category; }
  std::string Get_Name() override { return FName; }
  void Set_Name(const std::string& value) override { FName = value; }
  void Reset() override { Clear(); }

  // IQXFileSet
  IInterface* GetObject() override { return static_cast<IQXFileSet*>(this); }
  std::string GetPropertyAsString(const std::string& name, bool raise) override;
  bool HasProperty(const std::string& name) override;
  void RefreshFileSet(const TRef<IQXActionInternal>& action) override;
  void Refresh() override;
  TRef<IInterfacedStringList> GetFileList() override;
  TRef<IQXFileSetPatternList> GetPatternList() override { return FPatterns; }
  void SetPatternList(const TRef<IQXFileSetPatternList>& value) override { FPatterns = value; }
  TRef<IQXFileSetPatternList> GetExcludePatternList() override { return FExcludes; }
  void SetExcludePatternList(const TRef<IQXFileSetPatternList>& value) override { FExcludes = value; }
  TRef<IQXFileSetFilterList> GetFilterList() override { return FFilters; }
  void SetFilterList(const TRef<IQXFileSetFilterList>& value) override { FFilters = value; }
  std::string GetBaseDirectory() override { return FBaseDirectory; }
  void SetBaseDirectory(const std::string& value) override { FBaseDirectory = value; }
  std::string GetExpandedBaseDirectory() override { return FExpandedBaseDirectory; }
  TFileSetQuoteType GetOutputQuoting() override { return FOutputQuoting; }
  TFileSetSepType GetOutputSeparator() override { return FOutputSeparator; }
  void SetOutputQuoting(TFileSetQuoteType value) override { FOutputQuoting = value; }
  void SetOutputSeparator(TFileSetSepType value) override { FOutputSeparator = value; }
  using IQXFileSet::GetFileListAsString;
  std::string GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) override;
  std::string GetFileListAsString(TFileSetQuoteType quote, const std::string& separator) override;
  uint64_t GetTotalSize() override { return FTotalSize; }
  bool GetRecurseHiddenSystem() override { return FRecurseHiddenSystem; }
  void SetRecurseHiddenSystem(bool value) override { FRecurseHiddenSystem = value; }
  int32_t GetCount() override { return static_cast<int32_t>(FEntries.size()); }
  std::string GetFileName(int32_t index) override;
  bool GetSortAscending() override { return FSortAscending; }
  TFileSetSorting GetSortBy() override { return FSortBy; }
  void SetSortAscending(bool value) override { FSortAscending = value; }
  void SetSortBy(TFileSetSorting value) override { FSortBy = value; }

  // Expands the texts through `action` (null: as they are) and prepares the
  // filters and patterns; false when an expansion fails.
  bool Prepare(const TRef<IQXActionInternal>& action);
  // The path at a position; raises outside the list.
  std::string GetFile(int32_t index);
  // Empties the file list.
  void Clear();
  void SortFileSet();
  // The listed files with their records, in list order.
  const std::vector<TFileSetEntry>& Entries() const noexcept { return FEntries; }
  // The directories the last walk could not read, each with the reason.
  const std::vector<std::string>& WalkErrors() const noexcept { return FWalkErrors; }

  // Published values.
  std::string GetName() { return FName; }
  void SetName(const std::string& value) { FName = value; }
  Variant GetIncludePatternsDispatch() { return FPatterns ? FPatterns->GetDispatch() : Variant(); }
  Variant GetExcludePatternsDispatch() { return FExcludes ? FExcludes->GetDispatch() : Variant(); }
  Variant GetFiltersDispatch() { return FFilters ? FFilters->GetDispatch() : Variant(); }

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

 private:
  struct TWalk;
  bool StopRequested();
  void ProcessPattern(TWalk& walk, const TRef<IQXFileSetPattern>& pattern);
  void ProcessDirectory(TWalk& walk, const std::string& relative);
  bool IsFolderExcluded(const TWalk& walk, const std::string& relative) const;
  bool IsFileExcluded(const TWalk& walk, const std::string& name, const std::string& directory) const;
  void FileFound(TWalk& walk, int dirFd, const std::string& name, const std::string& directory);
  void ReportWalkError(const std::string& path, int error);

  std::string FName;
  std::string FBaseDirectory;
  std::string FExpandedBaseDirectory;
  TRef<IQXFileSetPatternList> FPatterns;
  TRef<IQXFileSetPatternList> FExcludes;
  TRef<IQXFileSetFilterList> FFilters;
  TFileSetQuoteType FOutputQuoting = TFileSetQuoteType::qtDouble;
  TFileSetSepType FOutputSeparator = TFileSetSepType::spComma;
  bool FRecurseHiddenSystem = false;
  TFileSetSorting FSortBy = TFileSetSorting::fsNone;
  bool FSortAscending = false;
  std::vector<TFileSetEntry> FEntries;
  std::unordered_set<std::string> FListed;
  std::vector<std::string> FWalkErrors;
  uint64_t FTotalSize = 0;
  TRef<IQXActionInternal> FServingAction;
};

// Which property names a code-completion list shows for file sets.
struct TFileSetCodeCompletion {
  static bool IsFileSetClass(const TClassInfo& cls);
  static bool ShowInCodeCompletion(const std::string& name);
};

namespace FileSets::Objects {
// The file set with the serialization registry ("fileset") and the service
// container (IQXFileSet, new per resolve).
void RegisterTypes();
}  // namespace FileSets::Objects

}  // namespace Kestro::Core
