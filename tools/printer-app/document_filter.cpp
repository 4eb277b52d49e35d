#include "document_filter.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "documents.h"
#include "placement.h"
#include "raster_job.h"
#include "support.h"

namespace inkband::printer {

// application/octet-stream: what PAPPL could not type is typed here from
// its content (a TIFF, a PNM, text) or refused with what it was found to be.
// Text is laid out by paps on the job's media.
const char *const documentFormats[] = {"application/pdf", "application/postscript", "text/plain", "image/jpeg",
                                       "image/png", "image/tiff", "application/octet-stream"};
// Taken from the array, so a format added there is counted without a second edit.
const int documentFormatCount = static_cast<int>(std::size(documentFormats));

namespace {

frontend::ChildLimits documentLimits;

// PAPPL_SCALING_AUTO has no case of its own: it falls to the default with any value not listed.
frontend::Scaling scalingOf(pappl_scaling_t scaling) {
    switch (scaling) {
    case PAPPL_SCALING_AUTO_FIT: return frontend::Scaling::autoFit;
    case PAPPL_SCALING_FILL: return frontend::Scaling::fill;
    case PAPPL_SCALING_FIT: return frontend::Scaling::fit;
    case PAPPL_SCALING_NONE: return frontend::Scaling::none;
    default: return frontend::Scaling::automatic;
    }
}

frontend::Orientation orientationOf(ipp_orient_t orientation) {
    switch (orientation) {
    case IPP_ORIENT_PORTRAIT: return frontend::Orientation::portrait;
    case IPP_ORIENT_LANDSCAPE: return frontend::Orientation::landscape;
    case IPP_ORIENT_REVERSE_LANDSCAPE: return frontend::Orientation::reverseLandscape;
    case IPP_ORIENT_REVERSE_PORTRAIT: return frontend::Orientation::reversePortrait;
    default: return frontend::Orientation::automatic;
    }
}

// The page's raster header: the placed page's size and colour, 8 bits.
void describePage(cups_page_header2_t &header, const frontend::ImageHeader &page) {
    // The channel count drives both sizes below: an RGB page 1000 pixels wide gets 24 bits a pixel
    // and 3000 bytes a line, with no padding.
    const unsigned channels = static_cast<unsigned>(page.channels());
    header.cupsColorSpace = page.color == frontend::ColorKind::gray  ? CUPS_CSPACE_SW
                            : page.color == frontend::ColorKind::rgb ? CUPS_CSPACE_SRGB
                                                                     : CUPS_CSPACE_CMYK;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8 * channels;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsWidth = static_cast<unsigned>(page.width);
    header.cupsHeight = static_cast<unsigned>(page.height);
    header.cupsBytesPerLine = header.cupsWidth * channels;
}

// A raster callback refused: it has logged why and set the job's reason.
struct CallbackRefused : std::exception {};

// What must outlive one copy. `started` is set once startJob has succeeded and decides whether
// endJob is due; `pages` runs on through the copies, so the second copy of a three-page document
// begins at page 4.
struct Printing {
    pappl_job_t *job;
    pappl_device_t *device;
    pappl_pr_options_t *options;
    bool started = false;
    unsigned pages = 0;
};

// One copy of the document: every page placed and printed.  Returns the
// pages it printed; throws Failure for a document that cannot be.
unsigned printCopy(Printing &p, const std::string &path) {
    pappl_pr_options_t &options = *p.options;
    const cups_page_header2_t jobHeader = options.header;
    const int dpi = static_cast<int>(jobHeader.HWResolution[0]);
    frontend::DocumentOptions reading;
    reading.resolution = dpi;
    reading.limits = documentLimits;
    frontend::PlacementOptions placing;
    placing.scaling = scalingOf(options.print_scaling);
    placing.orientation = orientationOf(options.orientation_requested);
    placing.threads = frontend::usableCores(); // beside the imaging, whose workers wait for the rows
    frontend::renderOnto(reading, jobHeader.cupsPageSize[0], jobHeader.cupsPageSize[1]);
    reading.gray = jobHeader.cupsColorSpace == CUPS_CSPACE_SW || jobHeader.cupsColorSpace == CUPS_CSPACE_W ||
                   jobHeader.cupsColorSpace == CUPS_CSPACE_K;
    reading.firstPage = static_cast<int>(std::max(1u, options.first_page));
    reading.lastPage = options.last_page > 0 && options.last_page < 0x7fffffff ? static_cast<int>(options.last_page) : 0;
    pappl_job_t *job = p.job;
    reading.cancelled = [job] { return papplJobIsCanceled(job); };
    const frontend::PageFrame frame =
        frontend::frameOf(static_cast<int>(jobHeader.cupsWidth), static_cast<int>(jobHeader.cupsHeight), dpi,
                          options.media.left_margin, options.media.right_margin, options.media.top_margin,
                          options.media.bottom_margin);

    const std::unique_ptr<frontend::DocumentReader> document = frontend::openDocument(path, "the document", reading);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The document is a %s.", frontend::formatName(document->format()));
    unsigned printed = 0;
    frontend::ImageHeader header;
    while (!papplJobIsCanceled(job) && document->next(header)) {
        const frontend::RowSource rows = [&](int count, void *out) { document->readRows(count, out); };
        frontend::PagePlacer placer(header, rows, &frame, placing, "the document, page " + std::to_string(printed + 1));
        const frontend::ImageHeader &page = placer.header();
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u: %d x %d pixels placed as %d x %d.", printed + 1, header.width,
                    header.height, page.width, page.height);
        options.header = jobHeader;
        describePage(options.header, page);
        if (!p.started) {
            if (!startJob(job, p.options, p.device)) throw CallbackRefused();
            p.started = true;
        }
        setPageProfile(job, page.iccProfile);
        ++p.pages;
        ++printed;
        if (!startPage(job, p.options, p.device, p.pages)) throw CallbackRefused();
        // The rows are read, decoded and placed here, straight into the
        // page's hand-over to the imaging.
        bool ok = true;
        for (int y = 0; ok && y < page.height && !papplJobIsCanceled(job);) {
            int room = 0;
            unsigned char *to = pageRows(job, p.device, room);
            if (to == nullptr) {
                ok = false;
                break;
            }
            const int count = std::min(room, page.height - y);
            placer.readRows(count, to);
            ok = writeRows(job, p.device, count);
            y += count;
        }
        ok = endPage(job, p.options, p.device, p.pages) && ok;
        papplJobSetImpressionsCompleted(job, 1);
        if (!ok && !papplJobIsCanceled(job)) throw CallbackRefused();
    }
    options.header = jobHeader;
    return printed;
}

} // namespace

void setDocumentLimits(const frontend::ChildLimits &limits) { documentLimits = limits; }

namespace {

// Why a document is not printed: in the job's log, and to the client in
// job-state-message (a page range beyond the document, a limit its
// rendering reached, a broken file).
void refused(pappl_job_t *job, const char *why) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s.", why);
    if (!papplJobIsCanceled(job)) papplJobSetMessage(job, "%s.", why);
}

} // namespace

bool documentFilter(pappl_job_t *job, pappl_device_t *device, void *data) {
    (void)data;
    const char *filename = papplJobGetFilename(job);
    if (filename == nullptr) {
        // A job cancelled before it started has no document left.
        return papplJobIsCanceled(job);
    }
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    const bool color = (driver.color_supported & PAPPL_COLOR_MODE_COLOR) != 0;
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, color);
    if (!options) {
        return false;
    }
    Printing printing{job, device, options};
    const std::string path = filename;
    const int copies = std::max(1, options->copies);
    bool ok = true;
    pappl_jreason_t reason = PAPPL_JREASON_NONE;
    unsigned perCopy = 0;
    try {
        // Each copy is read again, collated, as PAPPL prints the copies of
        // an image.
        for (int copy = 1; copy <= copies && !papplJobIsCanceled(job); ++copy) {
            const unsigned pages = printCopy(printing, path);
            if (copy == 1) perCopy = pages;
        }
    } catch (const CallbackRefused &) {
        ok = false;
    } catch (const frontend::BudgetExceeded &error) {
        refused(job, error.what());
        reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        ok = false;
    } catch (const frontend::LimitExceeded &error) {
        refused(job, error.what());
        reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        ok = false;
    } catch (const std::exception &error) {
        refused(job, error.what());
        reason = PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
        ok = false;
    }
    if (printing.started) {
        if (!ok) setJobFailed(job);
        endJob(job, options, device);
    }
    papplJobDeletePrintOptions(options);
    if (papplJobIsCanceled(job)) {
        return true;
    }
    if (!ok) {
        if (reason != PAPPL_JREASON_NONE) papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
        return false;
    }
    papplJobSetImpressions(job, static_cast<int>(perCopy));
    return true;
}

} // namespace inkband::printer
