// Declared below the layer that implements it. Used by the variables layer
// (the expression language's file-set descriptors); implemented above it by
// the file-set model.
//
// File sets as the engine itself sees them: the project's named lists of
// files, how their names are quoted and separated when joined into one text,
// and the project's look-up service for them. The project model implements
// these; the expression language uses them only through these declarations.
//
// The pattern and filter lists, the search record and the serving action
// are only named here; the file-set model (Core/Actions/FileSets) declares
// them in full.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.TypeInfo.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"

namespace Kestro::Core {

// The quotes put around each file name: '"', '\'' or none.
enum class TFileSetQuoteType : uint8_t { qtDouble, qtSingle, qtNone };
// The separator between file names: CR LF, CR, LF, ",", " ", tab, ":", ";";
// nothing for spOther and spNone.
enum class TFileSetSepType : uint8_t { spCRLF, spCR, spLF, spComma, spSpace, spTab, spColon, spSemiColon, spOther, spNone };
// The sort key applied after a refresh: discovery order, full path in
// natural order, full path ignoring A-Z case, size, packed date.
enum class TFileSetSorting : uint8_t { fsNone, fsNameNatural, fsNameASCII, fsSize, fsDate };

KS_ENUM_INFO(TFileSetQuoteType, "qtDouble", "qtSingle", "qtNone")
KS_ENUM_INFO(TFileSetSepType, "spCRLF", "spCR", "spLF", "spComma", "spSpace", "spTab", "spColon", "spSemiColon",
             "spOther", "spNone")
KS_ENUM_INFO(TFileSetSorting, "fsNone", "fsNameNatural", "fsNameASCII", "fsSize", "fsDate")

// The category of file sets among a project's objects.
inline constexpr const char* kFileSetCategory = "FileSetObject";

class IQXActionInternal;
class IQXFileSetPatternList;
class IQXFileSetFilterList;

// A file set; its name (`Get_Name`) comes from the project object.
class IQXFileSet : public virtual IProjectObject {
 public:
  KS_INTERFACE(IQXFileSet, "{1ACC003D-B8E2-49F0-B0A4-CB9959D12C71}")
  // The implementing object.
  virtual IInterface* GetObject() = 0;
  // The text form of the published property `name`; for a name that is no
  // published property: raises "Object does not have a property named : "
  // <name> when `raise`, else "".
  virtual std::string GetPropertyAsString(const std::string& name, bool raise) = 0;
  virtual bool HasProperty(const std::string& name) = 0;
  // Prepares (expanding through `action`), rebuilds and sorts; `action`
  // receives the messages and can stop the walk. Raises "Failed to prepare
  // FileSet." when the preparation fails.
  virtual void RefreshFileSet(const TRef<IQXActionInternal>& action) = 0;
  // Rebuilds with the texts of the last preparation; no sort.
  virtual void Refresh() = 0;
  virtual TRef<IQXFileSetPatternList> GetPatternList() = 0;
  virtual void SetPatternList(const TRef<IQXFileSetPatternList>& value) = 0;
  virtual TRef<IQXFileSetPatternList> GetExcludePatternList() = 0;
  virtual void SetExcludePatternList(const TRef<IQXFileSetPatternList>& value) = 0;
  virtual TRef<IQXFileSetFilterList> GetFilterList() = 0;
  virtual void SetFilterList(const TRef<IQXFileSetFilterList>& value) = 0;
  virtual std::string GetBaseDirectory() = 0;
  virtual void SetBaseDirectory(const std::string& value) = 0;
  // The base directory as the last preparation expanded it.
  virtual std::string GetExpandedBaseDirectory() = 0;
  virtual void SetOutputQuoting(TFileSetQuoteType value) = 0;
  virtual void SetOutputSeparator(TFileSetSepType value) = 0;
  // Every file name quoted by `quote`, joined by `separator` as text.
  virtual std::string GetFileListAsString(TFileSetQuoteType quote, const std::string& separator) = 0;
  // The sum of the sizes of the listed files.
  virtual uint64_t GetTotalSize() = 0;
  virtual bool GetRecurseHiddenSystem() = 0;
  virtual void SetRecurseHiddenSystem(bool value) = 0;
  virtual bool GetSortAscending() = 0;
  virtual TFileSetSorting GetSortBy() = 0;
  virtual void SetSortAscending(bool value) = 0;
  virtual void SetSortBy(TFileSetSorting value) = 0;
  // The number of files in the current file list.
  virtual int32_t GetCount() = 0;
  // The file name at a 0-based index; "" for an index outside the list.
  virtual std::string GetFileName(int32_t index) = 0;
  // The file list; its text is every name followed by CR LF.
  virtual TRef<IInterfacedStringList> GetFileList() = 0;
  virtual TFileSetQuoteType GetOutputQuoting() = 0;
  virtual TFileSetSepType GetOutputSeparator() = 0;
  // Every file name quoted by `quote`, joined by the separator text of
  // `separator`; "" for an empty list.
  virtual std::string GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) = 0;

  // The other text forms: what is not given comes from the set's own
  // OutputQuoting and OutputSeparator.
  std::string GetFileListAsString() { return GetFileListAsString(GetOutputQuoting(), GetOutputSeparator()); }
  std::string GetFileListAsString(TFileSetQuoteType quote) { return GetFileListAsString(quote, GetOutputSeparator()); }
  std::string GetFileListAsString(TFileSetSepType separator) {
    return GetFileListAsString(GetOutputQuoting(), separator);
  }
  std::string GetFileListAsString(const std::string& separator) {
    return GetFileListAsString(GetOutputQuoting(), separator);
  }
};

// The separator text of a separator type ("" for spOther and spNone and for
// values outside the type).
inline const char* FileSetSeparatorText(TFileSetSepType separator) {
  static const char* const texts[] = {"\r\n", "\r", "\n", ",", " ", "\t", ":", ";", "", ""};
  const auto i = static_cast<size_t>(separator);
  return i < sizeof(texts) / sizeof(texts[0]) ? texts[i] : "";
}

// The quote of a quote type ("" for qtNone and for values outside the type).
inline const char* FileSetQuoteText(TFileSetQuoteType quote) {
  switch (quote) {
    case TFileSetQuoteType::qtDouble: return "\"";
    case TFileSetQuoteType::qtSingle: return "'";
    default: return "";
  }
}

class IQXFileSetList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetList, "{3B26313A-44FF-4FBD-9C62-54728E1CED2A}")
  virtual int32_t GetCount() = 0;
  // The file set at a 0-based index (fails outside the list).
  virtual TRef<IQXFileSet> GetFileSet(int32_t index) = 0;
  // The first file set whose name equals `name` ignoring A-Z case; null
  // when none.
  virtual TRef<IQXFileSet> GetFileSetByName(const std::string& name) = 0;
};

// Appending to a file-set list.
class IQXFileSetListPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetListPrivate, "{3C9A2348-D94B-457A-8747-56FD8C39774C}")
  virtual void Add(const TRef<IQXFileSet>& fileSet) = 0;
};

// The file sets of the project the hosting designer is editing.
class IQXFileSetDesignServices : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetDesignServices, "{3273D979-1CB2-453B-94C6-F119A6E898EE}")
  virtual TRef<IQXFileSetList> GetFileSetList() = 0;
};

// The project's own file-set look-ups.
class IQXFileSetService : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetService, "{645FD313-9BAB-4B0E-836A-9C0D67631314}")
  // Every file set of the project, in project-object order.
  virtual TRef<IQXFileSetList> GetFileSetList() = 0;
  // The file set of that name (letter case ignored); null when none.
  virtual TRef<IQXFileSet> GetFileSetByName(const std::string& name) = 0;
  // Positions count every project object, not file sets only: the position
  // of the first file set of that name, -1 when none.
  virtual int32_t GetFileSetIndex(const std::string& name) = 0;
  // The object at that position when it is a file set, else null.
  virtual TRef<IQXFileSet> GetFileSetByIndex(int32_t index) = 0;
};

// The file set inside the wrapper through which scripts and package-defined
// actions reach it (IFileSet).
class IQXFileSetWrapperPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetWrapperPrivate, "{5E0F7A52-1B0D-4C8E-9C2B-7D3A1F6E8B41}")
  virtual TRef<IQXFileSet> GetWrappedFileSet() = 0;
};

}  // namespace Kestro::Core
