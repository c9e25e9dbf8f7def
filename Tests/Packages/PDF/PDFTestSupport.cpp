/*
 * Prepares and inspects PDF files for tests through qpdf. One helper puts a form field into a file
 * and rewrites it in place; the others report pages, outline titles and field names. Each call
 * opens the file anew, so the helpers share nothing but the file on disk.
 */
#include "Packages/PDF/PDFTestSupport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace PDFTest {

// Adds a text field named `name` on the first page.
void AddTextField(const std::string& path, const std::string& name) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  // One dictionary serves as both form field and page widget. Making it indirect lets `/Annots`
  // and `/Fields` refer to the same object.
  QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /FT /Tx /T (" + name + ") /Type /Annot /Subtype /Widget /Rect [100 100 300 130] /V (x) /F 4 >>"));
  field.replaceKey("/P", page);
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  annots.appendItem(field);
  page.replaceKey("/Annots", annots);
  QPDFObjectHandle fields = QPDFObjectHandle::newArray();
  fields.appendItem(field);
  QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
  form.replaceKey("/Fields", fields);
  pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
  std::string temp = path + ".tmp";
  // qpdf reads objects from the source file while writing, so the output goes to a second file
  // that then replaces the first.
  QPDFWriter w(pdf, temp.c_str());
  w.write();
  fs::rename(temp, path);
}

int PageCount(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  return static_cast<int>(pdf.getAllPages().size());
}

std::vector<std::string> OutlineTitles(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<std::string> titles;
  // Nested outline entries are not included.
  for (auto& o : QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines()) titles.push_back(o.getTitle());
  return titles;
}

std::vector<std::string> FieldNames(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<std::string> names;
  for (auto& f : QPDFAcroFormDocumentHelper(pdf).getFormFields()) names.push_back(f.getFullyQualifiedName());
  return names;
}

}  // namespace PDFTest
