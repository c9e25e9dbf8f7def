// The PDF document the actions work on: merging two files, writing text at a
// position on a range of pages, and saving. Built on qpdf, which reads
// damaged files defensively; the text is drawn by cairo and Pango into an
// overlay page that is placed on each page as a form XObject.
//
// Every save goes to a temporary file in the target's folder that is renamed
// over the target only once it is complete: a failure part-way leaves the
// target (which may be one of the inputs) as it was, and leaves no temporary
// file behind.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace QXPDF {

struct TMergeOptions {
  bool IncludeOutlines = false;
  bool IncludeFormFields = false;
  bool RenameLikeNameFields = false;
};

// Raised for every failure of the document (its message is the reason).
class EPDFError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPDFDocument {
 public:
  TPDFDocument();
  ~TPDFDocument();
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  // Opens a file (the document then holds it and nothing else).
  void Load(const std::string& fileName);
  // Makes the document the pages of `file1` followed by those of `file2`.
  void Merge(const std::string& file1, const std::string& file2, const TMergeOptions& options);
  int PageCount() const;
  // Writes `htmlText` with its top-left corner at `x`, `y` points from the
  // top-left corner of each page's visible area, on the pages given (1-based).
  // The text is laid out a paragraph at a time; `stopped` (may be empty) is
  // asked between paragraphs, and a true answer raises EPDFError, as does a
  // paragraph (line) longer than 65,536 bytes of text.
  void InsertText(const std::string& htmlText, double x, double y, const std::vector<int>& pages,
                  const std::function<bool()>& stopped = {});
  // Writes the document to `fileName` through a temporary file and a rename.
  void Save(const std::string& fileName);
  // Forgets the document.
  void Reset();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Parses a page range: items separated by commas, each "N", "N-M" or "N-"
// (N to the last page); blanks are ignored; an empty range is page 1. The
// pages come back in order without repeats. Raises EPDFError for a malformed
// item, a page 0, a range that runs backwards, or a page past `pageCount`.
std::vector<int> ParsePageRange(const std::string& range, int pageCount);

// Turns the HTML subset of inserted text into Pango markup: <b> <strong>
// <i> <em> <u> <s> <strike> <sub> <sup> <big> <small> <tt> <code>,
// <font face= size= color=>, <br> and <p> (line breaks); the entities
// &amp; &lt; &gt; &quot; &apos; &nbsp; and &#N; / &#xN;. Other tags are
// dropped (their text kept); a line break in the text is kept.
std::string HTMLToPangoMarkup(const std::string& html);

// Writes the output `fileName` as the runtime base's TReplacementFile does:
// `write(tempName)` fills a temporary file beside a regular file (or the
// file a link names), which is then renamed over it with the permission
// bits that rule gives; a device or pipe (/dev/stdout, a FIFO) gets the
// bytes in place, made first in a private temporary file. The temporary
// file is removed when `write` raises.
void WriteThroughTempFile(const std::string& fileName, const std::function<void(const std::string&)>& write);
// Gives the output `to` the contents of the file `from` by the same rule.
void CopyToOutput(const std::string& from, const std::string& to);

}  // namespace QXPDF
