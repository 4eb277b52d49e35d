// The line encoders against the plain byte-at-a-time versions the tests
// compare them with, on blank, sparse and dense lines of a wide page.  Every
// benchmark checks before it runs that both versions give the same result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "encode/kernels/line_kernels.h"
#include "encode/line_compression.h"
#include "encode/pixel_extent.h"
#include "encode/six_plane_split.h"
#include "output/line_intake.h"
#include "encode/ternary_packing.h"
#include "encode/plain_encoding.h"
#include "synthetic_pages.h"
#include "page_peers.h"
#include "output/page_blocks.h"

using namespace inkband;

namespace {

using Bytes = std::vector<uint8_t>;

// The plain versions are header functions; they are measured behind a call,
// as the library's functions are.

constexpr size_t lineBytes = 4000; // 8000 pixels at 4 bits, 16000 at 2 bits

// The values serve twice: DenseRange(0, 2) passes them as the benchmark argument, and label uses
// that argument as an index into textureNames. A new texture therefore needs the next number, a
// name in the same position, and wider ranges at the registrations.
enum Texture : int { blank = 0, sparse = 1, dense = 2 };
const char *const textureNames[] = {"blank", "sparse", "dense"};

// Blank: no ink.  Sparse: blank margins of a fifth of the line, and short
// inked stretches (1 to 12 bytes of dithered ink) in one byte of 40.
// Dense: dithered ink everywhere, close to incompressible.
Bytes makeLine(int texture, size_t length, uint32_t seed = 1) {
    // The generator is seeded anew on each call, so equal arguments give equal bytes. The fast and
    // plain benchmarks of one texture rely on this to work on the same line.
    std::mt19937 random(seed);
    Bytes line(length, 0);
    if (texture == dense) {
        for (auto &b : line) b = static_cast<uint8_t>(random());
    } else if (texture == sparse) {
        // For a line of 4000 bytes the ink stays within bytes 800 to 3199, and both margins keep
        // the zeros from the constructor.
        for (size_t i = length / 5; i < length - length / 5; ++i) {
            if (random() % 40 == 0) {
                const size_t stretch = 1 + random() % 12;
                // The inner loop moves i itself, so it has to test the right margin again. When it
                // ends, the outer ++i steps over one more byte, which leaves at least one zero
                // byte between two stretches.
                for (size_t k = 0; k < stretch && i < length - length / 5; ++k, ++i) line[i] = static_cast<uint8_t>(random());
            }
        }
    }
    return line;
}

// 4-bit eight-level ink for the split: nibbles 0 to 7.
Bytes eightLevels(Bytes line) {
    // The mask clears the top bit of both nibbles, so 0xFA becomes 0x72.
    for (auto &b : line) b &= 0x77;
    return line;
}

// 2-bit ink with values 0 to 2, for ternary packing.
Bytes threeValues(Bytes line) {
    for (auto &b : line) {
        uint8_t packed = 0;
        // The remainder turns a pixel value of 3 into 0 and keeps 0, 1 and 2. The byte 0xE4 holds
        // the pixels 0, 1, 2, 3 from the low end and becomes 0x24.
        for (int p = 0; p < 4; ++p) packed = static_cast<uint8_t>(packed | (((b >> (2 * p)) & 3) % 3) << (2 * p));
        b = packed;
    }
    return line;
}

// Call this after the timing loop, when the iteration count is final. The first benchmark argument
// must be a Texture value, because it indexes textureNames.
void label(benchmark::State &state, size_t bytesPerIteration) {
    state.SetLabel(textureNames[state.range(0)]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
}

// --------------------------------------------------------------------------

PlaneLine planeOf(Bytes &line) {
    // 2-bit pixels, a few pixels of margin inside the first and last bytes.
    return PlaneLine{line.data(), static_cast<int16_t>(line.size() * 4), 3, 2, 0};
}

// The function to time is a template argument, so the fast and plain runs share one body. The
// check before the loop calls both versions directly, whichever of them is being timed.
template <int16_t (*measure)(const PlaneLine &, int16_t, int32_t &, int32_t &)>
void measureLineBench(benchmark::State &state) {
    Bytes line = makeLine(static_cast<int>(state.range(0)), lineBytes);
    const PlaneLine plane = planeOf(line);
    int32_t f1, l1, f2, l2;
    if (measureLine(plane, 2, f1, l1) != plain::measureLine(plane, 2, f2, l2) || f1 != f2 || l1 != l2) {
        state.SkipWithError("measureLine disagrees with the plain version");
        return;
    }
    for (auto _ : state) {
        int32_t first, last;
        benchmark::DoNotOptimize(measure(plane, 2, first, last));
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(last);
    }
    label(state, line.size());
}

// The two wrappers have the same signature, as the template argument demands, and noinline puts
// the same call in front of both versions.
[[gnu::noinline]] int16_t fastMeasure(const PlaneLine &l, int16_t s, int32_t &f, int32_t &e) { return measureLine(l, s, f, e); }
[[gnu::noinline]] int16_t plainMeasure(const PlaneLine &l, int16_t s, int32_t &f, int32_t &e) { return plain::measureLine(l, s, f, e); }
BENCHMARK(measureLineBench<fastMeasure>)->Name("measureLine/fast")->DenseRange(0, 2);
BENCHMARK(measureLineBench<plainMeasure>)->Name("measureLine/plain")->DenseRange(0, 2);

template <int16_t (*find)(const uint8_t *, int16_t, int16_t &, int16_t &)>
void findPixelExtentBench(benchmark::State &state) {
    const Bytes line = makeLine(static_cast<int>(state.range(0)), lineBytes);
    // The count is 4000 * 4 - 5 = 15995 pixels. Starting at pixel 3, the range ends before pixel
    // 15998, so it begins and ends inside a byte and leaves out the last two pixels. The value
    // still fits int16_t.
    const auto count = static_cast<int16_t>(line.size() * 4 - 5);
    // Start and count are passed by reference and serve as both input and result, so each version
    // gets its own pair.
    int16_t s1 = 3, c1 = count, s2 = 3, c2 = count;
    if (findPixelExtent(line.data(), 2, s1, c1) != plain::findPixelExtent(line.data(), 2, s2, c2) || s1 != s2 || c1 != c2) {
        state.SkipWithError("findPixelExtent disagrees with the plain version");
        return;
    }
    for (auto _ : state) {
        // Both values are set again in every iteration, because the call may have changed them.
        // Otherwise later iterations would search the range that the first one found.
        int16_t start = 3, n = count;
        benchmark::DoNotOptimize(find(line.data(), 2, start, n));
        benchmark::DoNotOptimize(start);
        benchmark::DoNotOptimize(n);
    }
    label(state, line.size());
}

[[gnu::noinline]] int16_t plainFind(const uint8_t *d, int16_t b, int16_t &s, int16_t &c) { return plain::findPixelExtent(d, b, s, c); }
BENCHMARK(findPixelExtentBench<findPixelExtent>)->Name("findPixelExtent/fast")->DenseRange(0, 2);
BENCHMARK(findPixelExtentBench<plainFind>)->Name("findPixelExtent/plain")->DenseRange(0, 2);

// --------------------------------------------------------------------------

template <uint16_t (*code)(uint8_t *, const uint8_t *, uint16_t)>
void encodeRunsBench(benchmark::State &state) {
    const Bytes line = makeLine(static_cast<int>(state.range(0)), lineBytes);
    // The output has room for lineRecordBound of the line, since a dense line hardly compresses
    // and its code can be longer than its input.
    Bytes out(static_cast<size_t>(lineRecordBound(static_cast<int32_t>(line.size()))));
    Bytes check(out.size());
    const auto n = static_cast<uint16_t>(line.size());
    // Here the check runs the coder under test itself, so the portable variant is compared with
    // the plain one too. For the plain run it compares the coder with itself.
    const uint16_t written = code(out.data(), line.data(), n);
    // The lengths are compared first, so memcmp only runs when both codes have the same number of
    // bytes.
    if (written != plain::encodeRuns(check.data(), line.data(), n) || std::memcmp(out.data(), check.data(), written) != 0) {
        state.SkipWithError("encodeRuns disagrees with the plain version");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(code(out.data(), line.data(), n));
        benchmark::ClobberMemory();
    }
    label(state, line.size());
}

[[gnu::noinline]] uint16_t plainRuns(uint8_t *o, const uint8_t *i, uint16_t n) { return plain::encodeRuns(o, i, n); }
BENCHMARK(encodeRunsBench<encodeRuns>)->Name("encodeRuns/fast")->DenseRange(0, 2);
BENCHMARK(encodeRunsBench<encodeRunsPortable>)->Name("encodeRuns/portable")->DenseRange(0, 2);
BENCHMARK(encodeRunsBench<plainRuns>)->Name("encodeRuns/plain")->DenseRange(0, 2);

// The whole record of one line into a band block, after measuring it.
template <void (*write)(const LineState &, BlockNode &, const uint8_t *)>
void writeLineRecordBench(benchmark::State &state) {
    Bytes line = makeLine(static_cast<int>(state.range(0)), lineBytes);
    LineState lineState = initialLineState;
    // The line is measured once, outside the timed loop. The record writers take the inked range
    // from lineState, so the loop times the writing alone.
    lineState.blank = measureLine(planeOf(line), 2, lineState.firstByte, lineState.lastByte);
    // The block holds 5 bytes in front of the record and then the largest record this line can
    // need, which is room for one record and no more.
    Bytes block(5 + static_cast<size_t>(lineRecordBound(static_cast<int32_t>(line.size()))));
    BlockNode node{block.data(), nullptr, block.data() + 5, static_cast<int32_t>(block.size()), 0};
    for (auto _ : state) {
        // The write position goes back to the start of the record before each pass. The writer
        // advances it, so without this line the records would follow one another past the end of
        // the block.
        node.cur = block.data() + 5;
        write(lineState, node, line.data());
        benchmark::ClobberMemory();
    }
    // After the loop the write position stands behind the last record. Its distance from the block
    // start, less the 5 bytes in front, must equal what lineRecordSize predicts for the same line.
    if (node.cur - block.data() - 5 != lineRecordSize(lineState, line.data())) state.SkipWithError("record size");
    label(state, line.size());
}

// The wrappers also even out the parameter order: appendLineRecord takes the block first, the
// plain writer takes the line state first.
[[gnu::noinline]] void fastWrite(const LineState &s, BlockNode &b, const uint8_t *d) { appendLineRecord(b, s, d); }
[[gnu::noinline]] void plainWrite(const LineState &s, BlockNode &b, const uint8_t *d) { plain::writeLineRecord(s, b, d); }
BENCHMARK(writeLineRecordBench<fastWrite>)->Name("writeLineRecord/fast")->DenseRange(0, 2);
BENCHMARK(writeLineRecordBench<plainWrite>)->Name("writeLineRecord/plain")->DenseRange(0, 2);

// This times only the size calculation, which has to look at the line's bytes but writes no
// record. It has no plain counterpart here; writeLineRecordBench checks its result against the
// bytes written.
void lineRecordSizeBench(benchmark::State &state) {
    Bytes line = makeLine(static_cast<int>(state.range(0)), lineBytes);
    LineState lineState = initialLineState;
    lineState.blank = measureLine(planeOf(line), 2, lineState.firstByte, lineState.lastByte);
    for (auto _ : state) benchmark::DoNotOptimize(lineRecordSize(lineState, line.data()));
    label(state, line.size());
}
BENCHMARK(lineRecordSizeBench)->Name("lineRecordSize/fast")->DenseRange(0, 2);

// --------------------------------------------------------------------------

// A six-plane page of lineBytes * 2 pixels with three input planes.
struct SplitBench {
    // The context and the line hold raw pointers into scratch and input. A copy of this struct
    // would still point at the buffers of the object it was copied from, so each benchmark
    // constructs its own.
    OutputContext context{};
    Bytes scratch[maxPlanes];
    Bytes input[3];
    LineInput line{};

    explicit SplitBench(int texture) {
        // This gives 7999 pixels, one less than the 4000 bytes can hold, so the line ends in the
        // middle of its last byte.
        const auto width = static_cast<int16_t>(lineBytes * 2 - 1);
        context.inputPlaneCount = 3;
        context.outputPlaneCount = 6;
        context.planeMode = 4;
        context.bandHeight = 8;
        context.lineWidth = width;
        for (int j = 0; j < maxPlanes; ++j) {
            context.planes[j].pixelShift = 1;
            context.planes[j].sourceShift = 1;
            // For 7999 pixels of 4 bits this is (31996 + 7) / 8 + 1 = 4001 bytes, one more than
            // the packed line itself takes.
            scratch[j].assign(static_cast<size_t>((4 * width + 7) / 8 + 1), 0);
            context.lineScratch[j] = scratch[j].data();
            context.planeLines[j].data = scratch[j].data();
        }
        for (int i = 0; i < 3; ++i) {
            // The seeds 1 to 3 give the three planes different ink. They are the same in every
            // SplitBench, so two objects of one texture start from equal input.
            input[i] = eightLevels(makeLine(texture, lineBytes, static_cast<uint32_t>(i + 1)));
            line.planes[i] = PlaneLine{input[i].data(), width, 3, 2, 0};
        }
    }
};

void splitIntakeFast(benchmark::State &state) {
    SplitBench fast(static_cast<int>(state.range(0)));
    // The plain version gets a context and buffers of its own, because the split writes into them
    // and the results are compared afterwards.
    SplitBench reference(static_cast<int>(state.range(0)));
    CallerEdits edits;
    splitIntake(fast.context, fast.line, edits);
    // The split reports its changes to the caller's line through edits, and they are applied here
    // once. The timed loop collects edits again but does not apply them.
    applyCallerEdits(fast.line, edits);
    plain::splitIntake(reference.context, reference.line);
    for (int j = 0; j < maxPlanes; ++j) {
        // The scratch buffers are compared over their full length, so a stray write behind the
        // line's end counts as a difference as well. Of the per-plane state only lastByte is
        // compared.
        if (fast.scratch[j] != reference.scratch[j] || fast.context.planes[j].cur.lastByte != reference.context.planes[j].cur.lastByte) {
            state.SkipWithError("splitIntake disagrees with the plain version");
            return;
        }
    }
    for (auto _ : state) {
        splitIntake(fast.context, fast.line, edits);
        benchmark::ClobberMemory();
    }
    // One iteration reads three input planes of 4000 bytes, so the rate refers to 12000 input
    // bytes and not to the six output planes.
    label(state, 3 * lineBytes);
}

void splitIntakePlain(benchmark::State &state) {
    SplitBench reference(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plain::splitIntake(reference.context, reference.line);
        benchmark::ClobberMemory();
    }
    label(state, 3 * lineBytes);
}
BENCHMARK(splitIntakeFast)->Name("splitIntake/fast")->DenseRange(0, 2);
BENCHMARK(splitIntakePlain)->Name("splitIntake/plain")->DenseRange(0, 2);

// --------------------------------------------------------------------------

// Packing works in place, so each pass first restores the line (a copy of
// the same size in both versions).
template <uint16_t (*pack)(uint8_t *, uint16_t)>
void packTernaryBench(benchmark::State &state) {
    const Bytes source = threeValues(makeLine(static_cast<int>(state.range(0)), lineBytes));
    Bytes a = source, b = source;
    // The comparison of a and b covers the whole buffers, not just the packed length, so both
    // versions must also leave the same bytes behind the packed data.
    if (packTernary(a.data(), static_cast<uint16_t>(a.size())) != plain::packTernary(b.data(), static_cast<uint16_t>(b.size())) || a != b) {
        state.SkipWithError("packTernary disagrees with the plain version");
        return;
    }
    Bytes work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        benchmark::DoNotOptimize(pack(work.data(), static_cast<uint16_t>(work.size())));
        benchmark::ClobberMemory();
    }
    label(state, source.size());
}

[[gnu::noinline]] uint16_t plainPack(uint8_t *l, uint16_t n) { return plain::packTernary(l, n); }
BENCHMARK(packTernaryBench<packTernary>)->Name("packTernary/fast")->DenseRange(0, 2);
BENCHMARK(packTernaryBench<plainPack>)->Name("packTernary/plain")->DenseRange(0, 2);

// --------------------------------------------------------------------------

// The run coder on the inked range of every input plane line of the page
// benchmark's pages (600 dpi), per kernel level: what a code costs.  The
// counters give the codes per inked line, the nanoseconds per code and the
// code bytes written per code (what the output itself costs to write).
// pageLines/ runs the spilling coder, the one band blocks with room get;
// pageLinesExact/ the coder that writes only its code.
size_t plainFirstNonZero(const uint8_t *p, size_t n) {
    // A line without ink gives n, which the caller uses to recognise a blank line.
    size_t i = 0;
    while (i < n && p[i] == 0) ++i;
    return i;
}

// The result is the length up to and including the last non-zero byte, and 0 when there is none.
// The caller passes a range that starts with ink, so it gets at least 1.
size_t plainTrimmedLength(const uint8_t *p, size_t n) {
    while (n > 0 && p[n - 1] == 0) --n;
    return n;
}

// The benchmark first collects the inked ranges of all planes, then checks and counts the codes
// outside the timing, and finally times the coder over the same ranges.
void pageLinesBench(benchmark::State &state, const bench::PageFormat *format, bench::PageKind kind, KernelLevel level,
                    bool spill) {
    const LineKernels *kernels = kernelsOf(level);
    // A null table marks a level this machine cannot run. The benchmark is then reported as
    // skipped and the other levels still run.
    if (kernels == nullptr) {
        state.SkipWithError("the kernel level does not run here");
        return;
    }
    const auto coder = spill ? kernels->encodeRunsSpilling : kernels->encodeRuns;
    // Pages are kept for the life of the process, since the library may call this function several
    // times while it settles the iteration count, and all kernel levels and both coders use the
    // same page.
    static std::map<std::string, std::unique_ptr<bench::Page>> pages;
    const std::string key = std::string(format->label) + bench::kindName(kind);
    auto &page = pages[key];
    if (!page) page = std::make_unique<bench::Page>(bench::makePage(*format, kind, 600));
    // A range only points into the page and owns nothing. It stays valid because the cached page
    // outlives this call.
    struct Range {
        const uint8_t *data;
        uint32_t n;
    };
    std::vector<Range> ranges;
    for (int p = 0; p < format->planes; ++p) {
        for (int y = 0; y < page->lines; ++y) {
            const uint8_t *line = page->line(p, y);
            const size_t first = plainFirstNonZero(line, page->lineBytes);
            if (first == page->lineBytes) continue;
            // For the bytes 00 00 5A 00, first is 2, the trimmed length of the rest is 1 and end
            // is 3, which gives a range of one byte. Zeros between inked bytes stay in the range.
            const size_t end = first + plainTrimmedLength(line + first, page->lineBytes - first);
            ranges.push_back({line + first, static_cast<uint32_t>(end - first)});
        }
    }
    // The spilling coder may write past the end of its code, so out has runSpill bytes more than
    // the reference buffer.
    Bytes out(page->lineBytes * 2 + 64 + runSpill), reference(page->lineBytes * 2 + 64);
    int64_t codes = 0, codeBytes = 0, inBytes = 0;
    for (const Range &range : ranges) {
        const uint32_t length = coder(out.data(), range.data, range.n);
        const uint16_t plainLength = plain::encodeRuns(reference.data(), range.data, static_cast<uint16_t>(range.n));
        if (length != plainLength || std::memcmp(out.data(), reference.data(), length) != 0) {
            state.SkipWithError("the coder disagrees with the plain coder");
            return;
        }
        // This walks the finished code from header to header. A header below 0x80 is followed by
        // header + 1 literal bytes, so 0x02 moves on by 4 bytes. Any other header has one byte
        // after it and moves on by 2.
        for (uint32_t i = 0; i < length; i += out[i] < 0x80 ? out[i] + 2u : 2u) ++codes;
        codeBytes += length;
        inBytes += range.n;
    }
    // The function keeps its own clock because the time per code has to be worked out here, where
    // the number of codes is known.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each range overwrites the code of the one before. The contents were checked above, and
        // only the time matters now.
        for (const Range &range : ranges) benchmark::DoNotOptimize(coder(out.data(), range.data, range.n));
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Blank lines were left out of ranges, so the per-line counters are averages over inked lines
    // only.
    const double lines = static_cast<double>(ranges.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inBytes);
    state.counters["codes_per_line"] = static_cast<double>(codes) / lines;
    state.counters["bytes_per_line"] = static_cast<double>(inBytes) / lines;
    state.counters["out_bytes_per_code"] = static_cast<double>(codeBytes) / static_cast<double>(codes);
    state.counters["ns_per_code"] = seconds * 1e9 / (static_cast<double>(codes) * static_cast<double>(state.iterations()));
}

// The initialiser runs before main and registers every combination of format, page kind, level and
// coder. The bool exists only to give the lambda a place to run.
[[maybe_unused]] const bool pageLinesRegistered = [] {
    // The loop variable must stay a reference: its address goes into the benchmark, which runs
    // long after this loop. With a copy, that pointer would dangle.
    for (const bench::PageFormat &format : bench::pageFormats) {
        // The blank kind is not in this list. A page without ink would leave no ranges and no
        // codes, and the counters divide by both.
        for (bench::PageKind kind : {bench::PageKind::text, bench::PageKind::photo, bench::PageKind::graphics}) {
            for (int level = 0; level < kernelLevelCount; ++level) {
                const auto kernelLevel = static_cast<KernelLevel>(level);
                for (const bool spill : {true, false}) {
                    const std::string name = std::string(spill ? "pageLines/" : "pageLinesExact/") + format.label + "/" +
                                             bench::kindName(kind) + "/" + kernelLevelName(kernelLevel);
                    benchmark::RegisterBenchmark(name.c_str(), pageLinesBench, &format, kind, kernelLevel, spill)
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    return true;
}();

// The six-plane split's page (X1, 600 dpi) line by line, in five passes
// timed on their own: the split's own floor (the scans of the input lines
// and both remaps of their inked bytes); the split; the split with the first
// set's records coded; with the second set's made from them (the library's
// way); with all six coded.  The counters give nanoseconds per raster line:
// the split, the coding of the first set, the second set's records made
// from the first set's, and what coding the second set would cost.
void splitPageBench(benchmark::State &state, bench::PageKind kind) {
    static std::map<int, std::unique_ptr<bench::Page>> pages;
    auto &page = pages[static_cast<int>(kind)];
    if (!page) page = std::make_unique<bench::Page>(bench::makePage(bench::formatOf("X1"), kind, 600));
    const auto width = static_cast<int16_t>(page->width);
    OutputContext context{};
    context.inputPlaneCount = 3;
    context.outputPlaneCount = 6;
    context.planeMode = 4;
    context.bandHeight = 8;
    context.lineWidth = width;
    Bytes scratch[maxPlanes];
    for (int j = 0; j < maxPlanes; ++j) {
        context.planes[j].pixelShift = 1;
        context.planes[j].sourceShift = 1;
        scratch[j].assign(static_cast<size_t>((4 * width + 7) / 8 + 1), 0);
        context.lineScratch[j] = scratch[j].data();
    }
    // One buffer holds a slot of equal size for each plane. Slots 0 to 2 take the first set's
    // records and slots 3 to 5 the second set's.
    Bytes records(static_cast<size_t>(lineRecordBound(static_cast<int32_t>(page->lineBytes + 1))) * maxPlanes);
    const size_t recordRoom = records.size() / maxPlanes;
    LineInput line{};
    // The data pointers stay null until splitRow sets them to the wanted page row, so no split may
    // run before that.
    for (int i = 0; i < 3; ++i) line.planes[i] = PlaneLine{nullptr, width, 0, 0, 0};
    std::vector<uint8_t> band;
    const uint8_t(&nibbles)[64] = bench::splitNibbles();
    // Per output plane a record slot; the split of page row y, and the first
    // set's records coded.
    const uint8_t *firstSet[3];
    uint8_t *secondSet[3];
    int32_t lengths[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
        // firstSet is a read-only view of the slots that codeFirstSet fills through records, so
        // pairedRecords sees the newest records without a copy.
        firstSet[j] = records.data() + static_cast<size_t>(j) * recordRoom;
        secondSet[j] = records.data() + static_cast<size_t>(j + 3) * recordRoom;
    }
    // This leaves the split row in context, where the coding steps read it. The edits to the
    // caller's line are dropped here.
    const auto splitRow = [&](int y) {
        CallerEdits edits;
        for (int i = 0; i < 3; ++i) line.planes[i].data = const_cast<uint8_t *>(page->line(i, y));
        splitIntake(context, line, edits);
    };
    // This needs the current row already split, and it sets lengths as well as the records.
    // pairedRecords reads both, so it must come after this call.
    const auto codeFirstSet = [&]() {
        for (int j = 0; j < 3; ++j) {
            lengths[j] = writeLineRecord(context.planes[j].cur, context.planeLines[j].data, records.data() + static_cast<size_t>(j) * recordRoom);
        }
        return static_cast<uint64_t>(lengths[0] + lengths[1] + lengths[2]);
    };
    // stage 0: the split; 1: and the first set coded; 2: and the second set
    // made from it; 3: and the second set coded as well.
    const auto pass = [&](int stage) {
        // The sum has no meaning of its own. It goes to DoNotOptimize, so that the compiler cannot
        // drop the work that feeds it.
        uint64_t sum = 0;
        for (int y = 0; y < page->lines; ++y) {
            splitRow(y);
            if (stage == 0) continue;
            sum += codeFirstSet();
            // Pairing happens in stage 2 only. Stage 3 skips it and codes the second set directly
            // into the same slots, so both stages build on stage 1.
            if (stage == 2) {
                pairedRecords(firstSet, lengths, secondSet);
                sum += secondSet[0][0];
            }
            for (int j = 3; j < 6 && stage == 3; ++j) {
                sum += static_cast<uint64_t>(writeLineRecord(context.planes[j].cur, context.planeLines[j].data, secondSet[j - 3]));
            }
        }
        return sum;
    };
    // The second set made from the first gives the bytes coding it gives.
    Bytes coded(recordRoom);
    // Every row of the page is checked before any timing. The length must match too, because
    // pairing gives no lengths of its own and a second-set record is taken to be as long as its
    // first-set partner.
    for (int y = 0; y < page->lines; ++y) {
        splitRow(y);
        codeFirstSet();
        pairedRecords(firstSet, lengths, secondSet);
        for (int j = 0; j < 3; ++j) {
            const int32_t direct = writeLineRecord(context.planes[j + 3].cur, context.planeLines[j + 3].data, coded.data());
            if (lengths[j] != direct || std::memcmp(coded.data(), secondSet[j], static_cast<size_t>(direct)) != 0) {
                state.SkipWithError("a second-set record made from the first set's differs from the coded one");
                return;
            }
        }
    }
    // The entries are indexed by stage + 1: the floor, the split, the first set coded, the second
    // set paired, the second set coded.
    double seconds[5] = {0, 0, 0, 0, 0};
    for (auto _ : state) {
        // All five passes run within each iteration, so a slow spell of the machine tends to touch
        // them all and not just one side of a difference.
        for (int stage = -1; stage < 4; ++stage) {
            const auto start = std::chrono::steady_clock::now();
            if (stage < 0) {
                benchmark::DoNotOptimize(bench::splitFloorPage(*page, page->lines, band, nibbles));
            } else {
                benchmark::DoNotOptimize(pass(stage));
            }
            seconds[stage + 1] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double lines = static_cast<double>(page->lines) * static_cast<double>(state.iterations());
    state.counters["floor_ns"] = seconds[0] * 1e9 / lines;
    state.counters["split_ns"] = seconds[1] * 1e9 / lines;
    // The passes are cumulative, so a step's cost is the difference of two totals. With 2 s for
    // the split, 3 s with the first set coded and 1000000 lines, coding takes 1000 ns per line.
    state.counters["first_set_code_ns"] = (seconds[2] - seconds[1]) * 1e9 / lines;
    state.counters["second_set_paired_ns"] = (seconds[3] - seconds[2]) * 1e9 / lines;
    // This subtracts the same total as the paired counter, seconds[2], because both ways of making
    // the second set start from the coded first set. The two counters can therefore be compared
    // directly.
    state.counters["second_set_code_ns"] = (seconds[4] - seconds[2]) * 1e9 / lines;
}

[[maybe_unused]] const bool splitPageRegistered = [] {
    // The blank kind can be included here, since the counters divide by all raster lines of the
    // page and not by the inked ones.
    for (bench::PageKind kind : {bench::PageKind::blank, bench::PageKind::text, bench::PageKind::photo, bench::PageKind::graphics}) {
        const std::string name = std::string("splitPage/X1/") + bench::kindName(kind);
        benchmark::RegisterBenchmark(name.c_str(), splitPageBench, kind)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
