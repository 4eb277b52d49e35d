// The per-call cost: one OutputProduceThree and its OutputCompleteThree for a
// one-plane line (S1, 4960 pixels: 620 bytes) that is blank, or that holds a
// short inked stretch (16 bytes of ink in the middle), next to the scan that
// any coder needs for that line (the library's fastest firstNonZero and
// trimmedLength over the 620 bytes).  "Beside the scan" is a pair's time less
// the scan's.  Lines go in with rising numbers; every 8192 lines the page is
// flushed and a new one begins, outside the timed region.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encode/kernels/line_kernels.h"
#include "inkband/inkband.h"
#include "support/job_harness.h"

namespace {

using namespace inkband;

constexpr int width = 4960;
constexpr size_t lineBytes = width / 8;
constexpr int pageLines = 8192;

std::vector<uint8_t> lineOf(bool inked) {
    std::vector<uint8_t> line(lineBytes, 0);
    if (inked) {
        for (size_t i = 300; i < 316; ++i) line[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
    }
    return line;
}

void producePair(benchmark::State &state, bool inked) {
    std::vector<uint8_t> line = lineOf(inked);
    JobParams params = test::paramsFor("S1", width);
    OutputContext *context = nullptr;
    if (OutputOpen(&context) != rcOpened || OutputInitTwo(&context, &params, inkbandInterfaceNumber) != rcOk) {
        state.SkipWithError("the job was refused");
        return;
    }
    LineInput input{};
    input.planes[0] = PlaneLine{line.data(), static_cast<int16_t>(width), 0, 0, 0};
    OutputDescriptor *descriptor = nullptr;
    int y = pageLines;
    bool ok = true;
    for (auto _ : state) {
        if (y == pageLines) {
            state.PauseTiming();
            if (y != 0 && OutputFlushThree(&context, &descriptor) == rcOk) ok = OutputCompleteThree(&context) == rcOk;
            ok = ok && OutputInitPart(&context, &params) == rcOk;
            y = 0;
            state.ResumeTiming();
        }
        input.lineNumber = y++;
        ok = ok && OutputProduceThree(&context, &input, &descriptor) == rcOk;
        benchmark::DoNotOptimize(descriptor->segmentCount);
        ok = ok && OutputCompleteThree(&context) == rcOk;
    }
    if (!ok) state.SkipWithError("a call failed");
    OutputClose(&context);
}

void scanOnly(benchmark::State &state, bool inked) {
    std::vector<uint8_t> line = lineOf(inked);
    const LineKernels &kernels = lineKernels();
    for (auto _ : state) {
        benchmark::DoNotOptimize(line.data());
        const size_t first = kernels.firstNonZero(line.data(), lineBytes);
        size_t end = first;
        if (first != lineBytes) end = first + kernels.trimmedLength(line.data() + first, lineBytes - first);
        benchmark::DoNotOptimize(end);
    }
}

BENCHMARK_CAPTURE(producePair, blank, false);
BENCHMARK_CAPTURE(producePair, shortInk, true);
BENCHMARK_CAPTURE(scanOnly, blank, false);
BENCHMARK_CAPTURE(scanOnly, shortInk, true);

} // namespace
