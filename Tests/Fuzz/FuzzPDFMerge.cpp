// Fuzzes the merge path of the PDF plug-in with the input as the second file
// (the first a small valid PDF): reading, page copying, annotations, form
// fields and outlines must fail with the document's error or succeed, and a
// merged result must save. Damaged, looping and huge-object files come from
// the input; the sanitizers check the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Packages/PDF/Kestro.Packages.PDF.Document.h"

namespace {

const char cSeed[] =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >> endobj\n"
    "4 0 obj << /Length 8 >> stream\n0 0 m S\nendstream endobj\n"
    "5 0 obj << /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >> endobj\n"
    "6 0 obj << /Title (One) /Parent 5 0 R /Dest [3 0 R /Fit] >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

std::string Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/kestro-fuzz-pdf-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

void Write(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = Folder();
  Write(dir + "/a.pdf", cSeed, sizeof cSeed - 1);
  Write(dir + "/b.pdf", data, size);
  QXPDF::TMergeOptions options;
  options.IncludeOutlines = size % 2 == 0;
  options.IncludeFormFields = size % 3 != 0;
  options.RenameLikeNameFields = size % 5 == 0;
  try {
    QXPDF::TPDFDocument doc;
    doc.Merge(dir + "/a.pdf", dir + "/b.pdf", options);
    doc.Save(dir + "/out.pdf");
  } catch (const QXPDF::EPDFError&) {
  }
  return 0;
}
