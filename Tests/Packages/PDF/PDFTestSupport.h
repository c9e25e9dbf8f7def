// Small PDFs made in the tests (cairo), and what the tests read back from
// results (qpdf, pdftotext).
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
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

// Read with qpdf (in PDFTestSupport.cpp, built as C++17 as qpdf's headers
// need with clang).
// Adds a text field named `name` on the first page.
void AddTextField(const std::string& path, const std::string& name);
int PageCount(const std::string& path);
std::vector<std::string> OutlineTitles(const std::string& path);
// The fully qualified names of the form fields.
std::vector<std::string> FieldNames(const std::string& path);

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
