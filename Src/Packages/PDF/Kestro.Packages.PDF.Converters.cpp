#include "Packages/PDF/Kestro.Packages.PDF.Converters.h"

#include <tiffio.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Packages/PDF/Kestro.Packages.PDF.Actions.h"
#include "Packages/PDF/Kestro.Packages.PDF.Document.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace QXPDF {

namespace {
namespace fs = std::filesystem;

std::atomic<uint32_t> GTimeout{120000};

// A private folder beside `near` (so results rename into place on one file
// system), removed with everything in it when it goes out of scope.
class TTempDir {
 public:
  // Beside the output, or where temporary files go when the output is a
  // device or pipe (whose folder, /dev, takes no files).
  explicit TTempDir(const std::string& output) {
    Kestro::Core::TOutputTarget target;
    const bool inPlace = Kestro::Core::DecideOutputTarget(output, target) == 0 &&
                         target.Way == Kestro::Core::TOutputWay::InPlace;
    fs::path dir = inPlace ? fs::temp_directory_path() : fs::absolute(fs::path(output)).parent_path();
    std::string pattern = (dir / ".kestro-pdf-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw EPDFError("Cannot write in " + dir.string() + ": " + strerror(errno));
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw EPDFError("Cannot write " + path);
}


std::string LowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The last lines of a converter's output, for its error message.
std::string Tail(const std::string& text) {
  std::string t = text.size() > 400 ? text.substr(text.size() - 400) : text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  return t;
}

// --- page images --------------------------------------------------------------

struct TImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> RGB;
};

// Reads a binary PPM (P6, 8 bits) as pdftoppm writes it.
TImage ReadPPM(const std::string& path) {
  std::string bytes = ReadFile(path);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  TImage image;
  std::string magic = token();
  std::string w = token(), h = token(), max = token();
  ++pos;
  bool ok = magic == "P6" && max == "255" && !w.empty() && !h.empty() && w.size() < 6 && h.size() < 6 &&
            w.find_first_not_of("0123456789") == std::string::npos && h.find_first_not_of("0123456789") == std::string::npos;
  if (ok) {
    image.Width = std::stoi(w);
    image.Height = std::stoi(h);
    size_t need = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 3;
    ok = image.Width > 0 && image.Height > 0 && bytes.size() >= pos + need;
    if (ok) image.RGB.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + need));
  }
  if (!ok) throw EPDFError("The page image of the renderer cannot be read: " + path);
  return image;
}

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The bottom-up BGRA rows of a 32-bpp device-independent bitmap.
std::string DIBRows(const TImage& image) {
  std::string rows;
  rows.reserve(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4);
  for (int y = image.Height - 1; y >= 0; --y) {
    const uint8_t* p = image.RGB.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Width) * 3;
    for (int x = 0; x < image.Width; ++x, p += 3) {
      rows += static_cast<char>(p[2]);
      rows += static_cast<char>(p[1]);
      rows += static_cast<char>(p[0]);
      rows += static_cast<char>(0xFF);
    }
  }
  return rows;
}

// BITMAPINFOHEADER of a 32-bpp image (40 bytes).
std::string DIBHeader(const TImage& image, uint32_t imageSize) {
  std::string h;
  Put32(h, 40);
  Put32(h, static_cast<uint32_t>(image.Width));
  Put32(h, static_cast<uint32_t>(image.Height));
  Put16(h, 1);
  Put16(h, 32);
  Put32(h, 0);  // BI_RGB
  Put32(h, imageSize);
  Put32(h, 3780);  // 96 dpi in pixels per metre
  Put32(h, 3780);
  Put32(h, 0);
  Put32(h, 0);
  return h;
}

// An enhanced metafile holding the page as one stretched bitmap: header,
// EMR_STRETCHDIBITS, EOF.
std::string MakeEMF(const TImage& image) {
  const std::string rows = DIBRows(image);
  const std::string info = DIBHeader(image, static_cast<uint32_t>(rows.size()));
  const uint32_t w = static_cast<uint32_t>(image.Width), h = static_cast<uint32_t>(image.Height);
  // EMR_STRETCHDIBITS: 80 bytes of fields, then the header and the bits.
  std::string rec;
  Put32(rec, 81);  // EMR_STRETCHDIBITS
  Put32(rec, static_cast<uint32_t>(80 + info.size() + rows.size()));
  Put32(rec, 0); Put32(rec, 0); Put32(rec, w - 1); Put32(rec, h - 1);  // bounds
  Put32(rec, 0); Put32(rec, 0);                                        // xDest, yDest
  Put32(rec, 0); Put32(rec, 0); Put32(rec, w); Put32(rec, h);          // xSrc, ySrc, cxSrc, cySrc
  Put32(rec, 80); Put32(rec, static_cast<uint32_t>(info.size()));      // offBmiSrc, cbBmiSrc
  Put32(rec, static_cast<uint32_t>(80 + info.size()));                 // offBitsSrc
  Put32(rec, static_cast<uint32_t>(rows.size()));                      // cbBitsSrc
  Put32(rec, 0);                                                       // DIB_RGB_COLORS
  Put32(rec, 0x00CC0020);                                              // SRCCOPY
  Put32(rec, w); Put32(rec, h);                                        // cxDest, cyDest
  rec += info;
  rec += rows;
  std::string eof;
  Put32(eof, 14); Put32(eof, 20); Put32(eof, 0); Put32(eof, 16); Put32(eof, 20);
  // EMR_HEADER (88 bytes, no description, no palette).
  const uint32_t mmW = w * 2540 / 96, mmH = h * 2540 / 96;  // 0.01 mm at 96 dpi
  std::string head;
  Put32(head, 1); Put32(head, 88);
  Put32(head, 0); Put32(head, 0); Put32(head, w - 1); Put32(head, h - 1);  // bounds (device units)
  Put32(head, 0); Put32(head, 0); Put32(head, mmW); Put32(head, mmH);      // frame (0.01 mm)
  Put32(head, 0x464D4520);                                                 // " EMF"
  Put32(head, 0x00010000);
  Put32(head, static_cast<uint32_t>(88 + rec.size() + eof.size()));
  Put32(head, 3);  // records
  Put16(head, 1); Put16(head, 0);  // handles, reserved
  Put32(head, 0); Put32(head, 0); Put32(head, 0);  // description, palette
  Put32(head, 1024); Put32(head, 768);  // reference device in pixels
  Put32(head, 271); Put32(head, 203);   // and in millimetres (96 dpi)
  return head + rec + eof;
}

// A multi-page TIFF (RGB, LZW) written a page at a time.
class TTIFFWriter {
 public:
  TTIFFWriter(const std::string& path, int pageCount) : FPath(path), FPageCount(pageCount) {
    FTif = TIFFOpen(path.c_str(), "w");
    if (!FTif) throw EPDFError("Cannot write " + path);
  }
  ~TTIFFWriter() {
    if (FTif) TIFFClose(FTif);
  }
  TTIFFWriter(const TTIFFWriter&) = delete;
  TTIFFWriter& operator=(const TTIFFWriter&) = delete;

  void AddPage(const TImage& p) {
    TIFFSetField(FTif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.Width));
    TIFFSetField(FTif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.Height));
    TIFFSetField(FTif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(FTif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(FTif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(FTif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(FTif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(FTif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(FTif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(FTif, 0));
    TIFFSetField(FTif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(FTif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(FPage), static_cast<uint16_t>(FPageCount));
    bool ok = true;
    for (int y = 0; y < p.Height && ok; ++y) {
      auto* row = const_cast<uint8_t*>(p.RGB.data() + static_cast<size_t>(y) * static_cast<size_t>(p.Width) * 3);
      ok = TIFFWriteScanline(FTif, row, static_cast<uint32_t>(y), 0) >= 0;
    }
    if (!ok || !TIFFWriteDirectory(FTif)) throw EPDFError("Cannot write " + FPath);
    ++FPage;
  }

  void Close() {
    TIFF* tif = FTif;
    FTif = nullptr;
    TIFFClose(tif);
  }

 private:
  std::string FPath;
  int FPageCount;
  int FPage = 0;
  TIFF* FTif = nullptr;
};

// How many pages the renderer draws at a time: memory and the work folder
// hold one batch, whatever the document's length.
constexpr int cRenderBatch = 8;

// Renders the pages of `input` at 96 dpi a batch at a time and hands each
// to `page` (1-based number, image) in order; each page's file is removed as
// soon as it is read.
void RenderPages(const std::string& input, int pageCount, const std::string& workDir, const TTerminateEvent& terminate,
                 const std::function<void(int, TImage&)>& page) {
  const std::string prefix = workDir + "/page";
  for (int first = 1; first <= pageCount; first += cRenderBatch) {
    const int last = std::min(pageCount, first + cRenderBatch - 1);
    RunConverter({"pdftoppm", "-q", "-r", "96", "-f", std::to_string(first), "-l", std::to_string(last), "-sep",
                  "_", input, prefix},
                 terminate);
    // The batch's files, in page order (their numbers have one width).
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(workDir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("page_", 0) == 0 && entry.path().extension() == ".ppm") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.size() != static_cast<size_t>(last - first + 1))
      throw EPDFError("The renderer did not draw pages " + std::to_string(first) + " to " + std::to_string(last));
    for (size_t i = 0; i < files.size(); ++i) {
      TImage image = ReadPPM(files[i]);
      fs::remove(files[i]);
      page(first + static_cast<int>(i), image);
    }
  }
}

// --- text-based formats -----------------------------------------------------------

// The pages of pdftotext's output (pages end with a form feed).
std::vector<std::string> SplitPages(const std::string& text) {
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) pages.push_back(text.substr(start, ff - start));
  if (start < text.size()) pages.push_back(text.substr(start));
  return pages;
}

std::vector<std::string> Lines(const std::string& page) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An RTF document of the text: one paragraph per line in a fixed-pitch font
// (keeping the layout's columns), a page break between pages, characters
// outside ASCII as \uN escapes.
std::string MakeRTF(const std::string& text) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\\f0\\fs18\n";
  auto pages = SplitPages(text);
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p > 0) out += "\\page\n";
    for (const std::string& line : Lines(pages[p])) {
      for (size_t i = 0; i < line.size();) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && i + 3 < line.size() + 0) { cp = ((c & 0x07u) << 18) | ((line[i + 1] & 0x3Fu) << 12) | ((line[i + 2] & 0x3Fu) << 6) | (line[i + 3] & 0x3Fu); n = 4; }
        else if (c >= 0xE0 && i + 2 < line.size()) { cp = ((c & 0x0Fu) << 12) | ((line[i + 1] & 0x3Fu) << 6) | (line[i + 2] & 0x3Fu); n = 3; }
        else if (c >= 0xC0 && i + 1 < line.size()) { cp = ((c & 0x1Fu) << 6) | (line[i + 1] & 0x3Fu); n = 2; }
        i += n;
        if (cp == '\\' || cp == '{' || cp == '}') {
          out += '\\';
          out += static_cast<char>(cp);
        } else if (cp == '\t') {
          out += "\\tab ";
        } else if (cp < 0x80) {
          if (cp >= 0x20) out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          out += "\\u" + std::to_string(static_cast<int16_t>(cp)) + "?";
        } else {
          cp -= 0x10000;
          out += "\\u" + std::to_string(static_cast<int16_t>(0xD800 + (cp >> 10))) + "?";
          out += "\\u" + std::to_string(static_cast<int16_t>(0xDC00 + (cp & 0x3FF))) + "?";
        }
      }
      out += "\\par\n";
    }
  }
  return out + "}\n";
}

// A workbook with one worksheet per page, one row per text line, and the
// line's columns (runs of text separated by two or more blanks) as cells.
void WriteWorkbook(const std::string& path, const std::string& text) {
  lxw_workbook* book = workbook_new(path.c_str());
  if (!book) throw EPDFError("Cannot write " + path);
  auto pages = SplitPages(text);
  if (pages.empty()) pages.emplace_back();
  for (size_t p = 0; p < pages.size(); ++p) {
    std::string name = "Page " + std::to_string(p + 1);
    lxw_worksheet* sheet = workbook_add_worksheet(book, name.c_str());
    auto lines = Lines(pages[p]);
    for (size_t r = 0; r < lines.size() && r < 1048576; ++r) {
      const std::string& line = lines[r];
      uint16_t col = 0;
      size_t i = 0;
      while (i < line.size() && col < 16384) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t end = i;
        while (end < line.size() && !(line[end] == ' ' && end + 1 < line.size() && line[end + 1] == ' ') ) ++end;
        std::string cell = line.substr(i, end - i);
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), col++, cell.c_str(), nullptr);
        i = end;
      }
    }
  }
  lxw_error err = workbook_close(book);
  if (err != LXW_NO_ERROR) throw EPDFError("Cannot write " + path + ": " + lxw_strerror(err));
}

}  // namespace

uint32_t ConverterTimeout() { return GTimeout.load(); }
void SetConverterTimeout(uint32_t milliseconds) { GTimeout.store(milliseconds); }

void RunConverter(const std::vector<std::string>& args, const TTerminateEvent& terminate) {
  using namespace Kestro::Core;
  TRef<IProcess> process;
  TStringList output;
  int32_t rc = 0;
  try {
    process = TProcess::NewProcess();
    process->SetExecutable(args.at(0));
    process->SetArguments(std::vector<std::string>(args.begin() + 1, args.end()));
    process->SetTimeout(GTimeout.load());
    // The runner ends the program's whole process tree on a time-out or
    // when the action is terminated.
    process->SetTerminateOnTimeout(true);
    process->SetWaitForCompletion(true);
    process->SetRedirectStdOut(true);
    process->SetRedirectStdErr(true);
    if (terminate) process->SetTerminateEvent(terminate);
    rc = process->Execute(output);
  } catch (const std::exception& e) {
    throw EPDFError("Cannot start " + args.at(0) + ": " + e.what());
  }
  std::string failure;
  if (process->GetTimedOut()) {
    failure = "did not finish within " + std::to_string(GTimeout.load() / 1000) + " s";
  } else if (rc == cProcessTerminated) {
    failure = "was stopped";
  } else if (rc == 0) {
    return;
  } else if (rc > 128 && rc < 128 + 65) {
    failure = "crashed (signal " + std::to_string(rc - 128) + ")";
  } else {
    failure = "failed (exit code " + std::to_string(rc) + ")";
  }
  std::string log;
  for (int i = std::max(0, output.Count() - 5); i < output.Count(); ++i) log += output[i] + "\n";
  std::string tail = Tail(log);
  throw EPDFError(args.at(0) + " " + failure + (tail.empty() ? "" : ": " + tail));
}

namespace {

// Converts `input` (in `work`) with LibreOffice, headless and with a private
// profile in `work`, through `filter`; answers the result's path.
std::string RunLibreOffice(const TTempDir& work, const std::string& input, const std::string& filter,
                           const std::string& extension, const TTerminateEvent& terminate) {
  const std::string profile = work.Path() + "/profile";
  const std::string outDir = work.Path() + "/out";
  fs::create_directory(outDir);
  RunConverter({"soffice", "--headless", "--norestore", "--nologo", "--nolockcheck",
                "-env:UserInstallation=file://" + profile, "--convert-to", filter, "--outdir", outDir, input},
               terminate);
  return outDir + "/" + fs::path(input).stem().string() + extension;
}

}  // namespace

void ConvertRTFToPDF(const std::string& source, const std::string& output, const TTerminateEvent& terminate) {
  TTempDir work(output);
  // The source goes in under a plain name: LibreOffice names its result after
  // it, and reads options from names that start with a dash.
  const std::string input = work.Path() + "/source.rtf";
  fs::copy_file(source, input);
  const std::string result = RunLibreOffice(work, input, "pdf:writer_pdf_Export", ".pdf", terminate);
  if (!fs::exists(result)) throw EPDFError("LibreOffice could not read the RTF file " + source);
  CopyToOutput(result, output);
}

std::string PageFileName(const std::string& output, int page) {
  if (page == 1) return output;
  fs::path p(output);
  return (p.parent_path() / (p.stem().string() + "_" + std::to_string(page) + p.extension().string())).string();
}

std::string MakeBMP32(int width, int height, const std::vector<uint8_t>& rgb) {
  TImage image{width, height, rgb};
  std::string rows = DIBRows(image);
  std::string bmp = "BM";
  Put32(bmp, static_cast<uint32_t>(14 + 40 + rows.size()));
  Put32(bmp, 0);
  Put32(bmp, 14 + 40);
  bmp += DIBHeader(image, static_cast<uint32_t>(rows.size()));
  return bmp + rows;
}

void ConvertPDF(const std::string& source, int pageCount, const std::string& output, TPDFOutputType type,
                const TTerminateEvent& terminate, std::vector<std::string>& written) {
  TTempDir work(output);
  // The source under a plain name: the programs take names starting with a
  // dash as options.
  const std::string input = work.Path() + "/source.pdf";
  fs::copy_file(source, input);
  switch (type) {
    case TPDFOutputType::otText:
    case TPDFOutputType::otRTF:
    case TPDFOutputType::otExcel: {
      const std::string text = work.Path() + "/text.txt";
      RunConverter({"pdftotext", "-q", "-layout", "-enc", "UTF-8", input, text}, terminate);
      if (type == TPDFOutputType::otText) {
        CopyToOutput(text, output);
      } else if (type == TPDFOutputType::otRTF) {
        WriteThroughTempFile(output, [&](const std::string& temp) { WriteFile(temp, MakeRTF(ReadFile(text))); });
      } else if (LowerExtension(output) == ".xlsx") {
        WriteThroughTempFile(output, [&](const std::string& temp) { WriteWorkbook(temp, ReadFile(text)); });
      } else {
        // The Excel 97-2003 binary workbook (.xls): the sheets are built as
        // a workbook of today's format, which LibreOffice Calc rewrites.
        const std::string book = work.Path() + "/book.xlsx";
        WriteWorkbook(book, ReadFile(text));
        const std::string result = RunLibreOffice(work, book, "xls:MS Excel 97", ".xls", terminate);
        if (!fs::exists(result)) throw EPDFError("LibreOffice could not write the workbook " + output);
        CopyToOutput(result, output);
      }
      written.push_back(output);
      return;
    }
    case TPDFOutputType::otXHTML: {
      const std::string html = work.Path() + "/page.xhtml";
      RunConverter({"pdftotext", "-q", "-bbox-layout", "-enc", "UTF-8", input, html}, terminate);
      CopyToOutput(html, output);
      written.push_back(output);
      return;
    }
    case TPDFOutputType::otHTML: {
      const std::string base = work.Path() + "/page";
      RunConverter({"pdftohtml", "-q", "-s", "-noframes", "-i", "-enc", "UTF-8", input, base}, terminate);
      CopyToOutput(base + ".html", output);
      written.push_back(output);
      return;
    }
    case TPDFOutputType::otJPEG: {
      const std::string prefix = work.Path() + "/page";
      RunConverter({"pdftoppm", "-q", "-r", "96", "-jpeg", "-sep", "_", input, prefix}, terminate);
      for (int p = 1; p <= pageCount; ++p) {
        std::string digits = std::to_string(p), width = std::to_string(pageCount);
        std::string name = prefix + "_" + std::string(width.size() - digits.size(), '0') + digits + ".jpg";
        CopyToOutput(name, PageFileName(output, p));
        written.push_back(PageFileName(output, p));
      }
      return;
    }
    case TPDFOutputType::otBMP:
    case TPDFOutputType::otEMF: {
      RenderPages(input, pageCount, work.Path(), terminate, [&](int p, TImage& image) {
        std::string bytes =
            type == TPDFOutputType::otBMP ? MakeBMP32(image.Width, image.Height, image.RGB) : MakeEMF(image);
        image = TImage();
        WriteThroughTempFile(PageFileName(output, p), [&](const std::string& temp) { WriteFile(temp, bytes); });
        written.push_back(PageFileName(output, p));
      });
      return;
    }
    case TPDFOutputType::otTIFF: {
      WriteThroughTempFile(output, [&](const std::string& temp) {
        TTIFFWriter tiff(temp, pageCount);
        RenderPages(input, pageCount, work.Path(), terminate, [&](int, TImage& image) { tiff.AddPage(image); });
        tiff.Close();
      });
      written.push_back(output);
      return;
    }
    case TPDFOutputType::otUnknown:
      break;
  }
  throw EPDFError("Unknown output type");
}

}  // namespace QXPDF
