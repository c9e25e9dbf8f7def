// The PDF plug-in beside the qpdf command in the same run: merging two
// 500-page PDFs (the plug-in's merge with outlines and form fields on, and
// `qpdf --empty --pages a.pdf b.pdf -- out.pdf`), and stamping a line of text
// on all 500 pages of a file (pages per second) beside
// `qpdf a.pdf --overlay stamp.pdf --repeat=1 -- out.pdf`, the overlay of a
// stamp page prepared beforehand with the same text. The ratio of the two
// stamping figures is the plug-in's cost over the overlay alone.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Packages/PDF/Kestro.Packages.PDF.Document.h"

namespace {

namespace fs = std::filesystem;

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kestro-bench-pdf-XXXXXX";
    std::string dir = mkdtemp(pattern);
    for (const char* name : {"a.pdf", "b.pdf"}) {
      cairo_surface_t* s = cairo_pdf_surface_create((dir + "/" + name).c_str(), 595, 842);
      cairo_t* cr = cairo_create(s);
      cairo_set_font_size(cr, 14);
      for (int p = 1; p <= 500; ++p) {
        for (int line = 0; line < 40; ++line) {
          cairo_move_to(cr, 50, 60 + line * 18);
          std::string text = std::string(name) + " page " + std::to_string(p) + " line " + std::to_string(line) +
                             " of the report, with some words to fill it";
          cairo_show_text(cr, text.c_str());
        }
        std::string link = "page=" + std::to_string(p);
        cairo_pdf_surface_add_outline(s, CAIRO_PDF_OUTLINE_ROOT, ("Page " + std::to_string(p)).c_str(), link.c_str(),
                                      static_cast<cairo_pdf_outline_flags_t>(0));
        cairo_show_page(cr);
      }
      cairo_destroy(cr);
      cairo_surface_destroy(s);
    }
    // The stamp page: the text the plug-in draws, where it draws it.
    cairo_surface_t* s = cairo_pdf_surface_create((dir + "/stamp.pdf").c_str(), 595, 842);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, 400, 36);
    cairo_show_text(cr, "Build 5.0.123 CONFIDENTIAL");
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return dir;
  }();
  return folder;
}

void BM_Merge500And500_Plugin(benchmark::State& state) {
  const std::string dir = Folder();
  QXPDF::TMergeOptions options;
  options.IncludeOutlines = true;
  options.IncludeFormFields = true;
  for (auto _ : state) {
    QXPDF::TPDFDocument doc;
    doc.Merge(dir + "/a.pdf", dir + "/b.pdf", options);
    doc.Save(dir + "/out.pdf");
  }
}
BENCHMARK(BM_Merge500And500_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Merge500And500_QpdfCommand(benchmark::State& state) {
  const std::string dir = Folder();
  const std::string command = "qpdf --empty --pages '" + dir + "/a.pdf' '" + dir + "/b.pdf' -- '" + dir + "/out.pdf'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("qpdf failed (is the qpdf package installed?)");
  }
}
BENCHMARK(BM_Merge500And500_QpdfCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StampText500Pages(benchmark::State& state) {
  const std::string dir = Folder();
  std::vector<int> pages;
  for (int p = 1; p <= 500; ++p) pages.push_back(p);
  for (auto _ : state) {
    QXPDF::TPDFDocument doc;
    doc.Load(dir + "/a.pdf");
    doc.InsertText("<b>Build 5.0.123</b> CONFIDENTIAL", 400, 20, pages);
    doc.Save(dir + "/stamped.pdf");
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StampText500Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StampOverlay500Pages_QpdfCommand(benchmark::State& state) {
  const std::string dir = Folder();
  const std::string command =
      "qpdf '" + dir + "/a.pdf' --overlay '" + dir + "/stamp.pdf' --repeat=1 -- '" + dir + "/overlaid.pdf'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("qpdf failed (is the qpdf package installed?)");
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_StampOverlay500Pages_QpdfCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
