#include "Packages/PDF/Kestro.Packages.PDF.Document.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "RTL/Kestro.RTL.OwnedFd.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace QXPDF {

namespace {

namespace fs = std::filesystem;

// A file that qpdf opens: damaged files are recovered where qpdf can, and
// every warning stays out of the run's output (the action reports failures).
std::unique_ptr<QPDF> OpenPDF(const std::string& fileName) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processFile(fileName.c_str());
  if (pdf->isEncrypted() && !pdf->allowModifyAll())
    throw EPDFError("The file is encrypted and may not be changed: " + fileName);
  return pdf;
}

// --- outlines -------------------------------------------------------------

// Copies the outline items of `items` (from another file) under `parent` of
// `out`, with their destinations moved to the copied pages; items whose page
// was not copied keep their title without a destination. Returns the number
// of items copied (for /Count).
int CopyOutlineItems(QPDF& out, std::vector<QPDFOutlineObjectHelper> items, QPDFObjectHandle parent,
                     const std::map<QPDFObjGen, QPDFObjectHandle>& pageMap, int depth) {
  QPDFObjectHandle first, last;
  int count = 0;
  // The outline tree of a hostile file may nest without end.
  if (depth > 64) return 0;
  for (auto& item : items) {
    QPDFObjectHandle node = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
    node.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(item.getTitle()));
    node.replaceKey("/Parent", parent);
    QPDFObjectHandle dest = item.getDest();
    if (dest.isArray() && dest.getArrayNItems() > 0) {
      auto it = pageMap.find(dest.getArrayItem(0).getObjGen());
      if (it != pageMap.end()) {
        QPDFObjectHandle copy = QPDFObjectHandle::newArray();
        copy.appendItem(it->second);
        for (int i = 1; i < dest.getArrayNItems(); ++i) {
          QPDFObjectHandle v = dest.getArrayItem(i);
          copy.appendItem(v.isIndirect() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(v.unparse()));
        }
        node.replaceKey("/Dest", copy);
      }
    }
    int kids = CopyOutlineItems(out, item.getKids(), node, pageMap, depth + 1);
    if (kids > 0) node.replaceKey("/Count", QPDFObjectHandle::newInteger(-kids));
    if (!first.isInitialized()) {
      first = node;
    } else {
      last.replaceKey("/Next", node);
      node.replaceKey("/Prev", last);
    }
    last = node;
    count += 1;
  }
  if (first.isInitialized()) {
    // Items already under the parent (from the first file) come first.
    QPDFObjectHandle oldLast = parent.getKey("/Last");
    if (oldLast.isDictionary()) {
      oldLast.replaceKey("/Next", first);
      first.replaceKey("/Prev", oldLast);
    } else {
      parent.replaceKey("/First", first);
    }
    parent.replaceKey("/Last", last);
  }
  return count;
}

// --- a document left part-way ----------------------------------------------

// When a copy into a document raises part-way (qpdf's annotation copy on a
// damaged file does), the document can be left with a dictionary entry or an
// array item that was never given a value, and destroying the document then
// reads it. Such values are removed from every object of `h` that is not an
// object of its own (those are visited from the document's table).
void DropUnsetValues(QPDFObjectHandle h, int depth) {
  if (depth > 64) return;
  if (h.isStream()) h = h.getDict();
  auto unset = [](const std::function<QPDFObjectHandle()>& get, QPDFObjectHandle& value) {
    try {
      value = get();
      return !value.isInitialized();
    } catch (const std::exception&) {
      return true;
    }
  };
  QPDFObjectHandle value;
  if (h.isDictionary()) {
    for (const std::string& key : h.getKeys()) {
      if (unset([&] { return h.getKey(key); }, value))
        h.removeKey(key);
      else if (!value.isIndirect())
        DropUnsetValues(value, depth + 1);
    }
  } else if (h.isArray()) {
    for (int i = h.getArrayNItems() - 1; i >= 0; --i) {
      if (unset([&] { return h.getArrayItem(i); }, value))
        h.eraseItem(i);
      else if (!value.isIndirect())
        DropUnsetValues(value, depth + 1);
    }
  }
}

void DropUnsetValues(QPDF& pdf) {
  try {
    for (QPDFObjectHandle& object : pdf.getAllObjects()) DropUnsetValues(object, 0);
  } catch (const std::exception&) {
    // What could be read has been repaired.
  }
}

// --- text overlay ---------------------------------------------------------

void AppendBytes(void* closure, const unsigned char* data, unsigned int length, cairo_status_t* status) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  *status = CAIRO_STATUS_SUCCESS;
}
cairo_status_t WriteToString(void* closure, const unsigned char* data, unsigned int length) {
  cairo_status_t status;
  AppendBytes(closure, data, length, &status);
  return status;
}

// The attributes of the paragraph [start, end) of a text, moved to start at
// 0. An attribute that runs on past the paragraph runs to its end, so that an
// empty paragraph takes the font of the text around it, as it would in one
// layout of the whole text.
PangoAttrList* ParagraphAttributes(std::vector<PangoAttribute*>& active, guint start, guint end) {
  PangoAttrList* list = pango_attr_list_new();
  const guint last = std::max(end, start + 1);
  for (PangoAttribute* a : active) {
    if (a->start_index >= last || a->end_index <= start) continue;
    PangoAttribute* copy = pango_attribute_copy(a);
    copy->start_index = a->start_index > start ? a->start_index - start : 0;
    copy->end_index = a->end_index >= last ? PANGO_ATTR_INDEX_TO_TEXT_END : a->end_index - start;
    pango_attr_list_insert(list, copy);
  }
  return list;
}

// The longest line (paragraph) drawn, in bytes of text: one layout is laid
// out whole, so this bounds the time between two checks of `stopped`.
constexpr size_t cLongestLine = 65536;

// Draws `text` with `attrs` at x, y (its top left), one layout per paragraph
// (a line break ends one), each below the one before. Laying out a paragraph
// costs about its own length, where one layout of a long text grows much
// faster than the text; `stopped` is asked between paragraphs and ends the
// drawing with an error when it answers true.
void DrawParagraphs(cairo_t* cr, PangoLayout* layout, const std::string& text, PangoAttrList* attrs, double x,
                    double y, const std::function<bool()>& stopped) {
  // The attributes in the list's order (by start); those that may still
  // apply are kept in `active`, in the same order.
  GSList* all = pango_attr_list_get_attributes(attrs);
  std::vector<PangoAttribute*> pending;
  for (GSList* l = all; l; l = l->next) pending.push_back(static_cast<PangoAttribute*>(l->data));
  g_slist_free(all);
  std::vector<PangoAttribute*> active;
  size_t next = 0;
  double top = y;
  std::string error;
  for (size_t start = 0;;) {
    if (stopped && stopped()) {
      error = "The text was not drawn: the action was terminated";
      break;
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > cLongestLine) {
      error = "A line of the text is longer than " + std::to_string(cLongestLine) +
              " bytes: break it with <br> or a line break";
      break;
    }
    const auto s = static_cast<guint>(start), e = static_cast<guint>(end);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](PangoAttribute* a) {
                                  if (a->end_index > s) return false;
                                  pango_attribute_destroy(a);
                                  return true;
                                }),
                 active.end());
    while (next < pending.size() && pending[next]->start_index < std::max(e, s + 1)) {
      if (pending[next]->end_index > s)
        active.push_back(pending[next]);
      else
        pango_attribute_destroy(pending[next]);
      ++next;
    }
    PangoAttrList* list = ParagraphAttributes(active, s, e);
    pango_layout_set_text(layout, text.data() + start, static_cast<int>(end - start));
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
    cairo_move_to(cr, x, top);
    pango_cairo_show_layout(cr, layout);
    int height = 0;
    pango_layout_get_size(layout, nullptr, &height);
    top += pango_units_to_double(height);
    if (end >= text.size()) break;
    start = end + 1;
  }
  for (PangoAttribute* a : active) pango_attribute_destroy(a);
  for (; next < pending.size(); ++next) pango_attribute_destroy(pending[next]);
  if (!error.empty()) throw EPDFError(error);
}

// One PDF page per size in `sizes` with the text drawn at x, y from the top
// left.
std::string RenderOverlay(const std::string& markup, double x, double y,
                          const std::vector<std::pair<double, double>>& sizes, const std::function<bool()>& stopped) {
  std::string bytes;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(WriteToString, &bytes, sizes[0].first, sizes[0].second);
  cairo_t* cr = cairo_create(surface);
  std::string error;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 12");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  GError* markupError = nullptr;
  PangoAttrList* attrs = nullptr;
  char* text = nullptr;
  if (!pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0, &attrs, &text, nullptr,
                          &markupError)) {
    error = std::string("The text cannot be laid out: ") + (markupError ? markupError->message : "bad markup");
    if (markupError) g_error_free(markupError);
  } else {
    const std::string plain(text);
    g_free(text);
    try {
      for (size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) cairo_pdf_surface_set_size(surface, sizes[i].first, sizes[i].second);
        cairo_set_source_rgb(cr, 0, 0, 0);
        DrawParagraphs(cr, layout, plain, attrs, x, y, stopped);
        cairo_show_page(cr);
      }
    } catch (const EPDFError& e) {
      error = e.what();
    }
    pango_attr_list_unref(attrs);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (!error.empty()) throw EPDFError(error);
  if (status != CAIRO_STATUS_SUCCESS) throw EPDFError(std::string("Drawing the text failed: ") + cairo_status_to_string(status));
  return bytes;
}

}  // namespace

// --- the document ---------------------------------------------------------

struct TPDFDocument::TImpl {
  // The sources stay open while the document refers to their objects.
  std::vector<std::unique_ptr<QPDF>> Sources;
  std::unique_ptr<QPDF> Doc;
  std::shared_ptr<Buffer> OverlayBytes;

  QPDF& Get() const {
    if (!Doc) throw EPDFError("No document is loaded");
    return *Doc;
  }
};

TPDFDocument::TPDFDocument() : FImpl(std::make_unique<TImpl>()) {}
TPDFDocument::~TPDFDocument() = default;

void TPDFDocument::Reset() { FImpl = std::make_unique<TImpl>(); }

void TPDFDocument::Load(const std::string& fileName) {
  Reset();
  try {
    FImpl->Doc = OpenPDF(fileName);
    QPDFPageDocumentHelper(*FImpl->Doc).getAllPages();
  } catch (const std::exception& e) {
    Reset();
    throw EPDFError(e.what());
  }
}

int TPDFDocument::PageCount() const {
  return static_cast<int>(FImpl->Get().getAllPages().size());
}

void TPDFDocument::Merge(const std::string& file1, const std::string& file2, const TMergeOptions& options) {
  Reset();
  // The output refers to objects of the sources until it is gone, so the
  // sources are declared first: the output is always destroyed before them.
  std::vector<std::unique_ptr<QPDF>> sources;
  // The file being read, named in the error when the reason does not.
  std::string current;
  auto naming = [&](const std::string& reason) {
    return current.empty() || reason.find(current) != std::string::npos ? reason : current + ": " + reason;
  };
  std::unique_ptr<QPDF> out;
  try {
    out = std::make_unique<QPDF>();
    out->emptyPDF();
    out->setSuppressWarnings(true);
    QPDFPageDocumentHelper outPages(*out);
    QPDFAcroFormDocumentHelper outForm(*out);
    QPDFObjectHandle outlineRoot;
    int outlineCount = 0;
    std::vector<QPDFObjectHandle> renamedFields;
    for (const std::string& file : {file1, file2}) {
      current = file;
      sources.push_back(OpenPDF(file));
      QPDF* src = sources.back().get();
      // Pages are copied without their parents: what they inherit from the
      // page tree (resources, boxes, rotation) moves onto them first.
      src->pushInheritedAttributesToPage();
      QPDFAcroFormDocumentHelper srcForm(*src);
      std::map<QPDFObjGen, QPDFObjectHandle> pageMap;
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*src).getAllPages()) {
        // The page alone, without its annotations: those are copied below
        // (or left out) so that each copy owns its own.
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        QPDFObjectHandle shallow = page.getObjectHandle().shallowCopy();
        shallow.removeKey("/Annots");
        QPDFPageObjectHelper copied(out->copyForeignObject(src->makeIndirectObject(shallow)));
        outPages.addPage(copied, false);
        pageMap[page.getObjectHandle().getObjGen()] = copied.getObjectHandle();
        if (!annots.isArray()) continue;
        std::vector<QPDFObjectHandle> newAnnots, newFields;
        std::set<QPDFObjGen> oldFields;
        outForm.transformAnnotations(annots, newAnnots, newFields, oldFields, QPDFMatrix(), src, &srcForm);
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        std::set<QPDFObjGen> fieldWidgets;
        if (options.IncludeFormFields) {
          for (auto& f : newFields) {
            if (options.RenameLikeNameFields)
              renamedFields.push_back(f);
            else
              outForm.addFormField(QPDFFormFieldObjectHelper(f));
          }
        }
        for (auto& a : newAnnots) {
          // Without form fields the widgets of the fields go too.
          if (!options.IncludeFormFields && a.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
          kept.appendItem(a);
        }
        if (kept.getArrayNItems() > 0) copied.getObjectHandle().replaceKey("/Annots", kept);
      }
      if (options.RenameLikeNameFields && !renamedFields.empty()) {
        // Fields of the second file whose names the first file already uses
        // get new names; fields that share a name within one file keep it.
        outForm.addAndRenameFormFields(renamedFields);
        renamedFields.clear();
      }
      if (options.IncludeOutlines) {
        QPDFOutlineDocumentHelper srcOutlines(*src);
        if (srcOutlines.hasOutlines()) {
          if (!outlineRoot.isInitialized()) {
            outlineRoot = out->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
            out->getRoot().replaceKey("/Outlines", outlineRoot);
          }
          outlineCount += CopyOutlineItems(*out, srcOutlines.getTopLevelOutlines(), outlineRoot, pageMap, 0);
          outlineRoot.replaceKey("/Count", QPDFObjectHandle::newInteger(outlineCount));
        }
      }
    }
    FImpl->Sources = std::move(sources);
    FImpl->Doc = std::move(out);
  } catch (const std::exception& e) {
    if (out) {
      DropUnsetValues(*out);
      out.reset();
    }
    Reset();
    throw EPDFError(naming(e.what()));
  }
}

void TPDFDocument::InsertText(const std::string& htmlText, double x, double y, const std::vector<int>& pages,
                              const std::function<bool()>& stopped) {
  QPDF& doc = FImpl->Get();
  try {
    std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(doc).getAllPages();
    // One overlay page per page size; pages of one size share its form.
    std::map<std::pair<double, double>, size_t> sizeIndex;
    std::vector<std::pair<double, double>> sizes;
    std::vector<std::pair<QPDFPageObjectHelper, size_t>> targets;
    for (int n : pages) {
      if (n < 1 || n > static_cast<int>(all.size())) throw EPDFError("Page " + std::to_string(n) + " is not in the document");
      QPDFPageObjectHelper page = all[static_cast<size_t>(n - 1)];
      QPDFObjectHandle::Rectangle box = page.getCropBox(true).getArrayAsRectangle();
      double w = box.urx - box.llx, h = box.ury - box.lly;
      QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
      if (rotate.isInteger() && ((rotate.getIntValue() % 180 + 180) % 180) == 90) std::swap(w, h);
      if (w <= 0 || h <= 0) throw EPDFError("Page " + std::to_string(n) + " has an empty page box");
      auto key = std::make_pair(w, h);
      auto it = sizeIndex.find(key);
      if (it == sizeIndex.end()) {
        it = sizeIndex.emplace(key, sizes.size()).first;
        sizes.push_back(key);
      }
      targets.emplace_back(page, it->second);
    }
    if (targets.empty()) return;
    std::string bytes = RenderOverlay(HTMLToPangoMarkup(htmlText), x, y, sizes, stopped);
    auto overlay = std::make_unique<QPDF>();
    overlay->setSuppressWarnings(true);
    FImpl->OverlayBytes = std::make_shared<Buffer>(bytes.size());
    memcpy(FImpl->OverlayBytes->getBuffer(), bytes.data(), bytes.size());
    overlay->processMemoryFile("overlay", reinterpret_cast<const char*>(FImpl->OverlayBytes->getBuffer()),
                               bytes.size());
    std::vector<QPDFObjectHandle> forms;
    for (QPDFPageObjectHelper& p : QPDFPageDocumentHelper(*overlay).getAllPages())
      forms.push_back(doc.copyForeignObject(p.getFormXObjectForPage()));
    // The copied forms read their streams from the overlay when saved.
    FImpl->Sources.push_back(std::move(overlay));
    // Pages that draw the same thing share its content stream (pages of one
    // size get the same placement): a long document gains two references a
    // page rather than two new objects.
    QPDFObjectHandle open = QPDFObjectHandle::newStream(&doc, "q\n");
    std::map<std::string, QPDFObjectHandle> placements;
    for (auto& [page, index] : targets) {
      QPDFObjectHandle resources = page.getAttribute("/Resources", true);
      if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
      }
      if (!resources.getKey("/XObject").isDictionary())
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
      int suffix = 0;
      std::string name = resources.getUniqueResourceName("/Fx", suffix);
      resources.getKey("/XObject").replaceKey(name, forms[index]);
      QPDFObjectHandle::Rectangle box = page.getCropBox(true).getArrayAsRectangle();
      std::string content = page.placeFormXObject(forms[index], name, box, true, true, true);
      // The page's own drawing is closed in q ... Q so that a graphics state
      // it leaves behind cannot move or hide the text.
      auto placed = placements.find(content);
      if (placed == placements.end())
        placed = placements.emplace(content, QPDFObjectHandle::newStream(&doc, "\nQ\nq\n" + content + "\nQ\n")).first;
      page.addPageContents(open, true);
      page.addPageContents(placed->second, false);
    }
  } catch (const EPDFError&) {
    throw;
  } catch (const std::exception& e) {
    throw EPDFError(e.what());
  }
}

void TPDFDocument::Save(const std::string& fileName) {
  QPDF& doc = FImpl->Get();
  try {
    WriteThroughTempFile(fileName, [&](const std::string& temp) {
      QPDFWriter writer(doc, temp.c_str());
      writer.setStaticID(false);
      writer.write();
    });
  } catch (const EPDFError&) {
    throw;
  } catch (const std::exception& e) {
    throw EPDFError(e.what());
  }
}

namespace {

// Opens the output `fileName` as the runtime base decides: a replacement
// beside a regular file, or a device or pipe written in place.
void OpenOutput(Kestro::Core::TReplacementFile& out, const std::string& fileName) {
  if (const int err = out.Open(fileName); err != 0)
    throw EPDFError("Cannot write in " + fs::absolute(fs::path(fileName)).parent_path().string() + ": " +
                    strerror(err));
}

void CommitOutput(Kestro::Core::TReplacementFile& out, const std::string& fileName) {
  if (const int err = out.Commit(); err != 0) throw EPDFError("Cannot replace " + fileName + ": " + strerror(err));
}

// Copies the whole file `from` to the open output `fd` (named `to`).
void CopyInto(const std::string& from, int fd, const std::string& to) {
  Kestro::Core::TOwnedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw EPDFError("Cannot read " + from + ": " + strerror(errno));
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EPDFError("Cannot read " + from + ": " + strerror(errno));
    if (n == 0) return;
    if (const int err = Kestro::Core::WriteFully(fd, buffer.data(), static_cast<size_t>(n)); err != 0)
      throw EPDFError("Cannot write " + to + ": " + strerror(err));
  }
}

}  // namespace

void WriteThroughTempFile(const std::string& fileName, const std::function<void(const std::string&)>& write) {
  Kestro::Core::TReplacementFile out;
  OpenOutput(out, fileName);
  if (!out.InPlace()) {
    // The writer opens the temporary file again by its name: the same
    // file, which the commit forces to the disk and renames.
    write(out.TemporaryName());
  } else {
    // A device or pipe has no name a writer could reopen and seek in: the
    // bytes are made in a private file first, then sent on in order.
    std::string work = (fs::temp_directory_path() / "kestro-pdf-XXXXXX").string();
    Kestro::Core::TOwnedFd made(::mkstemp(work.data()));
    if (!made) throw EPDFError("Cannot write in " + fs::temp_directory_path().string() + ": " + strerror(errno));
    struct TRemove {
      const std::string& Name;
      ~TRemove() { ::unlink(Name.c_str()); }
    } removeWork{work};
    write(work);
    CopyInto(work, out.Handle(), fileName);
  }
  CommitOutput(out, fileName);
}

void CopyToOutput(const std::string& from, const std::string& to) {
  Kestro::Core::TReplacementFile out;
  OpenOutput(out, to);
  CopyInto(from, out.Handle(), to);
  CommitOutput(out, to);
}

}  // namespace QXPDF
