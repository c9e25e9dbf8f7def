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

// What a binary Excel workbook (BIFF8 in a compound file) holds, read
// directly from its bytes: the Workbook stream, the version and kind of its
// first record (0x0600 and 0x0005 for a BIFF8 workbook), and the names of its
// sheets. Empty when the file is not a compound file with a Workbook stream.
struct TXLSWorkbook {
  std::string Stream;
  int Version = 0, Kind = 0;
  std::vector<std::string> Sheets;
};

inline TXLSWorkbook ReadXLS(const std::string& path) {
  TXLSWorkbook book;
  const std::string f = ReadFile(path);
  auto u16 = [&](const std::string& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8) : 0u;
  };
  auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; };
  if (f.size() < 512 || f.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) return book;
  const size_t sector = size_t{1} << u16(f, 0x1E), mini = size_t{1} << u16(f, 0x20);
  auto at = [&](uint32_t n) { return (static_cast<size_t>(n) + 1) * sector; };
  std::vector<uint32_t> fat;
  for (uint32_t i = 0; i < std::min<uint32_t>(u32(f, 0x2C), 109); ++i)
    for (size_t k = 0; k < sector / 4; ++k) fat.push_back(u32(f, at(u32(f, 0x4C + 4 * i)) + 4 * k));
  // A chain of sectors of `table`, each `size` bytes, read by `read`.
  auto chain = [&](uint32_t start, const std::vector<uint32_t>& table, auto read) {
    std::string out;
    for (uint32_t n = start, guard = 0; n < table.size() && guard < table.size(); n = table[n], ++guard) out += read(n);
    return out;
  };
  auto big = [&](uint32_t n) { return at(n) < f.size() ? f.substr(at(n), sector) : std::string(); };
  const std::string dir = chain(u32(f, 0x30), fat, big);
  const std::string fatStream = chain(u32(f, 0x3C), fat, big);
  std::vector<uint32_t> miniFat;
  for (size_t k = 0; k + 4 <= fatStream.size(); k += 4) miniFat.push_back(u32(fatStream, k));
  const std::string miniStream = chain(u32(dir, 0x74), fat, big);
  for (size_t e = 0; e + 128 <= dir.size(); e += 128) {
    std::string name;
    for (size_t c = 0; c + 2 < u16(dir, e + 0x40); c += 2) name += static_cast<char>(dir[e + c]);
    if (name != "Workbook") continue;
    const uint32_t start = u32(dir, e + 0x74), size = u32(dir, e + 0x78);
    book.Stream = size >= u32(f, 0x38) ? chain(start, fat, big)
                                       : chain(start, miniFat, [&](uint32_t n) { return miniStream.substr(n * mini, mini); });
    book.Stream.resize(std::min<size_t>(size, book.Stream.size()));
  }
  const std::string& w = book.Stream;
  if (w.size() < 8 || u16(w, 0) != 0x0809) return book;
  book.Version = static_cast<int>(u16(w, 4));
  book.Kind = static_cast<int>(u16(w, 6));
  // The sheets' BOUNDSHEET records (0x0085): the name is a short string
  // after six bytes, 8-bit or UTF-16 by its flag.
  for (size_t r = 0; r + 4 <= w.size(); r += 4 + u16(w, r + 2)) {
    if (u16(w, r) != 0x0085) continue;
    const size_t n = static_cast<uint8_t>(w[r + 10]), wide = static_cast<uint8_t>(w[r + 11]) & 1;
    std::string name;
    for (size_t c = 0; c < n; ++c) name += w[r + 12 + c * (wide ? 2 : 1)];
    book.Sheets.push_back(name);
  }
  return book;
}

}  // namespace PDFTest
