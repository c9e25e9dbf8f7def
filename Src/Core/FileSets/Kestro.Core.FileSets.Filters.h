// File-set filters: five kinds that narrow what the patterns of a file set
// find (text in the file, text or regular expression in the path,
// attributes, a date, the size), the ordered filter list and the process-wide
// registry of filter kinds by type name.
//
// Attributes on this system: read-only means the owner may not write the
// entry, hidden means a name that starts with a dot, directory is a
// directory; the system and archive attributes are never set (this file
// system has neither), so "S" and "A" in an attribute mask never match and
// "s" and "a" always do.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {



// Attribute bits of a directory entry.
inline constexpr int32_t faReadOnlyBit = 0x01;
inline constexpr int32_t faHiddenBit = 0x02;
inline constexpr int32_t faSysFileBit = 0x04;
inline constexpr int32_t faDirectoryBit = 0x10;
inline constexpr int32_t faArchiveBit = 0x20;

// One directory entry as the walk found it. Times are seconds since
// 1970-01-01 UTC (-1: unknown); `Time` is the last-write time as a packed
// local date and time (date in the high 16 bits, time at 2-second
// resolution in the low 16 bits; 0 when it cannot be packed).
struct TFileSetSearchRec {
  std::string Name;
  int32_t Attr = 0;
  int64_t Size = 0;
  int32_t Time = 0;
  int64_t CreationTime = -1;
  int64_t LastAccessTime = -1;
  int64_t LastWriteTime = -1;
};

// The packed local form of a time in seconds since 1970 (false when the
// year lies outside 1980-2107), and the date-time of a packed value (-1.0
// when it holds no valid date).
bool UnixTimeToFileDate(int64_t seconds, int32_t& packed);
TDateTime FileDateToDateTimeValue(int32_t packed);

class IQXFileSetFilter : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilter, "{E86084C3-4EEC-4894-B3A4-7523570023B0}")
  // `directory` is the full path of the folder that holds the entry, ending
  // in "/".
  virtual bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) = 0;
  virtual std::string GetTypeName() = 0;
  virtual std::string GetFilterInfo() = 0;
  virtual bool Prepare(const TRef<IQXActionInternal>& action) = 0;
  virtual Variant GetDispatch() = 0;
};

class IQXFileSetFilterList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterList, "{20531302-847A-40DD-BBCC-C29B995720A3}")
  virtual TRef<IQXFileSetFilter> Add(const TRef<IQXFileSetFilter>& filter) = 0;
  virtual int32_t GetCount() = 0;
  virtual void Clear() = 0;
  // Null outside the list.
  virtual TRef<IQXFileSetFilter> GetFileSetFilter(int32_t index) = 0;
  virtual Variant GetDispatch() = 0;
};

class IQXFileSetFilterRegistry : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterRegistry, "{3E3E365E-EF5D-4C38-94E2-020C6993C510}")
  // Replaces the content of `list` with the type names, in registration order.
  virtual void GetFilterTypes(TStringList& list) = 0;
  // A new filter of that type (A-Z case ignored); null for an unknown name.
  virtual TRef<IQXFileSetFilter> CreateFilter(const std::string& typeName) = 0;
  // The editor frame class of the hosting designer registered for the type;
  // null when none.
  virtual const TClassInfo* GetFilterFrame(const std::string& typeName) = 0;
  // A type name already registered keeps its first class.
  virtual void RegisterFilter(const TClassInfo& filterClass) = 0;
  virtual void RegisterFilterFrame(const TClassInfo& filterClass, const TClassInfo& frameClass) = 0;
};

// Each kind of filter has an interface of its own over its properties, for
// scripts and packages that hold a filter of a known kind.
class IQXFileSetFilterContains : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterContains, "{067C72F3-DE9F-4AEB-B7CD-9C771DFB9526}")
  virtual std::string GetCompareText() = 0;
  virtual void SetCompareText(const std::string& value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool value) = 0;
};

class IQXFileSetFilterPathContains : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterPathContains, "{ADDB9F94-48AD-4498-8B6D-06704A19E649}")
  virtual std::string GetCompareText() = 0;
  virtual void SetCompareText(const std::string& value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool value) = 0;
  virtual bool GetIsRegExp() = 0;
  virtual void SetIsRegexp(bool value) = 0;
};

class IQXFileSetFilterAttribs : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterAttribs, "{E68F6904-1819-47EB-8529-671AB20CD634}")
  virtual std::string GetAttribs() = 0;
  virtual void SetAttribs(const std::string& value) = 0;
};

// The base of the five kinds.
class TQXFileSetFilterBase : public TSerializableObject, public virtual IQXFileSetFilter {
  KS_REFLECT(TQXFileSetFilterBase)

 public:
  Variant GetDispatch() override;
  std::string GetFilterTypeName() { return GetTypeName(); }
  // The type name of a filter class (empty for a class that is no filter).
  static std::string TypeNameOfClass(const TClassInfo& cls);
};

// "Contains": the file's text holds CompareText. A directory never passes.
class TQXFileSetFilterContains : public TQXFileSetFilterBase, public virtual IQXFileSetFilterContains {
  KS_REFLECT(TQXFileSetFilterContains)

 public:
  std::string GetCompareText() override { return CompareText; }
  void SetCompareText(const std::string& value) override { CompareText = value; }
  bool GetCaseSensitive() override { return CaseSensitive; }
  void SetCaseSensitive(bool value) override { CaseSensitive = value; }
  static std::string StaticTypeName() { return "Contains"; }
  std::string GetTypeName() override { return StaticTypeName(); }
  std::string GetFilterInfo() override { return "Select files that contain a particular text string"; }
  bool Prepare(const TRef<IQXActionInternal>& action) override;
  bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) override;

  std::string CompareText;
  bool CaseSensitive = false;

 private:
  std::string FExpanded;
};

// "Path Contains": the full path holds CompareText, or matches it as a
// regular expression.
class TQXFileSetFilterPathContains : public TQXFileSetFilterBase, public virtual IQXFileSetFilterPathContains {
  KS_REFLECT(TQXFileSetFilterPathContains)

 public:
  std::string GetCompareText() override { return CompareText; }
  void SetCompareText(const std::string& value) override { CompareText = value; }
  bool GetCaseSensitive() override { return CaseSensitive; }
  void SetCaseSensitive(bool value) override { CaseSensitive = value; }
  bool GetIsRegExp() override { return IsRegExp; }
  void SetIsRegexp(bool value) override { IsRegExp = value; }
  static std::string StaticTypeName() { return "Path Contains"; }
  std::string GetTypeName() override { return StaticTypeName(); }
  std::string GetFilterInfo() override { return "Select files where the path contains a particular text string"; }
  bool Prepare(const TRef<IQXActionInternal>& action) override;
  bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) override;

  std::string CompareText;
  bool CaseSensitive = false;
  bool IsRegExp = false;

 private:
  std::string FExpanded;
  TRef<IRegularExpression> FRegEx;  // compiled at the first test after a preparation
};

// "Attributes": four positions (read-only, system, hidden, archive); an
// upper-case letter requires the attribute, a lower-case one its absence,
// any other character leaves it free.
class TQXFileSetFilterAttribs : public TQXFileSetFilterBase, public virtual IQXFileSetFilterAttribs {
  KS_REFLECT(TQXFileSetFilterAttribs)

 public:
  static std::string StaticTypeName() { return "Attributes"; }
  std::string GetTypeName() override { return StaticTypeName(); }
  std::string GetFilterInfo() override { return "Select files that match certain attributes"; }
  bool Prepare(const TRef<IQXActionInternal>&) override { return true; }
  bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) override;
  std::string GetAttribs() override { return FAttribs; }
  // Normalised: "...." with each R, S, H, A (either case) at its position.
  void SetAttribs(const std::string& value) override;

 private:
  std::string FAttribs;
};

enum class TFilterWhen : uint8_t { swBefore, swAfter, swEqual };
enum class TFileDateAttrib : uint8_t { daCreated, daModified, daAccessed };
enum class TSizeCompare : uint8_t { scLess, scMore, scEqual };
enum class TFileSizeUnits : uint8_t { fsuBytes, fsuKBs, fsuMBs, fsuGBs };
KS_ENUM_INFO(TFilterWhen, "swBefore", "swAfter", "swEqual")
KS_ENUM_INFO(TFileDateAttrib, "daCreated", "daModified", "daAccessed")
KS_ENUM_INFO(TSizeCompare, "scLess", "scMore", "scEqual")
KS_ENUM_INFO(TFileSizeUnits, "fsuBytes", "fsuKBs", "fsuMBs", "fsuGBs")

class IQXFileSetFilterDate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterDate, "{95FB3E48-A592-4124-846C-0C394422F2E3}")
  virtual TDateTime GetTheDateTime() = 0;
  virtual void SetTheDateTime(TDateTime value) = 0;
  virtual TFilterWhen GetWhen() = 0;
  virtual void SetWhen(TFilterWhen value) = 0;
  virtual uint32_t GetGranularity() = 0;
  virtual void SetGranularity(uint32_t value) = 0;
  virtual std::string GetTheDateTimeAsStr() = 0;
  virtual void SetTheDateTimeAsStr(const std::string& value) = 0;
  virtual TFileDateAttrib GetFileDateAttrib() = 0;
  virtual void SetFileDateAttrib(TFileDateAttrib value) = 0;
};

class IQXFileSetFilterSize : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetFilterSize, "{A3382534-1764-45DF-90B4-5B594425BB76}")
  virtual TSizeCompare GetCompareBy() = 0;
  virtual uint32_t GetSize() = 0;
  virtual TFileSizeUnits GetUnits() = 0;
  virtual void SetCompareBy(TSizeCompare value) = 0;
  virtual void SetSize(uint32_t value) = 0;
  virtual void SetUnits(TFileSizeUnits value) = 0;
};

// "Date/Time": one of the file's dates against a reference date, within
// Granularity seconds.
class TQXFileSetFilterDate : public TQXFileSetFilterBase, public virtual IQXFileSetFilterDate {
  KS_REFLECT(TQXFileSetFilterDate)

 public:
  TDateTime GetTheDateTime() override { return TheDateTime; }
  void SetTheDateTime(TDateTime value) override { TheDateTime = value; }
  TFilterWhen GetWhen() override { return When; }
  void SetWhen(TFilterWhen value) override { When = value; }
  uint32_t GetGranularity() override { return Granularity; }
  void SetGranularity(uint32_t value) override { Granularity = value; }
  std::string GetTheDateTimeAsStr() override { return TheDateTimeAsStr; }
  void SetTheDateTimeAsStr(const std::string& value) override { TheDateTimeAsStr = value; }
  TFileDateAttrib GetFileDateAttrib() override { return FileDateAttrib; }
  void SetFileDateAttrib(TFileDateAttrib value) override { FileDateAttrib = value; }
  static std::string StaticTypeName() { return "Date/Time"; }
  std::string GetTypeName() override { return StaticTypeName(); }
  std::string GetFilterInfo() override { return "Select files that match a certain date/time"; }
  bool Prepare(const TRef<IQXActionInternal>& action) override;
  bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) override;

  TDateTime TheDateTime = 0;
  std::string TheDateTimeAsStr;
  TFilterWhen When = TFilterWhen::swBefore;
  uint32_t Granularity = 0;
  TFileDateAttrib FileDateAttrib = TFileDateAttrib::daCreated;

 private:
  TDateTime FExpanded = 0;
};

// "Size": the size in Units (factors of 1024) against Size.
class TQXFileSetFilterSize : public TQXFileSetFilterBase, public virtual IQXFileSetFilterSize {
  KS_REFLECT(TQXFileSetFilterSize)

 public:
  TSizeCompare GetCompareBy() override { return CompareBy; }
  uint32_t GetSize() override { return Size; }
  TFileSizeUnits GetUnits() override { return Units; }
  void SetCompareBy(TSizeCompare value) override { CompareBy = value; }
  void SetSize(uint32_t value) override { Size = value; }
  void SetUnits(TFileSizeUnits value) override { Units = value; }
  static std::string StaticTypeName() { return "Size"; }
  std::string GetTypeName() override { return StaticTypeName(); }
  std::string GetFilterInfo() override { return "Select files that are of a certain size"; }
  bool Prepare(const TRef<IQXActionInternal>&) override { return true; }
  bool TestMatch(const TFileSetSearchRec& entry, const std::string& directory) override;

  uint32_t Size = 0;
  TSizeCompare CompareBy = TSizeCompare::scLess;
  TFileSizeUnits Units = TFileSizeUnits::fsuBytes;
};

// Script functions (IQXDispatchMembers): AddFilter, Clear, Delete, IndexOf,
// GetFilter.
class TQXFileSetFilterList : public TSerializableObject,
                             public virtual IQXFileSetFilterList,
                             public virtual IQXDispatchMembers {
  KS_REFLECT(TQXFileSetFilterList)

 public:
  TRef<IQXFileSetFilter> Add(const TRef<IQXFileSetFilter>& filter) override;
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }
  void Clear() override { FItems.clear(); }
  TRef<IQXFileSetFilter> GetFileSetFilter(int32_t index) override;
  Variant GetDispatch() override;

  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const TRef<ISerializable>& child) override;

  // The script functions.
  Variant AddFilter(const std::string& typeName);
  void Delete(int32_t index);
  int32_t IndexOf(const Variant& value);
  Variant GetFilter(int32_t index);

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }

 private:
  std::vector<TRef<IQXFileSetFilter>> FItems;
};

class TQXFileSetFilterRegistry : public TInterfacedObject, public IQXFileSetFilterRegistry {
 public:
  void GetFilterTypes(TStringList& list) override;
  TRef<IQXFileSetFilter> CreateFilter(const std::string& typeName) override;
  const TClassInfo* GetFilterFrame(const std::string& typeName) override;
  void RegisterFilter(const TClassInfo& filterClass) override;
  void RegisterFilterFrame(const TClassInfo& filterClass, const TClassInfo& frameClass) override;

 private:
  std::mutex FLock;
  std::vector<std::pair<std::string, const TClassInfo*>> FFilters;
  std::vector<std::pair<std::string, const TClassInfo*>> FFrames;
};

struct TCoreFileSets {
  // The shared filter registry (the container's error while none is
  // registered).
  static TRef<IQXFileSetFilterRegistry> FilterRegistry();
  static TRef<IQXFileSetDesignServices> DesignService();
};

namespace FileSetFilterDispatch {
const std::vector<TDispatchMember>& ListMembers();
}

namespace FileSets::Filters {
// The filter list (new per resolve) and the registry (shared) with the
// service container; the list and the five kinds with the serialization
// registry.
void RegisterTypes();
// The five kinds with the filter registry: Contains, Path Contains,
// Attributes, Date/Time, Size.
void RegisterFilterTypes();
// The list's script functions with the scripting service, when one is
// registered.
void RegisterScriptFunctions();
}  // namespace FileSets::Filters

}  // namespace Kestro::Core
