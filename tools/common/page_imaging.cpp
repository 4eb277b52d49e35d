/*
 * Carries an image's rows into a job as one page. streamImage pulls rows from a RowSource in
 * bands, and the page stream hands finished lines to a sink that adds them to the job between
 * startPage and endPage. A RowSource only moves forward, so the path that chooses between a mono
 * and a colour configuration keeps the rows it has examined in a temporary file and replays them.
 */
#include "page_imaging.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace inkband::frontend {

imaging::PageSetup pageSetupFor(const ImageHeader &image, const Configuration &config, const ImagingOptions &options) {
    imaging::PageSetup setup;
    setup.width = image.width;
    setup.height = image.height;
    setup.colorSpace = image.color == ColorKind::gray  ? imaging::ColorSpace::gray
                       : image.color == ColorKind::rgb ? imaging::ColorSpace::rgb
                                                       : imaging::ColorSpace::cmyk;
    // Samples take two bytes once maxval passes 255, say 1023; maxValue carries the real range.
    // The row sizes below follow from this.
    setup.bitsPerSample = image.maxval > 255 ? 16 : 8;
    setup.maxValue = image.maxval;
    setup.inputProfile = image.iccProfile;
    setup.outputProfile = options.profile;
    setup.outputProfileData = options.profileData;
    setup.intent = options.intent;
    setup.ink = imaging::inkSetupFor(config);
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
                    // With maxval 1, ink 1 becomes 0 and paper 0 becomes 1.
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

void encodeImagePage(inkband::Job &job, const ImageHeader &image, const RowSource &rows, const Configuration &config,
                     const ImagingOptions &options, const std::string &source) {
    const imaging::PageSetup setup = pageSetupFor(image, config, options);
    startPage(job, config, image.width);
    streamImage(image, rows, setup, [&](const LineInput &line) { job.addLine(line); }, source);
    job.endPage();
}

Configuration monoConfigurationFor(const Configuration &config) {
    if (config.planeMode == 2) return config;
    // The configuration's own select code is tried first, then 0, with the other words kept apart
    // from the two set to 2. A missing key, or one leading to a configuration whose planeMode is
    // not 2, moves on to the next try.
    for (const int16_t selectCode : {config.words.selectCode, int16_t{0}}) {
        JobWords words = config.words;
        words.selectCode = selectCode;
        words.layoutSelect = 2;
        words.planeSelect = 2;
        const std::optional<int16_t> key = keyForWords(words);
        const Configuration *found = key ? configurationForKey(*key) : nullptr;
        if (found != nullptr && found->planeMode == 2) return *found;
    }
    throw UsageError("--auto-mono: configuration " + config.name + " has no K-only configuration in its family");
}

namespace {

// Closes the spool on every way out, thrown failures included; a file from tmpfile is removed when
// closed.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

bool encodeImagePageAutoMono(inkband::Job &job, const ImageHeader &image, const RowSource &rows,
                             const Configuration &colour, const Configuration &mono, int tolerance,
                             const ImagingOptions &options, const std::string &source) {
    const imaging::PageSetup colourSetup = pageSetupFor(image, colour, options);
    const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels()) *
                            static_cast<size_t>(colourSetup.bitsPerSample / 8);
    constexpr int band = 64;
    std::vector<uint8_t> buffer(rowBytes * static_cast<size_t>(std::min(band, image.height)));
    // Rows read so far, all gray: spooled.
    std::unique_ptr<std::FILE, FileCloser> spool(std::tmpfile());
    if (!spool) throw Failure(source + ": no temporary file for --auto-mono");
    int read = 0;
    bool gray = true;
    while (gray && read < image.height) {
        const int count = std::min(band, image.height - read);
        rows(count, buffer.data());
        gray = imaging::rowsAreGray(buffer.data(), image.width, count, rowBytes, colourSetup.colorSpace,
                                    colourSetup.bitsPerSample, tolerance);
        // Written even when the band has just shown colour, as its rows are already taken from the
        // source. With the first colour in row 70 of 200, read ends at 128 and the last 72 rows
        // never touch the file.
        if (std::fwrite(buffer.data(), rowBytes, static_cast<size_t>(count), spool.get()) != static_cast<size_t>(count)) {
            throw Failure(source + ": cannot write the temporary file of --auto-mono");
        }
        read += count;
    }
    // Besides going back to the first row, this is the repositioning C requires between writing a
    // stream and reading it.
    std::rewind(spool.get());
    // The spooled rows first, then the rest from the source.
    int replayed = 0;
    const RowSource replay = [&](int count, void *out) {
        int done = 0;
        // A request may straddle the end of the spool: with read at 128 and replayed at 100, a
        // count of 64 takes 28 rows from the file and 36 from the source.
        while (done < count && replayed < read) {
            const int n = std::min(count - done, read - replayed);
            if (std::fread(static_cast<uint8_t *>(out) + static_cast<size_t>(done) * rowBytes, rowBytes,
                           static_cast<size_t>(n), spool.get()) != static_cast<size_t>(n)) {
                throw Failure(source + ": cannot read the temporary file of --auto-mono");
            }
            done += n;
            replayed += n;
        }
        if (done < count) rows(count - done, static_cast<uint8_t *>(out) + static_cast<size_t>(done) * rowBytes);
    };
    const Configuration &config = gray ? mono : colour;
    // Built anew because the ink setup follows the chosen configuration; sample size and row
    // length depend on the image alone, so the spooled bytes still fit.
    const imaging::PageSetup setup = pageSetupFor(image, config, options);
    startPage(job, config, image.width);
    streamImage(image, replay, setup, [&](const LineInput &line) { job.addLine(line); }, source);
    job.endPage();
    return gray;
}

RowSource rowsOf(const Image &image) {
    // Copies of the returned function share this position, so one carries on where another
    // stopped. The image is held by reference and must outlive them.
    auto next = std::make_shared<size_t>(0);
    return [&image, next](int count, void *out) {
        const size_t n = static_cast<size_t>(count) * static_cast<size_t>(image.width) *
                         static_cast<size_t>(image.channels());
        const uint16_t *from = image.samples.data() + *next;
        if (image.maxval > 255) {
            std::copy(from, from + n, static_cast<uint16_t *>(out));
        } else {
            // Samples are stored in 16 bits whatever the maxval; here they fit a byte, the size
            // pageSetupFor announces.
            std::transform(from, from + n, static_cast<uint8_t *>(out), [](uint16_t v) { return static_cast<uint8_t>(v); });
        }
        *next += n;
    };
}

} // namespace inkband::frontend
