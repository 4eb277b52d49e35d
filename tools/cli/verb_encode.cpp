// inkband encode: images in, printer stream out.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "command_line.h"
#include "documents.h"
#include "job.h"
#include "output_spool.h"
#include "page_imaging.h"
#include "placement.h"
#include "raster_input.h"
#include "rasters.h"

namespace inkband::cli {
namespace {

// Resolves the encode options and sends the inputs down one of two paths to a single printer
// stream. declareEncode binds the command line to a shared EncodeOptions, and encode turns that
// into EncodeSettings before any input is opened. On the imaging path each document is pulled a
// band of rows at a time, through a PagePlacer where needed, into one Job whose bytes collect in
// an OutputSpool that is committed after the last page. On the --planes path the images are loaded
// whole, grouped into pages by plane order and encoded in memory before the output is written.
const VerbHelp help{
    "encode", "turn PDF, PostScript, text, JPEG, PNG, TIFF, PNM/PAM or CUPS/PWG raster documents into a printer stream",
    "Usage: inkband encode [options] INPUT... -o OUT",
    "Encodes documents into a printer stream, one job, and writes the stream\n"
    "(the returned segments, in order) to OUT ('-' for standard output).\n"
    "INPUT's format is found from its content ('-' reads standard input):\n"
    "  - PDF, rendered by Ghostscript (a child process) at the resolution,\n"
    "    fitted to --media when given; --pages picks pages; PostScript too;\n"
    "  - plain UTF-8 text, laid out by paps (a child process) on --media\n"
    "    (A4 without it), then rendered as PostScript;\n"
    "  - JPEG (libjpeg: gray, RGB, CMYK; EXIF orientation, ICC profile);\n"
    "  - PNG (libpng: its pHYs resolution and iCCP profile);\n"
    "  - TIFF (libtiff: strips or tiles, gray, RGB, CMYK, 8 or 16 bits);\n"
    "  - PNM (PBM, PGM, PPM) or PAM, which may hold several images;\n"
    "  - PWG, CUPS or Apple (URF) raster (libcups: 8- or 16-bit gray, black,\n"
    "    RGB or CMYK).\n"
    "Every reader hands over a band of rows at a time; what must be held\n"
    "whole (an image to turn, an interlaced PNG, a progressive JPEG) is\n"
    "held only within --memory-limit, else the document is refused.\n"
    "\n"
    "With --media every page is placed on the sheet at the resolution: turned\n"
    "(--orientation), scaled with a separable filter (--scaling, an image's own\n"
    "resolution or 72 ppi without one) and centred in the printable area\n"
    "(3 mm margins left and right, 5 mm top and bottom), as the printer\n"
    "application places them.  Without it each page keeps its pixel size.\n"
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
    "  - --icc none is the plain formula path: the fixed separation formula\n"
    "    per pixel, no colour management; with --dither bayer its 8 x 8 Bayer\n"
    "    dither, bit for bit:\n"
    "    level = min(levels - 1, floor(ink * (levels - 1) + t(x, y))).\n"
    "Alpha is composited on white.  A page that cannot be printed ends the\n"
    "command with status 1 and no stream is written.",
    "With --planes, the images are already reduced: one grayscale image per\n"
    "input plane, in the configuration's plane order (see 'inkband configs'),\n"
    "page after page, with pixel value = level (PBM: 1 = ink).  The plane\n"
    "images that 'inkband render' writes are such images.\n"};

// The keys are also the words the parser accepts for --intent, so a spelling added here becomes
// valid on the command line at once. Two spellings lead to the same colorimetric intent.
const std::map<std::string, imaging::RenderingIntent> intents = {
    {"perceptual", imaging::RenderingIntent::perceptual},
    {"relative", imaging::RenderingIntent::relativeColorimetric},
    {"relative-colorimetric", imaging::RenderingIntent::relativeColorimetric}};

// Serves both as the parser's list for --dither and as the lookup in imagingSettings; the default
// in EncodeOptions has to stay one of these keys.
const std::map<std::string, imaging::DitherMethod> dithers = {{"bayer", imaging::DitherMethod::bayer},
                                                              {"blue-noise", imaging::DitherMethod::blueNoise},
                                                              {"error-diffusion", imaging::DitherMethod::errorDiffusion}};

// The command line of encode, as given.
struct EncodeOptions {
    // Kept in command-line order, which is the page order and, with --planes, also decides which
    // plane an image becomes.
    std::vector<std::string> inputs;
    std::string output;
    std::string config = "F3";
    bool planes = false;
    std::string icc = "default";
    std::string intent = "perceptual";
    std::string dither = "bayer";
    std::string curve; // empty: no curves
    int jobs = 0;      // 0: the cores
    bool autoMono = false;
    // Used only together with --auto-mono, by the call that decides whether a page has colour.
    int monoTolerance = 2;
    bool quiet = false;
    std::string media;       // empty: each page at its own size
    std::string scaling = "auto";
    std::string orientation = "auto";
    int resolution = 0;      // 0: the configuration's
    std::string pages;       // of a PDF: N or N-M
    // The budget constant is in bytes, so it is shifted down to MiB here and documentSettings
    // shifts it back up; a fraction of a MiB would be lost on the way.
    long memoryLimit = static_cast<long>(defaultMemoryBudget >> 20); // MiB
};

// What the options come to.
struct EncodeSettings {
    Configuration config; // of every page; with --auto-mono of the colour pages
    // Without --auto-mono this is a copy of config, so it is filled in either case.
    Configuration mono;   // with --auto-mono: of the pages without colour
    ImagingOptions imaging;
    DocumentOptions document;
    // Being empty is what tells readInputPages to leave pages at their own pixel size.
    std::optional<Media> media;
    PlacementOptions placement;
};

// --curve FILE (every plane) or INK=FILE,...
std::vector<imaging::InkCurve> curvesFor(const std::string &curveText, const Configuration &config) {
    // One entry per input plane, in plane order. In the INK=FILE form, planes that are not named
    // keep this default-constructed curve.
    std::vector<imaging::InkCurve> curves(config.inputPlanes.size());
    // A single '=' anywhere selects the per-ink form, so a bare file name given for every plane
    // must not contain one.
    if (curveText.find('=') == std::string::npos) {
        const Bytes text = readInput(curveText);
        const imaging::InkCurve curve = imaging::parseInkCurve(std::string(text.begin(), text.end()), curveText);
        std::fill(curves.begin(), curves.end(), curve);
        return curves;
    }
    size_t start = 0;
    // The <= lets a trailing comma produce one more, empty item, which is then refused: for "K=a,"
    // the second round starts at 4, equal to the length. After a proper last item, comma is the
    // length, so start becomes one past it and the loop ends.
    while (start <= curveText.size()) {
        const size_t comma = std::min(curveText.find(',', start), curveText.size());
        const std::string item = curveText.substr(start, comma - start);
        // Splits at the first '=', so the file part may contain further '=' signs, but never a
        // comma, which has already ended the item.
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            throw UsageError("--curve item '" + item + "' is not INK=FILE");
        }
        const std::string ink = item.substr(0, eq), file = item.substr(eq + 1);
        // The ink must equal a plane's letter exactly, as one character in the same case; an empty
        // or longer ink runs to the end of the planes and is refused.
        size_t plane = 0;
        while (plane < config.inputPlanes.size() && std::string(1, config.inputPlanes[plane].letter) != ink) ++plane;
        if (plane == config.inputPlanes.size()) {
            throw UsageError("--curve: configuration " + config.name + " has no plane " + ink);
        }
        const Bytes text = readInput(file);
        // When the same ink is given twice, both files are read and the later curve replaces the
        // earlier one.
        curves[plane] = imaging::parseInkCurve(std::string(text.begin(), text.end()), file);
        start = comma + 1;
    }
    return curves;
}

// The configuration of -c and, with --auto-mono, the K-only one of its
// family for the pages without colour.
void chooseConfigurations(const EncodeOptions &options, EncodeSettings &settings) {
    // The base configuration has to be found first, because the K-only one is derived from it.
    settings.config = findConfiguration(options.config);
    settings.mono = options.autoMono ? monoConfigurationFor(settings.config) : settings.config;
}

// The imaging settings of --icc, --intent, --dither, --curve and --jobs;
// reads the profile and the curve files.
ImagingOptions imagingSettings(const EncodeOptions &options, const Configuration &config) {
    ImagingOptions imaging;
    // The words none and default win over files with those names; such a file can still be given
    // with a path, as in ./none. For default the profile member keeps its initial value.
    if (options.icc == "none") {
        imaging.profile = imaging::OutputProfile::none;
    } else if (options.icc != "default") {
        imaging.profile = imaging::OutputProfile::data;
        imaging.profileData = readInput(options.icc);
    }
    // at() throws for an unknown key; the parser's membership check on the same map keeps that
    // from happening with a parsed command line.
    imaging.intent = intents.at(options.intent);
    imaging.dither = dithers.at(options.dither);
    if (!options.curve.empty()) {
        imaging.curves = curvesFor(options.curve, config);
    }
    imaging.threads = options.jobs;
    return imaging;
}

// --media, --scaling, --orientation, --resolution, --pages and
// --memory-limit: how documents are read and placed.
void documentSettings(const EncodeOptions &options, EncodeSettings &settings) {
    DocumentOptions &document = settings.document;
    // Zero means the option was not given, since the parser accepts nothing below 72, and the
    // configuration's own resolution is used instead.
    document.resolution = options.resolution > 0 ? options.resolution : resolutionOf(settings.config);
    // Judged by the main configuration alone: with --auto-mono and a configuration of several
    // planes the reader is not asked for gray, so the colour test still sees the page's colours.
    document.gray = settings.config.inputPlanes.size() == 1;
    // MiB to bytes: 16 becomes 16,777,216. The cast comes before the shift so that the shift is
    // done in size_t.
    document.budget = static_cast<size_t>(options.memoryLimit) << 20;
    if (!options.media.empty()) {
        settings.media = parseMedia(options.media);
    }
    if (!options.pages.empty()) {
        // Three forms are told apart by the dash. "3" has none, so first and last are both 3; "3-"
        // ends at its dash, so last is 0 for an open end; "3-7" gives 3 and 7. The first page is
        // passed as the lower limit for the last, so a range cannot run backwards, and an explicit
        // page 0 is below the limit of 1.
        const size_t dash = options.pages.find('-');
        document.firstPage = static_cast<int>(parseInteger(options.pages.substr(0, dash), 1, 1'000'000, "--pages"));
        document.lastPage = dash == std::string::npos ? document.firstPage
                            : dash + 1 == options.pages.size()
                                ? 0
                                : static_cast<int>(parseInteger(options.pages.substr(dash + 1), document.firstPage, 1'000'000, "--pages"));
    }
    settings.placement.scaling = parseScaling(options.scaling);
    settings.placement.orientation = parseOrientation(options.orientation);
    // The placer gets the same byte limit as the reader, so the option governs turning a page as
    // well as reading it.
    settings.placement.budget = document.budget;
    // Comes after the media is parsed and the other document fields are filled; without --media
    // the document options stay as they are.
    if (settings.media) {
        renderOnto(document, settings.media->widthPoints(), settings.media->heightPoints());
    }
}

// Checks the inputs before any profile or curve file is read. The configurations must be chosen
// first, because the curves need the plane letters and the document settings need the plane count
// and resolution.
EncodeSettings settingsFrom(const EncodeOptions &options) {
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
        throw UsageError("standard input can be read only once");
    }
    EncodeSettings settings;
    chooseConfigurations(options, settings);
    settings.imaging = imagingSettings(options, settings.config);
    documentSettings(options, settings);
    return settings;
}

// The closing line on standard error: pages, configuration, bytes, where.
void reportWritten(const EncodeOptions &options, const Configuration &config, size_t pages, size_t bytes) {
    if (!options.quiet) {
        // Goes to standard error because standard output may be carrying the stream itself.
        std::fprintf(stderr, "inkband encode: %zu pages, configuration %s, %zu bytes to %s\n", pages,
                     config.name.c_str(), bytes, options.output == "-" ? "standard output" : options.output.c_str());
    }
}

// ---- the imaging pages ----------------------------------------------------

// Takes one image: its header, its rows, and its name for messages.
using PageTaker = std::function<void(const ImageHeader &header, const RowSource &rows, const std::string &name)>;

// The pages of one INPUT, each handed over as it is read, a band of rows at
// a time: placed on the media with --media, else at their own pixel size
// (turned as the document asks).
void readInputPages(const std::string &path, const EncodeOptions &options, const EncodeSettings &settings,
                    const PageTaker &take) {
    const std::string source = path == "-" ? "standard input" : path;
    const std::unique_ptr<DocumentReader> document = openDocument(path, source, settings.document);
    // The empty frame is only a placeholder: without media the placer is given a null pointer
    // instead of its address.
    const PageFrame frame = settings.media ? frameFor(*settings.media, settings.document.resolution) : PageFrame{};
    // Any explicit --orientation, even portrait, sends the page through the placer; only auto
    // allows the direct path below.
    const bool turnAsked = options.orientation != "auto";
    ImageHeader header;
    // next() fills the header and returns false when the document has no more pages. The first
    // page is named without a number, since at that point it is not known whether another follows;
    // later ones get "(page 2)" and so on.
    for (int index = 1; document->next(header); ++index) {
        const std::string name = index > 1 ? source + " (page " + std::to_string(index) + ")" : source;
        // Refers to the document by reference and reads from its current page, so the taker must
        // use the rows before it returns and must not keep the source.
        const RowSource rows = [&](int count, void *out) { document->readRows(count, out); };
        // Orientation 1 is upright in EXIF terms. Only a page that needs neither placing nor
        // turning skips the placer and goes through with the header it was read with.
        if (!settings.media && header.orientation == 1 && !turnAsked) {
            take(header, rows, name);
            continue;
        }
        PagePlacer placer(header, rows, settings.media ? &frame : nullptr, settings.placement, name);
        // The placer's header is passed on, not the document's, because placing or turning can
        // change the width and height that the encoder must work with.
        take(placer.header(), placer.rows(), name);
    }
}

// Page by page: each image read a band of rows at a time straight into its
// page stream; the stream is written once it is whole.
int encodeImagePages(const EncodeOptions &options, const EncodeSettings &settings) {
    const Configuration &config = settings.config;
    const Configuration &mono = settings.mono;
    const ImagingOptions &imaging = settings.imaging;
    const int monoTolerance = options.monoTolerance;
    // Declared before the job, so it is destroyed after it and the job's write callback never
    // outlives its target.
    OutputSpool spool(options.output);
    // Stays empty until the first page arrives, because the job's parameters need a page width.
    // That first width sets up the one job shared by all pages of all inputs.
    std::optional<inkband::Job> job;
    const auto encodePage = [&](const ImageHeader &header, const RowSource &rows, const std::string &name) {
        if (!job) {
            job.emplace(pageParams(config, 1, header.width), [&](const uint8_t *data, size_t n) { spool.write(data, n); });
        }
        bool asMono = false;
        if (options.autoMono) {
            // The return value says which of the two configurations was used for this page; here
            // it serves the progress note alone.
            asMono = encodeImagePageAutoMono(*job, header, rows, config, mono, monoTolerance, imaging, name);
        } else {
            encodeImagePage(*job, header, rows, config, imaging, name);
        }
        if (!options.quiet) {
            // Empty without --auto-mono. With -c F3, a page found to have no colour ends its line
            // in ", no colour: S3" and a coloured one in ", colour: F3".
            const std::string note = !options.autoMono ? ""
                                     : asMono          ? ", no colour: " + mono.name
                                                       : ", colour: " + config.name;
            std::fprintf(stderr, "inkband encode: page %d, %d lines%s\n", job->pages(), header.height, note.c_str());
        }
    };
    for (const std::string &path : options.inputs) {
        readInputPages(path, options, settings, encodePage);
    }
    // Reached only when every page of every input has been encoded; an exception from any of them
    // leaves this function before the commit.
    spool.commit();
    // The job is still empty when the inputs held no pages, hence the count of 0.
    reportWritten(options, config, job ? static_cast<size_t>(job->pages()) : 0, spool.size());
    return 0;
}

// ---- the planes path ------------------------------------------------------

struct Input {
    Image image;
    std::string name;
};

// Every image of every INPUT, whole, each with its name.
std::vector<Input> readPlaneImages(const std::vector<std::string> &paths) {
    std::vector<Input> inputs;
    for (const std::string &path : paths) {
        const std::string source = path == "-" ? "standard input" : path;
        // Read once into memory so that the format test and the reader share the same bytes;
        // standard input could not be read a second time.
        const Bytes bytes = readInput(path);
        std::vector<Image> images = isRasterStream(bytes) ? readRasterImages(bytes, source) : readImages(bytes, source);
        for (size_t i = 0; i < images.size(); ++i) {
            // The image is moved out, not copied. Unlike on the imaging path the number of images
            // is known here, so a file with several has even its first one numbered.
            inputs.push_back({std::move(images[i]),
                              images.size() > 1 ? source + " (image " + std::to_string(i + 1) + ")" : source});
        }
    }
    return inputs;
}

// The images taken as the configuration's planes, page after page.
std::vector<PagePlanes> pagesOfPlanes(const std::vector<Input> &inputs, const Configuration &config) {
    const size_t perPage = config.inputPlanes.size();
    // Only whole pages are accepted. With the four planes of F3, 8 images make 2 pages, while 6
    // leave a remainder of 2 and are refused. The count runs over all inputs together, so one
    // page's planes may come from several files. No images at all pass the test and give no pages.
    if (inputs.size() % perPage != 0) {
        throw Failure("configuration " + config.name + " takes " + std::to_string(perPage) +
                      " plane images per page; " + std::to_string(inputs.size()) + " images were given");
    }
    std::vector<PagePlanes> pages;
    for (size_t first = 0; first < inputs.size(); first += perPage) {
        std::vector<const Image *> images;
        std::vector<std::string> names;
        for (size_t p = 0; p < perPage; ++p) {
            // These pointers lead into inputs, which is const and does not move its elements while
            // the page is built. Plane p of the second page of four is inputs[4 + p].
            images.push_back(&inputs[first + p].image);
            names.push_back(inputs[first + p].name);
        }
        pages.push_back(planesFromImages(images, config, names));
    }
    return pages;
}

// Progress on standard error: a line kept up to date on a terminal, a line
// per page elsewhere; nothing when quiet.
ProgressFunction progressOnStandardError(bool quiet) {
    if (quiet) {
        // An empty function object means no progress; it must be tested before it is called.
        return {};
    }
    const bool terminal = standardErrorIsTerminal();
    // Captures the flag by value because the function is called after this one has returned.
    return [terminal](int page, int pageCount, int line, int lines) {
        if (terminal) {
            // The carriage return overwrites the previous state of the same line; the newline
            // follows only at the page's last line, so each page leaves one finished line behind.
            std::fprintf(stderr, "\rinkband encode: page %d of %d, line %d of %d", page, pageCount, line, lines);
            if (line == lines) {
                std::fputc('\n', stderr);
            }
        } else if (line == lines) {
            std::fprintf(stderr, "inkband encode: page %d of %d, %d lines\n", page, pageCount, lines);
        }
    };
}

// Takes nothing but the configuration from the settings: curves, dithering, media and scaling have
// no effect on planes that are already reduced. Every image stays in memory until the job is
// encoded, and the output is written only after that has succeeded.
int encodePlanePages(const EncodeOptions &options, const EncodeSettings &settings) {
    const Configuration &config = settings.config;
    const std::vector<Input> inputs = readPlaneImages(options.inputs);
    const std::vector<PagePlanes> pages = pagesOfPlanes(inputs, config);
    const Bytes stream = encodeJob(config, pages, progressOnStandardError(options.quiet));
    writeOutput(options.output, stream);
    reportWritten(options, config, pages.size(), stream.size());
    return 0;
}

// Settling the settings first means a wrong option or an unreadable profile stops the command
// before any document is opened.
int encode(const EncodeOptions &options) {
    const EncodeSettings settings = settingsFrom(options);
    return options.planes ? encodePlanePages(options, settings) : encodeImagePages(options, settings);
}

} // namespace

VerbRun declareEncode(CLI::App &tool) {
    // The parser keeps references to these fields and fills them after this function has returned,
    // so they live on the heap, owned by the returned callback.
    const auto options = std::make_shared<EncodeOptions>();
    CLI::App &verb = addVerb(tool, help);
    verb.add_option("INPUT", options->inputs, "the images, or - for standard input")->type_name("")->required();
    addOutput(verb, options->output, "OUT", "the stream file, or -")->required();
    addConfig(verb, options->config, false,
              "configuration by name, key=N or job words (default\n"
              "F3: C, M 4 levels, Y, K 3 levels, 2 bits each)");
    verb.add_flag("--planes", options->planes, "the inputs are reduced planes, not pages");
    verb.add_option("--icc", options->icc,
                    "the CMYK output profile FILE, the built-in\n"
                    "separation (default), or none: the plain formula\n"
                    "path, without colour management")
        ->type_name("FILE|none|default")
        ->check((CLI::IsMember({"none", "default"}) | CLI::ExistingFile).description(""));
    verb.add_option("--intent", options->intent, "rendering intent of colour management")
        ->capture_default_str()
        ->type_name("INTENT")
        ->check(CLI::IsMember(intents));
    verb.add_option("--dither", options->dither, "halftoning")
        ->capture_default_str()
        ->type_name("METHOD")
        ->check(CLI::IsMember(dithers));
    verb.add_option("--curve", options->curve,
                    "ink curves: numbers 0 .. 1 at evenly spaced ink\n"
                    "amounts from 0 to 1, for every plane or per ink")
        ->type_name("FILE|INK=FILE[,INK=FILE...]");
    // The range applies to a given value only; the default 0 remains possible by leaving the
    // option out.
    verb.add_option("-j,--jobs", options->jobs, "worker threads (default: the cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 64));
    verb.add_flag("--auto-mono", options->autoMono,
                  "pages without colour go through the K-only\n"
                  "configuration of the family (F1, T1: S1;\n"
                  "F2, T2, T4: S2; F3, T3: S3), the others through -c");
    verb.add_option("--mono-tolerance", options->monoTolerance,
                    "a pixel is gray when its R, G and B (C, M, Y) lie\n"
                    "within T of each other, in 8-bit steps")
        ->capture_default_str()
        ->type_name("T")
        ->check(CLI::Range(0, 255));
    // Has no check here; the text is parsed in documentSettings, after the command line has been
    // accepted.
    verb.add_option("--media", options->media,
                    "place every page on this sheet: A4, Letter, Legal,\n"
                    "A3 or WxHmm, WxHin (default: each page at its own\n"
                    "pixel size)")
        ->type_name("SIZE");
    verb.add_option("--scaling", options->scaling,
                    "with --media, as IPP print-scaling: auto (fit when\n"
                    "too big, else the image's own size), fit, fill\n"
                    "(cover the sheet), none (own size)")
        ->capture_default_str()
        ->type_name("HOW")
        ->check(CLI::IsMember({"auto", "auto-fit", "fit", "fill", "none"}));
    verb.add_option("--orientation", options->orientation,
                    "as IPP orientation-requested: auto (a landscape\n"
                    "page turns onto portrait media), portrait,\n"
                    "landscape, reverse-landscape, reverse-portrait")
        ->capture_default_str()
        ->type_name("HOW")
        ->check(CLI::IsMember({"auto", "portrait", "landscape", "reverse-landscape", "reverse-portrait"}));
    verb.add_option("--resolution", options->resolution,
                    "dots per inch of the page (default: the\n"
                    "configuration's, 300, 600 or 1200)")
        ->type_name("DPI")
        ->check(CLI::Range(72, 2400));
    verb.add_option("--pages", options->pages, "the pages of a PDF: N, N-M or N-")->type_name("RANGE");
    // The limits are long literals to match the option's type. The upper one, 1,048,576 MiB, is 2
    // to the power 40 bytes after conversion.
    verb.add_option("--memory-limit", options->memoryLimit,
                    "MiB a reader may hold beyond its bands (an image\n"
                    "turned or interlaced); larger documents are refused")
        ->capture_default_str()
        ->type_name("MIB")
        ->check(CLI::Range(16L, 1L << 20));
    addQuiet(verb, options->quiet, "no progress and no summary on standard error");
    return [options] { return encode(*options); };
}

} // namespace inkband::cli
