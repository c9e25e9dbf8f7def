/*
 * Keeps a project's breakpoints in step with an XML file whose name is derived from the project's
 * file name. Load takes the bytes under the file lock, parses them after the lock is released and
 * swaps the result into the list; Save builds the whole document in memory and takes the lock just
 * to replace the file. Both clear the modified flag as their last step, so a failure that raises
 * leaves it as it was.
 */
#include "Core/Project/Kestro.Core.Project.DebuggingInfo.h"

#include <filesystem>

#include "Core/Actions/Kestro.Core.Actions.BreakPoint.h"
#include "Core/Project/Kestro.Core.Project.Info.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

TProjectDebuggingInfo::TProjectDebuggingInfo(const std::string& filename)
    : FBreakPoints(MakeObject<TActionBreakPointList>()) {
  SetProjectFilename(filename);
}

void TProjectDebuggingInfo::SetProjectFilename(const std::string& AFilename) {
  // Just the extension changes: "demo.abc" gives "demo.rvpbrk". The list and the modified flag
  // stay as they are.
  FFilename = ChangeFileExtension(AFilename, ".rvpbrk");
}

void TProjectDebuggingInfo::SetBreakpoints(const TRef<IActionBreakPointList>& ABreakPoints) {
  // The list object is emptied and refilled, not replaced, so references handed out by
  // GetBreakpoints stay current. A null argument leaves it empty.
  FBreakPoints->Clear();
  if (ABreakPoints) FBreakPoints->AddList(ABreakPoints);
  FModified = true;
}

void TProjectDebuggingInfo::Load() {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as no file instead of
  // raising. Returning here keeps the current list and modified flag.
  if (FFilename.empty() || !std::filesystem::is_regular_file(FFilename, ec)) return;
  std::string bytes;
  {
    FLock.Acquire(FFilename);
    try {
      TFileStream file(FFilename, fmOpenRead | fmShareDenyWrite);
      bytes = file.ReadToEnd();
    } catch (const Exception& e) {
      // The rethrow skips the release below, so the lock has to be given back here.
      FLock.Release();
      throw Exception("Error loading project debugging information file (" + FFilename + "): " + e.Message());
    }
    FLock.Release();
  }
  TXmlDocument doc = TXmlDocument::Create();
  if (!doc.LoadBytes(bytes))
    throw Exception("Error loading project debugging information file (" + FFilename +
                    "): " + doc.ParseError().Reason);
  // Read into a new list, so that a failure leaves the list as it was.
  std::vector<TRef<IActionBreakPoint>> read;
  for (const TXmlNode& node : doc.SelectNodes("/project/breakpoints/breakpoint")) {
    TRef<IActionBreakPoint> bp = MakeObject<TActionBreakPoint>();
    if (TXmlNode n = node.SelectSingleNode("actionid")) bp->SetActionID(n.Text());
    if (TXmlNode n = node.SelectSingleNode("enabled")) {
      bool enabled = true;
      if (!TryStrToBool(n.Text(), enabled)) enabled = true;
      bp->SetEnabled(enabled);
    }
    // The document has already undone one level of escaping: a<b is stored as a&amp;lt;b, arrives
    // here as a&lt;b and becomes a<b.
    if (TXmlNode n = node.SelectSingleNode("condition")) bp->SetCondition(UnEscapeForXML(n.Text()));
    if (TXmlNode n = node.SelectSingleNode("language")) bp->SetConditionLang(UnEscapeForXML(n.Text()));
    if (TXmlNode n = node.SelectSingleNode("passcount")) bp->SetPassCount(StrToIntDef(n.Text(), 0));
    read.push_back(bp);
  }
  FBreakPoints->Clear();
  for (const TRef<IActionBreakPoint>& bp : read) FBreakPoints->Add(bp);
  FModified = false;
}

void TProjectDebuggingInfo::Save() {
  if (FFilename.empty()) return;
  try {
    TXmlDocument doc = TXmlDocument::Create();
    TXmlNode root = doc.AppendChild(doc.CreateElement("project"));
    TXmlNode list = root.AppendChild(doc.CreateElement("breakpoints"));
    auto add = [&](TXmlNode parent, const char* name, const std::string& text) {
      TXmlNode e = parent.AppendChild(doc.CreateElement(name));
      if (!text.empty()) e.SetText(text);
    };
    int32_t count = FBreakPoints->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IActionBreakPoint> bp = FBreakPoints->GetByIndex(i);
      TXmlNode e = list.AppendChild(doc.CreateElement("breakpoint"));
      add(e, "actionid", bp->GetActionID());
      add(e, "enabled", bp->GetEnabled() ? "-1" : "0");
      add(e, "condition", EscapeForXML(bp->GetCondition(), /*escapeQuotes=*/true, /*asCData=*/false));
      add(e, "language", EscapeForXML(bp->GetConditionLang(), /*escapeQuotes=*/true, /*asCData=*/false));
      add(e, "passcount", IntToStr(bp->GetPassCount()));
    }
    int depth = 0;
    PrettyFormatXML(root, 2, depth);
    std::string bytes = doc.SaveToBytes();
    FLock.Acquire(FFilename);
    int error = ReplaceFileContents(FFilename, bytes);
    // Released before the error is checked, so that a failed replace does not leave the lock held.
    FLock.Release();
    if (error) throw EOSError(SysErrorMessage(error));
  } catch (const std::exception& e) {
    throw Exception("Error saving project debugging info file : " + FFilename + "\r\n" + e.what());
  }
  FModified = false;
}

}  // namespace Kestro::Core
