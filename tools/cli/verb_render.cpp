// inkband render: pages of a stream back as plane images and a preview.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "command_line.h"
#include "images.h"
#include "placement.h"
#include "render.h"

namespace inkband::cli {
namespace {

const VerbHelp help{
    "render", "turn a stream back into plane images and a colour preview", "Usage: inkband render [options] FILE -o DIR",
    "Decodes the printer stream FILE ('-' for standard input) and writes, per\n"
    "page N (001, 002, ...):\n"
    "  DIR/page-N-P.png        one per plane P of the stream (C, M, Y, K; C2,\n"
    "                          M2, Y2 for the second set of the six-plane\n"
    "                          layout): a gray PNG at the plane's bits per\n"
    "                          pixel whose pixel values are the levels sent\n"
    "  DIR/page-N-in-P.png     six-plane layout only: the three input planes\n"
    "                          (levels 0 .. 7) found back from the first set\n"
    "  DIR/page-N-preview.png  a colour preview of all planes together\n"
    "With -o - only the preview of one page (--page, default 1) goes to\n"
    "standard output.\n"
    "\n"
    "The stream carries neither bits per pixel nor levels nor the page's\n"
    "size.  Each page is read under the configuration its bytes fit best\n"
    "(its plane set, the values its planes hold, how its planes' line\n"
    "lengths agree); when others fit too, a line on standard error names\n"
    "them all, and --config chooses.  Each image covers the whole sheet,\n"
    "margins included: the common sheet (A6 .. A3, Letter, Legal, 4 x 6 in,\n"
    "5 x 7 in) closest to the ink's width that holds the ink, at the\n"
    "resolution the configuration prints at (300 dpi for S3, T3, F3; 1200\n"
    "for S1, T1, F1; else 600) when a sheet holds the ink there and the\n"
    "configuration was given or the only one to fit, as the\n"
    "stream does not say it; --width and --height give it,\n"
    "and --crop keeps the inked part only."};

std::string pageName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03zu", index + 1);
    return name;
}

RenderedPage fitHeight(RenderedPage page, int height) {
    if (height <= 0) {
        return page;
    }
    const size_t size = static_cast<size_t>(page.width) * static_cast<size_t>(height);
    for (PlaneRaster &plane : page.outputPlanes) {
        plane.values.resize(size, 0);
        plane.height = height;
    }
    for (PlaneRaster &plane : page.inputPlanes) {
        plane.values.resize(size, 0);
        plane.height = height;
    }
    page.preview.resize(size * 3, 255);
    page.height = height;
    return page;
}

} // namespace

namespace {

struct RenderOptions {
    std::string path;
    std::string output;  // a folder, or "-"
    std::string configs; // --config, or empty
    int width = 0;       // 0: the page's (or with crop its widest line)
    int height = 0;      // 0: the page's (or with crop the lines up to the last band sent)
    bool crop = false;   // the ink's bounding box from the page's top left corner, not the sheet
    long onlyPage = 0;   // 0: every page
    bool lenient = false;
    bool quiet = false;
    bool toStandardOutput() const { return output == "-"; }
};

// A rendered page into the folder: one PNG per output plane, in the
// six-plane layout one per input plane too, and the preview.
void writePageFiles(const RenderedPage &page, const Configuration &config, const std::string &base) {
    for (size_t p = 0; p < page.outputPlanes.size(); ++p) {
        writeOutput(base + "-" + planeFileName(page.outputLetters[p]) + ".png",
                    writeGrayPng(page.width, page.height, page.outputBits[p], page.outputPlanes[p].values));
    }
    if (config.planeMode == 4) {
        for (size_t p = 0; p < page.inputPlanes.size(); ++p) {
            writeOutput(base + "-in-" + std::string(1, config.inputPlanes[p].letter) + ".png",
                        writeGrayPng(page.width, page.height, 4, page.inputPlanes[p].values));
        }
    }
    writeOutput(base + "-preview.png", writeRgbPng(page.width, page.height, page.preview));
}

int render(const RenderOptions &options) {
    decode::DecodeOptions decoding;
    decoding.strict = !options.lenient;
    const decode::DecodeResult result = decodeFile(options.path, decoding);
    const std::vector<ConfigurationChoice> choices = chooseConfigurations(options.configs, result);
    if (!options.quiet) {
        for (const std::string &line : choiceLines(choices, false)) {
            std::fprintf(stderr, "inkband render: %s\n", line.c_str());
        }
    }
    const std::vector<Configuration> configs = configurationsOf(choices);
    if (options.onlyPage > static_cast<long>(result.pages.size())) {
        throw Failure("the stream has " + std::to_string(result.pages.size()) + " pages, not " +
                      std::to_string(options.onlyPage));
    }

    const bool toStandardOutput = options.toStandardOutput();
    const std::filesystem::path dir = options.output;
    if (!toStandardOutput) {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error) {
            throw Failure("cannot create " + dir.string() + ": " + error.message());
        }
    }
    for (size_t index = 0; index < result.pages.size(); ++index) {
        const bool selected = options.onlyPage ? static_cast<long>(index) + 1 == options.onlyPage
                                               : (!toStandardOutput || index == 0);
        if (!selected) {
            continue;
        }
        const Configuration &config = configs[index];
        // The sheet that holds the ink, unless cropped or given.
        PageSize size{options.width, options.height, ""};
        if (!options.crop && (size.width == 0 || size.height == 0)) {
            const PageSize ink = inkExtent(result.pages[index], config);
            // A configuration that was only one of several guesses says
            // nothing of the resolution.
            const int resolution = choices[index].ambiguous() ? 0 : frontend::resolutionOf(config);
            const PageSize sheet = sheetFor(std::max(ink.width, size.width), std::max(ink.height, size.height), resolution);
            size.sheet = sheet.sheet;
            size.width = size.width != 0 ? size.width : sheet.width;
            size.height = size.height != 0 ? size.height : sheet.height;
        }
        const RenderedPage page = fitHeight(renderPage(result.pages[index], config, size.width), size.height);
        if (page.width == 0 || page.height == 0) {
            if (toStandardOutput) {
                throw Failure("page " + std::to_string(index + 1) + " sends no band: nothing to render");
            }
            if (!options.quiet) {
                std::fprintf(stderr, "inkband render: page %zu sends no band: nothing to render\n", index + 1);
            }
            continue;
        }
        if (toStandardOutput) {
            writeOutput("-", writeRgbPng(page.width, page.height, page.preview));
            return 0;
        }
        const std::string base = (dir / pageName(index)).string();
        writePageFiles(page, config, base);
        if (!options.quiet) {
            std::fprintf(stderr, "inkband render: page %zu: %d x %d pixels%s%s%s, %s-*.png\n", index + 1, page.width,
                         page.height, size.sheet.empty() ? "" : " (", size.sheet.c_str(),
                         size.sheet.empty() ? "" : ", the common sheet closest to the ink)", base.c_str());
        }
    }
    if (toStandardOutput) {
        throw Failure("the stream has no page to render");
    }
    return 0;
}

} // namespace

VerbRun declareRender(CLI::App &tool) {
    const auto options = std::make_shared<RenderOptions>();
    CLI::App &verb = addVerb(tool, help);
    verb.add_option("FILE", options->path, "the stream, or - for standard input")->type_name("")->required();
    addOutput(verb, options->output, "DIR", "where the images go (created if missing), or -")->required();
    addConfig(verb, options->configs, true,
              "the configuration of every page (see 'inkband\n"
              "configs'), or NAME/NAME/... one per page, the last\n"
              "for the pages after it; by default each page's own,\n"
              "chosen from what its bytes allow (see above)");
    verb.add_option("--width", options->width,
                    "pixels per line; default: the sheet's (with --crop\n"
                    "the page's widest decoded line)")
        ->type_name("N")
        ->check(CLI::Range(1, 32767));
    verb.add_option("--height", options->height,
                    "lines per page; default: the sheet's (with --crop up\n"
                    "to the last band sent)")
        ->type_name("N")
        ->check(CLI::Range(1, 1 << 20));
    verb.add_flag("--crop", options->crop,
                  "draw only the inked part: from the top left corner to\n"
                  "the widest line and the last band sent");
    verb.add_option("--page", options->onlyPage, "only page N")->type_name("N")->check(CLI::Range(1L, 1L << 30));
    addLenient(verb, options->lenient);
    addQuiet(verb, options->quiet);
    return [options] { return render(*options); };
}

} // namespace inkband::cli
