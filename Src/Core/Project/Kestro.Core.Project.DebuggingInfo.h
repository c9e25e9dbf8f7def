// The breakpoints file: an XML side file beside the project file, named like
// it with the extension ".rvpbrk", holding the breakpoints a user set in the
// designer. Read and written only while the cross-process lock of its file
// name is held, and written through a temporary file and a rename.
//
// Layout (indented by 2): root `project`, child `breakpoints`, one
// `breakpoint` per breakpoint with the child elements `actionid`, `enabled`
// ("-1" or "0"), `condition` and `language` (both escaped for XML, quotes
// included, before the document escapes them again) and `passcount`. A
// missing child element gives the value of a new breakpoint; an `enabled`
// text that is no Boolean reads as enabled, a `passcount` that is no number
// as 0.
//
// The object lives exactly as long as its project; interface references to
// it count nothing.
#pragma once

#include <string>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Utils/Kestro.Core.Utils.FileMutex.h"
#include "Core/Utils/Kestro.Core.Utils.NonRefObject.h"

namespace Kestro::Core {

class TProjectDebuggingInfo : public TNonReferenceCountedObject, public virtual IProjectDebuggingInfo {
 public:
  explicit TProjectDebuggingInfo(const std::string& filename);

  // Nothing happens without a file name or without a file. A file that
  // cannot be read raises "Error loading project debugging information
  // file (<file>): <reason>" and leaves the list as it was.
  void Load() override;
  // Nothing happens without a file name. A failure raises "Error saving
  // project debugging info file : <file>" CR LF <reason>; the file on disk
  // stays as it was.
  void Save() override;
  void SetProjectFilename(const std::string& AFilename) override;
  bool GetModified() override { return FModified; }
  bool Modified() const { return FModified; }
  // Copies the entries of `ABreakPoints` into the own list and marks the
  // object modified.
  void SetBreakpoints(const TRef<IActionBreakPointList>& ABreakPoints) override;
  // The list itself (changes made through it are not tracked).
  TRef<IActionBreakPointList> GetBreakpoints() override { return FBreakPoints; }
  const std::string& FileName() const { return FFilename; }
  // How long a save or load waits for the file's lock (milliseconds).
  void SetLockTimeOut(int32_t value) { FLock.SetTimeOut(value); }

 private:
  std::string FFilename;
  TFileMutex FLock;
  bool FModified = false;
  TRef<IActionBreakPointList> FBreakPoints;
};

}  // namespace Kestro::Core
