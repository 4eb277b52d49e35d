// inkband demo: draws the test page, encodes it, and renders it back from
// the stream.
#include <cstdio>
#include <filesystem>

#include "job.h"
#include "render.h"
#include "testpage.h"
#include "verbs.h"

namespace inkband::cli {
namespace {

const char help[] =
    "Usage: inkband demo [options]\n"
    "\n"
    "Draws the built-in test page (text, gradients, colour patches, fine\n"
    "lines), separates and dithers it as 'inkband encode' does, encodes it\n"
    "through the library into DIR/demo.prn, decodes that stream again and\n"
    "renders DIR/demo-preview.png from it.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR    where the files go (default: the current folder)\n"
    "  -c, --config NAME   configuration (default F3; see 'inkband configs')\n"
    "  --width N           page width in pixels (default 1024)\n"
    "  --height N          page height in pixels (default 724)\n"
    "  -q, --quiet         no messages\n"
    "  -h, --help\n";

} // namespace

int runDemo(const Args &args) {
    Arguments parser(args);
    auto &helpOption = parser.option({"-h", "--help"}, false);
    auto &outputOption = parser.option({"-o", "--output"}, true);
    auto &configOption = parser.option({"-c", "--config"}, true);
    auto &widthOption = parser.option({"--width"}, true);
    auto &heightOption = parser.option({"--height"}, true);
    auto &quietOption = parser.option({"-q", "--quiet"}, false);
    parser.parse();
    if (helpOption.seen) {
        std::fputs(help, stdout);
        return 0;
    }
    if (!parser.operands().empty()) {
        throw UsageError("demo takes no operands");
    }
    const Configuration config = findConfiguration(configOption.seen ? configOption.value : "F3");
    const int width = widthOption.seen ? static_cast<int>(parseInteger(widthOption.value, 64, 32767, "--width")) : 1024;
    const int height =
        heightOption.seen ? static_cast<int>(parseInteger(heightOption.value, 64, 100000, "--height")) : 724;
    const std::filesystem::path dir = outputOption.seen ? outputOption.value : ".";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw Failure("cannot create " + dir.string() + ": " + error.message());
    }
    const bool quiet = quietOption.seen;

    const Image page = drawTestPage(width, height);
    const Bytes stream = encodeJob(config, {separate(page, config)});
    const std::string streamPath = (dir / "demo.prn").string();
    writeOutput(streamPath, stream);

    const decode::DecodeResult decoded = decode::decodeStream(stream.data(), stream.size());
    if (!decoded.ok) {
        throw Failure("the library's stream does not decode: " + offsetText(decoded.errorOffset) + ": " +
                      decoded.error);
    }
    if (decoded.pages.size() != 1) {
        throw Failure("the library's stream holds " + std::to_string(decoded.pages.size()) + " pages, not 1");
    }
    RenderedPage rendered = renderPage(decoded.pages[0], config, width);
    rendered.preview.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 255);
    const std::string previewPath = (dir / "demo-preview.png").string();
    writeOutput(previewPath, writeRgbPng(width, height, rendered.preview));
    if (!quiet) {
        std::fprintf(stderr,
                     "inkband demo: test page %d x %d, configuration %s (%s)\n"
                     "  %s: %zu bytes, %zu commands, %lld bands sent, %lld skipped\n"
                     "  %s: rendered back from the stream\n",
                     width, height, config.name.c_str(), config.layout.c_str(), streamPath.c_str(), stream.size(),
                     decoded.commands.size(), static_cast<long long>(decoded.pages[0].bandsSent),
                     static_cast<long long>(decoded.pages[0].bandsSkipped), previewPath.c_str());
    }
    return 0;
}

} // namespace inkband::cli
