#include "raster_job.h"

#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "chunk_ring.h"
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
    // Read ahead in large blocks: libcups asks for a line at a time.
    static constexpr size_t aheadBytes = size_t{1} << 17;
    std::vector<uint8_t> ahead = std::vector<uint8_t>(aheadBytes);
    size_t aheadAt = 0, aheadEnd = 0;
    size_t inputAt = 0; // FilterIo::input: the bytes delivered
    // Uncompressed streams (version 1 and 3) hold a page's lines as they
    // are: the filter takes them from here itself, where they lie, and
    // libcups reads only the headers.  Not so where libcups turns the
    // samples around (16-bit words in the other byte order): plainPage says
    // which way the current page goes.
    bool plainLines = false;
    bool swapped = false; // the stream's words in the other byte order
    bool plainPage = false;

    // The next `length` bytes of the input: where they lie, in the mapped
    // input (valid for the whole job) or, unless `lasting`, in the
    // read-ahead (valid until the next read); else copied into `into`.
    // nullptr when the input ends first (or fails, or the job is cancelled).
    const uint8_t *take(size_t length, uint8_t *into, bool lasting);
};

// Where a raster line may be handed on from: only in the buffer given for
// it, also in the mapped input, or wherever the source holds it.
enum class LinePlace { copied, lasting, passing };

ssize_t readRaster(void *context, unsigned char *buffer, size_t length) {
    Source &source = *static_cast<Source *>(context);
    if (source.io->cancelled != nullptr && *source.io->cancelled) {
        return -1;
    }
    size_t got = 0;
    if (source.io->input != nullptr) {
        got = std::min(length, source.io->inputSize - source.inputAt);
        std::memcpy(buffer, source.io->input + source.inputAt, got);
        source.inputAt += got;
        source.ended = got == 0;
    } else if (source.aheadAt < source.aheadEnd) {
        got = std::min(length, source.aheadEnd - source.aheadAt);
        std::memcpy(buffer, source.ahead.data() + source.aheadAt, got);
        source.aheadAt += got;
    } else {
        const bool direct = length >= Source::aheadBytes;
        const long came = source.io->read(direct ? buffer : source.ahead.data(), direct ? length : Source::aheadBytes);
        if (came < 0) {
            source.failed = true;
            return -1;
        }
        if (came == 0) {
            source.ended = true;
        }
        got = static_cast<size_t>(came);
        if (!direct) {
            source.aheadEnd = got;
            got = std::min(length, got);
            std::memcpy(buffer, source.ahead.data(), got);
            source.aheadAt = got;
        }
    }
    source.delivered += got;
    if (source.recent.size() < 4096) {
        source.recent.insert(source.recent.end(), buffer, buffer + std::min<size_t>(got, 4096));
    }
    return static_cast<ssize_t>(got);
}

const uint8_t *Source::take(size_t length, uint8_t *into, bool lasting) {
    const uint8_t *at = nullptr;
    if (io->input != nullptr && io->inputSize - inputAt >= length) {
        at = io->input + inputAt;
        inputAt += length;
    } else if (io->input == nullptr && !lasting && aheadEnd - aheadAt >= length) {
        at = ahead.data() + aheadAt;
        aheadAt += length;
    }
    if (at != nullptr) {
        delivered += length;
        return at;
    }
    for (size_t done = 0; done < length;) {
        const ssize_t got = readRaster(this, into + done, length - done);
        if (got <= 0) {
            return nullptr;
        }
        done += static_cast<size_t>(got);
    }
    return into;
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

// The lines of the first colours of a planar page, held until the last
// colour's arrive: in memory up to a budget, past it in an unlinked
// temporary file, past that refused.
class HeldLines {
public:
    HeldLines(size_t lineBytes, const FilterIo &io) : lineBytes_(lineBytes), io_(io), scratch_(lineBytes) {
        linesPerBlock_ = std::max<size_t>(1, (size_t{1} << 20) / lineBytes);
        memoryLines_ = static_cast<uint64_t>(io.planarMemoryBudget / lineBytes);
    }
    ~HeldLines() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    HeldLines(const HeldLines &) = delete;
    HeldLines &operator=(const HeldLines &) = delete;

    // Where the next line goes; commit() keeps it.
    uint8_t *next() {
        if (count_ < memoryLines_) {
            const size_t block = static_cast<size_t>(count_ / linesPerBlock_);
            if (block == blocks_.size()) {
                blocks_.push_back(std::make_unique<uint8_t[]>(linesPerBlock_ * lineBytes_));
            }
            return blocks_[block].get() + static_cast<size_t>(count_ % linesPerBlock_) * lineBytes_;
        }
        return scratch_.data();
    }
    void commit() {
        if (count_ >= memoryLines_) {
            const uint64_t offset = (count_ - memoryLines_) * lineBytes_;
            if (offset + lineBytes_ > io_.planarSpoolBudget) {
                throw JobError("a planar page holds more than " + megabytes(io_.planarMemoryBudget) +
                               " in memory and " + megabytes(io_.planarSpoolBudget) +
                               " on disk until its last colour; print it chunked or at a lower resolution");
            }
            openSpool();
            if (!writeAll(fd_, scratch_.data(), lineBytes_, static_cast<off_t>(offset))) {
                throw JobError("cannot spool the planar page to " + io_.spoolDirectory + ": " + std::strerror(errno));
            }
        }
        ++count_;
    }
    // Line `index` of those kept; valid until the next call with `into`.
    const uint8_t *line(uint64_t index, uint8_t *into) const {
        if (index < memoryLines_) {
            return blocks_[static_cast<size_t>(index / linesPerBlock_)].get() +
                   static_cast<size_t>(index % linesPerBlock_) * lineBytes_;
        }
        const off_t offset = static_cast<off_t>((index - memoryLines_) * lineBytes_);
        size_t done = 0;
        while (done < lineBytes_) {
            const ssize_t got = pread(fd_, into + done, lineBytes_ - done, offset + static_cast<off_t>(done));
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                throw JobError("cannot read back the spooled planar page: " +
                               std::string(got < 0 ? std::strerror(errno) : "the file is short"));
            }
            done += static_cast<size_t>(got);
        }
        return into;
    }

    static std::string megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

private:
    static bool writeAll(int fd, const uint8_t *data, size_t length, off_t offset) {
        while (length > 0) {
            const ssize_t put = pwrite(fd, data, length, offset);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            data += put;
            length -= static_cast<size_t>(put);
            offset += put;
        }
        return true;
    }
    void openSpool() {
        if (fd_ >= 0) {
            return;
        }
        std::string path = io_.spoolDirectory + "/rastertoinkband-XXXXXX";
        fd_ = mkostemp(path.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw JobError("cannot spool the planar page in " + io_.spoolDirectory + ": " + std::strerror(errno));
        }
        unlink(path.c_str());
    }

    size_t lineBytes_;
    const FilterIo &io_;
    size_t linesPerBlock_ = 1;
    uint64_t memoryLines_ = 0;
    uint64_t count_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::vector<uint8_t> scratch_;
    int fd_ = -1;
};

// Refuses a planar page whose first colours, as declared, cannot be held.
void checkPlanarBudget(const PagePlan &plan, uint32_t height, const FilterIo &io, int pageNumber) {
    if (plan.colorOrder != orderPlanar || plan.colors == 1) {
        return;
    }
    const uint64_t held = uint64_t{plan.lineBytes} * height * static_cast<uint64_t>(plan.colors - 1);
    if (held > io.planarMemoryBudget + io.planarSpoolBudget) {
        throw JobError("page " + std::to_string(pageNumber) + " is planar and holds " + HeldLines::megabytes(held) +
                       " of its first colours until the last one comes; the filter holds at most " +
                       HeldLines::megabytes(io.planarMemoryBudget) + " in memory and " +
                       HeldLines::megabytes(io.planarSpoolBudget) +
                       " on disk (print it chunked or at a lower resolution)");
    }
}

// Reads the pixels of one page: each raster line goes into the buffer that
// `target(y)` gives (or is held, planar), then to `perLine` (line number,
// RasterLine), or is handed on where it lies as `place` allows.  Returns
// false when the raster ends early (*cutAt: the line), and stops early when
// the job is cancelled or `perLine` returns false.
template <typename Target, typename PerLine>
bool readPage(cups_raster_t *raster, Source &source, const PagePlan &plan, uint32_t height, const FilterIo &io,
              int64_t &budget, uint32_t *cutAt, LinePlace place, Target &&target, PerLine &&perLine) {
    const unsigned lineBytes = static_cast<unsigned>(plan.lineBytes);
    const bool plain = source.plainPage;
    // Reads line y into `into` (or where `at` allows); nullptr when the
    // raster ends (or the job is cancelled, *stopped then true).
    bool stopped = false;
    auto readLine = [&](uint32_t y, uint8_t *into, LinePlace at) -> const uint8_t * {
        if ((io.cancelled != nullptr && *io.cancelled) || budget == 0) {
            stopped = true;
            return nullptr;
        }
        budget -= budget > 0 ? 1 : 0;
        const uint8_t *line = into;
        if (plain) {
            line = source.take(lineBytes, into, at == LinePlace::lasting);
            if (line != nullptr && line != into && at == LinePlace::copied) {
                std::memcpy(into, line, lineBytes);
                line = into;
            }
        } else if (cupsRasterReadPixels(raster, into, lineBytes) != lineBytes) {
            line = nullptr;
        }
        if (line == nullptr) {
            // A cancel interrupts a blocked read: that is no short raster.
            stopped = io.cancelled != nullptr && *io.cancelled;
            *cutAt = y;
        }
        return line;
    };
    if (plan.colorOrder != orderPlanar || plan.colors == 1) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *line = readLine(y, target(y), place);
            if (line == nullptr) {
                return stopped;
            }
            if (!perLine(y, chunkedOrBandedLine(plan, line))) {
                return true;
            }
        }
        return true;
    }
    // Planar: all lines of a colour come before the next colour, so the
    // page's earlier colours are held until the last one arrives.  What is
    // held grows with what actually comes.
    HeldLines held(plan.lineBytes, io);
    for (int c = 0; c + 1 < plan.colors; ++c) {
        for (uint32_t y = 0; y < height; ++y) {
            if (readLine(y, held.next(), LinePlace::copied) == nullptr) {
                return stopped;
            }
            held.commit();
        }
    }
    std::vector<uint8_t> scratch(static_cast<size_t>(plan.colors - 1) * plan.lineBytes);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *last = readLine(y, target(y), place);
        if (last == nullptr) {
            return stopped;
        }
        RasterLine line;
        for (int c = 0; c + 1 < plan.colors; ++c) {
            line.colors[c] = held.line(uint64_t{static_cast<uint32_t>(c)} * height + y,
                                       scratch.data() + static_cast<size_t>(c) * plan.lineBytes);
        }
        line.colors[plan.colors - 1] = last;
        if (!perLine(y, line)) {
            return true;
        }
    }
    return true;
}

// Lines of a page as the reading side hands them over: `rows` rows of
// rowBytes from line firstY, each where rowAt says (in data, or in the
// mapped input), and a flag byte per row (halftoned pages: a bit per plane
// with ink; 8 and 16 bits: 1 for a paper-white row).
struct Chunk {
    uint32_t firstY = 0;
    uint32_t rows = 0;
    std::vector<uint8_t> data;
    std::vector<const uint8_t *> rowAt;
    std::vector<uint8_t> flags;

    explicit Chunk(size_t rowBytes);
};

constexpr uint32_t chunkRows = 64;
// Paper-white rows in a run at least this long pass the imaging by.
constexpr int whiteRunToSkip = 16;
constexpr size_t chunksInFlight = 4;

Chunk::Chunk(size_t rowBytes) : data(rowBytes * chunkRows), rowAt(chunkRows), flags(chunkRows) {}

// The reading side of a page (the raster read and unpacked) runs on a
// thread of its own, its chunks handed over through a ring; the caller's
// thread takes them in order.  With one thread all runs on the caller's.
using ChunkRing = frontend::ChunkRing<Chunk>;

// Reads a page and hands its lines to `take(Chunk &)` in chunks, in
// line order, on the caller's thread; `fill(y, line, row)` makes row y of a
// chunk (and returns its flag) from the raster line, on the reading thread.
// With `direct`, the raster line is the chunk's row: read into it, or
// left where it lies in the mapped input.
// Returns as readPage does.
template <typename Fill, typename Take>
bool readChunks(cups_raster_t *raster, Source &source, const PagePlan &plan, uint32_t height, const FilterIo &io,
                int64_t &budget, uint32_t *cutAt, size_t rowBytes, bool threaded, bool direct, Fill &&fill, Take &&take) {
    std::vector<uint8_t> scratch(direct ? 0 : plan.lineBytes);
    // Runs the reading, with `hand(chunk)` giving each full chunk away and
    // returning the one to fill next (nullptr: stop).
    auto produce = [&](Chunk *chunk, auto &&hand) {
        chunk->firstY = 0;
        chunk->rows = 0;
        auto target = [&](uint32_t) {
            return direct ? chunk->data.data() + size_t{chunk->rows} * rowBytes : scratch.data();
        };
        auto perLine = [&](uint32_t y, const RasterLine &line) {
            uint8_t *row = chunk->data.data() + size_t{chunk->rows} * rowBytes;
            chunk->rowAt[chunk->rows] = direct ? line.colors[0] : row;
            chunk->flags[chunk->rows] = fill(y, line, row);
            if (++chunk->rows == chunkRows) {
                chunk = hand(chunk);
                if (chunk == nullptr) {
                    return false;
                }
                chunk->firstY = y + 1;
                chunk->rows = 0;
            }
            return true;
        };
        const bool whole = readPage(raster, source, plan, height, io, budget, cutAt,
                                    direct ? LinePlace::lasting : LinePlace::passing, target, perLine);
        if (chunk != nullptr && chunk->rows > 0) {
            hand(chunk);
        }
        return whole;
    };
    if (!threaded) {
        Chunk chunk(rowBytes);
        return produce(&chunk, [&](Chunk *full) {
            take(*full);
            return full;
        });
    }
    ChunkRing ring(chunksInFlight, Chunk(rowBytes));
    bool whole = true;
    std::exception_ptr failure;
    std::thread reader([&] {
        try {
            Chunk *first = ring.free();
            if (first != nullptr) {
                whole = produce(first, [&](Chunk *) {
                    ring.publish();
                    return ring.free();
                });
            }
        } catch (...) {
            failure = std::current_exception();
        }
        ring.close();
    });
    try {
        while (Chunk *chunk = ring.next()) {
            take(*chunk);
            ring.release();
        }
    } catch (...) {
        ring.stop();
        reader.join();
        throw;
    }
    reader.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return whole;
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
    const std::string sync(source.recent.begin(), source.recent.begin() + std::min<size_t>(4, source.recent.size()));
    source.plainLines = sync == "RaS3" || sync == "3SaR" || sync == "RaSt" || sync == "tSaR";
    source.swapped = bigEndian != (std::endian::native == std::endian::big);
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
            source.plainPage = source.plainLines && !(source.swapped && (format.bitsPerColor == 16 ||
                                                                         format.bitsPerPixel == 12 ||
                                                                         format.bitsPerPixel == 16));
            checkPlanarBudget(*plan, format.height, io, pageNumber);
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
            // The reading thread beside the imaging; halftoned pages need
            // no imaging, and their lines are cheaper to encode where they
            // were unpacked than to move to another core.
            const bool threaded = io.imagingThreads != 1 && !plan->halftoned;
            if (plan->halftoned) {
                const size_t planeBytes = (format.width * static_cast<size_t>(plan->sampleBits) + 7) / 8;
                const size_t planeCount = plan->planes.size();
                auto fill = [&](uint32_t, const RasterLine &line, uint8_t *row) {
                    uint8_t *planes[4] = {nullptr, nullptr, nullptr, nullptr};
                    for (size_t p = 0; p < planeCount; ++p) {
                        planes[p] = row + p * planeBytes;
                    }
                    bool inked[4] = {false, false, false, false};
                    unpackHalftonedInto(*plan, format.width, line, planes, inked);
                    uint8_t flags = 0;
                    for (size_t p = 0; p < planeCount; ++p) {
                        flags = static_cast<uint8_t>(flags | (inked[p] ? 1u << p : 0u));
                    }
                    return flags;
                };
                auto take = [&](Chunk &chunk) {
                    for (uint32_t r = 0; r < chunk.rows; ++r) {
                        uint8_t *row = chunk.data.data() + size_t{r} * planeCount * planeBytes;
                        LineInput input{};
                        input.lineNumber = static_cast<int32_t>(chunk.firstY + r);
                        for (size_t p = 0; p < planeCount; ++p) {
                            input.planes[p].data = (chunk.flags[r] >> p & 1) != 0 ? row + p * planeBytes : nullptr;
                            input.planes[p].width = static_cast<int16_t>(width);
                        }
                        output.job->addLine(input);
                    }
                };
                whole = readChunks(raster, source, *plan, format.height, io, budget, &cutAt, planeCount * planeBytes, threaded,
                                   false, fill, take);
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
                // Paper-white rows: ordered dithers print them as blank lines,
                // which go out here without imaging; the imaging library's
                // lines are handed on in order between them.
                const size_t planeCount = config.inputPlanes.size();
                int32_t nextLine = 0;
                auto blankUpTo = [&](int32_t y) {
                    for (; nextLine < y; ++nextLine) {
                        LineInput blank{};
                        blank.lineNumber = nextLine;
                        for (size_t p = 0; p < planeCount; ++p) {
                            blank.planes[p].width = static_cast<int16_t>(width);
                            blank.planes[p].leftBlank = static_cast<int16_t>(width);
                        }
                        output.job->addLine(blank);
                    }
                };
                imaging::PageStream page(setup, [&](const LineInput &input) {
                    blankUpTo(input.lineNumber);
                    output.job->addLine(input);
                    nextLine = input.lineNumber + 1;
                });
                const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(plan->sampleChannels) *
                                        static_cast<size_t>(plan->sampleBits / 8);
                const bool skipWhite = plan->halftone != Halftone::diffusion;
                const std::vector<uint8_t> whiteRow(rowBytes, plan->sampleKind == SampleKind::cmyk ? 0 : 0xFF);
                int whiteRows = 0; // white rows not yet handed to the page stream
                auto passWhite = [&] {
                    if (whiteRows >= whiteRunToSkip && skipWhite) {
                        page.skipRows(whiteRows);
                    } else if (whiteRows > 0) {
                        page.pushRows(whiteRow.data(), whiteRows, 0);
                    }
                    whiteRows = 0;
                };
                const bool direct = rowIsRasterLine(*plan);
                // Rows taken from the mapped input stay there for the job.
                const bool inPlace = direct && source.plainPage && io.input != nullptr;
                auto fill = [&](uint32_t, const RasterLine &line, uint8_t *row) {
                    if (direct) {
                        return static_cast<uint8_t>(rowIsWhite(*plan, line.colors[0], rowBytes) ? 1 : 0);
                    }
                    unpackContinuous(*plan, format.width, line, row);
                    return static_cast<uint8_t>(rowIsWhite(*plan, row, rowBytes) ? 1 : 0);
                };
                auto take = [&](Chunk &chunk) {
                    uint32_t r = 0;
                    while (r < chunk.rows) {
                        // A run of white rows, or of rows with ink that lie
                        // one after the other.
                        const bool white = chunk.flags[r] != 0;
                        uint32_t end = r + 1;
                        while (end < chunk.rows && chunk.flags[end] == chunk.flags[r] &&
                               (white || chunk.rowAt[end] == chunk.rowAt[end - 1] + rowBytes)) {
                            ++end;
                        }
                        if (white) {
                            whiteRows += static_cast<int>(end - r);
                        } else {
                            passWhite();
                            if (inPlace) {
                                page.pushLastingRows(chunk.rowAt[r], static_cast<int>(end - r), rowBytes);
                            } else {
                                page.pushRows(chunk.rowAt[r], static_cast<int>(end - r), rowBytes);
                            }
                        }
                        r = end;
                    }
                };
                whole = readChunks(raster, source, *plan, format.height, io, budget, &cutAt, rowBytes, threaded, direct, fill,
                                   take);
                if (whole && !cancelled()) {
                    passWhite();
                    page.finish();
                    blankUpTo(setup.height);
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
