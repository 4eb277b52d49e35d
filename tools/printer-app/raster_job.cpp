#include "raster_job.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices.h"
#include "drivers.h"
#include "inkband/imaging.hpp"
#include "inkband/inkband.hpp"
#include "job.h"
#include "page_imaging.h"
#include "chunk_ring.h"
#include "stream_reads.h"
#include "support.h"

namespace inkband::printer {
namespace {

// How a raster line's bytes are laid out: one byte per colour, chunked.
enum class PixelFormat {
    gray,  // 1 byte, 255 is white (sgray_8, W)
    black, // 1 byte, 0 is white (black_8, K)
    rgb,   // 3 bytes, 255 is white (srgb_8, RGB)
    cmyk,  // 4 bytes, 0 is no ink (cmyk_8)
};

// A page's rows on their way from the job's thread (PAPPL's raster reading,
// or the documents' reading, decoding and placement) to the imaging: chunks
// of rows go round a ring of a few to a thread of the page's own, which
// pushes them through the page stream (its workers separate and halftone
// the bands) and encodes the lines it hands back, so that reading and
// imaging overlap.  Without the thread (one core) a chunk is pushed where it
// was filled.
class PagePipe {
public:
    PagePipe(imaging::PageStream &page, size_t rowBytes, bool threaded)
        : page_(page), rowBytes_(rowBytes), ring_(threaded ? ringSize : 1, Chunk{std::vector<uint8_t>(rowBytes * chunkRows)}) {
        if (threaded) thread_ = std::thread([this] { run(); });
    }
    ~PagePipe() {
        if (!thread_.joinable()) return;
        ring_.stop();
        thread_.join();
    }
    PagePipe(const PagePipe &) = delete;
    PagePipe &operator=(const PagePipe &) = delete;

    bool threaded() const { return thread_.joinable(); }

    // Room for the next rows (`rows` of them, at least one), or nullptr once
    // the imaging side stopped at a failure (close() throws it).
    uint8_t *room(int &rows) {
        Chunk *chunk = ring_.free();
        if (chunk == nullptr) return nullptr;
        filling_ = chunk;
        rows = chunkRows - filling_->rows;
        return filling_->data.data() + static_cast<size_t>(filling_->rows) * rowBytes_;
    }

    // `rows` rows written where room() said.
    void commit(int rows) {
        if (filling_ == nullptr) return; // nothing was given: the imaging stopped, close() says why
        filling_->rows += rows;
        if (filling_->rows == chunkRows) hand();
    }

    // Hands over the rows still held and waits until all are imaged; throws
    // what the imaging side failed at.
    void close() {
        if (filling_ != nullptr && filling_->rows > 0) hand();
        if (!threaded()) return;
        ring_.close();
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    static constexpr int chunkRows = 64;
    static constexpr size_t ringSize = 4;

    struct Chunk {
        std::vector<uint8_t> data;
        int rows = 0;
    };

    void hand() {
        if (threaded()) {
            ring_.publish();
        } else {
            push(*filling_);
        }
        filling_ = nullptr;
    }

    void push(Chunk &chunk) {
        const int rows = chunk.rows;
        chunk.rows = 0;
        page_.pushRows(chunk.data.data(), rows, rowBytes_);
    }

    void run() {
        try {
            while (Chunk *chunk = ring_.next()) {
                push(*chunk);
                ring_.release();
            }
        } catch (...) {
            failure_ = std::current_exception();
            ring_.stop();
        }
    }

    imaging::PageStream &page_;
    size_t rowBytes_;
    frontend::ChunkRing<Chunk> ring_;
    Chunk *filling_ = nullptr; // the chunk room() gave, until handed over
    std::exception_ptr failure_;
    std::thread thread_;
};

struct JobState {
    const DriverInfo *driver = nullptr;
    std::optional<inkband::Job> output; // the job's context; its segments go to `device`
    Configuration config;
    PixelFormat format = PixelFormat::gray;
    std::unique_ptr<imaging::PageStream> page; // the page's separation and halftoning
    std::unique_ptr<PagePipe> pipe;            // the page's rows on their way to `page`
    std::vector<uint8_t> profile;              // the samples' own colour profile, or empty
    pappl_device_t *device = nullptr;
    pappl_job_t *job = nullptr;
    int threads = 1; // the cores the job may run on
    int width = 0;
    int height = 0;
    size_t rowBytes = 0;
    int linesWritten = 0;
    bool pageFailed = false;
    std::atomic<bool> failed{false}; // a failure was reported: the job's output is not kept
    long long bytesSent = 0;

    // The page's imaging stopped (the pipe's thread first, it pushes into
    // the page stream).
    void dropPage() {
        pipe.reset();
        page.reset();
    }

    ~JobState() {
        dropPage();
        output.reset();
    }
};

// A library call failed inside the imaging library's line sink.
struct SinkFailure : std::exception {};

// The device refused a segment.
struct DeviceFailure : std::exception {};

// The job each printer runs: one at a time, whatever asks for a second
// (the device is the printer's, one stream at a time goes to it).
std::mutex printingLock;
std::map<pappl_printer_t *, pappl_job_t *> printing;

bool claimPrinter(pappl_job_t *job) {
    const std::lock_guard<std::mutex> lock(printingLock);
    pappl_job_t *&owner = printing[papplJobGetPrinter(job)];
    if (owner != nullptr && owner != job) return false;
    owner = job;
    return true;
}

void releasePrinter(pappl_job_t *job) {
    const std::lock_guard<std::mutex> lock(printingLock);
    const auto found = printing.find(papplJobGetPrinter(job));
    if (found != printing.end() && found->second == job) printing.erase(found);
}

JobState *stateOf(pappl_job_t *job) { return static_cast<JobState *>(papplJobGetData(job)); }

// Fails the job with a reason that tells the client why.
bool fail(pappl_job_t *job, pappl_jreason_t reason, const std::string &message) {
    if (JobState *state = stateOf(job)) {
        state->failed = true;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    return false;
}

// Runs calls of the job's library context; a refused call or a device that
// takes no more fails the job.
template <class Calls> bool guarded(pappl_job_t *job, Calls &&calls) {
    try {
        calls();
    } catch (const inkband::Error &error) {
        return fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, std::string(error.what()) + ".");
    } catch (const DeviceFailure &) {
        return fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Unable to write to the printer.");
    }
    return true;
}

// The header's colour space as a number: a raster may carry any value, and
// one the enumeration does not name must not be read as the enumeration.
unsigned colorSpaceOf(const cups_page_header2_t &header) {
    unsigned space = 0;
    static_assert(sizeof(space) == sizeof(header.cupsColorSpace));
    std::memcpy(&space, &header.cupsColorSpace, sizeof(space));
    return space;
}

bool pixelFormat(const cups_page_header2_t &header, PixelFormat &format, int &channels) {
    format = PixelFormat::gray;
    channels = 1;
    const unsigned space = colorSpaceOf(header);
    if (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW) {
        format = PixelFormat::gray;
    } else if (space == CUPS_CSPACE_K) {
        format = PixelFormat::black;
    } else if (space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB) {
        format = PixelFormat::rgb;
        channels = 3;
    } else if (space == CUPS_CSPACE_CMYK) {
        format = PixelFormat::cmyk;
        channels = 4;
    } else {
        return false;
    }
    return header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 8u * static_cast<unsigned>(channels) &&
           header.cupsColorOrder == CUPS_ORDER_CHUNKED;
}

// print-quality: draft is the ordered dither, normal blue noise, high error
// diffusion.
imaging::DitherMethod ditherFor(ipp_quality_t quality) {
    switch (quality) {
    case IPP_QUALITY_DRAFT: return imaging::DitherMethod::bayer;
    case IPP_QUALITY_HIGH: return imaging::DitherMethod::errorDiffusion;
    default: return imaging::DitherMethod::blueNoise;
    }
}

// print-rendering-intent: relative is relative colorimetric, the others
// perceptual.
imaging::RenderingIntent intentFor(const pappl_pr_options_t &options) {
    const char *intent = cupsGetOption("print-rendering-intent", options.num_vendor, options.vendor);
    return intent && std::string(intent) == "relative" ? imaging::RenderingIntent::relativeColorimetric
                                                        : imaging::RenderingIntent::perceptual;
}

// One finished line of every plane: encoded and sent.
void produceLine(JobState &state, const LineInput &line) {
    if (!guarded(state.job, [&] { state.output->addLine(line); })) {
        throw SinkFailure();
    }
}

// The page's stream through the imaging library, in the job's colour and
// halftoning choices.
bool startStream(pappl_job_t *job, JobState &state, const pappl_pr_options_t &options) {
    // The page as the front ends' imaging set-up takes an image: 8-bit
    // chunked samples counting light (black_8 rows are turned over as they
    // come), no profile of its own.
    frontend::ImageHeader page;
    page.width = state.width;
    page.height = state.height;
    page.color = state.format == PixelFormat::rgb    ? frontend::ColorKind::rgb
                 : state.format == PixelFormat::cmyk ? frontend::ColorKind::cmyk
                                                     : frontend::ColorKind::gray;
    page.maxval = 255;
    page.iccProfile = state.profile;
    frontend::ImagingOptions imaging;
    imaging.intent = intentFor(options);
    imaging.dither = ditherFor(options.print_quality);
    imaging.threads = state.threads;
    try {
        const imaging::PageSetup setup = frontend::pageSetupFor(page, state.config, imaging);
        JobState *target = &state;
        state.page = std::make_unique<imaging::PageStream>(
            setup, [target](const LineInput &line) { produceLine(*target, line); });
        state.pipe = std::make_unique<PagePipe>(*state.page, state.rowBytes, state.threads > 1);
    } catch (const std::exception &error) {
        return fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, std::string("Imaging: ") + error.what());
    }
    return true;
}

bool monochrome(const JobState &state, const pappl_pr_options_t &options, PixelFormat format) {
    return state.driver->family == Family::black || format == PixelFormat::gray || format == PixelFormat::black ||
           options.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME ||
           options.print_color_mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
           options.print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
}

// The job's context, described for the configuration of its first page.
bool describe(pappl_job_t *job, JobState &state, const Configuration &config) {
    state.config = config;
    const JobParams params = paramsFor(config, 0);
    JobState *target = &state;
    return guarded(job, [&] {
        state.output.emplace(params, [target](const uint8_t *data, std::size_t length) {
            if (papplDeviceWrite(target->device, data, length) < 0) {
                throw DeviceFailure();
            }
            target->bytesSent += static_cast<long long>(length);
        });
    });
}

// The most lines a page of the printer's longest medium has at `dpi`
// lines per inch, with 2 % to spare for a client's rounding.
unsigned tallestPage(pappl_job_t *job, unsigned dpi) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
    int longest = 42000; // A3, in hundredths of millimetres
    for (int i = 0; i < data.num_media; ++i) {
        if (const pwg_media_t *media = data.media[i] ? pwgMediaForPWG(data.media[i]) : nullptr) {
            longest = std::max(longest, media->length);
        }
    }
    const double lines = longest / 2540.0 * std::max(1u, dpi);
    return static_cast<unsigned>(lines * 1.02) + 2;
}

} // namespace

bool startJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    if (!claimPrinter(job)) {
        // Never reached through the application's queue; its device is
        // another job's, so nothing is written.
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer is printing another job.");
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        return false;
    }
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
    deviceJobStarted(device);
    auto state = std::make_unique<JobState>();
    state->driver = static_cast<const DriverInfo *>(data.extension);
    state->job = job;
    state->device = device;
    state->threads = frontend::usableCores();
    if (!state->driver) {
        releasePrinter(job);
        return fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The printer has no inkband driver.");
    }
    PixelFormat format;
    int channels;
    pixelFormat(options->header, format, channels);
    const int dpi = static_cast<int>(options->header.HWResolution[0]);
    const Configuration config =
        frontend::namedConfiguration(configurationName(state->driver->family, dpi, monochrome(*state, *options, format)));
    if (!describe(job, *state, config)) {
        releasePrinter(job);
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Job configuration %s (driver %s, %d dpi).", config.name.c_str(),
                state->driver->name, dpi);
    papplJobSetData(job, state.release());
    streamingJob(job); // a streamed raster's reads heed its cancel (a document's job thread reads no upload)
    return true;
}

bool startPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    JobState *state = stateOf(job);
    if (!state) {
        return false;
    }
    state->device = device;
    state->dropPage();
    const cups_page_header2_t &header = options->header;
    int channels;
    if (!pixelFormat(header, state->format, channels)) {
        return fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                    "Page " + std::to_string(page) + ": unsupported raster (colour space " +
                        std::to_string(colorSpaceOf(header)) + ", " + std::to_string(header.cupsBitsPerPixel) +
                        " bits per pixel).");
    }
    if (header.cupsWidth == 0 || header.cupsWidth > 32767 || header.cupsHeight == 0 ||
        header.cupsBytesPerLine != header.cupsWidth * static_cast<unsigned>(channels)) {
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Page " + std::to_string(page) + ": bad raster size " + std::to_string(header.cupsWidth) + " x " +
                        std::to_string(header.cupsHeight) + " (" + std::to_string(header.cupsBytesPerLine) +
                        " bytes per line); a line holds at most 32767 pixels.");
    }
    // A page longer than any medium the printer takes cannot be printed,
    // and PAPPL's raster reading would go on through every line it
    // promised after its data ended, cancel or not: refused before a line.
    const unsigned tallest = tallestPage(job, header.HWResolution[1]);
    if (header.cupsHeight > tallest) {
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Page " + std::to_string(page) + ": " + std::to_string(header.cupsHeight) +
                        " raster lines promised, more than the printer's longest medium holds (" + std::to_string(tallest) +
                        " at " + std::to_string(header.HWResolution[1]) + " dpi).");
    }
    const int dpi = static_cast<int>(header.HWResolution[0]);
    const Configuration config = frontend::namedConfiguration(
        configurationName(state->driver->family, dpi, monochrome(*state, *options, state->format)));
    state->width = static_cast<int>(header.cupsWidth);
    state->height = static_cast<int>(header.cupsHeight);
    state->rowBytes = header.cupsBytesPerLine;
    state->linesWritten = 0;
    state->pageFailed = false;

    // Each page brings its own configuration (a gray page of a colour job
    // goes black-only); the library takes it within the job.
    const JobParams params = paramsFor(config, state->width);
    if (!guarded(job, [&] { state->output->startPage(params); })) {
        return false;
    }
    state->config = config;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u: %d x %d at %d dpi, configuration %s, print-quality %d.", page,
                state->width, state->height, dpi, config.name.c_str(), static_cast<int>(options->print_quality));
    return startStream(job, *state, *options);
}

namespace {

// The page's imaging failed: a refused call of the library has been
// reported already, other failures are reported here.
bool pageFailure(JobState &state) {
    state.pageFailed = true;
    try {
        throw;
    } catch (const SinkFailure &) {
        return false;
    } catch (const std::exception &error) {
        return fail(state.job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, std::string("Imaging: ") + error.what());
    }
}

// The page of a job, ready for more rows.
JobState *pageOf(pappl_job_t *job, pappl_device_t *device) {
    JobState *state = stateOf(job);
    if (!state || state->pageFailed || !state->pipe) {
        return nullptr;
    }
    if (state->device != device) state->device = device;
    return state;
}

// Room for the page's next rows, or nullptr after a failure.
unsigned char *roomOf(JobState &state, int &rows) {
    try {
        if (unsigned char *room = state.pipe->room(rows)) return room;
        state.pipe->close(); // throws what stopped the imaging
        state.pageFailed = true;
    } catch (...) {
        pageFailure(state);
    }
    return nullptr;
}

} // namespace

unsigned char *pageRows(pappl_job_t *job, pappl_device_t *device, int &rows) {
    JobState *state = pageOf(job, device);
    return state ? roomOf(*state, rows) : nullptr;
}

bool writeRows(pappl_job_t *job, pappl_device_t *device, int rows) {
    JobState *state = pageOf(job, device);
    if (!state) {
        return false;
    }
    if (rows > state->height - state->linesWritten) {
        state->pageFailed = true;
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Raster lines beyond the page's " + std::to_string(state->height) + ".");
    }
    if (state->format == PixelFormat::black) {
        // Black counts ink, the imaging library's gray counts light.
        int room = 0;
        unsigned char *written = state->pipe->room(room);
        if (written != nullptr) {
            std::transform(written, written + static_cast<size_t>(rows) * state->rowBytes, written,
                           [](unsigned char v) { return static_cast<uint8_t>(255 - v); });
        }
    }
    try {
        state->pipe->commit(rows);
    } catch (...) {
        return pageFailure(*state);
    }
    state->linesWritten += rows;
    return true;
}

bool writeLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line) {
    (void)options;
    JobState *state = pageOf(job, device);
    if (!state) {
        return false;
    }
    if (static_cast<int>(y) != state->linesWritten) {
        state->pageFailed = true;
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Raster line " + std::to_string(y) + " came after " + std::to_string(state->linesWritten) +
                        " lines.");
    }
    if (!state->pipe->threaded() && state->format != PixelFormat::black) {
        // One core: the line goes to the page stream as it is.
        try {
            state->page->pushRow(line);
        } catch (...) {
            return pageFailure(*state);
        }
        ++state->linesWritten;
        return true;
    }
    int room = 0;
    unsigned char *row = roomOf(*state, room);
    if (row == nullptr) {
        return false;
    }
    std::memcpy(row, line, state->rowBytes);
    return writeRows(job, device, 1);
}

bool endPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    (void)options;
    JobState *state = stateOf(job);
    if (!state) {
        return false;
    }
    bool finished = !state->pageFailed && state->pipe != nullptr;
    if (finished && state->linesWritten != state->height) {
        // A page cancelled part way is dropped as it is: its imaging would
        // refuse to finish without the rest of the rows.
        finished = !papplJobIsCanceled(job) &&
                   fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                        "Page " + std::to_string(page) + " ended after " + std::to_string(state->linesWritten) +
                            " of " + std::to_string(state->height) + " lines.");
    }
    if (finished) {
        try {
            state->pipe->close();
            state->page->finish(); // the rows the halftoning still held
        } catch (...) {
            finished = pageFailure(*state);
        }
    }
    state->dropPage();
    state->device = device;
    // The page is ended in any case, so that the printer is left at a page
    // boundary; the job is aborted when the page was not whole.
    const bool flushed = guarded(job, [&] { state->output->endPage(); });
    papplDeviceFlush(device);
    return flushed && finished;
}

bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    (void)options;
    std::unique_ptr<JobState> state(stateOf(job));
    papplJobSetData(job, nullptr);
    if (!state) {
        // A start refused: the printer may be another job's.
        const std::lock_guard<std::mutex> lock(printingLock);
        const auto found = printing.find(papplJobGetPrinter(job));
        if (found == printing.end() || found->second == job) deviceJobEnded(device, papplJobGetID(job), false);
        if (found != printing.end() && found->second == job) printing.erase(found);
        return false;
    }
    state->dropPage();
    // PAPPL has set the job aborted when it failed outside the callbacks
    // (a raster stream cut short).
    const bool ok = !state->failed && !papplJobIsCanceled(job) && papplJobGetState(job) == IPP_JSTATE_PROCESSING;
    state->output.reset(); // the job's last bytes
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Sent %lld bytes.", state->bytesSent);
    deviceJobEnded(device, papplJobGetID(job), ok);
    if (papplPrinterIsDeleted(papplJobGetPrinter(job))) {
        deviceAbandoned(device);
    }
    releasePrinter(job);
    return true;
}

void setJobFailed(pappl_job_t *job) {
    if (JobState *state = stateOf(job)) state->failed = true;
}

void setPageProfile(pappl_job_t *job, const std::vector<uint8_t> &profile) {
    if (JobState *state = stateOf(job)) state->profile = profile;
}

} // namespace inkband::printer
