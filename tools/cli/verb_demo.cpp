// inkband demo: draws the test page, encodes it, and renders it back from
// the stream.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "command_line.h"
#include "job.h"
#include "render.h"
#include "testpage.h"

namespace inkband::cli {
namespace {

// Runs the whole path from image to stream and back: demo() draws a page, separates and encodes
// it, writes the stream, decodes it again and writes a PNG rendered from the decoded page. The
// preview therefore shows what the stream holds, not the drawn image. declareDemo ties the command
// line to the DemoOptions that demo() later receives.
const VerbHelp help{
    "demo", "draw a test page, encode it to demo.prn, render demo-preview.png", "Usage: inkband demo [options]",
    "Draws the built-in test page (text, gradients, colour patches, fine\n"
    "lines), separates and dithers it as 'inkband encode' does, encodes it\n"
    "through the library into DIR/demo.prn, decodes that stream again and\n"
    "renders DIR/demo-preview.png from it."};

struct DemoOptions {
    std::string output = ".";
    std::string config = "F3";
    int width = 1024;
    int height = 724;
    bool quiet = false;
};

int demo(const DemoOptions &options) {
    const Configuration config = findConfiguration(options.config);
    const int width = options.width;
    const int height = options.height;
    const std::filesystem::path dir = options.output;
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, so it can be raised as a
    // Failure that names the folder. A folder that already exists is no error.
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw Failure("cannot create " + dir.string() + ": " + error.message());
    }
    const bool quiet = options.quiet;

    const Image page = drawTestPage(width, height);
    // The list holds a single page, which is why the decoded stream must also have exactly one.
    const Bytes stream = encodeJob(config, {separate(page, config)});
    const std::string streamPath = (dir / "demo.prn").string();
    writeOutput(streamPath, stream);

    // Decodes the bytes in memory, not the file. As demo.prn is written first, it stays on disk
    // for inspection if decoding fails.
    const decode::DecodeResult decoded = decode::decodeStream(stream.data(), stream.size());
    if (!decoded.ok) {
        throw Failure("the library's stream does not decode: " + offsetText(decoded.errorOffset) + ": " +
                      decoded.error);
    }
    if (decoded.pages.size() != 1) {
        throw Failure("the library's stream holds " + std::to_string(decoded.pages.size()) + " pages, not 1");
    }
    RenderedPage rendered = renderPage(decoded.pages[0], config, width);
    // Fits the preview to the exact page size at 3 bytes per pixel: missing rows are filled with
    // white (255), surplus ones dropped. The default 1024 x 724 page needs 2,224,128 bytes. The
    // casts come before the multiplication because the largest page allowed, 32767 x 100000, would
    // overflow an int.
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

} // namespace

VerbRun declareDemo(CLI::App &tool) {
    const auto options = std::make_shared<DemoOptions>();
    CLI::App &verb = addVerb(tool, help);
    addOutput(verb, options->output, "DIR", "where the files go (default: the current folder)");
    addConfig(verb, options->config, false, "configuration (see 'inkband configs')")->capture_default_str();
    // Both limits are inclusive and checked while parsing, so demo() does not test the sizes
    // again.
    verb.add_option("--width", options->width, "page width in pixels")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(64, 32767));
    verb.add_option("--height", options->height, "page height in pixels")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(64, 100000));
    addQuiet(verb, options->quiet);
    return [options] { return demo(*options); };
}

} // namespace inkband::cli
