// Page benchmarks: whole synthetic A4 pages through OutputProduceThree,
// OutputCompleteThree and OutputFlushThree, in MB/s of the caller's raster
// bytes, side by side with the physical floor and libtiff's PackBits on the
// same bytes (page_peers.h), and the library's heap per context.
//
// Benchmarks:
//   Page/<config>/<dpi>/<kind>  every iteration sends the page through the
//       library, through the floor (a scan for the inked range of every
//       plane line and a copy of it) and through libtiff's PackBits, each
//       timed on its own, in rotating order; the benchmark's own time is the
//       library's, its counters give the three rates and the ratios
//   Memory/<config>/600/<kind>/x<k>  one job of a page k times the A4 length:
//       peak heap of the context, allocations per produced line
// Before a case is timed, its stream is decoded and compared with the page;
// a mismatch fails the case and the program's exit status.
//
// At the end a summary gives, per case, the medians over the repetitions of
// the rates and of library / floor and library / PackBits, with the targets
// for the page kind, and the memory figures.  Run with
// --benchmark_repetitions=5 (or more) for figures.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "inkband/stream_decoder.hpp"
#include "encode/six_plane_split.h"
#include "inkband/inkband.hpp"
#include "core/heap_seam.h"
#include "page_peers.h"
#include "support/job_harness.h"
#include "synthetic_pages.h"

namespace inkband::bench {
namespace {

// ---------------------------------------------------------------------------
// Pages, made once per case and kept for the whole run.

const Page &pageFor(const PageFormat &format, PageKind kind, int dpi) {
    static std::map<std::string, std::unique_ptr<Page>> pages;
    const std::string key = std::string(format.label) + "/" + std::to_string(dpi) + "/" + kindName(kind);
    auto found = pages.find(key);
    if (found == pages.end()) {
        found = pages.emplace(key, std::make_unique<Page>(makePage(format, kind, dpi))).first;
        found->second->inkShare = inkShare(*found->second);
    }
    return *found->second;
}

// ---------------------------------------------------------------------------
// Driving the library.

struct PageRun {
    bool ok = true;
    uint64_t streamBytes = 0;
    int64_t segments = 0;
    int64_t lineAllocations = 0; // heap allocations while the lines went in
};

// A job whose sink "sends" each segment by adding up its length into the
// page run under way, and keeps the bytes when asked.
struct Job {
    JobParams params{};
    PageRun *run = nullptr;
    std::vector<uint8_t> *stream = nullptr;
    std::optional<inkband::Job> job;

    Job(const char *label, int width) : params(test::paramsFor(label, static_cast<int16_t>(width))) {
        try {
            job.emplace(params, [this](const uint8_t *data, std::size_t length) {
                run->streamBytes += length;
                ++run->segments;
                if (stream != nullptr) stream->insert(stream->end(), data, data + length);
            });
        } catch (const inkband::Error &) {
        }
    }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    bool ok() const { return job.has_value(); }
};

// Sends one page of `lines` raster lines (line y reads page row y mod
// page.lines) through the job; with `stream`, the bytes are kept.
PageRun runPage(Job &job, const Page &page, int lines, std::vector<uint8_t> *stream = nullptr) {
    PageRun run;
    job.run = &run;
    job.stream = stream;
    LineInput input{};
    for (int p = 0; p < page.format.planes; ++p) {
        input.planes[p].width = static_cast<int16_t>(page.width);
    }
    try {
        job.job->startPage(job.params);
        const int64_t allocationsBefore = heapSeam::counters().allocations;
        for (int y = 0; y < lines; ++y) {
            input.lineNumber = y;
            const int row = y % page.lines;
            for (int p = 0; p < page.format.planes; ++p) {
                input.planes[p].data = const_cast<uint8_t *>(page.line(p, row));
            }
            job.job->addLine(input);
        }
        run.lineAllocations = heapSeam::counters().allocations - allocationsBefore;
        job.job->endPage();
    } catch (const inkband::Error &) {
        run.ok = false;
    }
    job.run = nullptr;
    job.stream = nullptr;
    return run;
}

// ---------------------------------------------------------------------------
// Checking the stream against the page.

const char *const planeLetterSets[] = {"", "CMY", "K", "CMYK", "CMY\xC3\xCD\xD9"};

// The bytes the decoder should give back for output plane j of page row
// `row`: the caller's line (in the six-plane layout: the split's output),
// without its trailing zero bytes.
std::vector<uint8_t> expectedLine(const Page &page, int planeMode, int j, int row) {
    const int input = planeMode == 4 ? j % 3 : j;
    const uint8_t *line = page.line(input, row);
    std::vector<uint8_t> bytes(line, line + page.lineBytes);
    if (planeMode == 4) {
        const uint8_t *remap = j < 3 ? firstSetRemap : secondSetRemap;
        for (uint8_t &byte : bytes) {
            const unsigned high = byte >> 4, low = byte & 0x0Fu;
            const unsigned outHigh = high < splitLevelLimit ? remap[high] & 0x0Fu : 0u;
            const unsigned outLow = low < splitLevelLimit ? remap[low] & 0x0Fu : 0u;
            byte = static_cast<uint8_t>((outHigh << 4) | outLow);
        }
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    return bytes;
}

int planeModeOf(const PageFormat &format) {
    if (format.label[0] == 'S') return 2;
    if (format.label[0] == 'F') return 3;
    if (format.label[0] == 'X') return 4;
    return 1;
}

// Decodes the stream of one page of `lines` lines and compares every plane
// line with the page.  Returns an empty string, or what went wrong.
std::string checkStream(const std::vector<uint8_t> &stream, const Page &page, int lines) {
    decode::DecodeOptions options;
    options.maxPageLines = int64_t{lines} + 64;
    const decode::DecodeResult result = decode::decodeStream(stream, options);
    if (!result.ok) return "stream does not decode: " + result.error + " at " + std::to_string(result.errorOffset);
    if (result.pages.size() != 1) return "stream holds " + std::to_string(result.pages.size()) + " pages";
    const decode::DecodedPage &decoded = result.pages[0];
    const int planeMode = planeModeOf(page.format);
    const std::string letters = planeLetterSets[planeMode];
    bool anyInk = false;
    for (int j = 0; j < static_cast<int>(letters.size()); ++j) {
        const auto letter = static_cast<uint8_t>(letters[static_cast<size_t>(j)]);
        const auto found = decoded.lines.find(letter);
        for (int y = 0; y < lines; ++y) {
            const std::vector<uint8_t> expected = expectedLine(page, planeMode, j, y % page.lines);
            anyInk = anyInk || !expected.empty();
            static const std::vector<uint8_t> none;
            const std::vector<uint8_t> *got = &none;
            if (found != decoded.lines.end() && static_cast<size_t>(y) < found->second.size()) {
                got = &found->second[static_cast<size_t>(y)];
            }
            std::vector<uint8_t> trimmed = *got;
            while (!trimmed.empty() && trimmed.back() == 0) trimmed.pop_back();
            if (trimmed != expected) {
                return "plane " + decode::planeName(letter) + " line " + std::to_string(y) + ": " +
                       std::to_string(trimmed.size()) + " bytes decoded, " + std::to_string(expected.size()) +
                       " expected, or they differ";
            }
        }
    }
    if (anyInk && decoded.planeLetters.empty()) return "no plane set on an inked page";
    return {};
}

// Runs the case's page once into a kept stream and checks it; the answer is
// kept for the rest of the run.
const std::string &verification(const Page &page) {
    static std::map<std::string, std::string> answers;
    const std::string key = page.name();
    auto found = answers.find(key);
    if (found != answers.end()) return found->second;
    std::string answer;
    std::vector<uint8_t> stream;
    {
        Job job(page.format.label, page.width);
        if (!job.ok()) {
            answer = "the job was refused";
        } else {
            const PageRun run = runPage(job, page, page.lines, &stream);
            answer = run.ok ? checkStream(stream, page, page.lines) : "a call failed";
        }
    }
    if (answer.empty() && packBitsPage(page, page.lines) == 0) answer = "libtiff refused the page";
    return answers.emplace(key, answer).first->second;
}

bool anyFailure = false;

// ---------------------------------------------------------------------------
// The benchmarks.

// One case: every iteration sends the page through the library, the floor
// and libtiff (and, for the six-plane split, its own floor), one after the other, in an order that rotates from iteration
// to iteration (whichever goes second may find the page in the cache), and
// times each on its own.  Google Benchmark's time is the library's; the
// counters give all three rates and the ratios of this repetition, so that
// the ratios come from runs a few milliseconds apart.
void benchPage(benchmark::State &state, const PageFormat *format, PageKind kind, int dpi) {
    using Clock = std::chrono::steady_clock;
    const Page &page = pageFor(*format, kind, dpi);
    if (const std::string &problem = verification(page); !problem.empty()) {
        anyFailure = true;
        state.SkipWithError(problem.c_str());
        return;
    }
    Job job(format->label, page.width);
    std::vector<uint8_t> band;
    // The six-plane split also runs against its own floor.
    const bool split = std::string(format->label) == "X1";
    const int methods = split ? 4 : 3;
    double seconds[4] = {0, 0, 0, 0}; // library, floor, PackBits, split floor
    PageRun last;
    size_t copied = 0;
    uint64_t tiffBytes = 0;
    int64_t round = 0;
    for (auto _ : state) {
        double libraryTime = 0;
        for (int k = 0; k < methods; ++k) {
            const int method = static_cast<int>((round + k) % methods);
            const auto start = Clock::now();
            switch (method) {
            case 0: last = runPage(job, page, page.lines); break;
            case 1:
                copied = floorPage(page, page.lines, band);
                benchmark::DoNotOptimize(band.data());
                benchmark::ClobberMemory();
                break;
            case 2: tiffBytes = packBitsPage(page, page.lines); break;
            default:
                copied = splitFloorPage(page, page.lines, band, splitNibbles());
                benchmark::DoNotOptimize(band.data());
                benchmark::ClobberMemory();
                break;
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            seconds[method] += elapsed;
            if (method == 0) libraryTime = elapsed;
        }
        ++round;
        state.SetIterationTime(libraryTime);
        if (!last.ok || tiffBytes == 0) {
            anyFailure = true;
            state.SkipWithError(!last.ok ? "a library call failed" : "libtiff failed");
            break;
        }
    }
    const double bytes = static_cast<double>(page.rasterBytes()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (seconds[0] > 0 && seconds[1] > 0 && seconds[2] > 0) {
        state.counters["library_MBps"] = bytes / seconds[0] / 1e6;
        state.counters["floor_MBps"] = bytes / seconds[1] / 1e6;
        state.counters["packbits_MBps"] = bytes / seconds[2] / 1e6;
        state.counters["over_floor"] = seconds[1] / seconds[0];
        state.counters["over_packbits"] = seconds[2] / seconds[0];
        if (split && seconds[3] > 0) {
            state.counters["split_floor_MBps"] = bytes / seconds[3] / 1e6;
            state.counters["over_split_floor"] = seconds[3] / seconds[0];
        }
    }
    state.counters["stream_bytes"] = static_cast<double>(last.streamBytes);
    state.counters["tiff_bytes"] = static_cast<double>(tiffBytes);
    state.counters["floor_copied"] = static_cast<double>(copied);
    state.counters["allocs_per_line"] = static_cast<double>(last.lineAllocations) / page.lines;
    state.counters["ink_share"] = page.inkShare;
}

// Memory figures of one job, measured once; kept for the summary.
struct MemoryFigure {
    int64_t peakBytes = 0;
    double allocationsPerLine = 0;
    int64_t lineAllocations = 0;
    int lines = 0;
};
std::map<std::string, MemoryFigure> memoryFigures; // by "<config>/<dpi>/<kind>" then "/x<k>"

void benchMemory(benchmark::State &state, const PageFormat *format, PageKind kind, int dpi, int multiple) {
    const Page &page = pageFor(*format, kind, dpi);
    const int lines = page.lines * multiple;
    MemoryFigure figure;
    figure.lines = lines;
    for (auto _ : state) {
        heapSeam::resetCounts();
        const int64_t liveBefore = heapSeam::counters().liveBytes;
        std::vector<uint8_t> stream;
        bool ok = false;
        PageRun run;
        {
            Job job(format->label, page.width);
            if (job.ok()) {
                run = runPage(job, page, lines, &stream);
                ok = run.ok;
            }
        }
        figure.peakBytes = heapSeam::counters().peakBytes - liveBefore;
        figure.lineAllocations = run.lineAllocations;
        figure.allocationsPerLine = static_cast<double>(run.lineAllocations) / lines;
        std::string problem = ok ? checkStream(stream, page, lines) : "a call failed";
        if (heapSeam::counters().liveBytes != liveBefore) problem = "the closed context left blocks behind";
        if (!problem.empty()) {
            anyFailure = true;
            state.SkipWithError(problem.c_str());
            return;
        }
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(figure.peakBytes);
    state.counters["allocs_per_line"] = figure.allocationsPerLine;
    state.counters["line_allocs"] = static_cast<double>(figure.lineAllocations);
    memoryFigures[page.name() + "/x" + std::to_string(multiple)] = figure;
}

const PageKind allKinds[] = {PageKind::blank, PageKind::text, PageKind::photo, PageKind::graphics};

void registerAll() {
    for (int dpi : {600, 1200}) {
        for (const PageFormat &format : pageFormats) {
            for (PageKind kind : allKinds) {
                const std::string name = std::string(format.label) + "/" + std::to_string(dpi) + "/" + kindName(kind);
                benchmark::RegisterBenchmark(("Page/" + name).c_str(), benchPage, &format, kind, dpi)
                    ->Unit(benchmark::kMillisecond)->UseManualTime();
            }
        }
    }
    for (const PageFormat &format : pageFormats) {
        for (PageKind kind : allKinds) {
            for (int multiple : {1, 2, 4}) {
                const std::string name = std::string("Memory/") + format.label + "/600/" + kindName(kind) + "/x" +
                                         std::to_string(multiple);
                benchmark::RegisterBenchmark(name.c_str(), benchMemory, &format, kind, 600, multiple)
                    ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The summary.

// Keeps the counters of every repetition of every page case, and passes the
// runs on.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}
    // case -> counter -> value by repetition
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;

    void ReportRuns(const std::vector<Run> &runs) override {
        static const char *const kept[] = {"library_MBps", "floor_MBps",    "packbits_MBps",   "over_floor",
                                           "over_packbits", "split_floor_MBps", "over_split_floor"};
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string &name = run.run_name.function_name;
            if (name.rfind("Page/", 0) != 0) continue;
            for (const char *counter : kept) {
                const auto found = run.counters.find(counter);
                if (found == run.counters.end()) continue;
                auto &list = figures[name.substr(5)][counter];
                const auto index = static_cast<size_t>(run.repetition_index < 0 ? 0 : run.repetition_index);
                if (list.size() <= index) list.resize(index + 1, 0.0);
                list[index] = found->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The targets of a case: at least twice PackBits everywhere; by page kind
// a share of the floor (blank, graphics, photo) or a factor over PackBits
// (text); for the six-plane split half of its own floor as well.
struct Target {
    const char *label;
    double wanted;
    double got;
    bool holds() const { return got >= wanted; }
};

std::vector<Target> targetsFor(const std::string &name, double overFloor, double overPeer, double overSplitFloor) {
    const std::string kind = name.substr(name.rfind('/') + 1);
    std::vector<Target> targets{{"library / PackBits", 2, overPeer}};
    if (kind == "blank" || kind == "graphics") targets.push_back({"library / floor", 0.8, overFloor});
    if (kind == "photo") targets.push_back({"library / floor", 0.4, overFloor});
    if (kind == "text") targets.push_back({"library / PackBits", 3, overPeer});
    if (name.rfind("X1/", 0) == 0) targets.push_back({"library / split floor", 0.5, overSplitFloor});
    return targets;
}

void printSummary(const CollectingReporter &reporter) {
    if (!reporter.figures.empty()) {
        std::printf("\nPage throughput, MB/s of the caller's raster bytes, and the ratios of the library to\n"
                    "the floor (%s scans and memcpy), to PackBits and, for X1, to the split's own floor,\n"
                    "measured in the same iterations: medians over the repetitions.\n\n",
                    floorVectorsName());
        std::printf("| case | library MB/s | floor MB/s | PackBits MB/s | library / floor | library / PackBits | "
                    "library / split floor | targets | holds |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|---|---|\n");
        std::map<std::string, std::pair<int, int>> tally; // target -> held, missed
        for (const auto &entry : reporter.figures) {
            const std::string &name = entry.first;
            const auto &counters = entry.second;
            const auto med = [&](const char *counter) {
                const auto it = counters.find(counter);
                return it == counters.end() ? 0.0 : median(it->second);
            };
            const double overFloor = med("over_floor");
            const double overPeer = med("over_packbits");
            const double overSplit = med("over_split_floor");
            std::string wanted, holds;
            for (const Target &target : targetsFor(name, overFloor, overPeer, overSplit)) {
                char text[96];
                std::snprintf(text, sizeof text, "%s%s >= %g", wanted.empty() ? "" : "; ", target.label, target.wanted);
                wanted += text;
                holds += std::string(holds.empty() ? "" : ", ") + (target.holds() ? "holds" : "NO");
                auto &count = tally[std::string(target.label) + " >= " + std::to_string(target.wanted).substr(0, 3)];
                (target.holds() ? count.first : count.second) += 1;
            }
            char split[32] = "";
            if (overSplit > 0) std::snprintf(split, sizeof split, "%.2f", overSplit);
            std::printf("| %s | %.0f | %.0f | %.0f | %.2f | %.1f | %s | %s | %s |\n", name.c_str(), med("library_MBps"),
                        med("floor_MBps"), med("packbits_MBps"), overFloor, overPeer, split, wanted.c_str(),
                        holds.c_str());
        }
        std::printf("\nTargets:");
        for (const auto &[target, count] : tally) {
            std::printf(" %s: %d hold, %d miss;", target.c_str(), count.first, count.second);
        }
        std::printf("\n");
    }
    if (!memoryFigures.empty()) {
        std::printf("\nHeap per context (one job, one page of k times the A4 length), allocations per produced line:\n\n");
        std::printf("| case | peak heap x1 | x2 | x4 | allocations per line x1 | x2 | x4 | grows |\n");
        std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
        std::map<std::string, std::map<int, MemoryFigure>> byCase;
        for (const auto &[name, figure] : memoryFigures) {
            const size_t cut = name.rfind("/x");
            byCase[name.substr(0, cut)][std::stoi(name.substr(cut + 2))] = figure;
        }
        for (const auto &entry : byCase) {
            const std::string &name = entry.first;
            const auto &figures = entry.second;
            const auto get = [&](int k) { const auto it = figures.find(k); return it == figures.end() ? MemoryFigure{} : it->second; };
            const MemoryFigure one = get(1), two = get(2), four = get(4);
            const bool grows = two.peakBytes > one.peakBytes || four.peakBytes > one.peakBytes;
            if (grows) anyFailure = true;
            std::printf("| %s | %lld | %lld | %lld | %.4f | %.4f | %.4f | %s |\n", name.c_str(),
                        static_cast<long long>(one.peakBytes), static_cast<long long>(two.peakBytes),
                        static_cast<long long>(four.peakBytes), one.allocationsPerLine, two.allocationsPerLine,
                        four.allocationsPerLine, grows ? "YES" : "no");
        }
    }
}

} // namespace
} // namespace inkband::bench

int main(int argc, char **argv) {
    TIFFSetWarningHandler(nullptr);
    inkband::bench::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colour only on a terminal (the flag --benchmark_color reaches only the
    // library's own reporter).
    const bool colour = isatty(fileno(stdout)) != 0;
    inkband::bench::CollectingReporter reporter(colour ? benchmark::ConsoleReporter::OO_Defaults
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    inkband::bench::printSummary(reporter);
    if (inkband::bench::anyFailure) {
        std::fprintf(stderr, "page_bench: a stream did not match its page, a call failed, or the heap grew with the page\n");
        return 1;
    }
    return 0;
}
