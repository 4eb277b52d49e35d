// inkband report on a large job: two A4 pages at 1200 dpi in F3 (four planes,
// two bits per pixel), one text-like and one of graphics, and the same with
// two photo-like (dense halftone) pages.  Times building the whole HTML page
// from the stream bytes and gives its size.  Aims: under a second, under
// 10 MB.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "report_model.h"
#include "support/job_harness.h"
#include "synthetic_pages.h"

namespace inkband::bench {
namespace {

// F3's planes: C and M have four levels, Y and K three; three for all keeps
// every value valid.
constexpr PageFormat f3 = {"F3", 2, 4, 3, 3};

std::vector<uint8_t> encode(const std::vector<PageKind> &kinds) {
    std::vector<uint8_t> stream;
    const auto take = [&](OutputContext **context, const OutputDescriptor *descriptor) {
        for (int s = 0; s < descriptor->segmentCount; ++s) {
            stream.insert(stream.end(), descriptor->segments[s].data,
                          descriptor->segments[s].data + descriptor->segments[s].length);
        }
        return OutputCompleteThree(context) == rcOk;
    };
    OutputContext *context = nullptr;
    JobParams params = test::paramsFor("F3", static_cast<int16_t>(a4Width600 * 2));
    bool ok = OutputOpen(&context) == rcOpened && OutputInitTwo(&context, &params, inkbandInterfaceNumber) == rcOk;
    for (PageKind kind : kinds) {
        const Page page = makePage(f3, kind, 1200);
        ok = ok && OutputInitPart(&context, &params) == rcOk;
        LineInput input{};
        OutputDescriptor *descriptor = nullptr;
        for (int y = 0; y < page.lines && ok; ++y) {
            input.lineNumber = y;
            for (int p = 0; p < 4; ++p) {
                input.planes[p].width = static_cast<int16_t>(page.width);
                input.planes[p].data = const_cast<uint8_t *>(page.line(p, y));
            }
            ok = OutputProduceThree(&context, &input, &descriptor) == rcOk && take(&context, descriptor);
        }
        ok = ok && OutputFlushThree(&context, &descriptor) == rcOk && take(&context, descriptor);
    }
    OutputClose(&context);
    if (!ok) {
        stream.clear();
    }
    return stream;
}

const std::vector<uint8_t> &streamFor(const std::string &name, const std::vector<PageKind> &kinds) {
    static std::map<std::string, std::vector<uint8_t>> streams;
    auto found = streams.find(name);
    if (found == streams.end()) {
        found = streams.emplace(name, encode(kinds)).first;
    }
    return found->second;
}

void benchReport(benchmark::State &state, const char *name, std::vector<PageKind> kinds, bool compare) {
    const std::vector<uint8_t> &stream = streamFor(name, kinds);
    if (stream.empty()) {
        state.SkipWithError("the library refused the job");
        return;
    }
    std::vector<cli::ReportStream> streams = {{"job.prn", stream}};
    if (compare) {
        std::vector<uint8_t> changed = stream;
        changed[changed.size() / 2] ^= 1; // somewhere in a band of the first or second page
        streams.push_back({"changed.prn", changed});
    }
    size_t size = 0;
    for (auto _ : state) {
        const cli::ReportResult report = cli::buildReport(streams, {});
        size = report.html.size();
        benchmark::DoNotOptimize(report.html.data());
    }
    state.counters["stream_MB"] = static_cast<double>(stream.size()) / 1e6;
    state.counters["report_MB"] = static_cast<double>(size) / 1e6;
    state.counters["commands"] = static_cast<double>(cli::buildReport({streams[0]}, {}).decoded[0].commands.size());
}

BENCHMARK_CAPTURE(benchReport, F3_1200_text_graphics, "text+graphics", {PageKind::text, PageKind::graphics}, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(benchReport, F3_1200_photo_photo, "photo+photo", {PageKind::photo, PageKind::photo}, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(benchReport, F3_1200_text_graphics_compare, "text+graphics", {PageKind::text, PageKind::graphics}, true)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace inkband::bench
