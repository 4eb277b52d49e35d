// The documents the front ends print, read one way for all of them: PDF
// and PostScript (rendered by Ghostscript, a child process), plain UTF-8
// text (laid out by paps, a child process, then rendered as PostScript),
// JPEG (libjpeg), PNG (libpng), TIFF (libtiff), PNM and PAM, PWG and CUPS
// raster (libcups).  The format is found from the first bytes (text: from
// every byte, where no other format matches); every page comes out a band
// of rows at a time, and nothing is held whole beyond the memory budget.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "images.h"
#include "support.h"

namespace inkband::frontend {

enum class DocumentFormat { pdf, postscript, text, jpeg, png, tiff, pnm, raster, unknown };

// "PDF", "JPEG image", ... as messages name them.
const char *formatName(DocumentFormat format);
// The format of a document from its first bytes (at least 8 where there are).
// Text is never found here: it takes every byte (isPlainText).
DocumentFormat sniffFormat(const uint8_t *head, size_t length);
// Whether bytes are plain text: valid UTF-8 (no overlong forms, surrogates
// or code points beyond U+10FFFF) without NULs.
bool isPlainText(const uint8_t *bytes, size_t length);

// The largest text document printed, and the most pages it may make.
constexpr size_t maxTextBytes = size_t{4} << 20;
constexpr int maxTextPages = 2000;

// What a document's children (Ghostscript, paps) may take.  A child beyond
// a bound is killed, its process group with it, and the document fails
// naming the bound; the defaults fit the largest honest job
// (docs/printer-app.md says how).
struct ChildLimits {
    unsigned cpuSeconds = 3600;                      // CPU time of one rendering or layout
    size_t memoryBytes = size_t{1} << 30;            // Ghostscript's address space (paps: twice this)
    unsigned long long outputBytes = 64ULL << 30;    // raster read from Ghostscript
    int pages = 5000;                                // pages of a PDF or PostScript (text: maxTextPages)
    int idleSeconds = 120;                           // a child silent this long is killed
};

struct DocumentOptions {
    int resolution = 600;         // pixels per inch of a rendered PDF, PostScript or text page
    double pageWidthPoints = 0;   // the media a page is fitted to; 0: each page's own size (text: A4)
    double pageHeightPoints = 0;
    bool gray = false;            // render a PDF in gray rather than sRGB
    int firstPage = 1;            // the pages of a PDF (lastPage 0: to the end)
    int lastPage = 0;
    size_t budget = defaultMemoryBudget;
    ChildLimits limits;
    std::function<bool()> cancelled; // polled while waiting for Ghostscript or paps (at least once a second)
};

// A document, page by page.  Headers come with the resolution when the
// document gives one (resolutionX, resolutionY) and the EXIF orientation of
// a JPEG; samples as ImageReader gives them.  Faults throw Failure naming
// the source and the format ("photo.jpg: a JPEG image that ends early").
class DocumentReader {
public:
    virtual ~DocumentReader() = default;
    // The next page's header, or false after the last.
    virtual bool next(ImageHeader &header) = 0;
    // The next `count` rows of the current page.
    virtual void readRows(int count, void *out) = 0;
    // Whether the job was cancelled while the reader waited (PDF).
    virtual bool wasCancelled() const { return false; }
    DocumentFormat format() const { return format_; }

protected:
    DocumentFormat format_ = DocumentFormat::unknown;
};

// A document whose rendering or layout went beyond a ChildLimits bound (a
// page range beyond its end is a Failure of its own).
struct LimitExceeded : Failure {
    using Failure::Failure;
};

// Opens `path` ("-": standard input, kept in a temporary file where the
// format needs one).  `source` names it in messages.
std::unique_ptr<DocumentReader> openDocument(const std::string &path, const std::string &source,
                                             const DocumentOptions &options);

} // namespace inkband::frontend
