// Small PDFs made in the tests (cairo), and what the tests read back from
// results (qpdf, pdftotext).
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace PDFTest {

namespace fs = std::filesystem;

// A folder of its own for one test, removed afterwards.
struct TTempFolder {
  TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestro-pdf-test-XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TTempFolder() {
    std::error_code ec;
    fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Path, ec);
  }
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
  // The names in the folder (hidden ones too).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(Path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Path;
};

// A PDF of `pages` A4 pages, each saying "<label> page <n>"; with
// `outlines`, one outline entry per page titled "<label> <n>".
inline void MakePDF(const std::string& path, int pages, const std::string& label, bool outlines = false) {
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(s);
  for (int p = 1; p <= pages; ++p) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 72, 400);
    std::string text = label + " page " + std::to_string(p);
    cairo_show_text(cr, text.c_str());
    if (outlines) {
      std::string link = "page=" + std::to_string(p) + " pos=[0 0]";
      cairo_pdf_surface_add_outline(s, CAIRO_PDF_OUTLINE_ROOT, (label + " " + std::to_string(p)).c_str(), link.c_str(),
                                    static_cast<cairo_pdf_outline_flags_t>(0));
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// Adds a text field named `name` on the first page.
inline void AddTextField(const std::string& path, const std::string& name) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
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
  QPDFWriter w(pdf, temp.c_str());
  w.write();
  fs::rename(temp, path);
}

inline int PageCount(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  return static_cast<int>(pdf.getAllPages().size());
}

inline std::vector<std::string> OutlineTitles(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<std::string> titles;
  for (auto& o : QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines()) titles.push_back(o.getTitle());
  return titles;
}

inline std::vector<std::string> FieldNames(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<std::string> names;
  for (auto& f : QPDFAcroFormDocumentHelper(pdf).getFormFields()) names.push_back(f.getFullyQualifiedName());
  return names;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output of a command line (tests build their own, from paths they made).
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The text of one page (1-based) of a PDF.
inline std::string PageText(const std::string& path, int page) {
  std::string n = std::to_string(page);
  return Shell("pdftotext -q -f " + n + " -l " + n + " '" + path + "' -");
}

}  // namespace PDFTest
