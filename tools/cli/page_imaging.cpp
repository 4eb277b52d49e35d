/*
 * Takes one image through the imaging library and into a job. pageSetupFor describes the image,
 * inks and options; streamImage pushes the rows in the sample width that setup names, and
 * encodeImagePage wires the finished lines to JobEncoder::line between beginPage and endPage.
 * Errors of the imaging library are rethrown as Failure.
 */
#include "page_imaging.h"

#include <algorithm>

namespace inkband::cli {

imaging::InkSetup inkSetupFor(const Configuration &config) {
    try {
        return imaging::inkForConfigKey(config.key);
    } catch (const imaging::ImagingError &error) {
        throw Failure(error.what());
    }
}

imaging::PageSetup pageSetupFor(const Image &image, const Configuration &config, const ImagingOptions &options) {
    imaging::PageSetup setup;
    setup.width = image.width;
    setup.height = image.height;
    setup.colorSpace = image.color == ColorKind::gray  ? imaging::ColorSpace::gray
                       : image.color == ColorKind::rgb ? imaging::ColorSpace::rgb
                                                       : imaging::ColorSpace::cmyk;
    // Samples are held as 16-bit values whatever their range, so this picks the width they are
    // pushed in. A maxval of 1023 gives 16 bits with maxValue 1023, and one of 1 gives 8 bits.
    setup.bitsPerSample = image.maxval > 255 ? 16 : 8;
    setup.maxValue = image.maxval;
    setup.inputProfile = image.iccProfile;
    setup.outputProfile = options.profile;
    setup.outputProfileData = options.profileData;
    setup.intent = options.intent;
    setup.ink = inkSetupFor(config);
    setup.dither = options.dither;
    setup.curves = options.curves;
    setup.threads = options.threads;
    return setup;
}

void streamImage(const Image &image, const imaging::PageSetup &setup, const imaging::LineSink &sink,
                 const std::string &source) {
    try {
        imaging::PageStream page(setup, sink);
        const size_t rowSamples = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels());
        // Gray samples that count ink (a bitmap) count light once turned
        // over; the largest value stays.
        const bool flip = image.inkValues && image.color == ColorKind::gray;
        constexpr int band = 64;
        // Samples that need neither narrowing nor turning over already have the right layout and
        // go in as one block. The last argument is the distance between rows in bytes, not
        // samples.
        if (setup.bitsPerSample == 16 && !flip) {
            page.pushRows(image.samples.data(), image.height, rowSamples * sizeof(uint16_t));
        } else {
            std::vector<uint8_t> rows8;
            std::vector<uint16_t> rows16;
            // Converting 64 rows at a time keeps the copy small however tall the image is. A
            // height of 150 goes in as 64, 64 and 22 rows.
            for (int y0 = 0; y0 < image.height; y0 += band) {
                const int count = std::min(band, image.height - y0);
                const uint16_t *from = &image.samples[static_cast<size_t>(y0) * rowSamples];
                const size_t n = static_cast<size_t>(count) * rowSamples;
                const auto value = [&](size_t i) {
                    // With a maxval of 1, an inked 1 becomes 0 and a blank 0 becomes 1.
                    return flip ? static_cast<uint16_t>(image.maxval - from[i]) : from[i];
                };
                if (setup.bitsPerSample == 8) {
                    rows8.resize(n);
                    for (size_t i = 0; i < n; ++i) rows8[i] = static_cast<uint8_t>(value(i));
                    page.pushRows(rows8.data(), count, rowSamples);
                } else {
                    rows16.resize(n);
                    for (size_t i = 0; i < n; ++i) rows16[i] = value(i);
                    page.pushRows(rows16.data(), count, rowSamples * sizeof(uint16_t));
                }
            }
        }
        // Inside the try block, so that a refusal on finishing names `source` too.
        page.finish();
    } catch (const imaging::ImagingError &error) {
        throw Failure(source + ": " + error.what());
    }
}

void encodeImagePage(JobEncoder &job, const Image &image, const Configuration &config, const ImagingOptions &options,
                     const std::string &source) {
    // Built before beginPage, so a configuration without usable inks fails before the page is
    // started in the job.
    const imaging::PageSetup setup = pageSetupFor(image, config, options);
    job.beginPage(image.width);
    streamImage(image, setup, [&](int lineNumber, PlaneLine *planes, int count) { job.line(lineNumber, planes, count); },
                source);
    job.endPage();
}

} // namespace inkband::cli
