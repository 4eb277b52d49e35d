// inkband encode: images in, printer stream out.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "job.h"
#include "output_spool.h"
#include "page_imaging.h"
#include "raster_input.h"
#include "rasters.h"
#include "verbs.h"

namespace inkband::cli {
namespace {

const char help[] =
    "Usage: inkband encode [options] INPUT... -o OUT\n"
    "\n"
    "Encodes images into a printer stream, one job, and writes the stream (the\n"
    "returned segments, in order) to OUT ('-' for standard output).  INPUT is\n"
    "a PNG (read through libpng), a PNM (PBM, PGM, PPM) or PAM file, which\n"
    "may hold several images, or a PWG or CUPS raster file (read through\n"
    "libcups: 8- or 16-bit gray, black, RGB or CMYK, one image per page);\n"
    "'-' reads standard input.\n"
    "\n"
    "By default every image is a page: an 8-bit (or 16-bit) grayscale, RGB or\n"
    "CMYK (PAM) image, read a band of rows at a time, separated into the\n"
    "configuration's inks, put through the ink curves and halftoned to each\n"
    "plane's levels (see docs/imaging.md):\n"
    "  - the built-in separation (--icc default) takes the page's colours as\n"
    "    sRGB (through its own ICC profile, a PNG's iCCP, if it has one) and\n"
    "    applies full black generation: K = 1 - max(R, G, B),\n"
    "    C = (1 - R - K) / (1 - K), likewise M and Y; --icc FILE separates\n"
    "    through Little CMS to a CMYK output profile; CMYK images are the inks\n"
    "    as they stand;\n"
    "  - three planes print K with C, M and Y: C' = 1 - (1 - C)(1 - K);\n"
    "  - one plane prints 1 - luminance (0.299 R + 0.587 G + 0.114 B);\n"
    "  - --icc none --dither bayer is the per-pixel formula and 8 x 8 Bayer\n"
    "    dither of earlier versions, bit for bit:\n"
    "    level = min(levels - 1, floor(ink * (levels - 1) + t(x, y))).\n"
    "Alpha is composited on white.  A page that cannot be printed ends the\n"
    "command with status 1 and no stream is written.\n"
    "\n"
    "With --planes, the images are already reduced: one grayscale image per\n"
    "input plane, in the configuration's plane order (see 'inkband configs'),\n"
    "page after page, with pixel value = level (PBM: 1 = ink).  The plane\n"
    "images that 'inkband render' writes are such images.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT    the stream file, or -\n"
    "  -c, --config NAME   configuration by name, key=N or job words (default\n"
    "                      F3: C, M 4 levels, Y, K 3 levels, 2 bits each)\n"
    "  --planes            the inputs are reduced planes, not pages\n"
    "  --icc FILE|none|default\n"
    "                      the CMYK output profile FILE, the built-in\n"
    "                      separation (default), or none: the formula\n"
    "                      without colour management\n"
    "  --intent perceptual|relative\n"
    "                      rendering intent of colour management (perceptual)\n"
    "  --dither bayer|blue-noise|error-diffusion\n"
    "                      halftoning (default bayer)\n"
    "  --curve FILE|INK=FILE[,INK=FILE...]\n"
    "                      ink curves: numbers 0 .. 1 at evenly spaced ink\n"
    "                      amounts from 0 to 1, for every plane or per ink\n"
    "  -j, --jobs N        worker threads (default: the cores)\n"
    "  --auto-mono         pages without colour go through the K-only\n"
    "                      configuration of the family (F1, T1: S1;\n"
    "                      F2, T2, T4: S2; F3, T3: S3), the others through -c\n"
    "  --mono-tolerance T  a pixel is gray when its R, G and B (C, M, Y) lie\n"
    "                      within T of each other, in 8-bit steps (default 2)\n"
    "  -q, --quiet         no progress and no summary on standard error\n"
    "  -h, --help\n";

// --curve FILE (every plane) or INK=FILE,...
std::vector<imaging::InkCurve> curvesFor(const std::string &curveText, const Configuration &config) {
    std::vector<imaging::InkCurve> curves(config.inputPlanes.size());
    if (curveText.find('=') == std::string::npos) {
        const Bytes text = readInput(curveText);
        const imaging::InkCurve curve = imaging::parseInkCurve(std::string(text.begin(), text.end()), curveText);
        std::fill(curves.begin(), curves.end(), curve);
        return curves;
    }
    size_t start = 0;
    while (start <= curveText.size()) {
        const size_t comma = std::min(curveText.find(',', start), curveText.size());
        const std::string item = curveText.substr(start, comma - start);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            throw UsageError("--curve item '" + item + "' is not INK=FILE");
        }
        const std::string ink = item.substr(0, eq), file = item.substr(eq + 1);
        size_t plane = 0;
        while (plane < config.inputPlanes.size() && std::string(1, config.inputPlanes[plane].letter) != ink) ++plane;
        if (plane == config.inputPlanes.size()) {
            throw UsageError("--curve: configuration " + config.name + " has no plane " + ink);
        }
        const Bytes text = readInput(file);
        curves[plane] = imaging::parseInkCurve(std::string(text.begin(), text.end()), file);
        start = comma + 1;
    }
    return curves;
}

struct Input {
    Image image;
    std::string name;
};

} // namespace

int runEncode(const Args &args) {
    Arguments parser(args);
    auto &helpOption = parser.option({"-h", "--help"}, false);
    auto &outputOption = parser.option({"-o", "--output"}, true);
    auto &configOption = parser.option({"-c", "--config"}, true);
    auto &planesOption = parser.option({"--planes"}, false);
    auto &quietOption = parser.option({"-q", "--quiet"}, false);
    auto &iccOption = parser.option({"--icc"}, true);
    auto &intentOption = parser.option({"--intent"}, true);
    auto &ditherOption = parser.option({"--dither"}, true);
    auto &curveOption = parser.option({"--curve"}, true);
    auto &jobsOption = parser.option({"-j", "--jobs"}, true);
    auto &monoOption = parser.option({"--auto-mono"}, false);
    auto &monoToleranceOption = parser.option({"--mono-tolerance"}, true);
    parser.parse();
    if (helpOption.seen) {
        std::fputs(help, stdout);
        return 0;
    }
    if (parser.operands().empty()) {
        throw UsageError("encode needs at least one INPUT");
    }
    if (!outputOption.seen) {
        throw UsageError("encode needs -o OUT (- for standard output)");
    }
    const Configuration config = findConfiguration(configOption.seen ? configOption.value : "F3");
    const bool quiet = quietOption.seen;
    ImagingOptions imaging;
    if (iccOption.seen && iccOption.value == "none") {
        imaging.profile = imaging::OutputProfile::none;
    } else if (iccOption.seen && iccOption.value != "default") {
        imaging.profile = imaging::OutputProfile::data;
        imaging.profileData = readInput(iccOption.value);
    }
    if (intentOption.seen) {
        if (intentOption.value == "perceptual") {
            imaging.intent = imaging::RenderingIntent::perceptual;
        } else if (intentOption.value == "relative" || intentOption.value == "relative-colorimetric") {
            imaging.intent = imaging::RenderingIntent::relativeColorimetric;
        } else {
            throw UsageError("unknown rendering intent '" + intentOption.value + "' (perceptual, relative)");
        }
    }
    if (ditherOption.seen) {
        if (ditherOption.value == "bayer") {
            imaging.dither = imaging::DitherMethod::bayer;
        } else if (ditherOption.value == "blue-noise") {
            imaging.dither = imaging::DitherMethod::blueNoise;
        } else if (ditherOption.value == "error-diffusion") {
            imaging.dither = imaging::DitherMethod::errorDiffusion;
        } else {
            throw UsageError("unknown dither '" + ditherOption.value + "' (bayer, blue-noise, error-diffusion)");
        }
    }
    if (curveOption.seen) {
        imaging.curves = curvesFor(curveOption.value, config);
    }
    if (jobsOption.seen) {
        imaging.threads = static_cast<int>(parseInteger(jobsOption.value, 1, 64, "--jobs"));
    }
    const int monoTolerance =
        monoToleranceOption.seen ? static_cast<int>(parseInteger(monoToleranceOption.value, 0, 255, "--mono-tolerance")) : 2;
    const Configuration mono = monoOption.seen ? monoConfigurationFor(config) : config;

    if (std::count(parser.operands().begin(), parser.operands().end(), "-") > 1) {
        throw UsageError("standard input can be read only once");
    }
    if (!planesOption.seen) {
        // Page by page: each image read a band of rows at a time straight
        // into its page stream; the stream is written once it is whole.
        OutputSpool spool(outputOption.value);
        std::optional<inkband::Job> job;
        const auto encodePage = [&](const ImageHeader &header, const RowSource &rows, const std::string &name) {
            if (!job) {
                job.emplace(pageParams(config, 1, header.width),
                            [&](const uint8_t *data, size_t n) { spool.write(data, n); });
            }
            bool asMono = false;
            if (monoOption.seen) {
                asMono = encodeImagePageAutoMono(*job, header, rows, config, mono, monoTolerance, imaging, name);
            } else {
                encodeImagePage(*job, header, rows, config, imaging, name);
            }
            if (!quiet) {
                const std::string note = !monoOption.seen ? ""
                                         : asMono         ? ", no colour: " + mono.name
                                                          : ", colour: " + config.name;
                std::fprintf(stderr, "inkband encode: page %d, %d lines%s\n", job->pages(), header.height,
                             note.c_str());
            }
        };
        for (const std::string &path : parser.operands()) {
            const std::string source = path == "-" ? "standard input" : path;
            // Standard input is read whole to look at its first bytes; files
            // are only peeked at.
            Bytes whole;
            const bool fromInput = path == "-";
            if (fromInput) {
                whole = readInput(path);
            }
            if (fromInput ? isRasterStream(whole) : fileIsRasterStream(path)) {
                // A PWG or CUPS raster: its pages through libcups.
                const std::vector<Image> images = readRasterImages(fromInput ? whole : readInput(path), source);
                for (size_t index = 0; index < images.size(); ++index) {
                    const Image &image = images[index];
                    const size_t rowSamples = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels());
                    int nextRow = 0;
                    const RowSource rows = [&](int count, void *out) {
                        const uint16_t *from = &image.samples[static_cast<size_t>(nextRow) * rowSamples];
                        const size_t n = static_cast<size_t>(count) * rowSamples;
                        if (image.maxval <= 255) {
                            std::copy(from, from + n, static_cast<uint8_t *>(out));
                        } else {
                            std::copy(from, from + n, static_cast<uint16_t *>(out));
                        }
                        nextRow += count;
                    };
                    encodePage(image, rows,
                               images.size() > 1 ? source + " (page " + std::to_string(index + 1) + ")" : source);
                }
                continue;
            }
            std::unique_ptr<ImageReader> reader = fromInput ? std::make_unique<ImageReader>(whole, source)
                                                            : std::make_unique<ImageReader>(path, source);
            ImageHeader header;
            for (int index = 1; reader->next(header); ++index) {
                const std::string name = index > 1 || path.empty() ? source + " (image " + std::to_string(index) + ")"
                                                                   : source;
                const RowSource rows = [&](int count, void *out) { reader->readRows(count, out); };
                encodePage(header, rows, name);
            }
        }
        spool.commit();
        if (!quiet) {
            std::fprintf(stderr, "inkband encode: %d pages, configuration %s, %zu bytes to %s\n", job->pages(),
                         config.name.c_str(), spool.size(),
                         outputOption.value == "-" ? "standard output" : outputOption.value.c_str());
        }
        return 0;
    }

    std::vector<Input> inputs;
    for (const std::string &path : parser.operands()) {
        const std::string source = path == "-" ? "standard input" : path;
        const Bytes bytes = readInput(path);
        std::vector<Image> images = isRasterStream(bytes) ? readRasterImages(bytes, source) : readImages(bytes, source);
        for (size_t i = 0; i < images.size(); ++i) {
            inputs.push_back({std::move(images[i]),
                              images.size() > 1 ? source + " (image " + std::to_string(i + 1) + ")" : source});
        }
    }

    std::vector<PagePlanes> pages;
    {
        const size_t perPage = config.inputPlanes.size();
        if (inputs.size() % perPage != 0) {
            throw Failure("configuration " + config.name + " takes " + std::to_string(perPage) +
                          " plane images per page; " + std::to_string(inputs.size()) + " images were given");
        }
        for (size_t first = 0; first < inputs.size(); first += perPage) {
            std::vector<const Image *> images;
            std::vector<std::string> names;
            for (size_t p = 0; p < perPage; ++p) {
                images.push_back(&inputs[first + p].image);
                names.push_back(inputs[first + p].name);
            }
            pages.push_back(planesFromImages(images, config, names));
        }
    }

    const bool terminal = standardErrorIsTerminal();
    ProgressFunction progress;
    if (!quiet) {
        progress = [terminal](int page, int pageCount, int line, int lines) {
            if (terminal) {
                std::fprintf(stderr, "\rinkband encode: page %d of %d, line %d of %d", page, pageCount, line, lines);
                if (line == lines) {
                    std::fputc('\n', stderr);
                }
            } else if (line == lines) {
                std::fprintf(stderr, "inkband encode: page %d of %d, %d lines\n", page, pageCount, lines);
            }
        };
    }
    const Bytes stream = encodeJob(config, pages, progress);
    writeOutput(outputOption.value, stream);
    if (!quiet) {
        std::fprintf(stderr, "inkband encode: %zu pages, configuration %s, %zu bytes to %s\n", pages.size(),
                     config.name.c_str(), stream.size(),
                     outputOption.value == "-" ? "standard output" : outputOption.value.c_str());
    }
    return 0;
}

} // namespace inkband::cli
