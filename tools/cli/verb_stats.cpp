// inkband stats: bytes per command kind, bands sent and skipped, and ink
// coverage per plane.
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "command_line.h"
#include "configs.h"
#include "render.h"
#include "json_layout.h"
#include "output_spool.h"

namespace inkband::cli {
namespace {

const VerbHelp help{
    "stats", "bytes per command kind, bands, ink coverage", "Usage: inkband stats [options] [FILE]",
    "Counts the printer stream FILE (standard input when FILE is '-' or left\n"
    "out): commands and bytes per command kind; per page its lines, bands\n"
    "sent and bands skipped; per plane the band data commands, records,\n"
    "lines with ink, bytes, and the ink coverage: the mean of level /\n"
    "(levels - 1) over the page's pixels (six-plane layout: value / 12 in the\n"
    "first set, value / 13 in the second), and the share of pixels with ink.\n"
    "\n"
    "Without --config each page is read under the configuration its bytes\n"
    "fit best, as render chooses it; when others fit too, a line under the\n"
    "first names them all (JSON: configAmbiguous, and configCandidates per\n"
    "page, the one used first)."};

struct StatsOptions {
    std::string path = "-";
    std::string config; // empty: each page's own
    int width = 0;      // 0: each page's widest line
    bool json = false;
    bool lenient = false;
};

// `stats` is borrowed from the page being decoded, so the figures have to be turned into text or
// JSON before that page's callback returns.
struct PlaneFigures {
    std::string name;
    const decode::PlaneStats *stats = nullptr;
    double coverage = 0;
    double inkedPixels = 0;
};

// Coverage from the byte histogram of the whole lines, or, with a width
// given, from the lines themselves cut at that width.
PlaneFigures figuresFor(const decode::PlaneStats &stats, const std::vector<std::vector<uint8_t>> *lines,
                        const Configuration &config, size_t plane, int width, double pixels) {
    PlaneFigures figures;
    figures.stats = &stats;
    // Plane mode 4 reads each plane at four bits a pixel whatever the plane's own entry says;
    // otherwise the entry decides, so two bits give four pixels a byte and a mask of 3.
    const int bits = config.planeMode == 4 ? 4 : config.inputPlanes[plane].bits;
    // The level that counts as full ink: with four levels it is 3, so level 1 adds a third of a
    // pixel. In plane mode 4 the first three planes divide by 12 and the others by 13.
    const double full = config.planeMode == 4 ? (plane < 3 ? 12.0 : 13.0) : config.inputPlanes[plane].levels - 1;
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    double coverage = 0, inked = 0;
    // `count` is the number of pixels at this level. The share is cut at 1 because four bits can
    // hold more than the divisor: a level of 15 over 12 would otherwise add 1.25 pixels.
    const auto add = [&](int level, double count) {
        coverage += count * std::min(1.0, level / full);
        inked += level != 0 ? count : 0.0;
    };
    if (lines != nullptr) {
        for (const std::vector<uint8_t> &line : *lines) {
            // Cuts a line to the width: 100 bytes at two bits are 400 pixels, of which 300 count
            // at width 300. A shorter line adds nothing for its missing pixels, which thus count
            // as blank in the division below.
            const size_t count = std::min(line.size() * static_cast<size_t>(perByte), static_cast<size_t>(width));
            for (size_t x = 0; x < count; ++x) {
                // Pixels lie with the leftmost in the highest bits. At two bits, x = 5 is the
                // second pixel of byte 1 and is shifted down by 8 - 2 * 2 = 4.
                const int shift = 8 - bits * (static_cast<int>(x % static_cast<size_t>(perByte)) + 1);
                add((line[x / static_cast<size_t>(perByte)] >> shift) & mask, 1.0);
            }
        }
    } else {
        // The histogram says how often a byte value occurs, so a value is split into pixels once
        // and weighted by its count: 0xC0 seen 5 times at two bits adds 5 pixels of level 3. Value
        // 0 holds no ink and is left out.
        for (int value = 1; value < 256; ++value) {
            const uint64_t count = stats.byteHistogram[static_cast<size_t>(value)];
            for (int k = 0; count != 0 && k < perByte; ++k) {
                add((value >> (8 - bits * (k + 1))) & mask, static_cast<double>(count));
            }
        }
    }
    // A page without lines or without width has no pixels; it gets 0 rather than a division by
    // zero.
    figures.coverage = pixels > 0 ? coverage / pixels : 0;
    figures.inkedPixels = pixels > 0 ? inked / pixels : 0;
    return figures;
}

// The figures of one page.
struct PageReport {
    // Both pointers are borrowed: the page and the configuration must outlive the report, which
    // stats() ensures by making and printing it within one callback.
    const decode::DecodedPage *page = nullptr;
    const Configuration *config = nullptr;
    int width = 0;
    std::vector<PlaneFigures> planes;
};

// The figures of a stream: per command kind and in all.
struct StreamTotals {
    struct Kind {
        int64_t count = 0;
        uint64_t bytes = 0;
    };
    std::map<char, Kind> kinds;
    uint64_t total = 0;
    size_t commands = 0;
    size_t pages = 0;
    int64_t sent = 0;
    int64_t skipped = 0;
    std::optional<std::string> config; // of every page; none when the pages differ
};

// Order of the rows in both text and JSON. A letter not listed here would still count in the total
// but get no row.
const char kindOrder[] = {'b', 'I', 'J', 'L', 'e', 'F', '\f'};

PageReport pageReport(const decode::DecodedPage &page, const Configuration &config, int width) {
    PageReport report{&page, &config, width > 0 ? width : pageWidth(page, config), {}};
    // Taken once for the page, so that its planes are measured against the same area, whichever
    // lines they have data on.
    const double pixels = static_cast<double>(report.width) * static_cast<double>(page.lineCount);
    for (size_t p = 0; p < config.outputLetters.size(); ++p) {
        const auto found = page.planes.find(config.outputLetters[p]);
        // A plane of the configuration that the page holds nothing of gets no row instead of a row
        // of zeros.
        if (found == page.planes.end()) {
            continue;
        }
        // Lines are kept only when --width is given; without them the null pointer sends
        // figuresFor to the byte histogram.
        const auto lines = page.lines.find(config.outputLetters[p]);
        PlaneFigures figures = figuresFor(found->second, lines != page.lines.end() ? &lines->second : nullptr, config,
                                          p, report.width, pixels);
        figures.name = decode::planeName(config.outputLetters[p]);
        report.planes.push_back(figures);
    }
    return report;
}

// Not const, because looking up a kind that did not occur inserts a zero entry, which is what
// gives each listed kind a row.
Json jsonHead(StreamTotals &totals, bool ambiguous) {
    Json commands = Json::object();
    for (const char letter : kindOrder) {
        commands[decode::commandName(letter)] = {{"count", totals.kinds[letter].count},
                                                 {"bytes", totals.kinds[letter].bytes}};
    }
    return {{"bytes", totals.total},
            {"pages", totals.pages},
            {"bandsSent", totals.sent},
            {"bandsSkipped", totals.skipped},
            {"config", totals.config ? Json(*totals.config) : Json(nullptr)},
            {"configAmbiguous", ambiguous},
            {"commands", commands}};
}

Json jsonPage(size_t index, const PageReport &page, const ConfigurationChoice &choice) {
    Json planes = Json::array();
    for (const PlaneFigures &figures : page.planes) {
        const decode::PlaneStats &s = *figures.stats;
        planes.push_back({{"plane", figures.name}, {"blocks", s.blocks}, {"emptyBlocks", s.emptyBlocks},
                          {"records", s.records}, {"inkedLines", s.inkedLines}, {"dataBytes", s.payloadBytes},
                          {"lineBytes", s.decodedBytes}, {"coverage", figures.coverage},
                          {"inkedPixels", figures.inkedPixels}});
    }
    return {{"page", index + 1}, {"lines", page.page->lineCount}, {"width", page.width},
            {"bandHeight", page.page->bandHeight}, {"bandsSent", page.page->bandsSent},
            {"bandsSkipped", page.page->bandsSkipped}, {"config", page.config->name},
            {"configCandidates", choice.candidates}, {"planes", planes}};
}

std::string textHead(const StreamTotals &totals) {
    char line[200];
    std::snprintf(line, sizeof line, "%zu bytes, %zu pages, bands sent %lld, skipped %lld, configuration %s\n",
                  static_cast<size_t>(totals.total), totals.pages, static_cast<long long>(totals.sent),
                  static_cast<long long>(totals.skipped), totals.config ? totals.config->c_str() : "per page");
    return line;
}

std::string textKinds(StreamTotals &totals) {
    std::ostringstream out;
    char line[200];
    out << "\n";
    std::snprintf(line, sizeof line, "%-12s %9s %11s\n", "command", "count", "bytes");
    out << line;
    for (const char letter : kindOrder) {
        std::snprintf(line, sizeof line, "%-12s %9lld %11llu\n", decode::commandName(letter),
                      static_cast<long long>(totals.kinds[letter].count),
                      static_cast<unsigned long long>(totals.kinds[letter].bytes));
        out << line;
    }
    std::snprintf(line, sizeof line, "%-12s %9zu %11llu\n", "total", totals.commands,
                  static_cast<unsigned long long>(totals.total));
    out << line;
    return out.str();
}

std::string textPage(size_t index, const PageReport &page, bool perPageConfig) {
    std::ostringstream out;
    char line[200];
    std::snprintf(line, sizeof line, "\npage %zu: %lld lines x %d pixels, band height %d, bands sent %lld, "
                                     "skipped %lld%s%s\n",
                  index + 1, static_cast<long long>(page.page->lineCount), page.width, page.page->bandHeight,
                  static_cast<long long>(page.page->bandsSent), static_cast<long long>(page.page->bandsSkipped),
                  perPageConfig ? ", configuration " : "", perPageConfig ? page.config->name.c_str() : "");
    out << line;
    // A page without plane figures ends after its heading line, without an empty table.
    if (page.planes.empty()) {
        return out.str();
    }
    std::snprintf(line, sizeof line, "  %-5s  %7s  %6s  %8s  %11s  %10s  %10s  %9s  %12s\n", "plane", "blocks",
                  "empty", "records", "inked lines", "data bytes", "line bytes", "coverage", "inked pixels");
    out << line;
    for (const PlaneFigures &figures : page.planes) {
        const decode::PlaneStats &s = *figures.stats;
        std::snprintf(line, sizeof line, "  %-5s  %7lld  %6lld  %8lld  %11lld  %10llu  %10llu  %8.2f%%  %11.2f%%\n",
                      figures.name.c_str(), static_cast<long long>(s.blocks), static_cast<long long>(s.emptyBlocks),
                      static_cast<long long>(s.records), static_cast<long long>(s.inkedLines),
                      static_cast<unsigned long long>(s.payloadBytes), static_cast<unsigned long long>(s.decodedBytes),
                      figures.coverage * 100, figures.inkedPixels * 100);
        out << line;
    }
    return out.str();
}

// As inspect, the stream is read twice a page at a time, and the figures go
// out as they are made: the first pass counts the commands and settles the
// configurations, the second gives each page's figures.
int stats(const StatsOptions &statsOptions) {
    const int width = statsOptions.width;
    const std::string &path = statsOptions.path;
    // Held in memory because both passes decode the same bytes, and standard input could not be
    // read a second time.
    const Bytes bytes = readInput(path);
    decode::DecodeOptions options;
    options.strict = !statsOptions.lenient;
    // With these three off, the sinks see commands and pages in passing and the result does not
    // hold them, so a long stream's pages do not pile up.
    options.keepLines = false;
    options.keepCommands = false;
    options.keepPages = false;
    PageChoices choices(statsOptions.config);
    StreamTotals totals;
    options.sink.command = [&](const decode::Command &command, const decode::DecodedPage *) {
        ++totals.kinds[command.letter].count;
        totals.kinds[command.letter].bytes += command.length;
        totals.total += command.length;
    };
    options.sink.page = [&](size_t index, const decode::DecodedPage &page) {
        choices.see(index, page);
        totals.sent += page.bandsSent;
        totals.skipped += page.bandsSkipped;
    };
    const decode::DecodeResult result = decode::decodeStream(bytes.data(), bytes.size(), options);
    // A fault ends the verb before anything is printed, so no partial figures go out.
    if (!result.ok) {
        throw Failure(faultText(path, result));
    }
    totals.commands = result.commandCount;
    totals.pages = result.pageCount;
    // Left unset when the pages differ; the head then says "per page" and each page names its own
    // configuration.
    if (choices.sameConfiguration()) {
        totals.config = choices.firstConfiguration();
    }

    // One pass yields both a page's configuration line and its figures, but the text output puts
    // the table of commands between the two groups; the spools hold them until the end. JSON goes
    // to `out` directly.
    TextOut out;
    TextOut lines = TextOut::spooled(); // text: the pages' configuration lines
    TextOut pages = TextOut::spooled(); // text: the pages' figures
    std::optional<JsonObjectWriter> json;
    if (statsOptions.json) {
        json.emplace([&](const std::string &text) { out.put(text); }, true);
        const Json head = jsonHead(totals, choices.ambiguous());
        for (const auto &[key, value] : head.items()) {
            json->member(key, value);
        }
        json->beginArray("pageFigures");
    }
    options.keepLines = width > 0; // to cut the lines at the width
    // Without this the second pass would count the commands once more in the totals, which the
    // text output prints after it.
    options.sink.command = nullptr;
    options.sink.page = [&](size_t index, const decode::DecodedPage &page) {
        const ConfigurationChoice choice = choices.choiceFor(index, page);
        const PageReport report = pageReport(page, choice.used, width);
        if (json) {
            out.put(layoutElement(jsonPage(index, report, choice), index == 0));
            return;
        }
        if (const auto text = choices.pageLine(index, choice, true)) {
            lines.put(*text + "\n");
        }
        pages.put(textPage(index, report, !totals.config));
    };
    // The result is not needed: the first pass has already ended well over the same bytes with the
    // same strictness.
    decode::decodeStream(bytes.data(), bytes.size(), options);
    if (json) {
        json->endArray();
        json->end();
    } else {
        out.put(textHead(totals));
        for (const std::string &text : choices.streamLines(true)) {
            out.put(text + "\n");
        }
        out.append(lines);
        out.put(textKinds(totals));
        out.append(pages);
    }
    out.finish();
    return 0;
}

} // namespace

VerbRun declareStats(CLI::App &tool) {
    // Filled in by the parser after this function returns and read when the verb runs; the
    // returned callback shares ownership so that it still exists then.
    const auto options = std::make_shared<StatsOptions>();
    CLI::App &verb = addVerb(tool, help);
    addStreamOperand(verb, options->path, "the stream, or - (the default) for standard input");
    addConfig(verb, options->config, true,
              "the configuration of every page, for the bits per\n"
              "pixel (see 'inkband configs'), or NAME/NAME/... one\n"
              "per page; by default each page's own, chosen from\n"
              "what its bytes allow as in render");
    verb.add_option("--width", options->width,
                    "pixels per line; default: each page's widest line;\n"
                    "longer lines count up to the width")
        ->type_name("N")
        ->check(CLI::Range(1, 32767));
    addJson(verb, options->json, "the figures as JSON");
    addLenient(verb, options->lenient);
    return [options] { return stats(*options); };
}

} // namespace inkband::cli
