// inkband render: pages of a stream back as plane images and a preview.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "command_line.h"
#include "images.h"
#include "output_spool.h"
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

// The index counts from 0 and the name from 1: index 0 gives page-001, index 41 page-042. The
// width of 3 is a minimum, so index 999 gives page-1000, which no longer sorts after page-999 by
// name.
std::string pageName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03zu", index + 1);
    return name;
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
    long memoryLimit = 1024; // MiB of one page's decoded lines
    bool lenient = false;
    bool quiet = false;
    bool toStandardOutput() const { return output == "-"; }
};

// The rows of a page rebuilt a band at a time, each band going into the
// page's PNGs as it is made: the page is never held as images, only its
// decoded lines.  The files are those renderPage() and the whole-image PNG
// writers make, byte for byte.
class BandedPage {
public:
    BandedPage(const decode::DecodedPage &page, const Configuration &config, int width, int height)
        : page_(page), config_(config), width_(width), height_(height) {}

    // One PNG per output plane, in the six-plane layout one per input plane
    // too, and the preview; or the preview alone into `preview`.
    void write(const std::string &base, const std::string &preview) {
        std::vector<std::unique_ptr<OutputSpool>> files;
        std::vector<std::unique_ptr<PngRowWriter>> pngs;
        const auto open = [&](const std::string &path, int bits) {
            files.push_back(std::make_unique<OutputSpool>(path));
            OutputSpool *file = files.back().get();
            pngs.push_back(std::make_unique<PngRowWriter>(
                width_, height_, bits, [file](const uint8_t *data, size_t length) { file->write(data, length); }));
        };
        const size_t planes = config_.outputLetters.size();
        const bool six = config_.planeMode == 4;
        if (preview.empty()) {
            for (size_t p = 0; p < planes; ++p) {
                open(base + "-" + planeFileName(config_.outputLetters[p]) + ".png", bitsOf(p));
            }
            if (six) {
                for (size_t p = 0; p < 3; ++p) {
                    open(base + "-in-" + std::string(1, config_.inputPlanes[p].letter) + ".png", 4);
                }
            }
        }
        open(preview.empty() ? base + "-preview.png" : preview, 0);

        const uint8_t *inverse = sixPlaneInverse();
        std::vector<PlaneRaster> band(planes);
        for (int y = 0; y < height_; y += bandRows) {
            const int rows = std::min(bandRows, height_ - y);
            for (size_t p = 0; p < planes; ++p) {
                fill(band[p], p, y, rows);
            }
            size_t next = 0;
            if (preview.empty()) {
                for (size_t p = 0; p < planes; ++p) {
                    pngs[next++]->writeRows(band[p].values.data(), rows);
                }
                if (six) {
                    for (size_t p = 0; p < 3; ++p) {
                        std::vector<uint8_t> input = band[p].values;
                        for (uint8_t &value : input) {
                            value = inverse[value & 15];
                        }
                        pngs[next++]->writeRows(input.data(), rows);
                    }
                }
            }
            pngs[next]->writeRows(previewOf(band, config_).data(), rows);
        }
        for (const auto &png : pngs) {
            png->finish();
        }
        for (const auto &file : files) {
            file->commit();
        }
    }

private:
    static constexpr int bandRows = 64;

    int bitsOf(size_t plane) const { return config_.planeMode == 4 ? 4 : config_.inputPlanes[plane].bits; }

    // Each input level back from its first-set value (nearest value when
    // the stream holds one that the remap never gives).
    static const uint8_t *sixPlaneInverse() {
        static const auto table = [] {
            std::array<uint8_t, 16> inverse{};
            for (int value = 0; value < 16; ++value) {
                int best = 0;
                for (int level = 1; level < 8; ++level) {
                    if (std::abs(inkband::sixPlaneFirstSet[level] - value) <
                        std::abs(inkband::sixPlaneFirstSet[best] - value)) {
                        best = level;
                    }
                }
                inverse[static_cast<size_t>(value)] = static_cast<uint8_t>(best);
            }
            return inverse;
        }();
        return table.data();
    }

    // The levels of plane p on rows y .. y + rows - 1: its lines' pixels, 0
    // behind them and on lines the page does not have.
    void fill(PlaneRaster &raster, size_t p, int y, int rows) const {
        raster.width = width_;
        raster.height = rows;
        raster.values.assign(static_cast<size_t>(width_) * static_cast<size_t>(rows), 0);
        const auto found = page_.lines.find(config_.outputLetters[p]);
        if (found == page_.lines.end()) {
            return;
        }
        const int bits = bitsOf(p);
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        const auto &lines = found->second;
        for (int r = 0; r < rows; ++r) {
            const auto line = static_cast<size_t>(y + r);
            if (line >= lines.size() || static_cast<int64_t>(line) >= page_.lineCount) {
                break;
            }
            const std::vector<uint8_t> &bytes = lines[line];
            const int count = std::min(width_, static_cast<int>(bytes.size()) * perByte);
            for (int x = 0; x < count; ++x) {
                const int shift = 8 - bits * (x % perByte + 1);
                raster.at(x, r) = static_cast<uint8_t>((bytes[static_cast<size_t>(x / perByte)] >> shift) & mask);
            }
        }
    }

    const decode::DecodedPage &page_;
    const Configuration &config_;
    int width_, height_;
};

// The planes a page announces must be the configuration's.
void checkPlanes(const decode::DecodedPage &page, const Configuration &config) {
    for (uint8_t letter : page.planeLetters) {
        if (std::find(config.outputLetters.begin(), config.outputLetters.end(), letter) == config.outputLetters.end()) {
            std::string announced, has;
            for (uint8_t l : page.planeLetters) announced += decode::planeName(l);
            for (uint8_t l : config.outputLetters) has += decode::planeName(l);
            throw Failure("the page announces planes " + announced + ", configuration " + config.name + " has " + has);
        }
    }
}

// The stream is read a page at a time: once for the configurations (which
// depend on every page), then again with each page's lines, the page drawn
// band by band when it ends.  What render holds is the stream's bytes, the
// lines of one page (within --memory-limit) and a band of rows.
int render(const RenderOptions &options) {
    const Bytes bytes = readInput(options.path);
    decode::DecodeOptions decoding;
    decoding.strict = !options.lenient;
    decoding.keepLines = false;
    decoding.keepCommands = false;
    decoding.keepPages = false;
    PageChoices choices(options.configs);
    decoding.sink.page = [&](size_t index, const decode::DecodedPage &page) { choices.see(index, page); };
    const decode::DecodeResult first = decode::decodeStream(bytes.data(), bytes.size(), decoding);
    if (!first.ok) {
        throw Failure(faultText(options.path, first));
    }
    if (!options.quiet) {
        for (const std::string &line : choices.streamLines(false)) {
            std::fprintf(stderr, "inkband render: %s\n", line.c_str());
        }
        if (choices.perPage()) {
            decoding.sink.page = [&](size_t index, const decode::DecodedPage &page) {
                if (const auto line = choices.pageLine(index, choices.choiceFor(index, page), false)) {
                    std::fprintf(stderr, "inkband render: %s\n", line->c_str());
                }
            };
            decode::decodeStream(bytes.data(), bytes.size(), decoding);
        }
    }
    if (options.onlyPage > static_cast<long>(first.pageCount)) {
        throw Failure("the stream has " + std::to_string(first.pageCount) + " pages, not " +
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
    bool done = false; // standard output: the one preview written
    decoding.keepLines = true;
    decoding.maxPageBytes = static_cast<size_t>(options.memoryLimit) << 20;
    decoding.sink.page = [&](size_t index, const decode::DecodedPage &page) {
        const bool selected = options.onlyPage ? static_cast<long>(index) + 1 == options.onlyPage
                                               : (!toStandardOutput || index == 0);
        if (!selected || done || page.faulted) {
            return; // a page cut short by a limit of the decoder is not drawn: the limit is said
        }
        const ConfigurationChoice choice = choices.choiceFor(index, page);
        const Configuration &config = choice.used;
        checkPlanes(page, config);
        // The sheet that holds the ink, unless cropped or given.
        PageSize size{options.width, options.height, ""};
        if (!options.crop && (size.width == 0 || size.height == 0)) {
            const PageSize ink = inkExtent(page, config);
            // A configuration that was only one of several guesses says
            // nothing of the resolution.
            const int resolution = choice.ambiguous() ? 0 : frontend::resolutionOf(config);
            const PageSize sheet = sheetFor(std::max(ink.width, size.width), std::max(ink.height, size.height), resolution);
            size.sheet = sheet.sheet;
            size.width = size.width != 0 ? size.width : sheet.width;
            size.height = size.height != 0 ? size.height : sheet.height;
        }
        const int width = size.width > 0 ? size.width : pageWidth(page, config);
        const int height = size.height > 0 ? size.height : static_cast<int>(page.lineCount);
        if (width == 0 || height == 0) {
            if (toStandardOutput) {
                throw Failure("page " + std::to_string(index + 1) + " sends no band: nothing to render");
            }
            if (!options.quiet) {
                std::fprintf(stderr, "inkband render: page %zu sends no band: nothing to render\n", index + 1);
            }
            return;
        }
        BandedPage banded(page, config, width, height);
        if (toStandardOutput) {
            banded.write("", "-");
            done = true;
            return;
        }
        const std::string base = (dir / pageName(index)).string();
        banded.write(base, "");
        if (!options.quiet) {
            std::fprintf(stderr, "inkband render: page %zu: %d x %d pixels%s%s%s, %s-*.png\n", index + 1, width,
                         height, size.sheet.empty() ? "" : " (", size.sheet.c_str(),
                         size.sheet.empty() ? "" : ", the common sheet closest to the ink)", base.c_str());
        }
    };
    const decode::DecodeResult second = decode::decodeStream(bytes.data(), bytes.size(), decoding);
    if (second.overBudget) {
        throw Failure("page " + std::to_string(second.pageCount) + ": " + second.error +
                      " (--memory-limit " + std::to_string(options.memoryLimit) + "; give more to render it)");
    }
    if (toStandardOutput && !done) {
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
    verb.add_option("--memory-limit", options->memoryLimit,
                    "MiB the decoded lines of one page may take (pages\n"
                    "are drawn a band of rows at a time); a page that\n"
                    "needs more is refused with its figure")
        ->capture_default_str()
        ->type_name("MIB")
        ->check(CLI::Range(16L, 1L << 20));
    addLenient(verb, options->lenient);
    addQuiet(verb, options->quiet);
    return [options] { return render(*options); };
}

} // namespace inkband::cli
