// inkband render: pages of a stream back as plane images and a preview.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "images.h"
#include "render.h"
#include "verbs.h"

namespace inkband::cli {
namespace {

const char help[] =
    "Usage: inkband render [options] FILE -o DIR\n"
    "\n"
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
    "The stream carries neither bits per pixel nor line widths:\n"
    "  --config NAME   the configuration of every page (see 'inkband configs'),\n"
    "                  or NAME/NAME/... one per page, the last for the pages\n"
    "                  after it; by default each page's own, guessed from the\n"
    "                  planes it announces: CMY T3, CMYK F3, K S3, six planes X1\n"
    "  --width N       pixels per line; default: the page's widest decoded line\n"
    "  --height N      lines per page; default: up to the last band sent (blank\n"
    "                  bands at the end of a page are not sent)\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR   where the images go (created if missing), or -\n"
    "  --page N           only page N\n"
    "  --lenient          accept what the decoder can still make sense of\n"
    "  -q, --quiet        no messages\n"
    "  -h, --help\n";

std::string pageName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03zu", index + 1);
    return name;
}

std::string lettersText(const std::vector<uint8_t> &letters) {
    std::string text;
    for (uint8_t letter : letters) {
        text += decode::planeName(letter);
    }
    return text;
}

// The richest plane set of the stream.
std::vector<uint8_t> streamPlanes(const decode::DecodeResult &result) {
    std::vector<uint8_t> letters;
    for (const decode::DecodedPage &page : result.pages) {
        if (page.planeLetters.size() > letters.size()) {
            letters = page.planeLetters;
        }
    }
    return letters;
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

std::vector<Configuration> configurationList(const std::string &option) {
    std::vector<Configuration> list;
    size_t start = 0;
    for (;;) {
        const size_t comma = option.find('/', start);
        list.push_back(findConfiguration(option.substr(start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos) {
            return list;
        }
        start = comma + 1;
    }
}

std::vector<Configuration> configurationsForPages(const std::string &option, const decode::DecodeResult &result,
                                                  bool quiet, const char *verb) {
    if (!option.empty()) {
        const std::vector<Configuration> list = configurationList(option);
        std::vector<Configuration> configs;
        for (size_t index = 0; index < result.pages.size(); ++index) {
            configs.push_back(list[std::min(index, list.size() - 1)]);
        }
        return configs;
    }
    const std::vector<uint8_t> richest = streamPlanes(result);
    const Configuration fallback = guessConfiguration(richest);
    std::vector<Configuration> configs;
    bool mixed = false;
    for (const decode::DecodedPage &page : result.pages) {
        configs.push_back(page.planeLetters.empty() ? fallback : guessConfiguration(page.planeLetters));
        mixed = mixed || configs.back().name != fallback.name;
    }
    if (quiet || richest.empty()) {
        return configs;
    }
    if (!mixed) {
        std::fprintf(stderr, "inkband %s: planes %s, taking configuration %s (give --config to choose)\n", verb,
                     lettersText(richest).c_str(), fallback.name.c_str());
        return configs;
    }
    for (size_t index = 0; index < configs.size(); ++index) {
        if (!result.pages[index].planeLetters.empty()) {
            std::fprintf(stderr, "inkband %s: page %zu: planes %s, taking configuration %s (give --config to choose)\n",
                         verb, index + 1, lettersText(result.pages[index].planeLetters).c_str(),
                         configs[index].name.c_str());
        }
    }
    return configs;
}

namespace {

struct RenderOptions {
    std::string path;
    std::string output;          // a folder, or "-"
    std::string configs;         // --config, or empty
    int width = 0;               // 0: each page's widest line
    int height = 0;              // 0: the lines up to the last band sent
    long onlyPage = 0;           // 0: every page
    bool lenient = false;
    bool quiet = false;
    bool help = false;
    bool toStandardOutput() const { return output == "-"; }
};

RenderOptions parseRenderOptions(const Args &args) {
    Arguments parser(args);
    auto &helpOption = parser.option({"-h", "--help"}, false);
    auto &outputOption = parser.option({"-o", "--output"}, true);
    auto &configOption = parser.option({"-c", "--config"}, true);
    auto &widthOption = parser.option({"--width"}, true);
    auto &heightOption = parser.option({"--height"}, true);
    auto &pageOption = parser.option({"--page"}, true);
    auto &lenientOption = parser.option({"--lenient"}, false);
    auto &quietOption = parser.option({"-q", "--quiet"}, false);
    parser.parse();
    RenderOptions options;
    options.help = helpOption.seen;
    if (options.help) {
        return options;
    }
    if (parser.operands().size() != 1) {
        throw UsageError("render takes one FILE");
    }
    if (!outputOption.seen) {
        throw UsageError("render needs -o DIR (or -o - for one preview on standard output)");
    }
    options.path = parser.operands()[0];
    options.output = outputOption.value;
    options.width = widthOption.seen ? static_cast<int>(parseInteger(widthOption.value, 1, 32767, "--width")) : 0;
    options.height =
        heightOption.seen ? static_cast<int>(parseInteger(heightOption.value, 1, 1 << 20, "--height")) : 0;
    options.onlyPage = pageOption.seen ? parseInteger(pageOption.value, 1, 1 << 30, "--page") : 0;
    if (configOption.seen) {
        options.configs = configOption.value;
        (void)configurationList(options.configs); // a usage error before any reading
    }
    options.lenient = lenientOption.seen;
    options.quiet = quietOption.seen;
    return options;
}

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

} // namespace

int runRender(const Args &args) {
    const RenderOptions options = parseRenderOptions(args);
    if (options.help) {
        std::fputs(help, stdout);
        return 0;
    }
    decode::DecodeOptions decoding;
    decoding.strict = !options.lenient;
    const decode::DecodeResult result = decodeFile(options.path, decoding);
    const std::vector<Configuration> configs = configurationsForPages(options.configs, result, options.quiet, "render");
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
        const RenderedPage page = fitHeight(renderPage(result.pages[index], config, options.width), options.height);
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
            std::fprintf(stderr, "inkband render: page %zu: %d x %d pixels, %s-*.png\n", index + 1, page.width,
                         page.height, base.c_str());
        }
    }
    if (toStandardOutput) {
        throw Failure("the stream has no page to render");
    }
    return 0;
}

} // namespace inkband::cli
