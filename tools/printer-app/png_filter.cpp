/*
 * Prints the first image of a PNG document as a one-page job at 8 bits per channel. The filter
 * reads the file into memory, gets print options for it and has the image placed on the page. The
 * placement is then run backwards: each device pixel looks up the image pixel under its centre, so
 * scaling repeats or skips pixels without blending. Finished lines go through the raster callbacks
 * in the order job, page, lines from the top, page end, job end, and these share state kept on the
 * job.
 */
#include "png_filter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "support.h"
#include "images.h"
#include "raster_job.h"

namespace inkband::printer {
namespace {

// An image without a resolution of its own is taken at this many pixels
// per inch for print-scaling none and for small images under auto.
constexpr double naturalPpi = 72.0;

// Printing inverts this as image x = floor((device x + 0.5 - left) / scale). The offsets go
// negative when the scaled image overhangs the page.
struct Placement {
    double scale = 1; // device pixels per image pixel
    double left = 0;  // device x of image x = 0
    double top = 0;
};

// One scale serves both axes, so the image keeps its pixel proportions. For 1000 x 500 pixels on a
// 4800 x 6000 area at 600 dpi, natural is 8.33 and fit is min(4.8, 12) = 4.8. Auto takes 4.8, and
// the 2400 lines start 1800 below the top margin.
Placement place(const frontend::Image &image, const pappl_pr_options_t &options) {
    const cups_page_header2_t &header = options.header;
    const double dpiX = header.HWResolution[0], dpiY = header.HWResolution[1];
    const double pageW = header.cupsWidth, pageH = header.cupsHeight;
    // The printable area inside media-col's margins (hundredths of a mm).
    const double left = options.media.left_margin * dpiX / 2540.0;
    const double right = options.media.right_margin * dpiX / 2540.0;
    const double top = options.media.top_margin * dpiY / 2540.0;
    const double bottom = options.media.bottom_margin * dpiY / 2540.0;
    // Margins wider than the page would give a zero or negative area; the floor of 1 keeps the
    // scale positive, since printing divides by it.
    const double areaW = std::max(1.0, pageW - left - right), areaH = std::max(1.0, pageH - top - bottom);
    const double natural = dpiX / naturalPpi;
    const double fit = std::min(areaW / image.width, areaH / image.height);
    Placement p;
    switch (options.print_scaling) {
    case PAPPL_SCALING_FILL: p.scale = std::max(pageW / image.width, pageH / image.height); break;
    case PAPPL_SCALING_FIT: p.scale = fit; break;
    case PAPPL_SCALING_NONE: p.scale = natural; break;
    default: p.scale = std::min(natural, fit); break; // auto, auto-fit: shrink to fit, else natural size
    }
    // Fill centres on the whole sheet and ignores the margins: an image scaled to 6000 on a
    // 5000-pixel page gets left = -500 and loses 500 pixels on each side.
    if (options.print_scaling == PAPPL_SCALING_FILL) {
        p.left = (pageW - image.width * p.scale) / 2;
        p.top = (pageH - image.height * p.scale) / 2;
    } else {
        p.left = left + (areaW - image.width * p.scale) / 2;
        p.top = top + (areaH - image.height * p.scale) / 2;
    }
    return p;
}

bool printImage(pappl_job_t *job, pappl_device_t *device, const frontend::Image &image, pappl_pr_options_t *options) {
    // The header is rewritten in place before the job starts, because startJob picks the
    // configuration from its colour space and startPage refuses a line length other than width
    // times channels.
    cups_page_header2_t &header = options->header;
    const bool gray = image.color == frontend::ColorKind::gray;
    const unsigned channels = gray ? 1 : 3;
    header.cupsColorSpace = gray ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8 * channels;
    header.cupsBytesPerLine = header.cupsWidth * channels;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    const Placement p = place(image, *options);
    const int width = static_cast<int>(header.cupsWidth);
    // Image column of every device column (-1 outside the image).
    std::vector<int> column(static_cast<size_t>(width), -1);
    for (int x = 0; x < width; ++x) {
        // floor, not a plain cast: with left 10 and scale 4, x = 9 gives -0.125, which a cast
        // would turn into column 0 instead of outside.
        const double source = std::floor((x + 0.5 - p.left) / p.scale);
        if (source >= 0 && source < image.width) {
            column[static_cast<size_t>(x)] = static_cast<int>(source);
        }
    }
    const double toByte = 255.0 / image.maxval;
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    if (!startJob(job, options, device)) {
        return false;
    }
    bool ok = true;
    const int copies = std::max(1, options->copies);
    for (int copy = 1; ok && copy <= copies && !papplJobIsCanceled(job); ++copy) {
        ok = startPage(job, options, device, static_cast<unsigned>(copy));
        for (unsigned y = 0; ok && y < header.cupsHeight && !papplJobIsCanceled(job); ++y) {
            // 255 is white in both colour spaces used here, so pixels the image doesn't cover stay
            // blank.
            std::fill(line.begin(), line.end(), 255);
            const double row = std::floor((y + 0.5 - p.top) / p.scale);
            if (row >= 0 && row < image.height) {
                for (int x = 0; x < width; ++x) {
                    const int sx = column[static_cast<size_t>(x)];
                    if (sx < 0) {
                        continue;
                    }
                    for (unsigned c = 0; c < channels; ++c) {
                        const double value = image.at(sx, static_cast<int>(row), static_cast<int>(c)) * toByte;
                        // Adding 0.5 makes the cast round to nearest. Ink counts are turned over
                        // into light: 64 of 255 becomes 191.
                        line[static_cast<size_t>(x) * channels + c] =
                            static_cast<unsigned char>(image.inkValues ? 255.0 - value + 0.5 : value + 0.5);
                    }
                }
            }
            ok = writeLine(job, options, device, y, line.data());
        }
        // endPage comes first in the expression so that it runs even after a failed start or line,
        // leaving the printer at a page boundary.
        ok = endPage(job, options, device, static_cast<unsigned>(copy)) && ok;
        papplJobSetImpressionsCompleted(job, 1);
    }
    endJob(job, options, device);
    return ok;
}

} // namespace

bool pngFilter(pappl_job_t *job, pappl_device_t *device, void *data) {
    (void)data;
    std::vector<frontend::Image> images;
    try {
        const std::string path = papplJobGetFilename(job);
        images = frontend::readImages(frontend::readInput(path), "PNG document");
    } catch (const std::exception &e) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", e.what());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    // printImage treats whatever isn't gray as three channels, so CMYK has to be turned away here.
    if (images.empty() || images[0].color == frontend::ColorKind::cmyk) {
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    const frontend::Image &image = images[0];
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "PNG image is %dx%d, %s.", image.width, image.height,
                image.color == frontend::ColorKind::gray ? "gray" : "colour");
    papplJobSetImpressions(job, 1);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, image.color != frontend::ColorKind::gray);
    if (!options) {
        return false;
    }
    const bool ok = printImage(job, device, image, options);
    papplJobDeletePrintOptions(options);
    return ok;
}

} // namespace inkband::printer
