// inkband report: one self-contained HTML page that shows a stream (or two,
// compared): figures, page previews with their bands, and every command.
#include <cstdio>

#include "configs.h"
#include "report_model.h"
#include "verbs.h"

namespace inkband::cli {
namespace {

const char help[] =
    "Usage: inkband report [options] FILE -o REPORT.html\n"
    "       inkband report --compare [options] A B -o DIFF.html\n"
    "\n"
    "Writes one HTML page (no network, no external scripts or fonts; images\n"
    "inline) that shows the printer stream FILE: the job's size, pages,\n"
    "bands sent and skipped, bytes per command kind and per plane and the\n"
    "compression against the raw planes; per page the colour preview with\n"
    "the band grid, bytes per band, the plane set of each band and the ink\n"
    "coverage per plane; a band's commands with offsets and bytes and its line\n"
    "records decoded; and the table of every command.  A malformed stream\n"
    "gives a report of everything before its first fault, with the fault\n"
    "marked, and exit status 1.\n"
    "\n"
    "With --compare, the two streams A and B side by side: the first command\n"
    "that differs, the bands that differ (marked on both previews) and per\n"
    "page an image of the pixels that differ.  Exit status, as cmp: 0 when the\n"
    "streams are the same bytes, 1 when they differ, 2 on trouble (a file that\n"
    "cannot be read or written, a usage error).\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  the HTML page, or - for standard output\n"
    "  --compare          compare two streams\n"
    "  --config NAME      read every page under this configuration (see\n"
    "                     'inkband configs'), or NAME/NAME/... one per page,\n"
    "                     the last for the pages after it; by default each\n"
    "                     page's own plane set tells, as in render: CMY T3,\n"
    "                     CMYK F3, K S3, six planes X1\n"
    "  --preview-width N  widest page preview in pixels (default 800)\n"
    "  --lenient          accept what the decoder can still make sense of\n"
    "  -q, --quiet        no messages\n"
    "  -h, --help\n";

std::string displayName(const std::string &path) {
    if (path == "-") {
        return "standard input";
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int report(const Args &args, bool &compare) {
    Arguments parser(args);
    auto &helpOption = parser.option({"-h", "--help"}, false);
    auto &outputOption = parser.option({"-o", "--output"}, true);
    auto &compareOption = parser.option({"--compare"}, false);
    auto &configOption = parser.option({"-c", "--config"}, true);
    auto &previewOption = parser.option({"--preview-width"}, true);
    auto &embedOption = parser.option({"--embed-limit"}, true);
    auto &lenientOption = parser.option({"--lenient"}, false);
    auto &quietOption = parser.option({"-q", "--quiet"}, false);
    parser.parse();
    compare = compareOption.seen;
    if (helpOption.seen) {
        std::fputs(help, stdout);
        return 0;
    }
    const size_t wanted = compare ? 2 : 1;
    if (parser.operands().size() != wanted) {
        throw UsageError(compare ? "report --compare takes two FILEs" : "report takes one FILE");
    }
    if (!outputOption.seen) {
        throw UsageError("report needs -o FILE (or -o - for standard output)");
    }
    ReportOptions options;
    if (configOption.seen) {
        configurationList(configOption.value); // a usage error before any reading
        options.config = configOption.value;
    }
    if (previewOption.seen) {
        options.previewWidth = static_cast<int>(parseInteger(previewOption.value, 16, 8192, "--preview-width"));
    }
    if (embedOption.seen) {
        options.embedLimit = static_cast<size_t>(parseInteger(embedOption.value, 0, 4096, "--embed-limit")) << 20;
    }
    options.strict = !lenientOption.seen;
    std::vector<ReportStream> streams;
    for (const std::string &path : parser.operands()) {
        if (path == "-" && compare && streams.size() == 1 && parser.operands()[0] == "-") {
            throw UsageError("standard input can be read only once");
        }
        streams.push_back({displayName(path), readInput(path)});
    }
    const ReportResult result = buildReport(streams, options);
    writeOutput(outputOption.value, result.html);
    const bool quiet = quietOption.seen;
    int status = 0;
    for (size_t s = 0; s < result.decoded.size(); ++s) {
        const decode::DecodeResult &decoded = result.decoded[s];
        if (!decoded.ok) {
            if (!quiet) {
                std::fprintf(stderr, "inkband report: %s\n", faultText(parser.operands()[s], decoded).c_str());
            }
            status = 1;
        }
    }
    if (compare) {
        if (!quiet) {
            std::fprintf(stderr, "inkband report: %s and %s %s\n", parser.operands()[0].c_str(),
                         parser.operands()[1].c_str(), result.identical ? "are identical" : "differ");
        }
        return result.identical ? 0 : 1;
    }
    return status;
}

} // namespace

int runReport(const Args &args) {
    bool compare = false;
    try {
        return report(args, compare);
    } catch (const UsageError &) {
        throw;
    } catch (const std::exception &error) {
        if (!compare) {
            throw;
        }
        // As cmp: trouble is 2, since 1 means "they differ".
        std::fprintf(stderr, "inkband report: %s\n", error.what());
        return 2;
    }
}

} // namespace inkband::cli
