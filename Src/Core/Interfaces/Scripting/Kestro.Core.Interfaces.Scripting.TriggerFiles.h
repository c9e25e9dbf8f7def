// Declared below the layer that implements it. Used by the variables layer
// (the expression language's trigger-file descriptors); implemented above it
// by the scripting layer.
//
// The trigger files of a build-server run: the source files whose change
// started the run, each with its user, action and comment. One process-wide
// list is kept by the scripting layer; the layers below it (the expression
// language) see it only through these declarations.
//
// The scripting layer implements both interfaces; the context of a
// build-server run (IVentrixContext) is declared there.
#pragma once

#include <cstdint>
#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

class IVentrixContext;

class IQXTriggerFileInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IQXTriggerFileInfo, "{88324592-295C-4BE6-A0A1-135CFED8CDDF}")
  virtual std::string GetFileName() = 0;
  virtual std::string GetVersion() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetComment() = 0;
  virtual std::string GetAction() = 0;
  // File name, action, user name and comment joined by "|".
  virtual std::string ToString() = 0;
  // The file as one "FileModificationItem" element of a trigger file.
  virtual std::string ToXMLString() = 0;
};

class IQXTriggerFiles : public virtual IInterface {
 public:
  KS_INTERFACE(IQXTriggerFiles, "{FE4FDE2F-1D60-4175-A6A4-DDF4ED3B71F2}")
  virtual int32_t GetCount() = 0;
  // Replaces the list by the files of a trigger XML file; false (and the
  // list unchanged) for a missing file, false (and the list empty) for a
  // file that cannot be parsed.
  virtual bool LoadFromFile(const std::string& fileName) = 0;
  // Replaces the list by the files of the build context's change sets (when
  // it has any); the result is always false.
  virtual bool LoadFromVentrixContext(const TRef<IVentrixContext>& context) = 0;
  // The file at a 0-based index; null for an index below 0 or not below the
  // count.
  virtual TRef<IQXTriggerFileInfo> GetItem(int32_t index) = 0;
  virtual void Add(const std::string& fileName, const std::string& version, const std::string& userName,
                   const std::string& action, const std::string& comment) = 0;
  // Each file's ToString followed by CR LF.
  virtual std::string ToString() = 0;
  // The file the list was loaded from; "" when none.
  virtual std::string GetFileName() = 0;
  virtual std::string GetTriggerName() = 0;
};

// The process-wide trigger-file list: the one the scripting layer installed
// (see TRootDescriptorFactory::SetTriggerFilesAccessor), or else an empty
// list made on first use. Never null.
TRef<IQXTriggerFiles> TriggerFiles();

}  // namespace Kestro::Core
