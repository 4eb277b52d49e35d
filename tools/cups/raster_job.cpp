#include "raster_job.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>
#include <vector>

#include "inkband/configurations.hpp"
#include "job.h"
#include "inkband/inkband.hpp"
#include "raster_header.h"
#include "raster_planes.h"

#ifdef INKBAND_CUPS_IMAGING
#include "inkband/imaging.hpp"
#endif

namespace inkband::cupsfilter {
namespace {

// A failure that ends the job with "ERROR: <what>".
struct JobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The printer stream, buffered; flushed at the end of every page.
class Writer {
public:
    explicit Writer(const FilterIo &io) : io_(io) { buffer_.reserve(capacity); }
    void write(const uint8_t *data, size_t length) {
        if (buffer_.size() + length > capacity) {
            flush();
        }
        if (length >= capacity) {
            put(data, length);
            return;
        }
        buffer_.insert(buffer_.end(), data, data + length);
    }
    void flush() {
        if (!buffer_.empty()) {
            put(buffer_.data(), buffer_.size());
            buffer_.clear();
        }
    }

private:
    static constexpr size_t capacity = 1 << 16;
    void put(const uint8_t *data, size_t length) {
        if (failed_ || !io_.write(data, length)) {
            failed_ = true;
            throw JobError("cannot send the data to the printer");
        }
    }
    const FilterIo &io_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
};

// The raster source behind cupsRasterOpenIO: counts what it delivers and
// remembers the end of the input, so that a header libcups refuses can be
// told from the end of the job.
struct Source {
    const FilterIo *io = nullptr;
    uint64_t delivered = 0;
    bool ended = false;
    bool failed = false;
    std::vector<uint8_t> recent; // the bytes of the current header read (the first 4: the sync word)
};

ssize_t readRaster(void *context, unsigned char *buffer, size_t length) {
    Source &source = *static_cast<Source *>(context);
    if (source.io->cancelled != nullptr && *source.io->cancelled) {
        return -1;
    }
    const long got = source.io->read(buffer, length);
    if (got < 0) {
        source.failed = true;
        return -1;
    }
    if (got == 0) {
        source.ended = true;
    }
    source.delivered += static_cast<uint64_t>(got);
    if (source.recent.size() < 4096) {
        source.recent.insert(source.recent.end(), buffer, buffer + std::min<size_t>(static_cast<size_t>(got), 4096));
    }
    return got;
}

// A page header that libcups refuses (it takes no page without pixels): its
// fields read from the bytes as they came, when the read delivered them
// whole, for a reason the user can act on.
std::optional<RasterFormat> rawFormat(const std::vector<uint8_t> &bytes, bool bigEndian) {
    constexpr size_t headerSize = 1796;
    if (bytes.size() < headerSize) {
        return std::nullopt;
    }
    auto word = [&](size_t offset) {
        const uint8_t *p = bytes.data() + offset;
        return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                         : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    };
    RasterFormat format;
    format.resolution[0] = word(276);
    format.resolution[1] = word(280);
    format.width = word(372);
    format.height = word(376);
    format.bitsPerColor = word(384);
    format.bitsPerPixel = word(388);
    format.bytesPerLine = word(392);
    format.colorOrder = word(396);
    format.colorSpace = word(400);
    return format;
}

// The output library's job: one context for all pages, opened with the
// first page's parameter block.  A line whose record does not fit its band
// is left blank and the page goes on; every other refusal ends the job.
struct PageOutput {
    explicit PageOutput(Writer &to) : writer(to) {}

    void startPage(const Configuration &config, int width) {
        const JobParams params = paramsFor(config, width);
        if (!job) {
            job.emplace(
                params, [this](const uint8_t *data, size_t length) { writer.write(data, length); },
                inkband::Job::RefusedLines::leaveBlank);
        }
        job->startPage(params);
        pageOpen = true;
    }

    // Ends the page in progress, if any; returns its lines left blank.
    int endPage() {
        if (!std::exchange(pageOpen, false)) {
            return 0;
        }
        job->endPage();
        writer.flush();
        return job->takeBlankLines();
    }

    Writer &writer;
    std::optional<inkband::Job> job;
    bool pageOpen = false;
};

// The configuration behind a plan, checked against the library's table.
Configuration configurationOf(const PagePlan &plan) {
    const Configuration config = frontend::namedConfiguration(plan.configName);
    bool same = config.inputPlanes.size() == plan.planes.size();
    for (size_t p = 0; same && p < plan.planes.size(); ++p) {
        same = config.inputPlanes[p].levels == plan.planes[p].levels &&
               config.inputPlanes[p].bits == plan.planes[p].bits;
    }
    if (!same) {
        throw JobError("internal error: the planes of " + plan.configName + " differ from the library's table");
    }
    return config;
}

// Reads the pixels of one page and hands each raster line to `perLine`
// (line number, RasterLine).  Returns false when the raster ends early
// (*cutAt: the line), and stops early when the job is cancelled.
template <typename PerLine>
bool readPage(cups_raster_t *raster, const PagePlan &plan, uint32_t height, const FilterIo &io, int64_t &budget,
              uint32_t *cutAt, PerLine &&perLine) {
    const unsigned lineBytes = static_cast<unsigned>(plan.lineBytes);
    // Reads line y into `into`; false when the raster ends (or the job is
    // cancelled, *stopped then true).
    bool stopped = false;
    auto readLine = [&](uint32_t y, uint8_t *into) {
        if ((io.cancelled != nullptr && *io.cancelled) || budget == 0) {
            stopped = true;
            return false;
        }
        budget -= budget > 0 ? 1 : 0;
        if (cupsRasterReadPixels(raster, into, lineBytes) != lineBytes) {
            // A cancel interrupts a blocked read: that is no short raster.
            stopped = io.cancelled != nullptr && *io.cancelled;
            *cutAt = y;
            return false;
        }
        return true;
    };
    if (plan.colorOrder != orderPlanar || plan.colors == 1) {
        std::vector<uint8_t> line(plan.lineBytes);
        for (uint32_t y = 0; y < height; ++y) {
            if (!readLine(y, line.data())) {
                return stopped;
            }
            perLine(y, chunkedOrBandedLine(plan, line.data()));
        }
        return true;
    }
    // Planar: all lines of a colour come before the next colour, so the
    // page's earlier colours are held until the last one arrives.  The
    // buffer grows with what actually comes.
    std::vector<std::vector<uint8_t>> held(static_cast<size_t>(plan.colors - 1));
    for (std::vector<uint8_t> &plane : held) {
        for (uint32_t y = 0; y < height; ++y) {
            plane.resize(plane.size() + plan.lineBytes);
            if (!readLine(y, plane.data() + plane.size() - plan.lineBytes)) {
                return stopped;
            }
        }
    }
    std::vector<uint8_t> last(plan.lineBytes);
    for (uint32_t y = 0; y < height; ++y) {
        if (!readLine(y, last.data())) {
            return stopped;
        }
        RasterLine line;
        for (int c = 0; c + 1 < plan.colors; ++c) {
            line.colors[c] = held[static_cast<size_t>(c)].data() + static_cast<size_t>(y) * plan.lineBytes;
        }
        line.colors[plan.colors - 1] = last.data();
        perLine(y, line);
    }
    return true;
}

#ifdef INKBAND_CUPS_IMAGING
imaging::DitherMethod ditherOf(Halftone halftone) {
    switch (halftone) {
    case Halftone::blueNoise: return imaging::DitherMethod::blueNoise;
    case Halftone::diffusion: return imaging::DitherMethod::errorDiffusion;
    case Halftone::ordered: break;
    }
    return imaging::DitherMethod::bayer;
}

imaging::ColorSpace colorSpaceOf(SampleKind kind) {
    switch (kind) {
    case SampleKind::gray: return imaging::ColorSpace::gray;
    case SampleKind::rgb: return imaging::ColorSpace::rgb;
    case SampleKind::cmyk: break;
    }
    return imaging::ColorSpace::cmyk;
}
#endif

const char *inksText(Inks inks) {
    switch (inks) {
    case Inks::black: return "black";
    case Inks::cmy: return "CMY";
    case Inks::cmyk: return "CMYK";
    case Inks::sixPlanes: return "six planes";
    case Inks::byColorSpace: break;
    }
    return "";
}

} // namespace

FilterResult runRasterJob(const FilterIo &io) {
    FilterResult result;
    auto say = [&](const std::string &line) {
        if (io.message) {
            io.message(line);
        }
    };
    int64_t budget = io.lineBudget;
    auto cancelled = [&] { return (io.cancelled != nullptr && *io.cancelled) || budget == 0; };

    Source source;
    source.io = &io;
    cups_raster_t *raster = cupsRasterOpenIO(readRaster, &source, CUPS_RASTER_READ);
    if (raster == nullptr) {
        say(source.ended && source.delivered == 0 ? "ERROR: the job holds no raster data"
                                                 : "ERROR: the job's data is not a CUPS raster stream");
        result.exitStatus = 1;
        return result;
    }
    std::unique_ptr<cups_raster_t, void (*)(cups_raster_t *)> closer(raster, cupsRasterClose);

    // The sync word says the byte order of the header words.
    const bool bigEndian = source.recent.size() >= 4 && source.recent[0] == 'R';
    Writer writer(io);
    PageOutput output(writer);
    try {
        cups_page_header2_t header;
        for (;;) {
            const uint64_t before = source.delivered;
            const bool endedBefore = source.ended;
            source.recent.clear();
            if (cancelled()) {
                break;
            }
            if (!cupsRasterReadHeader2(raster, &header)) {
                if (cancelled()) {
                    break;
                }
                if (source.failed) {
                    throw JobError("cannot read the raster data: " + std::string(std::strerror(errno)));
                }
                if (source.delivered != before || endedBefore || !source.ended) {
                    const std::string page = "page " + std::to_string(result.pages + 1);
                    std::string why;
                    const std::optional<RasterFormat> raw = rawFormat(source.recent, bigEndian);
                    if (raw && !planPage(*raw, &why)) {
                        throw JobError(page + " cannot be printed: " + why);
                    }
                    const char *detail = cupsRasterErrorString();
                    throw JobError("the header of " + page + " is cut short or malformed" +
                                   (detail != nullptr && *detail != 0 ? std::string(": ") + detail : std::string()));
                }
                break;
            }
            const int pageNumber = result.pages + 1;
            const RasterFormat format = formatOf(header);
            std::string why;
            const std::optional<PagePlan> plan = planPage(format, &why);
            if (!plan) {
                throw JobError("page " + std::to_string(pageNumber) + " cannot be printed: " + why);
            }
            const Configuration config = configurationOf(*plan);
            say("INFO: Printing page " + std::to_string(pageNumber) + " (" + inksText(plan->inks) + ", " +
                std::to_string(format.resolution[0]) + " dpi)");
            say("DEBUG: page " + std::to_string(pageNumber) + ": " + std::to_string(format.width) + " x " +
                std::to_string(format.height) + " pixels at " + std::to_string(format.resolution[0]) + " x " +
                std::to_string(format.resolution[1]) + " dpi, " + colorSpaceName(format.colorSpace) + " " +
                colorOrderName(format.colorOrder) + " at " + std::to_string(format.bitsPerColor) +
                " bits per colour, configuration " + plan->configName +
                (plan->halftoned ? " (halftoned raster)" : " (halftoned by the filter)"));

            const int width = static_cast<int>(format.width);
            uint32_t cutAt = 0;
            bool whole = true;
            output.startPage(config, width);
            ++result.pages;
            if (plan->halftoned) {
                std::vector<std::vector<uint8_t>> planes;
                whole = readPage(raster, *plan, format.height, io, budget, &cutAt, [&](uint32_t y, const RasterLine &line) {
                    bool inked[4] = {false, false, false, false};
                    unpackHalftoned(*plan, format.width, line, planes, inked);
                    LineInput input{};
                    input.lineNumber = static_cast<int32_t>(y);
                    for (size_t p = 0; p < planes.size(); ++p) {
                        input.planes[p].data = inked[p] ? planes[p].data() : nullptr;
                        input.planes[p].width = static_cast<int16_t>(width);
                    }
                    output.job->addLine(input);
                });
            } else {
#ifdef INKBAND_CUPS_IMAGING
                imaging::PageSetup setup;
                setup.width = width;
                setup.height = static_cast<int>(format.height);
                setup.colorSpace = colorSpaceOf(plan->sampleKind);
                setup.bitsPerSample = plan->sampleBits;
                setup.ink = imaging::inkSetupFor(config);
                setup.dither = ditherOf(plan->halftone);
                setup.threads = io.imagingThreads;
                imaging::PageStream page(setup, [&](const LineInput &input) { output.job->addLine(input); });
                std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(plan->sampleChannels) *
                                         static_cast<size_t>(plan->sampleBits / 8));
                whole = readPage(raster, *plan, format.height, io, budget, &cutAt, [&](uint32_t, const RasterLine &line) {
                    unpackContinuous(*plan, format.width, line, row.data());
                    page.pushRow(row.data());
                });
                if (whole && !cancelled()) {
                    page.finish();
                }
#else
                throw JobError("page " + std::to_string(pageNumber) + " is a " +
                               std::to_string(format.bitsPerColor) +
                               "-bit raster, and this build of the filter has no imaging library to halftone it");
#endif
            }
            if (const int refused = output.endPage(); refused > 0) {
                say("WARNING: page " + std::to_string(pageNumber) + ": " + std::to_string(refused) +
                    " lines too large for their band were left blank");
            }
            say("PAGE: " + std::to_string(pageNumber) + " 1");
            if (!whole) {
                throw JobError("the raster ends inside page " + std::to_string(pageNumber) + " at line " +
                               std::to_string(cutAt) + " of " + std::to_string(format.height) +
                               "; the page was ended there");
            }
        }
        if (cancelled()) {
            result.cancelled = true;
            say("INFO: Job cancelled after " + std::to_string(result.pages) + " page(s)");
        } else if (result.pages == 0) {
            throw JobError("the raster holds no pages");
        } else {
            say("INFO: Printed " + std::to_string(result.pages) + " page(s)");
        }
        writer.flush();
    } catch (const std::exception &error) {
        // Whatever went out ends at a page boundary: the page in progress is
        // flushed (lines not read stay blank).
        try {
            output.endPage();
            writer.flush();
        } catch (const std::exception &) {
        }
        say(std::string("ERROR: ") + error.what());
        result.exitStatus = 1;
    }
    return result;
}

} // namespace inkband::cupsfilter
