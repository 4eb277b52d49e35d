// Fuzz target: the input is a printer stream, as inspect, stats, render and
// report read it.  The first byte picks the reading (strict or lenient, the
// lines kept or not, one stream or two halves compared); the rest is the
// stream.  It is decoded, whole and a page at a time, every page rebuilt
// that is small enough to draw, and the report page built; then the verbs
// inspect, stats and render read it as the tool does, their output thrown
// away.  Whatever the input, nothing may crash, and what the decoder says
// must hold together: commands back to back from the first byte, every page
// index in range, every kept plane covering the page's lines, no decoded
// line longer than the limit.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "configs.h"
#include "inkband/stream_decoder.hpp"
#include "render.h"
#include "report_model.h"
#include "verbs.h"

namespace {

[[noreturn]] void fail(const char *what, int line) {
    std::fprintf(stderr, "stream_fuzzer: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) fail(#condition, __LINE__);                                                                  \
    } while (0)

using namespace inkband;

void checkResult(const decode::DecodeResult &result, size_t size, const decode::DecodeOptions &options) {
    size_t next = 0;
    for (const decode::Command &command : result.commands) {
        CHECK(command.offset == next);
        CHECK(command.length >= 1 && command.offset + command.length <= size);
        next += command.length;
        CHECK(command.page >= -1 && command.page < static_cast<int>(result.pages.size()));
        for (const decode::RecordInfo &record : command.records) {
            CHECK(record.offset >= command.offset + 5 && record.offset + record.length <= command.offset + command.length);
            CHECK(record.decodedLength <= options.maxLineBytes);
        }
    }
    if (result.ok) {
        CHECK(next == size);
    } else {
        CHECK(result.errorOffset <= size && !result.error.empty());
    }
    for (const decode::DecodedPage &page : result.pages) {
        CHECK(page.bandHeight > 0 && page.lineCount >= 0);
        CHECK(page.widestLine <= options.maxLineBytes);
        for (const auto &[letter, lines] : page.lines) {
            CHECK(lines.size() == static_cast<size_t>(page.lineCount));
        }
    }
}

// The verbs as the tool runs them, on the stream in a file in memory; what
// they print goes nowhere.
void runVerbs(const uint8_t *stream, size_t length, uint8_t mode) {
    static const int null = open("/dev/null", O_WRONLY);
    const int fd = memfd_create("stream", 0);
    if (fd < 0 || null < 0) {
        return;
    }
    if (write(fd, stream, length) != static_cast<ssize_t>(length)) {
        close(fd);
        return;
    }
    std::fflush(stdout);
    const int standardOutput = dup(1);
    dup2(null, 1);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::string lenient = (mode & 1) ? "--lenient" : "-c";
    const std::string config = (mode & 1) ? "--hex" : "S1/F2";
    const std::vector<std::vector<std::string>> runs = {
        {"inspect", path},
        {"inspect", "--json", lenient, config, path},
        {"stats", path},
        {"stats", "--json", "--width", "64", path},
        {"render", "-q", "--crop", "--width", "96", "--height", "64", path, "-o", "-"},
    };
    for (const std::vector<std::string> &args : runs) {
        const int status = cli::runTool(args);
        CHECK(status == 0 || status == 1);
    }
    std::fflush(stdout);
    dup2(standardOutput, 1);
    close(standardOutput);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t *stream = data + 1;
    const size_t length = size - 1;

    decode::DecodeOptions options;
    options.strict = (mode & 1) == 0;
    options.keepLines = (mode & 2) != 0;
    options.maxLineBytes = 2048;
    options.maxPageLines = int64_t{1} << 14;
    const decode::DecodeResult result = decode::decodeStream(stream, length, options);
    checkResult(result, length, options);

    // Read a page at a time with nothing kept, as the verbs read it: the
    // same commands and pages, each handed over once, a page's commands
    // before it.
    {
        decode::DecodeOptions oneByOne = options;
        oneByOne.keepCommands = false;
        oneByOne.keepPages = false;
        size_t commands = 0, pages = 0;
        oneByOne.sink.command = [&](const decode::Command &command, const decode::DecodedPage *page) {
            CHECK(commands < result.commands.size());
            const decode::Command &kept = result.commands[commands++];
            CHECK(command.offset == kept.offset && command.page == kept.page && command.band == kept.band);
            CHECK(command.page < 0 || static_cast<size_t>(command.page) >= pages);
            CHECK(page == nullptr || command.page == static_cast<int>(pages));
        };
        oneByOne.sink.page = [&](size_t index, const decode::DecodedPage &page) {
            CHECK(index == pages && index < result.pages.size());
            const decode::DecodedPage &kept = result.pages[pages++];
            CHECK(page.offset == kept.offset && page.lineCount == kept.lineCount && page.lines == kept.lines);
        };
        const decode::DecodeResult counted = decode::decodeStream(stream, length, oneByOne);
        CHECK(counted.commands.empty() && counted.pages.empty());
        CHECK(counted.ok == result.ok && counted.errorOffset == result.errorOffset);
        CHECK(commands == result.commands.size() && counted.commandCount == commands);
        CHECK(pages == result.pages.size() && counted.pageCount == pages);
    }

    try {
        const std::vector<cli::ConfigurationChoice> choices = cli::chooseConfigurations("", result);
        CHECK(choices.size() == result.pages.size());
        const std::vector<Configuration> configs = cli::configurationsOf(choices);
        cli::choiceLines(choices, false);
        if (options.keepLines) {
            for (size_t index = 0; index < result.pages.size(); ++index) {
                const decode::DecodedPage &page = result.pages[index];
                const int width = cli::pageWidth(page, configs[index]);
                if (int64_t{width} * page.lineCount > (int64_t{1} << 20)) {
                    continue; // bigger than a fuzz run draws
                }
                const cli::PageSize extent = cli::inkExtent(page, configs[index]);
                CHECK(extent.width <= width && extent.height <= page.lineCount);
                const cli::RenderedPage rendered = cli::renderPage(page, configs[index]);
                CHECK(rendered.preview.size() == size_t{3} * static_cast<size_t>(rendered.width) *
                                                     static_cast<size_t>(rendered.height));
            }
        }
    } catch (const std::exception &) {
        // A page whose planes no configuration has: refused, as render refuses it.
    }

    // The report: one stream, or the two halves compared.
    cli::ReportOptions report;
    report.strict = options.strict;
    report.previewWidth = 64;
    std::vector<cli::ReportStream> streams;
    if (mode & 4) {
        const size_t half = length / 2;
        streams.push_back({"a", cli::Bytes(stream, stream + half)});
        streams.push_back({"b", cli::Bytes(stream + half, stream + length)});
    } else {
        streams.push_back({"stream", cli::Bytes(stream, stream + length)});
    }
    report.embedLimit = (mode & 8) ? 0 : size_t{1} << 20;
    try {
        const cli::ReportResult built = cli::buildReport(streams, report);
        CHECK(!built.html.empty() && built.decoded.size() == streams.size());
    } catch (const std::exception &) {
        // As the report verb, a stream it cannot show is a failure, not a crash.
    }
    runVerbs(stream, length, mode);
    return 0;
}
