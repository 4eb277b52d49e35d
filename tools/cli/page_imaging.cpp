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

imaging::PageSetup pageSetupFor(const ImageHeader &image, const Configuration &config, const ImagingOptions &options) {
    imaging::PageSetup setup;
    setup.width = image.width;
    setup.height = image.height;
    setup.colorSpace = image.color == ColorKind::gray  ? imaging::ColorSpace::gray
                       : image.color == ColorKind::rgb ? imaging::ColorSpace::rgb
                                                       : imaging::ColorSpace::cmyk;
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

void streamImage(const ImageHeader &image, const RowSource &rows, const imaging::PageSetup &setup,
                 const imaging::LineSink &sink, const std::string &source) {
    try {
        imaging::PageStream page(setup, sink);
        const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels()) *
                                static_cast<size_t>(setup.bitsPerSample / 8);
        // Gray samples that count ink (a bitmap) count light once turned
        // over; the largest value stays.
        const bool flip = image.inkValues && image.color == ColorKind::gray;
        constexpr int band = 64;
        std::vector<uint8_t> buffer(rowBytes * static_cast<size_t>(std::min(band, image.height)));
        for (int y0 = 0; y0 < image.height; y0 += band) {
            const int count = std::min(band, image.height - y0);
            rows(count, buffer.data());
            if (flip) {
                for (size_t i = 0; i < rowBytes * static_cast<size_t>(count); ++i) {
                    buffer[i] = static_cast<uint8_t>(image.maxval - buffer[i]);
                }
            }
            page.pushRows(buffer.data(), count, rowBytes);
        }
        page.finish();
    } catch (const imaging::ImagingError &error) {
        throw Failure(source + ": " + error.what());
    }
}

void encodeImagePage(JobEncoder &job, const ImageHeader &image, const RowSource &rows, const Configuration &config,
                     const ImagingOptions &options, const std::string &source) {
    const imaging::PageSetup setup = pageSetupFor(image, config, options);
    job.beginPage(image.width);
    streamImage(image, rows, setup,
                [&](int lineNumber, PlaneLine *planes, int count) { job.line(lineNumber, planes, count); }, source);
    job.endPage();
}

RowSource rowsOf(const Image &image) {
    auto next = std::make_shared<size_t>(0);
    return [&image, next](int count, void *out) {
        const size_t n = static_cast<size_t>(count) * static_cast<size_t>(image.width) *
                         static_cast<size_t>(image.channels());
        const uint16_t *from = image.samples.data() + *next;
        if (image.maxval > 255) {
            std::copy(from, from + n, static_cast<uint16_t *>(out));
        } else {
            std::transform(from, from + n, static_cast<uint8_t *>(out), [](uint16_t v) { return static_cast<uint8_t>(v); });
        }
        *next += n;
    };
}

} // namespace inkband::cli
