#include "raster_job.h"

#include <memory>
#include <string>

#include "drivers.h"
#include "inkband/inkband.h"
#include "job.h"
#include "line_render.h"

namespace inkband::printer {
namespace {

struct JobState {
    const DriverInfo *driver = nullptr;
    OutputContext *context = nullptr;
    cli::Configuration config;
    int pagesInContext = 0;
    LineRenderer renderer;
    int width = 0;
    int height = 0;
    int linesWritten = 0;
    bool pageFailed = false;
    long long bytesSent = 0;

    ~JobState() { OutputClose(&context); }
};

JobState *stateOf(pappl_job_t *job) { return static_cast<JobState *>(papplJobGetData(job)); }

// Fails the job with a reason that tells the client why.
bool fail(pappl_job_t *job, pappl_jreason_t reason, const std::string &message) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
    return false;
}

bool send(pappl_job_t *job, JobState &state, pappl_device_t *device, const OutputDescriptor *descriptor) {
    for (int16_t i = 0; i < descriptor->segmentCount; ++i) {
        const OutputSegment &segment = descriptor->segments[i];
        if (papplDeviceWrite(device, segment.data, segment.length) < 0) {
            return fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "Unable to write to the printer.");
        }
        state.bytesSent += segment.length;
    }
    return true;
}

bool check(pappl_job_t *job, ResultCode result, const char *call) {
    if (result < 0) {
        return fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
                    std::string(call) + " returned " + cli::resultName(result) + ".");
    }
    return true;
}

bool pixelFormat(const cups_page_header2_t &header, PixelFormat &format, int &channels) {
    switch (header.cupsColorSpace) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW: format = PixelFormat::gray; channels = 1; break;
    case CUPS_CSPACE_K: format = PixelFormat::black; channels = 1; break;
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB: format = PixelFormat::rgb; channels = 3; break;
    case CUPS_CSPACE_CMYK: format = PixelFormat::cmyk; channels = 4; break;
    default: return false;
    }
    return header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 8u * static_cast<unsigned>(channels) &&
           header.cupsColorOrder == CUPS_ORDER_CHUNKED;
}

Screening screeningFor(ipp_quality_t quality) {
    switch (quality) {
    case IPP_QUALITY_DRAFT: return Screening::ordered;
    case IPP_QUALITY_HIGH: return Screening::errorDiffusion;
    default: return Screening::blueNoise;
    }
}

bool monochrome(const JobState &state, const pappl_pr_options_t &options, PixelFormat format) {
    return state.driver->family == Family::black || format == PixelFormat::gray || format == PixelFormat::black ||
           options.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME ||
           options.print_color_mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
           options.print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
}

// A fresh context described for `config`; nothing has been sent from the
// one it replaces since the last page ended.
bool describe(pappl_job_t *job, JobState &state, const cli::Configuration &config) {
    OutputClose(&state.context);
    state.context = nullptr;
    const ResultCode opened = OutputOpen(&state.context);
    if (opened != rcOpened) {
        return check(job, opened, "OutputOpen");
    }
    state.config = config;
    state.pagesInContext = 0;
    JobParams params = cli::paramsFor(config, 0);
    return check(job, OutputInitTwo(&state.context, &params, inkbandInterfaceNumber), "OutputInitTwo");
}

} // namespace

bool startJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    (void)device;
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
    auto state = std::make_unique<JobState>();
    state->driver = static_cast<const DriverInfo *>(data.extension);
    if (!state->driver) {
        return fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "The printer has no inkband driver.");
    }
    PixelFormat format = PixelFormat::gray;
    int channels = 1;
    pixelFormat(options->header, format, channels);
    const int dpi = static_cast<int>(options->header.HWResolution[0]);
    const cli::Configuration config =
        cli::findConfiguration(configurationName(state->driver->family, dpi, monochrome(*state, *options, format)));
    if (!describe(job, *state, config)) {
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Job configuration %s (driver %s, %d dpi).", config.name.c_str(),
                state->driver->name, dpi);
    papplJobSetData(job, state.release());
    return true;
}

bool startPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    (void)device;
    JobState *state = stateOf(job);
    if (!state) {
        return false;
    }
    const cups_page_header2_t &header = options->header;
    PixelFormat format;
    int channels;
    if (!pixelFormat(header, format, channels)) {
        return fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                    "Page " + std::to_string(page) + ": unsupported raster (colour space " +
                        std::to_string(header.cupsColorSpace) + ", " + std::to_string(header.cupsBitsPerPixel) +
                        " bits per pixel).");
    }
    if (header.cupsWidth == 0 || header.cupsWidth > 32767 || header.cupsHeight == 0 ||
        header.cupsBytesPerLine != header.cupsWidth * static_cast<unsigned>(channels)) {
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Page " + std::to_string(page) + ": bad raster size " + std::to_string(header.cupsWidth) + " x " +
                        std::to_string(header.cupsHeight) + " (" + std::to_string(header.cupsBytesPerLine) +
                        " bytes per line); a line holds at most 32767 pixels.");
    }
    const int dpi = static_cast<int>(header.HWResolution[0]);
    const cli::Configuration config =
        cli::findConfiguration(configurationName(state->driver->family, dpi, monochrome(*state, *options, format)));
    state->width = static_cast<int>(header.cupsWidth);
    state->height = static_cast<int>(header.cupsHeight);
    state->linesWritten = 0;
    state->pageFailed = false;

    JobParams params = cli::paramsFor(config, state->width);
    if (config.key != state->config.key) {
        // A page in another configuration: the library takes it within the
        // job where it can; otherwise the page starts a context of its own.
        const bool taken = state->pagesInContext > 0 && OutputInitPart(&state->context, &params) >= 0;
        if (taken) {
            state->config = config;
        } else if (!describe(job, *state, config)) {
            return false;
        }
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u configuration %s.", page, config.name.c_str());
        if (taken) {
            ++state->pagesInContext;
            state->renderer.start(state->config, format, state->width, screeningFor(options->print_quality));
            return true;
        }
    }
    if (!check(job, OutputInitPart(&state->context, &params), "OutputInitPart")) {
        return false;
    }
    ++state->pagesInContext;
    state->renderer.start(state->config, format, state->width, screeningFor(options->print_quality));
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Page %u: %d x %d at %d dpi, configuration %s.", page, state->width,
                state->height, dpi, state->config.name.c_str());
    return true;
}

bool writeLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line) {
    (void)options;
    JobState *state = stateOf(job);
    if (!state || state->pageFailed) {
        return false;
    }
    if (static_cast<int>(y) >= state->height) {
        state->pageFailed = true;
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "Raster line " + std::to_string(y) + " is below the page.");
    }
    state->renderer.render(line, static_cast<int>(y));
    LineInput input{};
    input.lineNumber = static_cast<int32_t>(y);
    for (size_t p = 0; p < state->renderer.planeCount(); ++p) {
        PlaneLine &plane = input.planes[p];
        plane.data = state->renderer.inked(p) ? state->renderer.plane(p) : nullptr;
        plane.width = static_cast<int16_t>(state->width);
    }
    OutputDescriptor *descriptor = nullptr;
    if (!check(job, OutputProduceThree(&state->context, &input, &descriptor), "OutputProduceThree") ||
        !send(job, *state, device, descriptor) ||
        !check(job, OutputCompleteThree(&state->context), "OutputCompleteThree")) {
        state->pageFailed = true;
        return false;
    }
    ++state->linesWritten;
    return true;
}

bool endPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    (void)options;
    JobState *state = stateOf(job);
    if (!state) {
        return false;
    }
    OutputDescriptor *descriptor = nullptr;
    const bool flushed = check(job, OutputFlushThree(&state->context, &descriptor), "OutputFlushThree") &&
                         send(job, *state, device, descriptor) &&
                         check(job, OutputCompleteThree(&state->context), "OutputCompleteThree");
    papplDeviceFlush(device);
    if (!flushed || state->pageFailed) {
        return false;
    }
    if (state->linesWritten != state->height) {
        return fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                    "Page " + std::to_string(page) + " ended after " + std::to_string(state->linesWritten) + " of " +
                        std::to_string(state->height) + " lines.");
    }
    return true;
}

bool endJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    (void)options;
    (void)device;
    std::unique_ptr<JobState> state(stateOf(job));
    papplJobSetData(job, nullptr);
    if (state) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Sent %lld bytes.", state->bytesSent);
    }
    return state != nullptr;
}

} // namespace inkband::printer
