// The conversions the PDF actions hand to programs of their own: LibreOffice
// for RTF to PDF, and poppler's pdftotext, pdftoppm and pdftohtml for a PDF to
// text, HTML and images. They run out of process with a time-out, so a
// hostile file can crash or hang only them; their results are finished in
// process (multi-page TIFF, 32-bpp BMP, EMF, spreadsheet, RTF) and renamed
// into place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QXPDF {

enum class TPDFOutputType : uint8_t;

// Whether the action was asked to stop; checked while a converter runs.
using TCancelled = std::function<bool()>;

// The longest a converter may run, in milliseconds (tests shorten it).
uint32_t ConverterTimeout();
void SetConverterTimeout(uint32_t milliseconds);

// Runs a program (args[0], looked up on PATH) with its output and error
// going to a private file; raises EPDFError naming the program and the last
// lines it wrote when it fails, is killed, or runs past the time-out (its
// whole process group is then killed).
void RunConverter(const std::vector<std::string>& args, const TCancelled& cancelled);

// Converts an RTF file to PDF through LibreOffice with a private profile.
void ConvertRTFToPDF(const std::string& source, const std::string& output, const TCancelled& cancelled);

// Converts every page of `source` (of `pageCount` pages) to `type`; the
// names written are added to `written`.
void ConvertPDF(const std::string& source, int pageCount, const std::string& output, TPDFOutputType type,
                const TCancelled& cancelled, std::vector<std::string>& written);

// The name of page `page` (1-based) of a format written one file per page:
// the output itself for page 1, "<stem>_<page><ext>" after it.
std::string PageFileName(const std::string& output, int page);

// A 32-bit-per-pixel BMP of an RGB image (rows top down, 3 bytes a pixel).
std::string MakeBMP32(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace QXPDF
