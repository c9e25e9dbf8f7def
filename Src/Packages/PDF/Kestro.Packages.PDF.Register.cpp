/*
 * Registers four PDF action classes with the action service and, inside an IDE, ties a property
 * page class to each of them. The name given with each action is also the name of its image, which
 * the resource export finds in the compiled-in table. The loader's two other entry points do
 * nothing.
 */
#include "Packages/PDF/Kestro.Packages.PDF.Register.h"

#include <cstring>

#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.PackageABI.h"
#include "Packages/PDF/Kestro.Packages.PDF.Actions.h"
#include "Packages/PDF/Kestro.Packages.PDF.Frames.h"
#include "Packages/PDF/Kestro.Packages.PDF.Images.h"

using namespace Kestro::Core;
using namespace QXPDF;

#define QXPDF_EXPORT __attribute__((visibility("default")))

KESTRO_PACKAGE_ABI_EXPORT()

// The package's units hold no start-up or shut-down work of their own.
extern "C" QXPDF_EXPORT void Initialize() {}
extern "C" QXPDF_EXPORT void Finalize() {}

// The actions are registered in every host, since running them needs no pages.
extern "C" QXPDF_EXPORT void QXRegister(IPackageLoadContext* context) {
  TRef<ICoreActionService> service = ActionService();
  service->RegisterAction("PDF", &TQXPDFMergeAction::StaticClassInfo(), "PDF_MERGE");
  service->RegisterAction("PDF", &TQXPDFConvertToPDFAction::StaticClassInfo(), "PDF_CONVERTTO");
  service->RegisterAction("PDF", &TQXPDFEditAction::StaticClassInfo(), "PDF_EDIT");
  service->RegisterAction("PDF", &TQXPDFConvertPDFToOtherAction::StaticClassInfo(), "PDF_CONVERT");
  // A null context counts as a host that is not an IDE, so only the actions are registered.
  if (!context || !context->GetIsIDE()) return;
  service->RegisterPropertyPages(&TQXPDFMergeAction::StaticClassInfo(), {&TPDFMergeFrame::StaticClassInfo()});
  service->RegisterPropertyPages(&TQXPDFConvertToPDFAction::StaticClassInfo(),
                                 {&TPDFConvertToPDFFrame::StaticClassInfo()});
  service->RegisterPropertyPages(&TQXPDFConvertPDFToOtherAction::StaticClassInfo(),
                                 {&TPDFConvertPDFToOtherFrame::StaticClassInfo()});
  service->RegisterPropertyPages(&TQXPDFEditAction::StaticClassInfo(), {&TPDFEditFrame::StaticClassInfo()});
}

// Matches the name with case. On success the caller gets a pointer to the compiled-in bytes
// themselves, not a copy; on false both outputs are left as they were.
extern "C" QXPDF_EXPORT bool QXGetResource(const char* name, const uint8_t** data, size_t* size) {
  if (!name || !data || !size) return false;
  for (const TImageResource& r : ImageResources()) {
    if (std::strcmp(r.Name, name) == 0) {
      *data = r.Data;
      *size = r.Size;
      return true;
    }
  }
  return false;
}
