// inkband report: one self-contained HTML page that shows a stream (or two,
// compared): figures, page previews with their bands, and every command.
#include <cstdio>
#include <memory>

#include "command_line.h"
#include "configs.h"
#include "report_model.h"

namespace inkband::cli {
namespace {

const VerbHelp help{
    "report", "one HTML page that shows a stream, or compares two",
    "Usage: inkband report [options] FILE -o REPORT.html\n"
    "       inkband report --compare [options] A B -o DIFF.html",
    "Writes one HTML page (no network, no external scripts or fonts; images\n"
    "inline) that shows the printer stream FILE: the job's size, pages,\n"
    "bands sent and skipped, bytes per command kind and per plane and the\n"
    "compression against the raw planes; per page the colour preview with\n"
    "the band grid, bytes per band, the plane set of each band and the ink\n"
    "coverage per plane; a band's commands with offsets and bytes and its line\n"
    "records decoded; and the table of every command.  A malformed stream\n"
    "gives a report of everything before its first fault, with the fault\n"
    "marked, and exit status 1.  The first 100 pages (--full-pages) are\n"
    "drawn in full; the page says so when there are more, and its figures\n"
    "count them all.\n"
    "\n"
    "With --compare, the two streams A and B side by side: the first command\n"
    "that differs, the bands that differ (marked on both previews) and per\n"
    "page an image of the pixels that differ.  Exit status, as cmp: 0 when the\n"
    "streams are the same bytes, 1 when they differ, 2 on trouble (a file that\n"
    "cannot be read or written, a usage error)."};

struct ReportCommand {
    std::vector<std::string> paths;
    std::string output;
    bool compare = false;
    // The option parser writes config, previewWidth and fullPages straight into this member;
    // report() overwrites embedLimit and strict in its own copy before it builds the page.
    ReportOptions report; // strict from --lenient
    // Whole megabytes, because that is the unit of --embed-limit: the byte default is shifted down
    // by 20 bits here and report() shifts it up again, so 8 stands for 8388608 bytes.
    int embedLimit = static_cast<int>(ReportOptions{}.embedLimit >> 20); // in MB
    bool lenient = false;
    bool quiet = false;
};

// Keeps what follows the last slash, so "jobs/a.prn" is shown as "a.prn", and a path without a
// slash is shown whole.
std::string displayName(const std::string &path) {
    if (path == "-") {
        return "standard input";
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int report(const ReportCommand &command) {
    const std::vector<std::string> &paths = command.paths;
    const bool compare = command.compare;
    // The parser only makes sure that there is at least one FILE; how many are right depends on
    // --compare, so the count is settled here before anything is read.
    if (paths.size() != (compare ? 2u : 1u)) {
        throw UsageError(compare ? "report --compare takes two FILEs" : "report takes one FILE");
    }
    ReportOptions options = command.report;
    // Widened before the shift: the largest value allowed, 4096, becomes 2^32 bytes, which a
    // 32-bit int cannot hold.
    options.embedLimit = static_cast<size_t>(command.embedLimit) << 20;
    options.strict = !command.lenient;
    std::vector<ReportStream> streams;
    for (const std::string &path : paths) {
        // Reached with the first stream already read: a second "-" would find standard input used
        // up and compare the stream with nothing.
        if (path == "-" && compare && streams.size() == 1 && paths[0] == "-") {
            throw UsageError("standard input can be read only once");
        }
        streams.push_back({displayName(path), readInput(path)});
    }
    const ReportResult result = buildReport(streams, options);
    // The page goes out before the faults are looked at, so that a malformed stream still leaves
    // its report behind.
    writeOutput(command.output, result.html);
    const bool quiet = command.quiet;
    int status = 0;
    // Relies on the results standing in the order of the streams, which were pushed in the order
    // of the paths, so that one index serves both.
    for (size_t s = 0; s < result.decoded.size(); ++s) {
        const decode::DecodeResult &decoded = result.decoded[s];
        if (!decoded.ok) {
            if (!quiet) {
                std::fprintf(stderr, "inkband report: %s\n", faultText(paths[s], decoded).c_str());
            }
            status = 1;
        }
    }
    if (compare) {
        if (!quiet) {
            std::fprintf(stderr, "inkband report: %s and %s %s\n", paths[0].c_str(),
                         paths[1].c_str(), result.identical ? "are identical" : "differ");
        }
        // The status gathered from decoding is not used here: two identical malformed streams
        // print their faults and still return 0, as their bytes are the same.
        return result.identical ? 0 : 1;
    }
    return status;
}

// As cmp: with --compare trouble is 2, since 1 means "they differ".
int reportOrCompare(const ReportCommand &command) {
    try {
        return report(command);
    } catch (const UsageError &) {
        // Stands before the general handler so that a usage error reaches the caller in both modes
        // and is not turned into the message and status below.
        throw;
    } catch (const std::exception &error) {
        if (!command.compare) {
            throw;
        }
        std::fprintf(stderr, "inkband report: %s\n", error.what());
        return 2;
    }
}

} // namespace

VerbRun declareReport(CLI::App &tool) {
    // Shared because the options are filled in when the command line is parsed, after this
    // function has returned; the copy held by the returned callback keeps the struct alive until
    // the verb has run.
    const auto options = std::make_shared<ReportCommand>();
    CLI::App &verb = addVerb(tool, help);
    verb.add_option("FILE", options->paths, "the stream, or with --compare the streams A and B;\n- for standard input")
        ->type_name("")
        ->required();
    addOutput(verb, options->output, "FILE", "the HTML page, or - for standard output")->required();
    verb.add_flag("--compare", options->compare, "compare two streams");
    addConfig(verb, options->report.config, true,
              "read every page under this configuration (see\n"
              "'inkband configs'), or NAME/NAME/... one per page,\n"
              "the last for the pages after it; by default each\n"
              "page's own plane set tells, as in render: CMY T3,\n"
              "CMYK F3, K S3, six planes X1");
    verb.add_option("--preview-width", options->report.previewWidth, "widest page preview in pixels")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(16, 8192));
    verb.add_option("--embed-limit", options->embedLimit,
                    "streams up to N MB (both together with --compare)\n"
                    "are kept in the page whole; of a larger one the page\n"
                    "keeps the first 64 bytes of each command")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(0, 4096));
    verb.add_option("--full-pages", options->report.fullPages,
                    "draw the first N pages in full (preview, bands,\n"
                    "commands); the figures count every page")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(size_t{1}, size_t{1} << 30));
    addLenient(verb, options->lenient);
    addQuiet(verb, options->quiet);
    return [options] { return reportOrCompare(*options); };
}

} // namespace inkband::cli
