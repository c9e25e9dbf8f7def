// Declared below the layer that implements it. Used by the variables layer
// (the expression language's file-set descriptors); implemented above it by
// the file-set model.
//
// File sets as the engine itself sees them: the project's named lists of
// files, how their names are quoted and separated when joined into one text,
// and the project's look-up service for them. The project model implements
// these; the expression language uses them only through these declarations.
//
// Only the operations that the lower layers call are declared so far; the
// file-set model completes the interfaces with the rest of its operations.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Utils/Kestro.Core.Classes.InterfacedStringList.h"
#include "Core/Utils/RTL/Kestro.Core.RTL.Interfaces.h"
#include "Core/ProjectObjects/Interfaces/Kestro.Core.ProjectObjects.Interfaces.h"

namespace Kestro::Core {

// The quotes put around each file name: '"', '\'' or none.
enum class TFileSetQuoteType : uint8_t { qtDouble, qtSingle, qtNone };
// The separator between file names: CR LF, CR, LF, ",", " ", tab, ":", ";";
// nothing for spOther and spNone.
enum class TFileSetSepType : uint8_t { spCRLF, spCR, spLF, spComma, spSpace, spTab, spColon, spSemiColon, spOther, spNone };

// A file set; its name (`Get_Name`) comes from the project object.
class IQXFileSet : public virtual IProjectObject {
 public:
  KS_INTERFACE(IQXFileSet, "{1ACC003D-B8E2-49F0-B0A4-CB9959D12C71}")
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
};

class IQXFileSetList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXFileSetList, "{3B26313A-44FF-4FBD-9C62-54728E1CED2A}")
  virtual int32_t GetCount() = 0;
  // The file set at a 0-based index (fails outside the list).
  virtual TRef<IQXFileSet> GetFileSet(int32_t index) = 0;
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

}  // namespace Kestro::Core
