// The property pages of the PDF actions as page models: the controls'
// values as fields, reading from and writing to the action, and the browse
// and format logic. There is no designer on this platform; a user interface
// binds to these models, and the browse dialog is the host's (OnBrowse).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.PluginAPI.h"
#include "Packages/PDF/Kestro.Packages.PDF.Actions.h"

namespace QXPDF {

using Kestro::Core::IPropertyPage;
using Kestro::Core::IQXAction;
using Kestro::Core::TInterfacedObject;
using Kestro::Core::TRef;

// An edit field (with or without a browse button).
struct TEditControl {
  std::string Text;
  bool Enabled = true;
};
struct TCheckControl {
  std::string Caption;
  bool Checked = false;
};
struct TRadioControl {
  std::string Caption;
  bool Visible = true;
  bool Checked = false;
  // The output type it stands for; otUnknown for the hidden ones.
  TPDFOutputType Type = TPDFOutputType::otUnknown;
};

// The host's file dialog: the edit's text, the action, the title and the
// filter; true with the chosen name when the user picked a file.
using TBrowseForFile = std::function<bool(const std::string& initial, const TRef<IQXAction>& action,
                                          const std::string& title, const std::string& filter, std::string& chosen)>;
void SetBrowseForFile(TBrowseForFile browse);

extern const char* const cPDFBrowseFilter;
extern const char* const cRTFBrowseFilter;
extern const char* const cOutputBrowseFilter;

// What every page shares: the action last read, and browsing into an edit.
class TPDFFrame : public TInterfacedObject, public virtual IPropertyPage {
  KS_REFLECT(TPDFFrame)

 public:
  TRef<IQXAction> FAction;

 protected:
  // Browses from `edit` with `filter`; true (and the edit changed) on a pick.
  bool Browse(TEditControl& edit, const std::string& filter);
};

class TPDFMergeFrame : public TPDFFrame {
  KS_REFLECT(TPDFMergeFrame)

 public:
  TEditControl edtFile1, edtFile2, edtOutput;
  TCheckControl cbOutlines{"Include outlines"}, cbFormFields{"Include form fields"},
      cbRenameFields{"Rename likename fields"};
  void ReadActionData(const TRef<IQXAction>& action) override;
  void WriteActionData(const TRef<IQXAction>& action) override;
  std::string PageName() override { return "Merge Options"; }
  void BrowseFile1() { Browse(edtFile1, cPDFBrowseFilter); }
  void BrowseFile2() { Browse(edtFile2, cPDFBrowseFilter); }
  void BrowseOutput() { Browse(edtOutput, cPDFBrowseFilter); }
};

class TPDFEditFrame : public TPDFFrame {
  KS_REFLECT(TPDFEditFrame)

 public:
  TEditControl edtFile1, edtOutput, edtXLoc, edtYLoc, edtPageRange;
  TCheckControl chkEditInput{"Edit Source File"};
  std::string memText;
  void ReadActionData(const TRef<IQXAction>& action) override;
  void WriteActionData(const TRef<IQXAction>& action) override;
  std::string PageName() override { return "Insert Text Options"; }
  // A click of the check box (it toggles the box).
  void chkEditInputClick();
  void UpdateControls() { edtOutput.Enabled = !chkEditInput.Checked; }
  void BrowseFile1() { Browse(edtFile1, cPDFBrowseFilter); }
  void BrowseOutput() { Browse(edtOutput, cPDFBrowseFilter); }
};

class TPDFConvertToPDFFrame : public TPDFFrame {
  KS_REFLECT(TPDFConvertToPDFFrame)

 public:
  TEditControl edtFile1, edtOutput;
  void ReadActionData(const TRef<IQXAction>& action) override;
  void WriteActionData(const TRef<IQXAction>& action) override;
  std::string PageName() override { return "Convert Options"; }
  void BrowseFile1() { Browse(edtFile1, cRTFBrowseFilter); }
  void BrowseOutput() { Browse(edtOutput, cPDFBrowseFilter); }
};

class TPDFConvertPDFToOtherFrame : public TPDFFrame {
  KS_REFLECT(TPDFConvertPDFToOtherFrame)

 public:
  TPDFConvertPDFToOtherFrame();
  TEditControl edtFile1, edtOutput;
  TRadioControl rbHTML, rbBitmap, rbXHTML, rbEMF, rbTIFF, rbExcel, rbJPG, rbRTF, rbText, rbPNG, rbSVG, rbWMF;
  void ReadActionData(const TRef<IQXAction>& action) override;
  void WriteActionData(const TRef<IQXAction>& action) override;
  std::string PageName() override { return "Convert to Options"; }
  void BrowseFile1() { Browse(edtFile1, cPDFBrowseFilter); }
  // Browses for the output; a pick selects the format by its extension.
  void BrowseOutput();
  // What a pick of `fileName` does: the edit takes it (".htm" for the HTML
  // family) and the extension checks its button.
  void OutputChosen(const std::string& fileName);
  // Releasing the mouse on a button: checks it and gives a non-empty output
  // name the button's extension.
  void RadioMouseUp(TRadioControl& button);
  std::vector<TRadioControl*> Buttons();
  void Check(TRadioControl& button);
};

}  // namespace QXPDF
