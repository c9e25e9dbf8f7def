// The conversions the PDF actions hand to programs of their own: LibreOffice
// for RTF to PDF and for the binary Excel workbook (.xls), and poppler's pdftotext, pdftoppm and pdftohtml for a PDF to
// text, HTML and images. They run out of process with a time-out, so a
// hostile file can crash or hang only them; their results are finished in
// process (multi-page TIFF, 32-bpp BMP, EMF, spreadsheet, RTF) and renamed
// into place. Page images are rendered a few pages at a time and each is
// written out and freed before the next, so memory and the work folder hold
// a few pages whatever the document's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kestro::Core {
class TEvent;
}

namespace QXPDF {

enum class TPDFOutputType : uint8_t;

// The event that ends a running converter (the action's run event, which
// terminating the action signals); may be null.
using TTerminateEvent = std::shared_ptr<Kestro::Core::TEvent>;

// The longest a converter may run, in milliseconds (tests shorten it; 0
// waits without limit).
uint32_t ConverterTimeout();
void SetConverterTimeout(uint32_t milliseconds);

// Runs a program (args[0], looked up on PATH, the rest its arguments, no
// shell) through the engine's process runner, with the time-out; raises
// EPDFError naming the program and the last lines it wrote when it cannot
// start, fails, crashes, is terminated or runs past the time-out (its whole
// process tree is then ended).
void RunConverter(const std::vector<std::string>& args, const TTerminateEvent& terminate);

// Converts an RTF file to PDF through LibreOffice with a private profile.
void ConvertRTFToPDF(const std::string& source, const std::string& output, const TTerminateEvent& terminate);

// Converts every page of `source` (of `pageCount` pages) to `type`; the
// names written are added to `written`.
void ConvertPDF(const std::string& source, int pageCount, const std::string& output, TPDFOutputType type,
                const TTerminateEvent& terminate, std::vector<std::string>& written);

// The name of page `page` (1-based) of a format written one file per page:
// the output itself for page 1, "<stem>_<page><ext>" after it.
std::string PageFileName(const std::string& output, int page);

// A 32-bit-per-pixel BMP of an RGB image (rows top down, 3 bytes a pixel).
std::string MakeBMP32(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace QXPDF
